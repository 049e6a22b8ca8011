// The EPUB reader: the package (container, metadata, manifest, spine, cover), the chapters read
// as HTML, and the passes that fit each chapter into the joined document.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/media_bag.h"
#include "varne-core/note_budget.h"
#include "varne-core/options.h"
#include "varne-core/zip/zip_reader.h"

namespace varne {

// The whole conversion of an archive's parts; fills the bag with the cover and chapter images.
Result<Document> convert_epub_entries(const ZipParts& entries, const ReaderOptions& options, MediaBag& media);

// --- Paths ---

// "%" and two hexadecimal digits become that byte; the result is made valid UTF-8 (U+FFFD).
std::string percent_decode_path(std::string_view text);
// The base and the href joined with "/" and normalised: empty and "." segments dropped, ".."
// removing the segment before it (never climbing above the root).
std::string resolve_package_path(std::string_view base, std::string_view href);
// A scheme: an ASCII letter, then letters, digits, "+", "-" or ".", then ":".
bool has_url_scheme(std::string_view url) noexcept;

// --- Chapter passes ---

// A chapter's note divisions by identifier, as the HTML reader converted them.
using EpubNoteMap = std::map<SmallString, Blocks, std::less<>>;

// The notes of one chapter, each converted once on its first reference and shared by all.
struct EpubNotes {
    EpubNoteMap raw;
    std::map<SmallString, std::pair<SharedBlocks, std::uint64_t>, std::less<>> converted;
};

struct EpubChapterContext {
    std::string_view chapter_name;
    EpubNotes* notes;
    NoteCopyBudget* budget;
    bool convert_noterefs = true;
    // Where the identifiers given out are recorded, when not null.
    std::set<std::string, std::less<>>* identifiers = nullptr;
    // Identifiers of this chapter that no other chapter holds, which keep their own form; when
    // null, or for others, the chapter name and "_" go in front.
    const std::set<std::string, std::less<>>* unique_identifiers = nullptr;
};

// The identifier an element of the chapter gets in the joined document.
SmallString epub_joined_identifier(std::string_view identifier, const EpubChapterContext& context);
// The values of the "id" attributes written in an XHTML text.
void collect_xhtml_ids(std::string_view text, std::set<std::string, std::less<>>& ids);

// True when one of the "epub:type" tokens is one of the words.
bool has_epub_type(const std::vector<std::pair<SmallString, SmallString>>& attributes,
                   std::initializer_list<std::string_view> words);
Blocks drop_epub_toc_navs(Blocks blocks);
Blocks collect_epub_notes(Blocks blocks, EpubNoteMap& notes);
Blocks convert_epub_blocks(Blocks blocks, const EpubChapterContext& context);
// "epub:type" tokens become classes; the identifier takes its joined form.
void convert_epub_attr(Attr& attr, const EpubChapterContext& context);

}  // namespace varne
