// What the writer tables need of the reStructuredText, Org, AsciiDoc, MediaWiki, man, OPML and
// RTF renderers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/options.h"

namespace varne {

struct RstState;        // notes and image substitutions collected for placement after the body
struct ManState;        // notes collected for placement after the body
struct RtfState;        // paragraph alignment, media bag, counters
struct OrgState;        // notes collected for placement after the body
struct AsciidocState;
struct MediawikiState;  // whether a note reference was written
struct OpmlOutline;     // an outline node: a header with the blocks below it as its note

std::string render_rst_blocks(RstState& state, const Blocks& blocks, std::uint32_t columns, bool top_level,
                              bool nested);
std::optional<std::string> render_rst_meta_inlines(const MetaValue* value);
std::string render_man_blocks(ManState& state, const Blocks& blocks);
std::string render_rtf_blocks(RtfState& state, const Blocks& blocks);
std::string render_rtf_inlines(RtfState& state, const Inlines& inlines);
std::string render_org_blocks(OrgState& state, const Blocks& blocks, std::uint32_t columns, bool nested);
std::string render_asciidoc_blocks(AsciidocState& state, const Blocks& blocks, std::uint32_t columns);
std::string render_mediawiki_blocks(MediawikiState& state, const Blocks& blocks);
std::vector<OpmlOutline> build_opml_outline(const Blocks& blocks);
void write_opml_outlines(const OpmlOutline& node, unsigned depth, std::uint32_t columns, WrapMode wrap,
                         std::string& out);

}  // namespace varne
