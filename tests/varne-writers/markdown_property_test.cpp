// Random Markdown, read, written in the same dialect and read again, gives the same tree; writing
// the tree read back gives the same text again. Two generators feed it: one heavy in inline
// markup (delimiter runs, code spans, links, autolinks, entities, escapes, math, inline HTML,
// breaks), one heavy in blocks (headings, lists of every shape, quotes, code, rules, HTML blocks,
// tables, lazy lines). Everything is deterministic: fixed seeds drive std::mt19937, whose output
// the standard fixes, and draws use plain remainders (the standard distributions differ between
// libraries).
//
// Two tables pin what the sweeps found: the sweeps themselves (dialect, generator, seed, count)
// and minimal inputs of each fault class. A sweep holds while at most 3 % of its cases fail (the
// failures are printed all the same). An entry with a `waiting_for` text is a known fault: it
// still runs (so a crash or a sanitizer report shows), and is reported as skipped when it fails.
//
// Offline tools, through environment variables of the test binary:
//   VARNE_PROPERTY_CASES=n     run n cases per sweep instead of the table's count
//   VARNE_PROPERTY_SEED=s      use seed s for every sweep
//   VARNE_PROPERTY_MINIMIZE=1  shrink every failing case by deleting pieces of it while it still
//                              fails the same way, and print the result as a table entry
//   VARNE_PROPERTY_INPUT=path  check the file's text in every dialect (at widths 72 and 20) and
//                              minimise what fails
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "markdown_roundtrip_support.h"
#include "varne-writers/commonmark/commonmark_writer.h"
#include "varne-writers/markdown/markdown_writer.h"
#include "varne/format_spec.h"

namespace varne {
namespace {

using mdtest::normalized;

// --- Dialects: the reader's name and the matching writer ---

enum class Dialect { Gfm, CommonMark, Markdown };

// The string serves twice: mdtest::read() takes it as the dialect to read, and the test suites
// build test names from it. It therefore has to stay a name the reader knows and made only of
// characters that googletest accepts in a test name.
const char* dialect_name(Dialect d) {
    switch (d) {
        case Dialect::Gfm:
            return "gfm";
        case Dialect::CommonMark:
            return "commonmark";
        case Dialect::Markdown:
            return "markdown";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // that checks switches can point out a dialect added to the enum but not here.
    return "?";
}

// Spelled as in the source, unlike dialect_name(), so that a printed table entry such as
// {Dialect::Gfm, ...} compiles when pasted.
const char* dialect_enumerator(Dialect d) {
    return d == Dialect::Gfm ? "Gfm" : d == Dialect::CommonMark ? "CommonMark" : "Markdown";
}

// The writing half of the round trip; check() calls it twice with the same width. Each branch sets
// the extensions that belong to its dialect, because the reader is given only the dialect's name
// and both sides must agree on the syntax in use.
std::string write(Dialect d, const Document& doc, std::uint32_t columns) {
    WriterOptions options;
    options.columns = columns;
    switch (d) {
        case Dialect::Gfm:
            options.extensions = default_extensions_for("gfm");
            return write_markdown(doc, options).value();
        case Dialect::CommonMark:
            options.extensions = default_extensions_for("commonmark");
            return write_commonmark(doc, options).value();
        case Dialect::Markdown: {
            // The Markdown writer with the Markdown set (notebook cells, outline notes), with the
            // metadata block in front as a full document carries it.
            options.extensions = kMarkdownDefaultExtensions;
            std::string body =
                render_markdown_with_options(doc.blocks, options, kMarkdownDefaultExtensions, false);
            // Two levels have to be looked through: the call may fail, and a successful call may
            // still hold no title block. In both cases the body is returned alone; otherwise a
            // blank line parts the metadata from the first block.
            Result<std::optional<std::string>> title = markdown_title_block(doc, options);
            if (title.ok() && title.value()) return *title.value() + "\n\n" + body;
            return body;
        }
    }
    return {};
}

// --- The property ---

// A link target as a browser takes it: the characters a writer may percent-encode, encoded.
std::string encoded_url(std::string_view url) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned so that those of a multi-byte character compare as 0x80 or
    // above and std::isalnum() gets a value in its permitted range.
    for (unsigned char c : url) {
        // The percent sign is among the kept characters, so a target that is already encoded
        // passes through unchanged. "a b" and "a%20b" both come out as "a%20b" and compare equal,
        // and encoding a second time changes nothing.
        const bool keep = c >= 0x80 || std::isalnum(c) ||
                          std::string_view("-_.!~*'();/?:@&=+$,%#").find(char(c)) != std::string_view::npos;
        if (keep) {
            out += char(c);
        } else {
            // The high four bits give the first digit and the low four the second: a backslash is
            // 0x5C, so it becomes "%5C".
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Declared ahead because the two overloads call each other: a note among inlines holds blocks, and
// a paragraph among blocks holds inlines.
void comparable_in_place(Blocks& blocks);

// Rewrites the link and image targets, then descends. Inlines that nest other inlines hand them
// out through content(), which is null for the rest; a note holds blocks instead and so needs its
// own step.
void comparable_in_place(Inlines& inlines) {
    for (Inline& i : inlines) {
        if (auto* l = i.get_if<Inline::Link>()) l->target->url = encoded_url(l->target->url);
        if (auto* l = i.get_if<Inline::Image>()) l->target->url = encoded_url(l->target->url);
        if (Inlines* content = i.content()) comparable_in_place(*content);
        if (auto* n = i.get_if<Inline::Note>()) comparable_in_place(n->blocks.mut());
    }
}

// Trailing spaces and line ends are trimmed from a view, so the block itself is untouched, and
// what is left must match exactly. A comment with text in it, such as "<!-- c -->", is content and
// stays in the comparison. As both trees are filtered, an empty comment that was already in the
// input is ignored on both sides too.
bool is_list_separator(const Block& b) {
    const auto* raw = b.get_if<Block::Raw>();
    if (!raw || raw->format != "html") return false;
    std::string_view t = raw->text;
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.remove_suffix(1);
    return t == "<!-- -->";
}

void comparable_in_place(Blocks& blocks) {
    // The empty comment that the writers put between two lists that would otherwise merge.
    blocks.erase(std::remove_if(blocks.begin(), blocks.end(), is_list_separator), blocks.end());
    // The separators are erased before the descent, and each nested list of blocks comes through
    // this same function, so separators inside quotes, list items, definitions and notes go as
    // well.
    for (Block& b : blocks) {
        // The branches must be `if constexpr`: the lambda is instantiated for every block type,
        // and a plain `if` would have to compile v.items or v.content for types that lack them. A
        // type without a branch, such as a table or a line block, keeps what normalized() made of
        // it, and a new block type that nests content needs a branch here.
        std::visit(
            [](auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, Block::Plain> || std::is_same_v<T, Block::Paragraph> ||
                              std::is_same_v<T, Block::Header>) {
                    comparable_in_place(v.content);
                } else if constexpr (std::is_same_v<T, Block::BlockQuote> || std::is_same_v<T, Block::Div>) {
                    comparable_in_place(v.blocks);
                } else if constexpr (std::is_same_v<T, Block::BulletList> ||
                                     std::is_same_v<T, Block::OrderedList>) {
                    for (Blocks& item : v.items) comparable_in_place(item);
                } else if constexpr (std::is_same_v<T, Block::DefinitionList>) {
                    for (DefinitionItem& item : v.items) {
                        comparable_in_place(item.term);
                        for (Blocks& d : item.definitions) comparable_in_place(d);
                    }
                }
            },
            b.value);
    }
}

// The tree up to what a reader cannot tell apart in the text: soft breaks are spaces, link
// targets are compared percent-encoded, and the writers' list separator (an empty HTML comment
// between two lists) is left out.
Blocks comparable(const Blocks& blocks) {
    // The changes are made to the tree that normalized() returns, so the documents held in an
    // Outcome stay as they were read and can still be written or dumped.
    Blocks out = normalized(blocks);
    comparable_in_place(out);
    return out;
}

// Tree outranks Unstable: check() looks at the text of the second write only when the trees agree.
// The minimiser relies on the distinction, since it keeps a cut only while the very same fault
// remains.
enum class Fault { None, Tree, Unstable };

const char* fault_name(Fault f) {
    return f == Fault::Tree       ? "reads back as another tree"
           : f == Fault::Unstable ? "second write differs"
                                  : "holds";
}

// All stages of one round trip, kept together so that report() can show them without running
// anything again.
struct Outcome {
    Fault fault = Fault::None;
    std::string written;    // the first write
    std::string rewritten;  // the write of what the first write reads back as
    Document first;
    Document second;
};

// Runs read, write, read, write with one dialect and one width. The input text is never compared
// with the first write, because the writer may choose another form for the same tree; what must
// hold is that the written form reads back as the same tree and is then written the same way
// again.
Outcome check(Dialect d, std::string_view input, std::uint32_t columns) {
    Outcome o;
    o.first = mdtest::read(input, dialect_name(d));
    o.written = write(d, o.first, columns);
    o.second = mdtest::read(o.written, dialect_name(d));
    o.rewritten = write(d, o.second, columns);
    // The blocks are compared through comparable(), the metadata as it stands. A difference in the
    // metadata alone therefore counts as Tree as well.
    if (comparable(o.second.blocks) != comparable(o.first.blocks) || o.second.meta != o.first.meta) {
        o.fault = Fault::Tree;
    } else if (o.rewritten != o.written) {
        o.fault = Fault::Unstable;
    }
    return o;
}

// The input as a C++ string literal, for pasting into the table.
std::string literal(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // A no-break space is two bytes in UTF-8 and looks like an ordinary space in printed
        // output, so it is written as an escape. The extra step of i passes over its second byte.
        // The escape takes exactly four hex digits, so a digit or letter after it is not drawn
        // into it.
        if (s.substr(i).starts_with("\u00a0")) {  // a no-break space, visible
            out += "\\u00a0";
            ++i;
            continue;
        }
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    // Always three octal digits, because an octal escape ends after three and
                    // cannot swallow a digit that follows, while a hex escape has no such limit.
                    // 0x1f gives 0, 3 and 7, printed as \037; 0x7f gives 1, 7 and 7, printed as
                    // \177.
                    const char octal[] = {'\\', char('0' + (c >> 6)), char('0' + ((c >> 3) & 7)),
                                          char('0' + (c & 7)), 0};
                    out += octal;
                } else {
                    // Bytes from 0x80 up are copied as they are, so accented and CJK letters stay
                    // readable in the pasted entry.
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

// --- A compact dump of a tree, to show what differs ---

constexpr const char* kInlineNames[] = {"Str",         "Emph",      "Underline", "Strong",    "Strikeout",
                                        "Superscript", "Subscript", "SmallCaps", "Quoted",    "Cite",
                                        "Code",        "Space",     "SoftBreak", "LineBreak", "Math",
                                        "RawInline",   "Link",      "Image",     "Note",      "Span"};
// Both name tables are indexed with the index() of the node's variant, so their order has to
// follow the order of the variant's alternatives. An alternative added or moved there needs the
// same change here, or the dump shows wrong names or reads past the end.
constexpr const char* kBlockNames[] = {
    "Plain",      "Para",           "LineBlock", "CodeBlock",      "RawBlock", "BlockQuote", "OrderedList",
    "BulletList", "DefinitionList", "Header",    "HorizontalRule", "Table",    "Figure",     "Div"};

// Needed ahead of its definition because the inline dump descends into the blocks of a note.
void dump(const Blocks& blocks, std::string& out);

void dump(const Inlines& inlines, std::string& out) {
    out += '[';
    for (const Inline& i : inlines) {
        // The buffer ends with an opening bracket only before the first element of a list, so this
        // test places separators between elements without a counter. It may read back() because a
        // bracket has just been appended.
        if (out.back() != '[') out += ' ';
        out += kInlineNames[i.value.index()];
        // The tests are independent, and a node matches only those for its own type; a type with
        // no payload prints its name alone. Emphasised a, a space and b come out as [Emph[Str "a"]
        // Space Str "b"]. Text goes through literal(), so spaces, line ends and control characters
        // in it can be seen.
        if (auto* t = i.get_if<Inline::Text>()) out += ' ' + literal(t->text);
        if (auto* c = i.get_if<Inline::Code>()) out += ' ' + literal(c->text);
        if (auto* m = i.get_if<Inline::Math>())
            out += (m->kind == MathKind::Display ? " Display " : " ") + literal(m->text);
        if (auto* r = i.get_if<Inline::Raw>()) out += ' ' + std::string(r->format) + ' ' + literal(r->text);
        if (auto* l = i.get_if<Inline::Link>()) out += " <" + std::string(l->target->url) + ">";
        if (auto* l = i.get_if<Inline::Image>()) out += " <" + std::string(l->target->url) + ">";
        if (auto* sp = i.get_if<Inline::Span>()) out += " {" + markdown_attribute_text(*sp->attr) + '}';
        if (const Inlines* content = i.content()) dump(*content, out);
        if (auto* n = i.get_if<Inline::Note>()) dump(n->blocks, out);
    }
    out += ']';
}

void dump(const Blocks& blocks, std::string& out) {
    out += '[';
    for (const Block& b : blocks) {
        if (out.back() != '[') out += ", ";
        out += kBlockNames[b.value.index()];
        // Types without a branch print just their name, so two trees that differ only inside such
        // a block give equal dumps although the comparison tells them apart. A branch added here
        // makes that difference visible.
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, Block::Plain> || std::is_same_v<T, Block::Paragraph>) {
                    dump(v.content, out);
                } else if constexpr (std::is_same_v<T, Block::Header>) {
                    // The identifier is part of the tree that is compared, so a heading whose text
                    // survives but whose identifier changes shows its difference here.
                    out += ' ' + std::to_string(v.level) + ' ' + std::string(v.attr->identifier);
                    dump(v.content, out);
                } else if constexpr (std::is_same_v<T, Block::CodeBlock>) {
                    for (const auto& c : v.attr->classes) out += " ." + std::string(c);
                    out += ' ' + literal(v.text);
                } else if constexpr (std::is_same_v<T, Block::Raw>) {
                    out += ' ' + std::string(v.format) + ' ' + literal(v.text);
                } else if constexpr (std::is_same_v<T, Block::BlockQuote>) {
                    dump(v.blocks, out);
                } else if constexpr (std::is_same_v<T, Block::Div>) {
                    out += " {" + markdown_attribute_text(*v.attr) + '}';
                    dump(v.blocks, out);
                } else if constexpr (std::is_same_v<T, Block::BulletList> ||
                                     std::is_same_v<T, Block::OrderedList>) {
                    if constexpr (std::is_same_v<T, Block::OrderedList>) {
                        // Start, style and delimiter are printed as numbers, enough to see that
                        // two lists differ in them; the style and delimiter numbers are the values
                        // of their enumerators.
                        out += ' ' + std::to_string(v.list_attributes.start) + ' ' +
                               std::to_string(int(v.list_attributes.style)) + ' ' +
                               std::to_string(int(v.list_attributes.delimiter));
                    }
                    out += '[';
                    for (const Blocks& item : v.items) {
                        if (out.back() != '[') out += ", ";
                        dump(item, out);
                    }
                    out += ']';
                } else if constexpr (std::is_same_v<T, Block::LineBlock>) {
                    for (const Inlines& line : v.lines) dump(line, out);
                } else if constexpr (std::is_same_v<T, Block::DefinitionList>) {
                    for (const DefinitionItem& item : v.items) {
                        dump(item.term, out);
                        for (const Blocks& d : item.definitions) dump(d, out);
                    }
                } else if constexpr (std::is_same_v<T, Block::Table>) {
                    // Columns by alignment, then the rows of head, bodies and foot, cell by cell.
                    const Table& table = *v.table;
                    out += ' ';
                    // The mask keeps the index inside the four letters whatever value the
                    // enumerator has.
                    for (const ColumnSpec& column : table.column_specs) out += "LRCD"[int(column.alignment) & 3];
                    // Each row is preceded by the part it belongs to, so a row that moves from the
                    // head to the body, or the other way round, is visible even when its cells are
                    // the same.
                    auto rows = [&](const char* part, const std::vector<Row>& list) {
                        for (const Row& row : list) {
                            out += std::string(" ") + part;
                            for (const Cell& cell : row.cells) dump(cell.blocks, out);
                        }
                    };
                    rows("head", table.head.rows);
                    for (const TableBody& body : table.bodies) rows("row", body.body_rows);
                    rows("foot", table.foot.rows);
                    if (!table.caption.blocks.empty()) {
                        out += " caption";
                        dump(table.caption.blocks, out);
                    }
                }
            },
            b.value);
    }
    out += ']';
}

std::string dumped(const Blocks& blocks) {
    std::string out;
    // The dump is made from the comparable form, the one that check() compares. Differences that
    // do not count, such as a soft break against a space, therefore do not distract from the one
    // that does.
    dump(comparable(blocks), out);
    return out;
}

// The text that goes with a failure: the input once as a literal for pasting and once as plain
// text, then the first write, then whatever proves the fault.
std::string report(Dialect d, std::uint32_t columns, std::string_view input, const Outcome& o) {
    std::ostringstream s;
    s << dialect_name(d) << " at width " << columns << ": " << fault_name(o.fault) << "\n-- input "
      << literal(input) << "\n"
      << input << "\n-- written\n"
      << o.written << "\n";
    // For a Tree fault the two dumps are what differs. Otherwise the trees agree and the
    // difference lies in the text, so the second write is printed for comparison with the first.
    if (o.fault == Fault::Tree) {
        s << "-- read back as\n"
          << dumped(o.second.blocks) << "\n-- first read as\n"
          << dumped(o.first.blocks) << "\n";
    } else {
        s << "-- written again\n" << o.rewritten << "\n";
    }
    return s.str();
}

// --- The minimiser ---

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte tells the length: 110 in the top bits means two bytes, 1110 three, 11110
        // four. A continuation byte in this place, or any other pattern, gives 0 and is refused.
        // For é, C3 A9, C3 >> 5 is 6, so the length is 2, and A9 >> 6 is 2, so the second byte
        // passes as a continuation.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length is tested against the end of the text before the continuation bytes are read,
        // so a sequence that is cut short is refused and not read past.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        }
        i += n;
    }
    return true;
}

// Deletes pieces of the input, halving the piece size down to one byte, while it keeps failing
// with the same fault; repeats until no deletion is left that keeps the fault. No shrinking of the
// generator's choices: the text itself is cut.
std::string minimize(Dialect d, std::uint32_t columns, std::string input, Fault fault) {
    // Cuts are made at byte positions and can split a character, so a candidate that is no longer
    // valid UTF-8 is thrown away before it is read. The fault must be the same one as at the
    // start; otherwise the search could drift from one problem to another.
    auto still_fails = [&](const std::string& s) {
        return valid_utf8(s) && check(d, s, columns).fault == fault;
    };
    // One successful cut can make others possible, at larger sizes too, so a pass that changed
    // anything is followed by a full one. This ends because every accepted cut shortens the text.
    // Each attempt costs a complete round trip, which makes long inputs slow.
    for (bool changed = true; changed;) {
        changed = false;
        // The lower bound of 1 keeps the piece size from being 0 for an input of one byte or none,
        // which would accept empty cuts without end.
        for (std::size_t piece = std::max<std::size_t>(input.size() / 2, 1);; piece /= 2) {
            // After an accepted cut the position stays, since the text behind it has moved up into
            // its place; only a refused cut moves on by one byte. With "abcd" and a piece of 2,
            // the candidates are "cd", "ad" and "ab" when all are refused.
            for (std::size_t pos = 0; pos + piece <= input.size();) {
                std::string candidate = input.substr(0, pos) + input.substr(pos + piece);
                if (still_fails(candidate)) {
                    input = std::move(candidate);
                    changed = true;
                } else {
                    ++pos;
                }
            }
            // The test stands before the halving in the loop header: from 1 the size would go to 0
            // and the loop would never end.
            if (piece == 1) break;
        }
    }
    return input;
}

// A variable that is set but empty counts as not set, so a tool mode can be switched off by
// emptying its variable.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// --- Generators ---

class Gen {
public:
    // The whole state of a generator comes from this one seed, so the same seed gives the same
    // sequence of draws.
    explicit Gen(std::uint32_t seed) : rng_(seed) {}
    // Gives 0 to n - 1 and uses up one number of the engine. n must not be 0, as the remainder
    // would be undefined.
    std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
    // 0 never succeeds and 100 always does, but a number is drawn in either case, so changing a
    // percentage does not by itself shift the draws that come after it.
    bool chance(std::uint32_t percent) { return pick(100) < percent; }
    // The size of the table is deduced from its type, so entries can be added without touching a
    // bound. A changed size does alter which entry a given draw selects.
    template <std::size_t N>
    const char* one_of(const char* const (&list)[N]) {
        return list[pick(N)];
    }

private:
    // Every choice is drawn from this one sequence. Adding, removing or reordering a draw anywhere
    // in the generators therefore changes all that follows it, and with it the inputs that the
    // seeds in the sweep table stand for.
    std::mt19937 rng_;
};

constexpr const char* kWords[] = {"a",          "b",     "foo", "bar",  "baz",  "x1",   "word",
                                  "snake_case", "AT&T",  "2*3", "it's", "e.g.", "café", "日本",
                                  "don't",      "x_y_z", "A",   "end.", "q?",   "C++"};
// Targets that need care when written: an empty one, one with a space in angle brackets, balanced
// parentheses, an escaped closing parenthesis, and characters that are markup elsewhere.
constexpr const char* kUrls[] = {
    "http://x.org",    "/u",  "u(1)",  "<a b>", "https://example.com/a_b?c=d&e=f", "#frag", "",
    "mailto:me@x.org", "x*y", "/a\\)b"};
// Proper references stand beside near misses, such as an unknown name, a bare ampersand and a
// missing semicolon, which have to survive as text without turning into a character on the way.
constexpr const char* kEntities[] = {"&amp;",   "&lt;", "&copy;", "&#123;", "&#x41;",   "&nbsp;",
                                     "&bogus;", "&#0;", "&",      "&amp",   "&#xD800;", "&AElig;"};
// Tags are drawn singly and need not match: closing tags come without an opening one, and a
// comment may be opened and never closed. Block-level names are included because they can start an
// HTML block when they land at the start of a line.
constexpr const char* kInlineHtml[] = {"<b>",        "</b>",           "<span class=\"c\">",
                                       "</span>",    "<!-- c -->",     "<br>",
                                       "<br/>",      "<div>",          "</div>",
                                       "<pre>",      "<a href=\"u\">", "</a>",
                                       "<?php x ?>", "<![CDATA[x]]>",  "<!DOCTYPE html>",
                                       "<x-y z>",    "<table>",        "<script>",
                                       "<p>",        "<!--",           "-->"};
constexpr const char* kMath[] = {"$x^2$",     "$$a+b$$",   "$5",      "$ x $",  "$`a`$", "$a$b",
                                 "$\\alpha$", "$$\nx\n$$", "$a\\$b$", "$$x$$y", "$`x`$", "\\$"};
// Block markers used as ordinary words. In the middle of a line they are text, but a wrap at a
// narrow width can bring one to the start of a line, where the writer has to keep it from opening
// a block.
constexpr const char* kLineStart[] = {"-",  "+",   "*",   "1.",    "2)",   "10.",  "#",
                                      "##", ">",   "===", "---",   "|",    "***",  "- [ ]",
                                      ":",  "~~~", "```", "<div>", "[x]:", "[^1]:"};
// Delimiter runs whose pairing depends on the neighbouring characters and on the lengths of the
// runs: openings without an end, emphasis that touches other emphasis, and runs of three.
constexpr const char* kTricky[] = {"a*b*c",  "a_b_c",   "*a*b",    "_a_b",   "a**b**",     "__a__b",
                                   "*a**b*", "***a***", "*a***a*", "_a_*b*", "**a**__b__", "*(*a*)*",
                                   "a*",     "*a",      "_ _",     "* *"};
// All 32 ASCII punctuation characters. It is an array and not a pointer so that sizeof gives its
// length; the uses subtract 1 to leave out the terminating zero.
constexpr const char kPunct[] = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

// Declared ahead because inline_token() nests through it; the depth passed along is what ends the
// recursion.
std::string inline_text(Gen& g, int depth, std::uint32_t max_tokens);

std::string code_span(Gen& g) {
    // The length of the fence is drawn without regard to the body, so both outcomes occur. Around
    // "a`b" a fence of two ticks makes a proper span, while a single tick is closed early by the
    // one inside and leaves a stray tick behind.
    const std::uint32_t ticks = 1 + g.pick(3);
    constexpr const char* kBodies[] = {"a",   "a`b", "``",  " a ", "*x*",  "a  b",
                                       "<b>", "\\",  " ` ", "$x$", "a\nb", " "};
    std::string fence(ticks, '`');
    return fence + g.one_of(kBodies) + fence;
}

std::string inline_token(Gen& g, int depth) {
    // From depth 3 on, the nesting kinds fall back to a fixed short text. Text that starts at
    // depth 0 can therefore nest three levels deep, and the recursion always ends.
    const bool nest = depth < 3;
    // The number of labels on a branch is its weight out of 32: plain words have 6, code spans 2,
    // most others 1. A new kind should take over a label or raise the bound together with its
    // case; otherwise it is never drawn. Only 31 reaches the default.
    switch (g.pick(32)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
            return g.one_of(kWords);
        case 6:
            return nest ? "*" + inline_text(g, depth + 1, 3) + "*" : "*a*";
        case 7:
            return nest ? "_" + inline_text(g, depth + 1, 3) + "_" : "_a_";
        case 8:
            return nest ? "**" + inline_text(g, depth + 1, 3) + "**" : "**a**";
        case 9:
            return nest ? "__" + inline_text(g, depth + 1, 3) + "__" : "__a__";
        case 10:
            // A bare run with no partner of its own; whether it opens, closes or stays text
            // depends on what happens to be generated around it.
            return std::string(1 + g.pick(4), g.chance(50) ? '*' : '_');
        case 11:
        case 12:
            return code_span(g);
        case 13: {
            std::string link =
                "[" + (nest ? inline_text(g, depth + 1, 3) : std::string("t")) + "](" + g.one_of(kUrls);
            if (g.chance(30)) link += g.chance(50) ? " \"ti\\\"tle\"" : " 'x'";
            return link + ")";
        }
        case 14:
            return "![" + (nest ? inline_text(g, depth + 1, 2) : std::string("i")) + "](" + g.one_of(kUrls) +
                   ")";
        case 15: {
            constexpr const char* kAuto[] = {
                "<https://example.com/a>", "https://x.org/a_b.", "www.example.com", "<http://a.b/c*d*>",
                "http://x.org/(a)",        "<ftp://f.x/>",       "<irc:x>"};
            return g.one_of(kAuto);
        }
        case 16: {
            constexpr const char* kMail[] = {"<me@example.com>", "me@example.com", "x@y.z?subject=hi",
                                             "<a.b@c-d.e>",      "a+b@x.org",      "mailto:x@y.z"};
            return g.one_of(kMail);
        }
        case 17:
            return g.one_of(kEntities);
        case 18:
            return std::string("\\") + kPunct[g.pick(sizeof kPunct - 1)];
        case 19: {
            constexpr const char* kTilde[] = {"~", "~~", "~a~", "~~a~~", "~~~", "a~b", "~x"};
            return g.one_of(kTilde);
        }
        case 20:
            return g.one_of(kMath);
        case 21:
        case 22:
            return g.one_of(kInlineHtml);
        case 23: {
            constexpr const char* kBreaks[] = {"  \n", "\\\n", "\n", " \n", "\t\n"};
            return g.one_of(kBreaks);
        }
        case 24:
            return std::string(1, kPunct[g.pick(sizeof kPunct - 1)]);
        case 25:
            return g.one_of(kLineStart);
        case 26: {
            // These resolve only where a matching definition was generated, and remain text
            // otherwise. Labels match without regard to case, so [Foo] finds the definition of
            // [foo].
            constexpr const char* kRefs[] = {"[^1]",  "[foo]", "[foo][]", "[bar][foo]",
                                             "[Foo]", "[^n]",  "[x]"};
            return g.one_of(kRefs);
        }
        case 27: {
            // White space other than the plain space, on its own and at the edges of words, where
            // trimming or wrapping could lose it or take it for a place to break.
            constexpr const char* kOdd[] = {"\u00a0",  "\t",     "a\u00a0b", "\u2014",
                                            "\u00a0a", "\u3000", "\u200b"};
            return g.one_of(kOdd);
        }
        case 28:
        case 29:
            return g.one_of(kTricky);
        case 30: {
            constexpr const char* kBrackets[] = {"[",   "]",  "![", "(", ")",   "[]",
                                                 "[a]", "](", "<",  ">", "x<y", "a>b"};
            return g.one_of(kBrackets);
        }
        default:
            // A number with a dot or a parenthesis is text within a line and an ordered list
            // marker at the start of one, so it tests wrapping as the line-start markers do.
            return std::to_string(g.pick(1000)) + (g.chance(50) ? "." : ")");
    }
}

// Tokens joined by a space, nothing or a line end.
std::string inline_text(Gen& g, int depth, std::uint32_t max_tokens) {
    std::string out;
    const std::uint32_t n = 1 + g.pick(max_tokens);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (i > 0) {
            // Of ten draws, six give a space, two nothing, one a line end and one a double space.
            // Joining with nothing matters most: it sets delimiter runs against letters or other
            // runs, which decides whether they can open or close.
            const std::uint32_t sep = g.pick(10);
            out += sep < 6 ? " " : sep < 8 ? "" : sep < 9 ? "\n" : "  ";
        }
        out += inline_token(g, depth);
    }
    return out;
}

// One to three paragraphs of dense inline markup, sometimes with the definitions its references use.
std::string inline_heavy(Gen& g) {
    std::string out;
    const std::uint32_t paragraphs = 1 + g.pick(3);
    for (std::uint32_t p = 0; p < paragraphs; ++p) {
        if (p > 0) out += "\n\n";
        out += inline_text(g, 0, 24);
    }
    // Definitions are added only some of the time, so the same references are tested both resolved
    // and left as text.
    if (g.chance(40)) out += "\n\n[foo]: /url \"title\"\n[bar]: <a b> 'x'\n";
    if (g.chance(30)) out += "\n\n[^1]: A note *x*.\n\n[^n]: Another.\n";
    // Half of the inputs that got no definitions end without a line end, so the reader also meets
    // a last line that is cut off by the end of the text.
    if (g.chance(50)) out += "\n";
    return out;
}

using Lines = std::vector<std::string>;

// Declared ahead for the recursion through block() and list(), which pass a depth that grows by
// one at each container.
Lines blocks(Gen& g, int depth, std::uint32_t max_blocks);

// Short inline content for block generators: no line ends unless asked.
std::string short_text(Gen& g, bool lines) {
    // It begins at depth 1, so inline nesting inside blocks goes one level less deep than in the
    // inline generator, and a text has at most five tokens.
    std::string s = inline_text(g, 1, 5);
    if (!lines) {
        // Line ends are turned into spaces and not dropped, so the tokens on both sides stay
        // apart. Line ends can come from within tokens too, such as a code span or a hard break,
        // which is why the finished text is searched.
        for (char& c : s) {
            if (c == '\n') c = ' ';
        }
    }
    return s;
}

// Appends to what is already there. The last piece is always added, even when empty: "a\n" gives
// "a" and an empty line, and an empty text gives one empty line. Some HTML samples end in a line
// end to get a blank line this way.
void split_into(Lines& out, std::string_view text) {
    std::size_t pos = 0;
    while (true) {
        const std::size_t end = text.find('\n', pos);
        out.emplace_back(
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
}

// Prefixes the first line with `first` and the others with `rest` (blank lines stay blank unless
// `keep_blank`); a lazy line now and then loses its prefix.
Lines prefixed(Gen& g, const Lines& inner, std::string_view first, std::string_view rest, bool lazy) {
    Lines out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const std::string& line = inner[i];
        // The first line gets its prefix even when it is blank, because it carries the list marker
        // or the first quote sign; without it there would be no container at all.
        if (i == 0) {
            out.push_back(std::string(first) + line);
        } else if (line.empty()) {
            // A blank line takes the prefix without its trailing spaces: "> " becomes ">", which
            // keeps the quote going, and the indent of a list item becomes an empty line.
            std::string p(rest);
            while (!p.empty() && p.back() == ' ') p.pop_back();
            // Such a line can still belong to the container as the lazy continuation of an open
            // paragraph, or it can end the container if it starts a block of its own. Both are
            // wanted as input.
            out.push_back(p);
        } else if (lazy && g.chance(15)) {
            out.push_back(line);
        } else {
            out.push_back(std::string(rest) + line);
        }
    }
    return out;
}

Lines list(Gen& g, int depth, bool ordered) {
    Lines out;
    const std::uint32_t items = 1 + g.pick(4);
    const bool loose = g.chance(30);
    // Starts of 9 and 99 make the marker one digit wider within the list, and 123456789 has nine
    // digits, the most that CommonMark allows in a list number.
    constexpr std::uint32_t kStarts[] = {1, 0, 2, 3, 9, 10, 99, 123456789};
    std::uint32_t number = kStarts[g.pick(8)];
    // Delimiter and bullet are drawn once for the whole list, because a change between items would
    // start a new list.
    const char delimiter = g.chance(60) ? '.' : ')';
    const char bullet = "-*+"[g.pick(3)];
    const bool task = !ordered && g.chance(25);
    for (std::uint32_t i = 0; i < items; ++i) {
        // A loose list has a blank line between all its items; a tight one gets a stray blank line
        // in one of twenty places, which is enough to make the reader take the whole list as
        // loose.
        if (i > 0 && (loose || g.chance(5))) out.emplace_back();
        // The number is increased here already, so the indent further down uses number - 1 to get
        // back to the one this item shows.
        std::string marker = ordered ? std::to_string(number++) + delimiter : std::string(1, bullet);
        // One space in 90 % of the items; the remainder is split evenly between two and four.
        marker += g.chance(90) ? " " : g.chance(50) ? "  " : "    ";
        if (task) marker += g.chance(50) ? "[ ] " : "[x] ";
        Lines content = depth < 3 ? blocks(g, depth + 1, g.chance(60) ? 1 : 3) : Lines{short_text(g, false)};
        if (g.chance(10)) content.insert(content.begin(), "");  // an item that starts blank
        // Counts the digits, the delimiter and one space, so the item "10." is continued at column
        // 4 and a bullet item at column 2. Wider gaps and task boxes are not added: after "-    x"
        // the following lines stand left of the item's text, which gives the reader uneven items
        // to sort out.
        const std::string indent(ordered ? std::to_string(number - 1).size() + 2 : 2, ' ');
        for (std::string& line : prefixed(g, content, marker, indent, true)) out.push_back(std::move(line));
    }
    return out;
}

Lines block(Gen& g, int depth) {
    Lines out;
    // Again the number of labels is the weight, here out of 20. Paragraphs have three labels with
    // line ends and, through the default, two more without.
    switch (g.pick(20)) {
        case 0:
        case 1:
        case 2:
            split_into(out, short_text(g, true));
            break;
        case 3: {
            std::string h(1 + g.pick(6), '#');
            h += " " + short_text(g, false);
            if (g.chance(20)) h += " ##";
            out.push_back(h);
            break;
        }
        case 4:
            split_into(out, short_text(g, g.chance(30)));
            // An underline of one to four signs. Directly below paragraph text it makes a heading,
            // but after other content a row of dashes may be a rule or an empty list item instead.
            out.push_back(std::string(1 + g.pick(4), g.chance(50) ? '=' : '-'));
            break;
        case 5:
        case 6:
            out = list(g, depth, false);
            break;
        case 7:
        case 8:
            out = list(g, depth, true);
            break;
        case 9:
        case 10: {
            // Past the depth limit a container gets one line of text, so quotes and lists nested
            // in each other end as surely as the inline nesting does.
            Lines inner = depth < 3 ? blocks(g, depth + 1, 3) : Lines{short_text(g, false)};
            out = prefixed(g, inner, "> ", g.chance(80) ? "> " : ">", true);
            break;
        }
        case 11: {
            const std::string fence(3 + g.pick(2), g.chance(70) ? '`' : '~');
            // The info strings cover none, a plain word, attributes, a raw format and one with a
            // backtick. CommonMark forbids the last behind a fence of backticks but allows it
            // behind tildes, so there the same string gives different blocks.
            constexpr const char* kInfo[] = {"", "python", "c {.x}", "a b", "{=html}", "math", "`x"};
            out.push_back(fence + g.one_of(kInfo));
            // A body line of three backticks closes a fence of three backticks early, and what
            // follows is then read as ordinary blocks. Inside four backticks or tildes it is just
            // code.
            constexpr const char* kBody[] = {"code",  "  indented",      "```", "",
                                             "<div>", "# not a heading", "\tx"};
            for (std::uint32_t i = g.pick(4); i > 0; --i) out.push_back(g.one_of(kBody));
            // One block in ten is left open, in which case it runs to the end of the enclosing
            // container or of the text.
            if (g.chance(90)) out.push_back(fence);
            break;
        }
        case 12: {
            // The empty entry yields a line of four spaces, so indented code can begin, end or be
            // interrupted with a line that is blank but not empty.
            constexpr const char* kBody[] = {"code", "  more", "", "- not a list", "<b>"};
            for (std::uint32_t i = 1 + g.pick(3); i > 0; --i)
                out.push_back(std::string("    ") + g.one_of(kBody));
            break;
        }
        case 13: {
            constexpr const char* kRules[] = {"***", "---", "___", "* * *", " - - -", "_____", "***\t"};
            out.push_back(g.one_of(kRules));
            break;
        }
        case 14: {
            // Several samples have blank lines inside. Those end an HTML block opened by a tag
            // such as div, so that the text behind is Markdown again, but not one opened by pre,
            // which lasts until its closing tag.
            constexpr const char* kHtml[] = {"<div>\n*a*\n</div>",
                                             "<div class=\"x\">\n\n*a*\n\n</div>",
                                             "<!-- note -->",
                                             "<pre>\nx\n\n y\n</pre>",
                                             "<table><tr><td>x</td></tr></table>",
                                             "<x-custom>\n",
                                             "<?x ?>",
                                             "<details>\n<summary>s</summary>\n\nb\n</details>"};
            split_into(out, g.one_of(kHtml));
            break;
        }
        case 15: {
            // Beside a regular table there are one without outer pipes, one with only a head, one
            // whose last row lacks a cell, and cells that contain a pipe, in a code span or
            // escaped.
            constexpr const char* kTables[] = {"| a | b |\n|---|:-:|\n| c | d |", "a|b\n-|-\n1|2",
                                               "| x |\n|--:|\n| `a|b` |\n| \\| |", "| a |\n| --- |",
                                               "|a|b|\n|-|-|\n|*c*|[d](u)|\n|e"};
            split_into(out, g.one_of(kTables));
            break;
        }
        case 16: {
            constexpr const char* kDefs[] = {"[foo]: /url \"title\"", "[bar]: <a b>", "[^1]: A note.",
                                             "[^n]: Note\n\n    with more.", "[Foo]:\n/u"};
            split_into(out, g.one_of(kDefs));
            break;
        }
        case 17: {
            // The generators are not told the dialect, so forms such as fenced divs, definition
            // lists and line blocks also reach readers that may take them as plain text, and that
            // text has to survive the writing too.
            constexpr const char* kMisc[] = {
                "$$\nx^2\n$$", "::: note\nx\n:::", "Term\n:   def", "| line\n|  block", "    ", "\\",
                "a  ",         "&nbsp;",           "\u00a0a\u00a0"};
            split_into(out, g.one_of(kMisc));
            break;
        }
        default:
            split_into(out, short_text(g, false));
            break;
    }
    return out;
}

// Blocks separated by a blank line, or now and then by none (so that one interrupts another).
Lines blocks(Gen& g, int depth, std::uint32_t max_blocks) {
    Lines out;
    const std::uint32_t n = 1 + g.pick(max_blocks);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (i > 0) {
            // Seven draws in ten give one blank line, two give none, and one gives two.
            const std::uint32_t sep = g.pick(10);
            if (sep < 7) out.emplace_back();
            if (sep == 9) out.emplace_back(), out.emplace_back();
        }
        for (std::string& line : block(g, depth)) out.push_back(std::move(line));
    }
    return out;
}

// Joins the lines of up to six top-level blocks. Each line gets its line end, so these inputs
// always finish with one, unlike those of the inline generator.
std::string block_heavy(Gen& g) {
    std::string out;
    for (const std::string& line : blocks(g, 0, 6)) out += line + "\n";
    return out;
}

enum class Generator { Inlines, Blocks };

// A fresh generator is made for each call, so a case depends only on its own seed and can be
// repeated without running those before it.
std::string generate(Generator which, std::uint32_t seed) {
    Gen g(seed);
    return which == Generator::Inlines ? inline_heavy(g) : block_heavy(g);
}

// --- The sweeps ---

struct Sweep {
    Dialect dialect;
    Generator generator;
    // Replaced by VARNE_PROPERTY_SEED when that is set, as the number of cases below is by
    // VARNE_PROPERTY_CASES.
    std::uint32_t seed;
    std::uint32_t cases;
    const char* waiting_for;  // a known fault that still breaks the sweep, or null
};

// Parameters print as their names, not as bytes, in test listings.
void PrintTo(const Sweep& sweep, std::ostream* os) {
    *os << dialect_name(sweep.dialect) << (sweep.generator == Generator::Inlines ? " inlines" : " blocks")
        << ", seed " << sweep.seed;
}

// Case i of a sweep uses seed * 1000003 + i and a width chosen by it.
const Sweep kSweeps[] = {
    {Dialect::Gfm, Generator::Inlines, 1, 250, nullptr},
    {Dialect::Gfm, Generator::Blocks, 2, 250, nullptr},
    {Dialect::CommonMark, Generator::Inlines, 3, 250, nullptr},
    {Dialect::CommonMark, Generator::Blocks, 4, 250, nullptr},
    {Dialect::Markdown, Generator::Inlines, 5, 250, nullptr},
    {Dialect::Markdown, Generator::Blocks, 6, 250, nullptr},
};

// The share of failing cases a sweep tolerates, in percent: the known classes of the minimal
// cases that a prescribed form leaves open.
constexpr std::uint32_t kTolerancePercent = 3;

// Picked with the case seed modulo 3, so a width added here needs the same change there. For seed
// 1 the first case seed is 1000003, which leaves 1 and gives width 30; the next two cases get 12
// and 72.
constexpr std::uint32_t kWidths[] = {72, 30, 12};

class MarkdownPropertySweep : public testing::TestWithParam<Sweep> {};

// Each case is generated, checked at its width and counted if it fails. The verdict comes only
// after the loop, because a sweep is judged by its share of failures and not by single ones.
TEST_P(MarkdownPropertySweep, ReadWriteReadKeepsTheTreeAndWritingAgainKeepsTheText) {
    const Sweep& sweep = GetParam();
    const std::uint32_t cases =
        env("VARNE_PROPERTY_CASES") ? std::stoul(env("VARNE_PROPERTY_CASES")) : sweep.cases;
    const std::uint32_t seed =
        env("VARNE_PROPERTY_SEED") ? std::stoul(env("VARNE_PROPERTY_SEED")) : sweep.seed;
    const bool minimizing = env("VARNE_PROPERTY_MINIMIZE") != nullptr;
    std::uint32_t failed = 0;
    std::string first_failure;
    std::set<std::string> minimal;
    for (std::uint32_t i = 0; i < cases; ++i) {
        // The arithmetic is unsigned, so a large seed wraps around in a defined way. The factor
        // keeps the case seeds of neighbouring sweep seeds apart for as long as a sweep has no
        // more than 1000003 cases.
        const std::uint32_t case_seed = seed * 1000003u + i;
        const std::string input = generate(sweep.generator, case_seed);
        const std::uint32_t columns = kWidths[case_seed % 3];
        const Outcome o = check(sweep.dialect, input, columns);
        if (o.fault == Fault::None) continue;
        // Only the first failure is kept in full, which keeps the message readable; the others
        // show in the count, or one by one when minimising.
        if (failed++ == 0)
            first_failure = "case " + std::to_string(i) + ", " + report(sweep.dialect, columns, input, o);
        if (minimizing) {
            const std::string small = minimize(sweep.dialect, columns, input, o.fault);
            // Printed before duplicates are removed, so counting equal lines tells how often each
            // minimal input comes up. It takes effect only together with minimising.
            if (env("VARNE_PROPERTY_TALLY")) std::cout << "TALLY " << dialect_enumerator(sweep.dialect) << (sweep.generator == Generator::Inlines ? " I " : " B ") << literal(small) << "\n";
            // Many failing cases shrink to the same text. Only its first occurrence is printed,
            // even if a later one was found at another width.
            if (minimal.insert(small).second) {
                // The line has the shape of a MinimalCase, with the description of the fault in
                // the place of waiting_for. The shrunken input is checked once more, since the
                // outcome at hand belongs to the full input. The output is flushed at once, so
                // finds appear while a long run is still going.
                std::cout << "MINIMAL {Dialect::" << dialect_enumerator(sweep.dialect) << ", " << columns
                          << ", " << literal(small) << ", \"" << fault_name(o.fault) << "\"},\n"
                          << report(sweep.dialect, columns, small, check(sweep.dialect, small, columns))
                          << std::flush;
            }
        }
    }
    if (failed == 0) return;
    const std::string summary =
        std::to_string(failed) + " of " + std::to_string(cases) + " cases fail; the first:\n" + first_failure;
    // Multiplying avoids the rounding of a division, and 64 bits leave room for very large case
    // counts. With 250 cases the bound is 750: 7 failures give 700 and pass, 8 give 800 and do
    // not.
    if (std::uint64_t(failed) * 100 <= std::uint64_t(cases) * kTolerancePercent) {
        std::cout << "within the tolerance: " << summary;
        return;
    }
    // The tolerance is tested first, so a sweep with a known fault still passes when few cases
    // fail. GTEST_SKIP returns from the test, so the failure below is recorded only for a sweep
    // that waits for nothing.
    if (sweep.waiting_for) GTEST_SKIP() << "waiting for " << sweep.waiting_for << ": " << summary;
    ADD_FAILURE() << summary;
}

// The name is made of dialect and generator alone. Test names within a suite must be unique, so a
// second sweep with the same pair would need something more in its name.
INSTANTIATE_TEST_SUITE_P(Seeds, MarkdownPropertySweep, testing::ValuesIn(kSweeps),
                         [](const testing::TestParamInfo<Sweep>& info) {
                             return std::string(dialect_name(info.param.dialect)) +
                                    (info.param.generator == Generator::Inlines ? "_inlines" : "_blocks");
                         });

// --- Minimal inputs found by the sweeps ---

struct MinimalCase {
    Dialect dialect;
    // The width is part of the case, since many faults show only when a wrap falls at a certain
    // word; the same text may hold at another width.
    std::uint32_t columns;
    const char* input;
    const char* waiting_for;  // the fault that breaks the case, while it is known and unmended; or null
};

void PrintTo(const MinimalCase& c, std::ostream* os) {
    *os << dialect_name(c.dialect) << " at width " << c.columns;
}

// The faults the minimal cases show, while they are known and unmended. Clear a case's text (make it
// nullptr) once its fault is mended: the case must then hold.
constexpr const char* kLineStartHtml = nullptr;
// A null name like this one still tells which class an entry belongs to. Should the fault return,
// giving the name a text marks all entries that use it as known in one step.
constexpr const char* kMathForm = nullptr;
constexpr const char* kRuleAfterPlain = nullptr;
constexpr const char* kTightTurnsLoose = nullptr;
// Written with one delimiter throughout, "_a_*b*" would become "*a**b*", which CommonMark reads as
// a single emphasis around the text a**b. Neighbouring emphases therefore need to be kept apart.
constexpr const char* kAdjacentEmphasis = nullptr;
constexpr const char* kTilde = nullptr;
constexpr const char* kEmailAutolink = nullptr;
constexpr const char* kNbspTrimmed = nullptr;
constexpr const char* kEmptyCodeBlock = nullptr;
// The same delimiter on both levels would turn "*_a_*" into "**a**", which is strong emphasis and
// no longer two nested ones.
constexpr const char* kNestedEmphasis = nullptr;
// The only name here that has a text. The one case that uses it still runs, and is skipped with
// this reason for as long as it fails.
constexpr const char* kNestedTildes = "strikeout directly inside subscript joins its tilde run";
constexpr const char* kOpenHtmlBlock = nullptr;
constexpr const char* kCodeBlankLines = nullptr;
constexpr const char* kCodeTrailingBlankLine = nullptr;
// With a dash as the bullet, the item "* --" would be written "- --", and a line of three dashes
// with spaces between them is a thematic break.
constexpr const char* kMarkerMakesRule = nullptr;
// Behind the marker of "0)     -" stand five spaces: one belongs to the marker and four indent the
// code. The item's content thus starts one column after the marker, and later lines have to be
// indented to that column.
constexpr const char* kCodeFirstInItem = nullptr;
constexpr const char* kHtmlBlockAfterMarker = nullptr;
// In "_>_&AElig;" the closing delimiter stands between two punctuation characters, as the source
// has an ampersand there. Once the entity is written as the letter itself, the delimiter has
// punctuation before it and a letter after it, and can no longer close the emphasis.
constexpr const char* kFlanking = nullptr;
constexpr const char* kControlCharacters = nullptr;
// A heading behind number signs is a single line, so a hard break in its content cannot be written
// there as a line end.
constexpr const char* kBreakInHeading = nullptr;
constexpr const char* kBreakBeforeUnderline = nullptr;
constexpr const char* kBreakAfterTaskBox = nullptr;
constexpr const char* kBracketsInLinkText = nullptr;
constexpr const char* kTaskBoxThenBlock = nullptr;
constexpr const char* kLooseTurnsTight = nullptr;
constexpr const char* kEmoji = nullptr;
// In the cases with nine letters at width 12, "[^1]:" would end at column 15 and moves to the next
// line. At the start of a line it reads as the definition of a note and no longer as a reference
// with a colon.
constexpr const char* kNoteAtLineStart = nullptr;
constexpr const char* kSmart = nullptr;
constexpr const char* kColonAtLineStart = nullptr;
constexpr const char* kDivFenceAtLineStart = nullptr;
constexpr const char* kLetterMarker = nullptr;
constexpr const char* kOneColumnTable = nullptr;
constexpr const char* kCodeSpans = nullptr;
constexpr const char* kRawWithLineEnd = nullptr;
constexpr const char* kListStyle = nullptr;
constexpr const char* kPercentAtStart = nullptr;
constexpr const char* kCitationText = nullptr;
constexpr const char* kEmptyDivAttributes = nullptr;
constexpr const char* kDefinitionDetails = nullptr;
constexpr const char* kDashesAtLineStart = nullptr;
constexpr const char* kAutolinkText = nullptr;
// "_a*b*c_" has one emphasis inside another. With asterisks for both it would be "*a*b*c*", which
// reads as two separate emphases around a and c.
constexpr const char* kSameEmphasisInside = nullptr;
constexpr const char* kNbspAloneInItem = nullptr;
constexpr const char* kMathByBackticks = nullptr;
constexpr const char* kPipeInTableCode = nullptr;
constexpr const char* kEmptyListOpensItem = nullptr;
constexpr const char* kOneLineDiv = nullptr;
// Behind a fence of backticks the info string may not contain a backtick, so a block such as the
// one opened by "~~~`" has to keep its tildes.
constexpr const char* kBacktickInInfo = nullptr;
constexpr const char* kPlainBeforeHtmlElement = nullptr;
constexpr const char* kTextBelowTableInItem = nullptr;
constexpr const char* kWhiteSpaceBeforeAttributes = nullptr;
constexpr const char* kLooseOneBlockItem = nullptr;
constexpr const char* kTextBelowGfmTable = nullptr;
constexpr const char* kRuleThenBlocksInItem = nullptr;
constexpr const char* kEmptyListAfterPlain = nullptr;
constexpr const char* kEmptyTableHead = nullptr;
constexpr const char* kTableOpensItem = nullptr;
constexpr const char* kTableAfterList = nullptr;
constexpr const char* kTableLineStarts = nullptr;
constexpr const char* kNbspAtCellEdge = nullptr;
constexpr const char* kNumbersAfterLetters = nullptr;
constexpr const char* kTextBelowLineBlock = nullptr;
constexpr const char* kRawTagIndentedLines = nullptr;
constexpr const char* kCitationWideSpace = nullptr;
constexpr const char* kCitationPartsAsWritten = nullptr;
constexpr const char* kParenAfterCitation = nullptr;
constexpr const char* kOrderedListsInItem = nullptr;
constexpr const char* kBlockAfterEmptyContainer = nullptr;
constexpr const char* kRawBlockWithoutHtmlStart = nullptr;
constexpr const char* kDivAfterPlain = nullptr;
constexpr const char* kBlockAfterListParagraph = nullptr;
constexpr const char* kRawDivStart = nullptr;

// The position in this table is part of the test's name, so an entry put in the middle renumbers
// those behind it; adding at the end keeps the existing names. Entries with a plain nullptr belong
// to no fault class and must simply hold.
const MinimalCase kMinimalCases[] = {
    {Dialect::Gfm, 72, "# One *em*\n\n- a\n  - b\n- c\n\n> quote\n", nullptr},
    {Dialect::CommonMark, 72, "1. a\n2. b\n\n```c\nx\n```\n", nullptr},
    {Dialect::Markdown, 72, "Term\n:   def\n\n[span]{.c}\n", nullptr},
    {Dialect::Gfm, 12, "word - word + word 1. word 2) word\n", nullptr},
    {Dialect::Gfm, 12, "ar <div>Foo]", kLineStartHtml},
    {Dialect::Gfm, 12, "<a href> her.", kLineStartHtml},
    {Dialect::Gfm, 30, "T <> snake_case <![CDATA[x]]>", kLineStartHtml},
    {Dialect::CommonMark, 12, "<a ref=\"u\"> |", kLineStartHtml},
    {Dialect::Gfm, 72, "$a$", kMathForm},
    {Dialect::Gfm, 30, "$$$$", kMathForm},
    {Dialect::Gfm, 72, "+ e\n  ***", kRuleAfterPlain},
    {Dialect::CommonMark, 12, "1. r\n   + ***", kRuleAfterPlain},
    {Dialect::Gfm, 72, "* +\n  k", kTightTurnsLoose},
    {Dialect::CommonMark, 72, "- #\n- a", kTightTurnsLoose},
    {Dialect::Markdown, 12, "* #\n  1", kTightTurnsLoose},
    {Dialect::Gfm, 72, "1) >o\n   >\n   |", kTightTurnsLoose},
    {Dialect::CommonMark, 12, "* i\n  1. z\n  >\n  - - x\n    -\n  y", kTightTurnsLoose},
    {Dialect::Gfm, 72, "_a_*b*", kAdjacentEmphasis},
    {Dialect::CommonMark, 30, "*a*_b_", kAdjacentEmphasis},
    {Dialect::Markdown, 12, "**a**__b__", kAdjacentEmphasis},
    {Dialect::Markdown, 30, "_s_**#**", kAdjacentEmphasis},
    {Dialect::Gfm, 12, "++ ~~~z__~~", kTilde},
    {Dialect::Gfm, 12, "a@.g", kEmailAutolink},
    {Dialect::Gfm, 12, "&nbsp;", kNbspTrimmed},
    {Dialect::CommonMark, 30, "&nbsp;", kNbspTrimmed},
    {Dialect::Markdown, 30, "\\ b", kNbspTrimmed},
    {Dialect::Gfm, 30, "```", kEmptyCodeBlock},
    {Dialect::CommonMark, 72, "~~~", kEmptyCodeBlock},
    {Dialect::Markdown, 12, "```\n```", kEmptyCodeBlock},
    {Dialect::Markdown, 72, ">```{=html}\n>```", kEmptyCodeBlock},
    {Dialect::Gfm, 12, "- a\n  ```\n  ```\n- ~~~\n  ~~~", kEmptyCodeBlock},
    {Dialect::CommonMark, 30, "t\n```\n```\n> ```", kEmptyCodeBlock},
    {Dialect::Gfm, 72, "*_a_*", kNestedEmphasis},
    {Dialect::CommonMark, 72, "*_a_*", kNestedEmphasis},
    {Dialect::CommonMark, 12, "_***a***_", kNestedEmphasis},
    {Dialect::Markdown, 72, "__**a**__", kNestedEmphasis},
    {Dialect::Markdown, 12, "*__b__*", kNestedEmphasis},
    {Dialect::Markdown, 30, "~~~=~~~~", kNestedTildes},
    {Dialect::Gfm, 12, "**_a b_** *_*c*_*", kNestedEmphasis},
    {Dialect::CommonMark, 12, "__**a**__ *x _y_*", kNestedEmphasis},
    {Dialect::CommonMark, 12, "<?", kOpenHtmlBlock},
    {Dialect::Gfm, 72, "><?", kOpenHtmlBlock},
    {Dialect::Markdown, 12, "<?\n\n", kOpenHtmlBlock},
    {Dialect::CommonMark, 72, "<!--\na\n\nb\n-->", kOpenHtmlBlock},
    {Dialect::Gfm, 72, "```\n\nx\n```", kCodeBlankLines},
    {Dialect::CommonMark, 72, "```h\n\n\n", kCodeTrailingBlankLine},
    {Dialect::Gfm, 12, "~~~\n本", nullptr},
    {Dialect::CommonMark, 72, "```\nx\n\n```", kCodeTrailingBlankLine},
    {Dialect::Gfm, 12, "* --", kMarkerMakesRule},
    {Dialect::CommonMark, 72, "* * -", kMarkerMakesRule},
    {Dialect::Gfm, 30, "0)     -", kCodeFirstInItem},
    {Dialect::CommonMark, 30, "*     e\n     \n      l", kCodeFirstInItem},
    {Dialect::Gfm, 12, "-\n   <b>", kHtmlBlockAfterMarker},
    {Dialect::CommonMark, 12, "-  *\n  <v>", kHtmlBlockAfterMarker},
    {Dialect::Gfm, 12, "*http://a.b*b", kFlanking},
    {Dialect::CommonMark, 72, "&AElig;*~*", kFlanking},
    {Dialect::Gfm, 12, "_>_&AElig;", kFlanking},
    {Dialect::Gfm, 30, "*&*&#1;", kControlCharacters},
    {Dialect::CommonMark, 30, "&#x1f;_._&#127; *&*&#2;", kControlCharacters},
    {Dialect::Markdown, 30, "&#1;*a*&#27;", kControlCharacters},
    {Dialect::Gfm, 12, "3  \nt\n=", kBreakInHeading},
    {Dialect::CommonMark, 72, "\\\n@\n-", kBreakInHeading},
    {Dialect::CommonMark, 30, ">a  \n=", kBreakBeforeUnderline},
    {Dialect::Gfm, 72, "*a  \nb*\n---", kBreakInHeading},
    {Dialect::Gfm, 30, ">a  \n=", kBreakBeforeUnderline},
    {Dialect::Gfm, 72, "- [ ]\t\n/", kBreakAfterTaskBox},
    {Dialect::Markdown, 72, "- [x]  \n  b", kBreakAfterTaskBox},
    {Dialect::CommonMark, 12, "[![]]()", kBracketsInLinkText},
    {Dialect::Gfm, 12, "* [x]\n  #", kTaskBoxThenBlock},
    {Dialect::Gfm, 72, "- a\n- [ ] b\n  - [x] c\n  - d", nullptr},
    {Dialect::Gfm, 72, "> [!NOTE]\n> a\n> - b\n\n> [!Tip]\n>     c", nullptr},
    {Dialect::Markdown, 12, "- [x]\n  - 1", kTaskBoxThenBlock},
    {Dialect::CommonMark, 30, "- <b>\n\n\n- r", kLooseTurnsTight},
    {Dialect::Gfm, 30, "-\n\n- [ ]", kLooseTurnsTight},
    {Dialect::Gfm, 12, ":x:", kEmoji},
    {Dialect::Gfm, 30, "*b___nake_case__ [^1]:m>\n[^1]:", kNoteAtLineStart},
    {Dialect::Gfm, 12, "aaaaaaaaa [^1]: b [^1](c)\n\n[^1]: n", kNoteAtLineStart},
    {Dialect::Markdown, 12, "aaaaaaaaa [^1]: b [^1](c)\n\n[^1]: n", kNoteAtLineStart},
    {Dialect::Markdown, 72, "—", kSmart},
    {Dialect::Markdown, 30, "\\'", kSmart},
    {Dialect::Markdown, 12, "<b> :", kColonAtLineStart},
    {Dialect::Markdown, 72, "a\n\n\\: b", kColonAtLineStart},
    {Dialect::Markdown, 12, "Term\naaaaaaaaaa :", kColonAtLineStart},
    {Dialect::Markdown, 72, ":::\ne", kDivFenceAtLineStart},
    {Dialect::Markdown, 12, "::: c\naaaaaaaaaa :::\n:::", kDivFenceAtLineStart},
    {Dialect::Markdown, 12, "* 3. 800; f. b", kLetterMarker},
    {Dialect::Markdown, 72, "* x\\\n  \\(iv) y", kLetterMarker},
    {Dialect::Markdown, 72, "\\(a) b\n\n#\\. c\n\nA\\.\n\nA\\. Smith", kLetterMarker},
    {Dialect::Markdown, 12, "x|\n|-", kOneColumnTable},
    {Dialect::Markdown, 12, "a|b\n-|-", kOneColumnTable},
    {Dialect::Markdown, 72, "| x |\n|---|\n| 1 |\n\n: cap", kOneColumnTable},
    {Dialect::Markdown, 12, "|||\n-|-\n||", kOneColumnTable},
    {Dialect::Markdown, 30, "a|b\n-|-\n1|", nullptr},
    {Dialect::Markdown, 72, "aa|bbbb|c|d\n-|:-:|-:|:-\nxxxxx|y|z|w\n\n  --- --\n  a   b\n  --- --", nullptr},
    {Dialect::Markdown, 72, "`a`<b>", kCodeSpans},
    {Dialect::Markdown, 30, "` `", kCodeSpans},
    {Dialect::Markdown, 72, "<A\n>", kRawWithLineEnd},
    {Dialect::Markdown, 72, "#)", kListStyle},
    {Dialect::Markdown, 72, "(#) a\n(#) b\n\n#. c", kListStyle},
    {Dialect::Markdown, 30, "\\%", kPercentAtStart},
    {Dialect::Markdown, 12, "[@c-]", kCitationText},
    {Dialect::Markdown, 12, "<div>", kEmptyDivAttributes},
    {Dialect::Markdown, 72, "<div>\na\n</div>", kEmptyDivAttributes},
    {Dialect::Markdown, 12, "b\n: e\n\n  r", kDefinitionDetails},
    {Dialect::Markdown, 72, "b\n: e\n\n  - r", kDefinitionDetails},
    {Dialect::Markdown, 12, "-- <a>", kDashesAtLineStart},
    {Dialect::Markdown, 12, "-- -- aaaaaaaaaaaa", kDashesAtLineStart},
    {Dialect::Markdown, 30, "<irc:]>", kAutolinkText},
    {Dialect::CommonMark, 12, "_a*b*c_", kSameEmphasisInside},
    {Dialect::Gfm, 72, "***a*b*t", kSameEmphasisInside},
    {Dialect::CommonMark, 12, "- &nbsp;", kNbspAloneInItem},
    {Dialect::Gfm, 72, "+ &nbsp;", kNbspAloneInItem},
    {Dialect::Gfm, 12, "`$x$``", kMathByBackticks},
    {Dialect::Markdown, 30, "`$x$``", kMathByBackticks},
    {Dialect::Markdown, 12, "x|\n-|\n|`|`", kPipeInTableCode},
    {Dialect::Markdown, 30, "3. 1.\n   a", kEmptyListOpensItem},
    {Dialect::Markdown, 72, "2. 1.\n   r", kEmptyListOpensItem},
    {Dialect::Markdown, 30, "<div>3</div>", kOneLineDiv},
    {Dialect::Gfm, 30, "~~~`", kBacktickInInfo},
    {Dialect::Markdown, 30, "~~~`\n~~~", kBacktickInInfo},
    {Dialect::Markdown, 72, ">x\n<div>", kPlainBeforeHtmlElement},
    {Dialect::Markdown, 72, "+ b\n  - e\n  <table", kPlainBeforeHtmlElement},
    {Dialect::Markdown, 72, "+ <div>\n+ _", kOneLineDiv},
    {Dialect::Markdown, 72, "0) <table></table>r", kPlainBeforeHtmlElement},
    {Dialect::Markdown, 72, "* a|b\n-|-\n2\n  \"", kTextBelowTableInItem},
    {Dialect::Markdown, 72, "# \u00a0", kWhiteSpaceBeforeAttributes},
    {Dialect::Markdown, 72, "[ x@o]", kCitationText},
    {Dialect::Markdown, 72, "+ o\n\n  [o]:", kLooseOneBlockItem},
    {Dialect::Gfm, 72, "0. a|b\n-|-\n   $", kTextBelowGfmTable},
    {Dialect::Gfm, 72, "0) a|\n-|\n   *\n   m", kTextBelowGfmTable},
    {Dialect::Markdown, 30, ">* .\n>* a|b\n-|-\n>   >", kTextBelowGfmTable},
    {Dialect::Markdown, 72, "- 3. |\n  l", kTextBelowLineBlock},
    {Dialect::Markdown, 30, "+ - ***\n        e\n>", kRuleThenBlocksInItem},
    {Dialect::Markdown, 72, "- >\n  ___\n  a", kRuleThenBlocksInItem},
    {Dialect::Markdown, 12, "2. >\n       e\n   $", kRuleThenBlocksInItem},
    {Dialect::Markdown, 72, "*     t\n  ---\n  ```\n  ```", kRuleThenBlocksInItem},
    {Dialect::Markdown, 72, "+ d\n  + [o]:", kEmptyListAfterPlain},
    {Dialect::Markdown, 30, "2) z\n   3) g\n   *", kEmptyListAfterPlain},
    {Dialect::Markdown, 30, "* _\n  4) *\n  *", kEmptyListAfterPlain},
    {Dialect::Markdown, 12, ")\n - -\n $", kEmptyTableHead},
    {Dialect::Markdown, 12, ".||\n-|:-\n|d", kEmptyTableHead},
    {Dialect::Markdown, 30, "* a|b\n-|-\n2\n\n  \"", kTableOpensItem},
    {Dialect::Markdown, 72, "- ;\n\na|b\n-|-\n|2", kTableAfterList},
    {Dialect::Markdown, 72, "- - t\n\n  a|b\n-|-\n2", kTableAfterList},
    {Dialect::Markdown, 30, "m\n:\na|b\n-|-\n|>", kTableAfterList},
    {Dialect::Markdown, 30, "a|b\n-|-\n|-", kTableLineStarts},
    {Dialect::Markdown, 30, "+|b\n-|-\n|e", kTableLineStarts},
    {Dialect::Markdown, 12, ">a||\n-|-\n&nbsp;", kNbspAtCellEdge},
    {Dialect::Gfm, 72, "a|b\n-|-\nx&nbsp;|x", kNbspAtCellEdge},
    {Dialect::Markdown, 30, "3. y)\n   9)", kNumbersAfterLetters},
    {Dialect::Markdown, 12, "a <x\n\ty=\"1\"\n    > b <table\n>", kRawTagIndentedLines},
    {Dialect::Markdown, 30, "[[\u3000 ]@g; @x[\u00a0]]", kCitationWideSpace},
    {Dialect::Markdown, 72, "[_<_ @g, `a` [b](<c d>)] [@n'<r>] [@e[](_ 3)] [[&mp;]@x] [@x<tp:>]", kCitationPartsAsWritten},
    {Dialect::Markdown, 72, "[@c](<) [@d]\\{.x}", kParenAfterCitation},
    {Dialect::Markdown, 72, "* 9.\n  [o]:\n\n  0. b\n* c", kOrderedListsInItem},
    {Dialect::Markdown, 72, "0. +\n   *\n   _\n1. >\n   <summary>a\n2. +\n   ***\n   _\n3. z\n   1) >\n   ```\n   ```",
     kBlockAfterEmptyContainer},
    {Dialect::Markdown, 72, "9) m\n   * e\n   -\n10) ]\n    4. a\n    <!D", kBlockAfterListParagraph},
    {Dialect::Markdown, 72, "```{=html}\n<div>\n```", kRawDivStart},
    {Dialect::Markdown, 72, "```{=html}\n<d\n```\n\n```{=html}\n<b>c\n```", kRawBlockWithoutHtmlStart},
    {Dialect::Markdown, 30, "r\n<div id=\"i\" class=\"c d\" k=\"&\" j='\"'>\n</div>", kDivAfterPlain},
};

class MarkdownPropertyMinimal : public testing::TestWithParam<MinimalCase> {};

// Unlike a sweep, a minimal case has no tolerance: one fault decides it.
TEST_P(MarkdownPropertyMinimal, RoundTrips) {
    const MinimalCase& c = GetParam();
    const Outcome o = check(c.dialect, c.input, c.columns);
    if (o.fault == Fault::None) {
        // A case that holds although it is still marked as waiting passes with a notice, so a
        // mended fault does not break the run but the outdated mark gets seen.
        if (c.waiting_for) std::cout << "holds now; clear its waiting_for: " << c.waiting_for << "\n";
        return;
    }
    // The skip message carries the full report, so the present state of a known fault can be read
    // without changing the table.
    if (c.waiting_for)
        GTEST_SKIP() << "waiting for a fix: " << c.waiting_for << "\n"
                     << report(c.dialect, c.columns, c.input, o);
    ADD_FAILURE() << report(c.dialect, c.columns, c.input, o);
}

// The index makes the names unique, since many cases share a dialect.
INSTANTIATE_TEST_SUITE_P(Cases, MarkdownPropertyMinimal, testing::ValuesIn(kMinimalCases),
                         [](const testing::TestParamInfo<MinimalCase>& info) {
                             return std::string(dialect_name(info.param.dialect)) + "_" +
                                    std::to_string(info.index);
                         });

// A text file in every dialect at two widths, minimised where it fails (an offline tool; skipped
// without VARNE_PROPERTY_INPUT).
TEST(MarkdownPropertyTool, CheckAndMinimizeAFile) {
    const char* path = env("VARNE_PROPERTY_INPUT");
    if (!path) GTEST_SKIP() << "set VARNE_PROPERTY_INPUT to a Markdown file to check and minimise it";
    // Binary mode hands the bytes on unchanged, so carriage returns in the file reach the reader
    // on every platform.
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    // The minimiser refuses every candidate that is not valid UTF-8, so it needs a valid text to
    // begin with. The assertion ends the test before any dialect is tried.
    ASSERT_TRUE(valid_utf8(text)) << path;
    for (Dialect d : {Dialect::Gfm, Dialect::CommonMark, Dialect::Markdown}) {
        for (std::uint32_t columns : {72u, 20u}) {
            const Outcome o = check(d, text, columns);
            // A combination that holds prints nothing, so a run without failures means that all
            // six pairs of dialect and width hold.
            if (o.fault == Fault::None) continue;
            const std::string small = minimize(d, columns, text, o.fault);
            // ADD_FAILURE records the problem and goes on, so one run covers the remaining
            // dialects and widths as well. The report is built from a new check of the shrunken
            // text, because the earlier outcome describes the whole file.
            ADD_FAILURE() << report(d, columns, small, check(d, small, columns));
        }
    }
}

}  // namespace
}  // namespace varne
