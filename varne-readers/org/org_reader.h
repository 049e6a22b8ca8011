// The Org reader's private interface: the per-document state shared by the block parser, the
// inline parser, the bracket constructs, headlines, lists and tables.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/note_budget.h"
#include "varne-core/options.h"
#include "varne-core/work_meter.h"
#include "varne-readers/heading_ids.h"
#include "varne-readers/org/org_limits.h"
#include "varne-readers/table_padding.h"

namespace varne::org {

using Lines = std::vector<std::string_view>;
using LineSpan = std::span<const std::string_view>;

// A footnote definition's parsed body and its node count, counted once when it is stored.
struct OrgNote {
    SharedBlocks blocks;
    std::uint64_t nodes = 0;
};
using OrgNoteMap = std::map<std::string, OrgNote, std::less<>>;

// Everything one document's parse shares, whatever the nesting: the options, the notes that
// references copy, the one scan budget, the one nesting counter, the copied-note budget and the
// padding allowance of short table rows.
struct OrgState {
    explicit OrgState(const ReaderOptions& reader_options) noexcept : options(reader_options) {}

    const ReaderOptions& options;
    const OrgNoteMap* notes = nullptr;  // the definitions' own parse sees an empty map
    std::uint64_t scan_budget = 0;
    int depth = 0;
    NoteCopyBudget note_budget;
    TablePaddingAllowance table_padding{kTablePaddingAllowance};
    // The input lines whose leading white space runs past kShortIndent bytes, as (end of the line,
    // first byte after its leading white space), in input order. A list hands its lines on to the
    // list nested in it cut by a few bytes only, so each level would otherwise measure the same
    // indentation again: a deep list would cost its depth times its bytes.
    std::vector<std::pair<const char*, const char*>> long_indents;
    static constexpr std::size_t kShortIndent = 16;

    bool can_nest() const noexcept { return depth < kOrgNestingLimit; }
    // One step of a closer search; false once the budget is spent.
    bool scan_step() noexcept {
        count_work(1);
        if (scan_budget == 0) return false;
        --scan_budget;
        return true;
    }
};

// Holds one level of the nesting counter for its lifetime.
class NestingLevel {
public:
    explicit NestingLevel(OrgState& state) noexcept : state_(state) { ++state_.depth; }
    ~NestingLevel() { --state_.depth; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;

private:
    OrgState& state_;
};

// The pending #+NAME / #+LABEL and #+CAPTION of one block-parser call.
struct OrgAffiliated {
    std::optional<Inlines> caption;
    std::optional<SmallString> name;

    bool empty() const noexcept { return !caption && !name; }
    void clear() {
        caption.reset();
        name.reset();
    }
};

// A table row as the block parser collects it: a rule row, or the trimmed cell texts.
struct OrgTableRow {
    bool rule = false;
    std::vector<std::string_view> cells;
};

struct OrgListMarker {
    std::size_t indent = 0;
    std::size_t content_offset = 0;
    bool ordered = false;
    ListNumberStyle style = ListNumberStyle::Default;
    ListNumberDelimiter delimiter = ListNumberDelimiter::Default;
};

// --- Line tests and helpers (org_blocks.cpp) ---

bool is_blank_line(std::string_view line) noexcept;
// The byte length of the line's leading white space.
std::size_t leading_white_space(std::string_view line) noexcept;
// The same for a line that is an input line or the end of one, its indentation past a few bytes
// looked up in the state's long_indents rather than measured again.
bool is_blank_line(const OrgState& state, std::string_view line) noexcept;
std::size_t leading_white_space(const OrgState& state, std::string_view line) noexcept;
// Records the long indentation of every line, for the two functions above.
void index_long_indents(OrgState& state, LineSpan lines);
// The first `prefix.size()` bytes equal the ASCII prefix ignoring ASCII case, and the byte after
// them, if any, starts a character.
bool has_prefix_ignore_case(std::string_view text, std::string_view prefix) noexcept;
// The line from byte `cut` on; empty when the cut falls inside a character or past the end.
std::string_view cut_line(std::string_view line, std::size_t cut) noexcept;
void paragraphs_to_plain(Blocks& blocks);
HeadingIdRegistry new_org_identifier_registry();

// `item_text_first`: the lines are a list item's, the first being the text after its marker.
Blocks parse_org_blocks(LineSpan lines, OrgState& state, HeadingIdRegistry& registry, Metadata& meta,
                        bool item_text_first = false);

// --- Inlines (org_inlines.cpp, org_brackets.cpp) ---

Inlines parse_org_inlines(std::string_view text, OrgState& state);
Inline make_org_link(std::string_view url, Inlines content);
// The replacement of a backslash entity name, or nothing for a name outside the table.
std::optional<std::string_view> org_entity(std::string_view name) noexcept;

// --- Headlines, lists, tables (org_structures.cpp) ---

Block parse_org_headline(std::string_view line, std::size_t stars, std::optional<std::string_view> custom_id,
                         OrgState& state, HeadingIdRegistry& registry);
std::optional<OrgListMarker> parse_org_list_marker(std::string_view line) noexcept;
// The list that starts at `start`, and the index of the first line after it.
std::pair<Block, std::size_t> collect_org_list(LineSpan lines, std::size_t start, const OrgListMarker& marker,
                                               OrgState& state, HeadingIdRegistry& registry, Metadata& meta);
Block build_org_table(const std::vector<OrgTableRow>& rows, OrgState& state, OrgAffiliated& pending);

}  // namespace varne::org
