// The document tree: the one model every reader builds and every writer renders.
//
// Every node owns its children (no parent links); copying a node copies its subtree and dropping
// it releases the subtree. The one exception in representation is a note's body, which copies of
// the note share until one of them is changed (SharedBlocks below); no reader or writer can tell. Kind numbers follow the declaration order of the
// variant alternatives and never change. Copy, comparison and release work on trees of any depth:
// copy and comparison continue on a grown stack when the current one runs low, and release turns
// into an explicit work list past a fixed depth.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "varne-core/box.h"
#include "varne-core/format_name.h"
#include "varne-core/node_list.h"
#include "varne-core/small_string.h"

namespace varne {

class Block;
class Inline;
class MetaValue;
struct Citation;
struct DefinitionItem;
struct Table;
struct Caption;

// Nodes hold their children, strings and boxes by pointer and nothing points into a node, so a
// long list of them grows without being copied.
template <>
struct moves_by_bytes<Inline> : std::true_type {};
template <>
struct moves_by_bytes<Block> : std::true_type {};
// Words held in place, spaces and breaks own nothing: a list drops them without a destructor call.
template <>
struct element_release<Inline> {
    static constexpr bool kChecks = true;
    static bool owns_nothing(const Inline& element) noexcept;
};

using Blocks = NodeList<Block>;
using Inlines = NodeList<Inline>;

// The blocks of a note: a copy-on-write handle. Copies of a note share one body (with an atomic
// count, since trees move between threads); const access reads it in place, and mut() gives this
// handle a body of its own first when the body is shared. An empty handle holds no allocation.
class SharedBlocks {
public:
    SharedBlocks() noexcept = default;
    SharedBlocks(Blocks blocks);
    SharedBlocks(std::initializer_list<Block> blocks);
    SharedBlocks(const SharedBlocks& other) noexcept;
    SharedBlocks(SharedBlocks&& other) noexcept : body_(other.body_) { other.body_ = nullptr; }
    SharedBlocks& operator=(const SharedBlocks& other) noexcept;
    SharedBlocks& operator=(SharedBlocks&& other) noexcept;
    SharedBlocks& operator=(Blocks blocks);
    ~SharedBlocks();

    const Blocks& get() const noexcept;
    operator const Blocks&() const noexcept { return get(); }
    // The only way to change the blocks: detaches a shared body by copying it.
    Blocks& mut();
    // Empties this handle. Returns the blocks when this handle was the body's last owner, and an
    // empty list when the body lives on with its other owners.
    Blocks release() noexcept;

    const Block* begin() const noexcept;
    const Block* end() const noexcept;
    const Block* data() const noexcept;
    std::size_t size() const noexcept;
    bool empty() const noexcept;
    const Block& operator[](std::size_t i) const noexcept;
    const Block& at(std::size_t i) const;
    const Block& front() const noexcept;
    const Block& back() const noexcept;

    friend bool operator==(const SharedBlocks& a, const SharedBlocks& b);

private:
    struct Body;
    static void drop(Body* body) noexcept;

    Body* body_ = nullptr;
};

struct Attr {
    SmallString identifier;
    std::vector<SmallString> classes;
    std::vector<std::pair<SmallString, SmallString>> attributes;

    bool empty() const noexcept { return identifier.empty() && classes.empty() && attributes.empty(); }
    bool operator==(const Attr&) const = default;
};

struct Target {
    SmallString url;
    SmallString title;

    bool operator==(const Target&) const = default;
};

enum class CitationMode : std::uint8_t { InText = 0, NoAuthor = 1, Normal = 2 };

enum class ListNumberStyle : std::uint8_t {
    Default = 0,
    Example = 1,
    Decimal = 2,
    LowerRoman = 3,
    UpperRoman = 4,
    LowerAlpha = 5,
    UpperAlpha = 6,
};

enum class ListNumberDelimiter : std::uint8_t { Default = 0, Period = 1, CloseParen = 2, EnclosingParens = 3 };

struct ListAttributes {
    std::int32_t start = 1;
    ListNumberStyle style = ListNumberStyle::Default;
    ListNumberDelimiter delimiter = ListNumberDelimiter::Default;

    bool operator==(const ListAttributes&) const = default;
};

enum class QuoteKind : std::uint8_t { Single = 0, Double = 1 };
enum class MathKind : std::uint8_t { Inline = 0, Display = 1 };
enum class Alignment : std::uint8_t { Left = 0, Right = 1, Center = 2, Default = 3 };

class Inline {
public:
    struct Text { SmallString text; bool operator==(const Text&) const = default; };
    struct Emphasis { Inlines content; bool operator==(const Emphasis&) const = default; };
    struct Underline { Inlines content; bool operator==(const Underline&) const = default; };
    struct Strong { Inlines content; bool operator==(const Strong&) const = default; };
    struct Strikeout { Inlines content; bool operator==(const Strikeout&) const = default; };
    struct Superscript { Inlines content; bool operator==(const Superscript&) const = default; };
    struct Subscript { Inlines content; bool operator==(const Subscript&) const = default; };
    struct SmallCaps { Inlines content; bool operator==(const SmallCaps&) const = default; };
    struct Quoted { QuoteKind kind; Inlines content; bool operator==(const Quoted&) const = default; };
    struct Citations { NodeList<Citation> citations; Inlines content; bool operator==(const Citations&) const = default; };
    struct Code { Box<Attr> attr; SmallString text; bool operator==(const Code&) const = default; };
    struct Space { bool operator==(const Space&) const = default; };
    struct SoftBreak { bool operator==(const SoftBreak&) const = default; };
    struct LineBreak { bool operator==(const LineBreak&) const = default; };
    struct Math { MathKind kind; SmallString text; bool operator==(const Math&) const = default; };
    struct Raw { FormatName format; SmallString text; bool operator==(const Raw&) const = default; };
    struct Link { Box<Attr> attr; Inlines content; Box<Target> target; bool operator==(const Link&) const = default; };
    struct Image { Box<Attr> attr; Inlines content; Box<Target> target; bool operator==(const Image&) const = default; };
    struct Note { SharedBlocks blocks; bool operator==(const Note&) const = default; };
    struct Span { Box<Attr> attr; Inlines content; bool operator==(const Span&) const = default; };

    enum class Kind : std::uint8_t {
        Text, Emphasis, Underline, Strong, Strikeout, Superscript, Subscript, SmallCaps, Quoted,
        Citations, Code, Space, SoftBreak, LineBreak, Math, Raw, Link, Image, Note, Span,
    };

    using Variant = std::variant<Text, Emphasis, Underline, Strong, Strikeout, Superscript, Subscript,
                                 SmallCaps, Quoted, Citations, Code, Space, SoftBreak, LineBreak, Math,
                                 Raw, Link, Image, Note, Span>;

    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Inline>>>
    Inline(T&& payload) : value(std::forward<T>(payload)) {}
    Inline(const Inline& other);
    Inline(Inline&& other) noexcept = default;
    Inline& operator=(const Inline& other);
    Inline& operator=(Inline&& other) noexcept;
    ~Inline();

    Kind kind() const noexcept { return static_cast<Kind>(value.index()); }
    template <class T> bool is() const noexcept { return std::holds_alternative<T>(value); }
    // Checked access: asking for the wrong kind is an internal failure.
    template <class T> T& as() { return std::get<T>(value); }
    template <class T> const T& as() const { return std::get<T>(value); }
    template <class T> T* get_if() noexcept { return std::get_if<T>(&value); }
    template <class T> const T* get_if() const noexcept { return std::get_if<T>(&value); }

    // Child inline list of the container kinds (emphasis .. small caps, quoted, citations, link,
    // image, span); null for the others.
    Inlines* content() noexcept;
    const Inlines* content() const noexcept;

    friend bool operator==(const Inline& a, const Inline& b);

    Variant value;
};

inline bool element_release<Inline>::owns_nothing(const Inline& element) noexcept {
    switch (element.kind()) {
    case Inline::Kind::Text:
        return std::get_if<Inline::Text>(&element.value)->text.is_inline();
    case Inline::Kind::Space:
    case Inline::Kind::SoftBreak:
    case Inline::Kind::LineBreak:
        return true;
    default:
        return false;
    }
}

class Block {
public:
    struct Plain { Inlines content; bool operator==(const Plain&) const = default; };
    struct Paragraph { Inlines content; bool operator==(const Paragraph&) const = default; };
    struct LineBlock { std::vector<Inlines> lines; bool operator==(const LineBlock&) const = default; };
    struct CodeBlock { Box<Attr> attr; SmallString text; bool operator==(const CodeBlock&) const = default; };
    struct Raw { SmallString format; SmallString text; bool operator==(const Raw&) const = default; };
    struct BlockQuote { Blocks blocks; bool operator==(const BlockQuote&) const = default; };
    struct OrderedList { ListAttributes list_attributes; std::vector<Blocks> items; bool operator==(const OrderedList&) const = default; };
    struct BulletList { std::vector<Blocks> items; bool operator==(const BulletList&) const = default; };
    struct DefinitionList { std::vector<DefinitionItem> items; bool operator==(const DefinitionList&) const = default; };
    struct Header { std::int32_t level; Box<Attr> attr; Inlines content; bool operator==(const Header&) const = default; };
    struct HorizontalRule { bool operator==(const HorizontalRule&) const = default; };
    struct Table { Box<varne::Table> table; bool operator==(const Table&) const = default; };
    struct Figure { Box<Attr> attr; Box<Caption> caption; Blocks blocks; bool operator==(const Figure&) const = default; };
    struct Div { Box<Attr> attr; Blocks blocks; bool operator==(const Div&) const = default; };

    enum class Kind : std::uint8_t {
        Plain, Paragraph, LineBlock, CodeBlock, Raw, BlockQuote, OrderedList, BulletList,
        DefinitionList, Header, HorizontalRule, Table, Figure, Div,
    };

    using Variant = std::variant<Plain, Paragraph, LineBlock, CodeBlock, Raw, BlockQuote, OrderedList,
                                 BulletList, DefinitionList, Header, HorizontalRule, Table, Figure, Div>;

    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Block>>>
    Block(T&& payload) : value(std::forward<T>(payload)) {}
    Block(const Block& other);
    Block(Block&& other) noexcept = default;
    Block& operator=(const Block& other);
    Block& operator=(Block&& other) noexcept;
    ~Block();

    Kind kind() const noexcept { return static_cast<Kind>(value.index()); }
    template <class T> bool is() const noexcept { return std::holds_alternative<T>(value); }
    template <class T> T& as() { return std::get<T>(value); }
    template <class T> const T& as() const { return std::get<T>(value); }
    template <class T> T* get_if() noexcept { return std::get_if<T>(&value); }
    template <class T> const T* get_if() const noexcept { return std::get_if<T>(&value); }

    friend bool operator==(const Block& a, const Block& b);

    Variant value;
};

struct Citation {
    SmallString id;
    Inlines prefix;
    Inlines suffix;
    CitationMode mode = CitationMode::Normal;
    std::int32_t note_number = 0;
    std::int32_t aux_number = 0;

    bool operator==(const Citation&) const = default;
};

struct DefinitionItem {
    Inlines term;
    std::vector<Blocks> definitions;

    bool operator==(const DefinitionItem&) const = default;
};

struct Caption {
    std::optional<Inlines> short_caption;  // absent differs from present and empty
    Blocks blocks;

    bool operator==(const Caption&) const = default;
};

struct ColumnWidth {
    // Relative (kind 0) carries a fraction of the text width; Default (kind 1) carries nothing.
    enum class Kind : std::uint8_t { Relative = 0, Default = 1 };
    Kind kind = Kind::Default;
    double fraction = 0.0;

    static ColumnWidth relative(double f) { return {Kind::Relative, f}; }
    static ColumnWidth default_width() { return {Kind::Default, 0.0}; }
    bool is_relative() const noexcept { return kind == Kind::Relative; }
    bool operator==(const ColumnWidth&) const = default;
};

struct ColumnSpec {
    ColumnWidth width;
    Alignment alignment = Alignment::Default;

    bool operator==(const ColumnSpec&) const = default;
};

struct Cell {
    Attr attr;
    Alignment alignment = Alignment::Default;
    std::int32_t row_span = 1;
    std::int32_t column_span = 1;
    Blocks blocks;

    bool operator==(const Cell&) const = default;
};

struct Row {
    Attr attr;
    std::vector<Cell> cells;

    bool operator==(const Row&) const = default;
};

struct TableHead {
    Attr attr;
    std::vector<Row> rows;

    bool operator==(const TableHead&) const = default;
};

struct TableBody {
    Attr attr;
    std::int32_t row_head_columns = 0;
    std::vector<Row> head_rows;
    std::vector<Row> body_rows;

    bool operator==(const TableBody&) const = default;
};

struct TableFoot {
    Attr attr;
    std::vector<Row> rows;

    bool operator==(const TableFoot&) const = default;
};

struct Table {
    Attr attr;
    Caption caption;
    std::vector<ColumnSpec> column_specs;
    TableHead head;
    std::vector<TableBody> bodies;
    TableFoot foot;

    bool operator==(const Table&) const = default;
};

// Hands each row list of a table to `visit` in document order: the head's rows, each body's head
// rows and body rows, then the foot's rows. `TableT` is Table or const Table.
template <class TableT, class Visit>
void for_each_row_list(TableT& table, Visit&& visit) {
    visit(table.head.rows);
    for (auto& body : table.bodies) {
        visit(body.head_rows);
        visit(body.body_rows);
    }
    visit(table.foot.rows);
}

// Sorted by key in byte order; std::less<> allows lookup by std::string_view.
using Metadata = std::map<SmallString, MetaValue, std::less<>>;

class MetaValue {
public:
    // Compared below, once MetaValue is complete: the map's entries hold MetaValues.
    struct Map { Box<Metadata> value; bool operator==(const Map& other) const; };
    struct List { std::vector<MetaValue> value; bool operator==(const List&) const = default; };
    struct Bool { bool value; bool operator==(const Bool&) const = default; };
    struct Text { SmallString value; bool operator==(const Text&) const = default; };
    struct Inlines { varne::Inlines value; bool operator==(const Inlines&) const = default; };
    struct Blocks { varne::Blocks value; bool operator==(const Blocks&) const = default; };

    enum class Kind : std::uint8_t { Map, List, Bool, Text, Inlines, Blocks };

    using Variant = std::variant<Map, List, Bool, Text, Inlines, Blocks>;

    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, MetaValue>>>
    MetaValue(T&& payload) : value(std::forward<T>(payload)) {}
    MetaValue(const MetaValue&);
    MetaValue(MetaValue&&) noexcept = default;
    MetaValue& operator=(const MetaValue&);
    MetaValue& operator=(MetaValue&&) noexcept = default;
    ~MetaValue() = default;

    Kind kind() const noexcept { return static_cast<Kind>(value.index()); }
    template <class T> bool is() const noexcept { return std::holds_alternative<T>(value); }
    template <class T> T& as() { return std::get<T>(value); }
    template <class T> const T& as() const { return std::get<T>(value); }
    template <class T> T* get_if() noexcept { return std::get_if<T>(&value); }
    template <class T> const T* get_if() const noexcept { return std::get_if<T>(&value); }

    friend bool operator==(const MetaValue& a, const MetaValue& b);

    Variant value;
};

inline bool MetaValue::Map::operator==(const Map& other) const { return value == other.value; }

// --- SharedBlocks ---

struct SharedBlocks::Body {
    explicit Body(Blocks b) : blocks(std::move(b)) {}
    std::atomic<std::size_t> refs{1};
    Blocks blocks;
};

inline const Blocks& SharedBlocks::get() const noexcept {
    static const Blocks empty_blocks;
    return body_ != nullptr ? body_->blocks : empty_blocks;
}
inline const Block* SharedBlocks::begin() const noexcept { return get().begin(); }
inline const Block* SharedBlocks::end() const noexcept { return get().end(); }
inline const Block* SharedBlocks::data() const noexcept { return get().data(); }
inline std::size_t SharedBlocks::size() const noexcept { return body_ != nullptr ? body_->blocks.size() : 0; }
inline bool SharedBlocks::empty() const noexcept { return size() == 0; }
inline const Block& SharedBlocks::operator[](std::size_t i) const noexcept { return get()[i]; }
inline const Block& SharedBlocks::at(std::size_t i) const { return get().at(i); }
inline const Block& SharedBlocks::front() const noexcept { return get().front(); }
inline const Block& SharedBlocks::back() const noexcept { return get().back(); }

static_assert(sizeof(SmallString) == 16);
static_assert(sizeof(Inlines) == 8 && sizeof(Blocks) == 8);
static_assert(sizeof(Inline) <= 32, "Inline grew: keep rare large payloads behind a Box");
static_assert(sizeof(Block) <= 48, "Block grew: keep rare large payloads behind a Box");

// The document-model version stamp every Document carries: 1, 23, 1, 2.
std::vector<std::uint32_t> document_api_version();

struct Document {
    std::vector<std::uint32_t> api_version = document_api_version();
    Metadata meta;
    Blocks blocks;

    bool operator==(const Document&) const = default;
};

}  // namespace varne
