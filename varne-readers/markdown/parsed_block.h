// The records the block phase of the Markdown-family reader hands to its inline phase: block
// structure with the raw texts still to be parsed for inlines, and the definition maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/box.h"
#include "varne-core/tree_arena.h"
#include "varne-core/small_string.h"

namespace varne {

class ParsedBlock;

// One table cell before inline parsing; with `plain` set its paragraphs become plain blocks.
struct TableCellText {
    SmallString text;
    bool plain = false;

    bool operator==(const TableCellText&) const = default;
};

// A grid-table column: width as a fraction of 72 characters, and its alignment.
struct TableColumn {
    double relative_width = 0.0;
    Alignment alignment = Alignment::Default;

    bool operator==(const TableColumn&) const = default;
};

// A pipe table: raw Markdown cell texts (escaped bars already plain bars).
struct PipeTable {
    std::vector<Alignment> alignments;              // one per column
    std::vector<SmallString> header;                // as many cells as alignments
    std::vector<std::vector<SmallString>> rows;     // each at most as long as the header

    bool operator==(const PipeTable&) const = default;
};

struct GridTable {
    std::vector<TableColumn> columns;
    std::vector<std::vector<TableCellText>> head_rows;  // each row has one cell per column
    std::vector<std::vector<TableCellText>> body_rows;
    std::vector<std::vector<TableCellText>> foot_rows;
    Attr attr;
    std::optional<SmallString> caption;

    bool operator==(const GridTable&) const = default;
};

// A simple or multiline table column; only multiline tables have widths.
struct TextTableColumn {
    std::optional<double> relative_width;
    Alignment alignment = Alignment::Default;

    bool operator==(const TextTableColumn&) const = default;
};

struct TextTable {
    std::vector<TextTableColumn> columns;
    std::vector<SmallString> header;              // empty when the table has no header
    std::vector<std::vector<SmallString>> rows;   // one text per column (fewer: a short row)
    Attr attr;
    std::optional<SmallString> caption;
    std::size_t lines_used = 0;  // input lines of the table, a closing dashed line included

    bool operator==(const TextTable&) const = default;
};

// Destination and title of one link reference definition.
struct LinkDefinition {
    SmallString destination;
    SmallString title;

    bool operator==(const LinkDefinition&) const = default;
};

// By normalised label; the first definition of a label wins.
using LinkDefinitionMap = std::map<SmallString, LinkDefinition, std::less<>>;
// Example label to example number.
using ExampleLabelMap = std::map<SmallString, std::int32_t, std::less<>>;
// A list of block records: a short one from the conversion's arena; the top-level list of a long
// document is large and filled in one go, so it takes huge pages.
using ParsedBlockList = std::vector<ParsedBlock, WorkingAllocator<ParsedBlock>>;

// Footnote label to the note's blocks.
using FootnoteDefinitionMap = std::map<SmallString, ParsedBlockList, std::less<>>;

struct ParsedDefinitionItem;

class ParsedBlock {
public:
    using List = ParsedBlockList;
    // The items of a list, one block list each.
    using Lists = std::vector<List, WorkingAllocator<List>>;

    struct Paragraph { SmallString text; bool operator==(const Paragraph&) const = default; };
    struct Plain { SmallString text; bool operator==(const Plain&) const = default; };
    struct Heading { SmallString text; std::uint32_t level; bool operator==(const Heading&) const = default; };
    struct CodeBlock { Attr attr; SmallString text; bool operator==(const CodeBlock&) const = default; };
    struct HtmlBlock { SmallString text; bool operator==(const HtmlBlock&) const = default; };
    struct RawBlock { SmallString format; SmallString text; bool operator==(const RawBlock&) const = default; };
    struct ThematicBreak { bool operator==(const ThematicBreak&) const = default; };
    struct Div { Attr attr; List blocks; bool operator==(const Div&) const = default; };
    struct BlockQuote { List blocks; bool operator==(const BlockQuote&) const = default; };
    struct LineBlock { std::vector<SmallString> lines; bool operator==(const LineBlock&) const = default; };
    struct DefinitionList {
        std::vector<ParsedDefinitionItem> items;
        bool operator==(const DefinitionList&) const = default;
    };
    struct BulletList { Lists items; bool operator==(const BulletList&) const = default; };
    struct OrderedList {
        std::uint32_t start = 1;
        ListNumberStyle style = ListNumberStyle::Default;
        ListNumberDelimiter delimiter = ListNumberDelimiter::Default;
        Lists items;
        bool operator==(const OrderedList&) const = default;
    };
    // The pipe-table record's fields, then the attributes and caption a caption line may add.
    struct PipeTable : varne::PipeTable {
        Attr attr;
        std::optional<SmallString> caption;
        bool operator==(const PipeTable&) const = default;
    };
    struct GridTable { Box<varne::GridTable> table; bool operator==(const GridTable&) const = default; };
    struct TextTable { Box<varne::TextTable> table; bool operator==(const TextTable&) const = default; };

    // Tag numbers are fixed: the inline phase dispatches on them.
    enum class Kind : std::uint8_t {
        Paragraph, Plain, Heading, CodeBlock, HtmlBlock, RawBlock, ThematicBreak, Div, BlockQuote,
        LineBlock, DefinitionList, BulletList, OrderedList, PipeTable, GridTable, TextTable,
    };

    // The rarer large payloads are held behind a pointer, so that a record stays small: a long
    // document's list of top-level records lives until its last block is built. The boxes are
    // invisible to users of is, as and get_if.
    template <class T>
    static constexpr bool kBoxed =
        std::is_same_v<T, CodeBlock> || std::is_same_v<T, Div> || std::is_same_v<T, PipeTable>;
    template <class T>
    using Stored = std::conditional_t<kBoxed<T>, Box<T>, T>;

    using Variant = std::variant<Paragraph, Plain, Heading, Box<CodeBlock>, HtmlBlock, RawBlock, ThematicBreak,
                                 Box<Div>, BlockQuote, LineBlock, DefinitionList, BulletList, OrderedList,
                                 Box<PipeTable>, GridTable, TextTable>;

    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, ParsedBlock>>>
    ParsedBlock(T&& payload) : value(std::in_place_type<Stored<std::decay_t<T>>>, std::forward<T>(payload)) {}

    Kind kind() const noexcept { return static_cast<Kind>(value.index()); }
    template <class T> bool is() const noexcept { return std::holds_alternative<Stored<T>>(value); }
    template <class T> T& as() {
        if constexpr (kBoxed<T>) return *std::get<Box<T>>(value);
        else return std::get<T>(value);
    }
    template <class T> const T& as() const {
        if constexpr (kBoxed<T>) return *std::get<Box<T>>(value);
        else return std::get<T>(value);
    }
    template <class T> T* get_if() noexcept {
        if constexpr (kBoxed<T>) {
            Box<T>* box = std::get_if<Box<T>>(&value);
            return box ? &**box : nullptr;
        } else {
            return std::get_if<T>(&value);
        }
    }
    template <class T> const T* get_if() const noexcept {
        if constexpr (kBoxed<T>) {
            const Box<T>* box = std::get_if<Box<T>>(&value);
            return box ? &**box : nullptr;
        } else {
            return std::get_if<T>(&value);
        }
    }

    bool operator==(const ParsedBlock&) const = default;

    Variant value;
};

struct ParsedDefinitionItem {
    SmallString term;
    ParsedBlock::Lists definitions;  // one block list per definition

    bool operator==(const ParsedDefinitionItem&) const = default;
};

// What the block phase returns for one document or nested document.
struct ParsedBlockResult {
    ParsedBlock::List blocks;
    LinkDefinitionMap link_definitions;
    FootnoteDefinitionMap footnote_definitions;
    ExampleLabelMap example_labels;
};

}  // namespace varne
