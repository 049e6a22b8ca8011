// The YAML subset of metadata blocks. The parser walks the block's lines once, front to back:
// every operation looks only at the current line, and a line that ends a nested mapping or
// sequence is handed back untouched to the level above. Nesting recurses, but never more than
// kMaxYamlDepth + 1 levels, and each level checks the remaining stack first.
#include "varne-readers/markdown/yaml_metadata.h"

#include <algorithm>
#include <limits>
#include <string>

#include "varne-core/stack_runner.h"
#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"

namespace varne {

namespace {

// Stored in `next_` when the current line has no LF after it and so is the last one.
constexpr std::size_t kNoLine = std::numeric_limits<std::size_t>::max();

constexpr bool is_space_or_tab(char c) noexcept {
    return c == ' ' || c == '\t';
}
constexpr bool is_quote(char c) noexcept {
    return c == '"' || c == '\'';
}

std::string_view trim_spaces_tabs_end(std::string_view text) noexcept {
    while (!text.empty() && is_space_or_tab(text.back())) text.remove_suffix(1);
    return text;
}

// After its indentation, a line that is a block sequence entry.
bool is_sequence_line(std::string_view rest) noexcept {
    return rest == "-" || rest.starts_with("- ");
}

// Appends the whole character that starts at `pos`; nothing when `pos` lies inside a character.
// Returns the bytes appended.
std::size_t push_char_at(std::string_view text, std::size_t pos, SmallString& out) {
    if (pos >= text.size()) return 0;
    auto lead = static_cast<unsigned char>(text[pos]);
    // A byte of the form 10xxxxxx continues a character, so there is nothing whole to append; the
    // caller has to move on by itself when 0 comes back.
    if ((lead & 0xC0) == 0x80) return 0;
    // The lead byte gives the length: 0xC3 means 2 bytes, 0xE2 means 3. The next step cuts this to
    // what the text still holds, for a character broken off at the end.
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    length = std::min(length, text.size() - pos);
    out.append(text.substr(pos, length));
    return length;
}

// One line with the facts that the parsing methods ask for repeatedly. `text` is a view into the
// block text, so views taken from it outlast the Line itself.
struct Line {
    std::string_view text;   // without its LF
    std::size_t start = 0;   // byte offset in the block text
    std::size_t indent = 0;  // leading U+0020 characters
    bool blank = false;      // empty or only spaces
    bool comment = false;    // "#" after leading white space

    std::string_view rest() const noexcept { return text.substr(indent); }
};

Line make_line(std::string_view text, std::size_t start) noexcept {
    Line line;
    line.text = text;
    line.start = start;
    count_work(text.size() + 1);
    while (line.indent < text.size() && text[line.indent] == ' ') ++line.indent;
    // Only U+0020 counts as indentation, so a line holding just a tab is not blank. The comment
    // test below trims other white space too, so a tab before "#" still makes a comment.
    line.blank = line.indent == text.size();
    std::string_view after = unicode::trim_white_space_start(text);
    line.comment = !after.empty() && after.front() == '#';
    return line;
}

// The block's lines (split at every LF) with a cursor on the next line to read. Only the
// current line is split out, so each line is measured once however often it is looked at.
class YamlLines {
public:
    explicit YamlLines(std::string_view text) : text_(text) { load(0); }

    bool at_end() const noexcept { return at_end_; }
    // Refers to the single line held here, which consume() overwrites; callers that still need the
    // old line's text or indentation copy them first. At the end it keeps showing the last line,
    // so at_end() has to be asked before it.
    const Line& current() const noexcept { return line_; }

    void consume() noexcept {
        if (next_ == kNoLine) {
            at_end_ = true;
            return;
        }
        load(next_);
    }

    // Blank and comment lines are passed over wherever the next line of a mapping, a sequence or
    // a nested value is looked for; consuming them keeps each line from being skipped twice.
    void skip_blank_and_comments() noexcept {
        while (!at_end_ && (line_.blank || line_.comment)) consume();
    }

private:
    void load(std::size_t start) noexcept {
        std::size_t lf = text_.find('\n', start);
        if (lf == std::string_view::npos) {
            line_ = make_line(text_.substr(start), start);
            next_ = kNoLine;
        } else {
            line_ = make_line(text_.substr(start, lf - start), start);
            next_ = lf + 1;
        }
    }

    std::string_view text_;
    Line line_;
    std::size_t next_ = kNoLine;
    bool at_end_ = false;
};

// A recursive descent in which all levels share one line cursor. A block level that succeeds
// leaves the cursor on the first line it did not take, and the level above judges that line by its
// own indentation. False or nullopt means malformed input and is passed up through every level,
// while entries already appended to `out` stay there. Only nested_value and flow_item raise
// `depth`; a compact mapping keeps the depth of its sequence.
class YamlParser {
public:
    explicit YamlParser(std::string_view text) : text_(text), lines_(text) {}

    YamlLines& lines() noexcept { return lines_; }

    bool parse_mapping(std::size_t indent, std::size_t depth, std::vector<YamlEntry>& out) {
        if (depth > kMaxYamlDepth) return false;
        return with_stack_guard([&] { return mapping_entries(indent, depth, out); });
    }

    bool parse_sequence(std::size_t indent, std::size_t depth, std::vector<YamlValue>& out) {
        if (depth > kMaxYamlDepth) return false;
        return with_stack_guard([&] { return sequence_items(indent, depth, out); });
    }

private:
    bool mapping_entries(std::size_t indent, std::size_t depth, std::vector<YamlEntry>& out) {
        for (;;) {
            lines_.skip_blank_and_comments();
            if (lines_.at_end()) return true;
            const Line& line = lines_.current();
            // Less indentation hands the line back to an outer level. More is an error, because
            // the value read just before has already taken the deeper lines that belong to it.
            if (line.indent < indent) return true;
            if (line.indent > indent) return false;
            std::string_view rest = line.rest();
            if (is_sequence_line(rest)) return true;
            auto colon = find_yaml_key_colon(rest);
            if (!colon) return false;
            // From here on `line` shows the following line, while `rest` still views the key's
            // line. The value has to start from there, as it may continue on the lines below.
            lines_.consume();
            if (!read_entry(rest, *colon, indent, depth, out)) return false;
        }
    }

    // A key and its value; the key's line has been consumed.
    bool read_entry(std::string_view rest, std::size_t colon, std::size_t parent_indent, std::size_t depth,
                    std::vector<YamlEntry>& out) {
        std::string_view key_text = unicode::trim_white_space(rest.substr(0, colon));
        SmallString key;
        std::optional<UnquotedScalar> unquoted;
        // A quoted key that cannot be unquoted, such as "a\" where the last quote is escaped, is
        // kept as written, quotes included.
        if (!key_text.empty() && is_quote(key_text.front())) unquoted = unquote_yaml_scalar(key_text);
        key = unquoted ? std::move(unquoted->text) : SmallString(key_text);
        auto value = parse_value(rest.substr(colon + 1), parent_indent, depth, false);
        if (!value) return false;
        // Keys are not compared, so a repeated key stays as a separate entry in source order.
        out.push_back(YamlEntry{std::move(key), std::move(*value)});
        return true;
    }

    bool sequence_items(std::size_t indent, std::size_t depth, std::vector<YamlValue>& out) {
        for (;;) {
            lines_.skip_blank_and_comments();
            if (lines_.at_end()) return true;
            const Line& line = lines_.current();
            // A deeper line also ends the sequence without an error here. In "a:" with "  - x" and
            // then "    - y", the sequence stops before y, and the mapping that holds a refuses
            // the line as too deep.
            if (line.indent != indent) return true;
            std::string_view rest = line.rest();
            if (!is_sequence_line(rest)) return true;
            lines_.consume();
            std::string_view entry_text = rest.substr(1);
            std::string_view entry = unicode::trim_white_space_start(entry_text);
            if (auto colon = find_yaml_key_colon(entry)) {
                // A compact mapping: further keys line up with the first one.
                std::size_t gap = 0;
                while (gap < entry_text.size() && is_space_or_tab(entry_text[gap])) ++gap;
                // For "- a: 1" at indentation 0 the gap is 1 and the key column 2, so a next line
                // "  b: 2" joins the same mapping.
                std::size_t key_column = indent + 1 + gap;
                std::vector<YamlEntry> entries;
                // The first entry is read directly because its line begins with the dash and is
                // already consumed; parse_mapping then collects the others. The key column serves
                // as parent indentation, so nested values are measured from the key and not from
                // the dash.
                if (!read_entry(entry, *colon, key_column, depth, entries)) return false;
                if (!parse_mapping(key_column, depth, entries)) return false;
                out.push_back(YamlValue::Mapping{std::move(entries)});
            } else {
                auto value = parse_value(entry_text, indent, depth, true);
                if (!value) return false;
                out.push_back(std::move(*value));
            }
        }
    }

    // The value after a key colon or a sequence dash. `parent_indent` is the indentation of the
    // mapping or sequence it belongs to; `sequence_entry` is set for the value of a dash.
    std::optional<YamlValue> parse_value(std::string_view text, std::size_t parent_indent, std::size_t depth,
                                         bool sequence_entry) {
        std::string_view v = unicode::trim_white_space_start(text);
        // A comment after the colon or dash counts as no value, so the value may still stand on
        // the lines below.
        if (v.empty() || v.front() == '#') return nested_value(parent_indent, depth, sequence_entry);
        if (is_quote(v.front())) {
            auto unquoted = unquote_yaml_scalar(v);
            if (!unquoted) return std::nullopt;
            return YamlValue::Quoted{std::move(unquoted->text)};
        }
        // A lone colon where the value should begin, as in "a: : b", is malformed.
        if (v == ":" || v.starts_with(": ")) return std::nullopt;
        if (v.front() == '|' || v.front() == '>') return block_scalar(v, parent_indent);
        if (v.front() == '[' || v.front() == '{') {
            std::size_t pos = 0;
            return flow_collection(v, pos, depth);
        }
        return plain_scalar(v, parent_indent);
    }

    // A value written on the lines after its key or dash, or the empty plain scalar.
    std::optional<YamlValue> nested_value(std::size_t parent_indent, std::size_t depth, bool sequence_entry) {
        lines_.skip_blank_and_comments();
        if (lines_.at_end()) return YamlValue::Plain{};
        const Line& line = lines_.current();
        std::string_view rest = line.rest();
        // A sequence may stand at its key's own indentation. A dash at the indentation of the
        // sequence this value belongs to is that sequence's next entry, not a nested sequence.
        bool deeper = line.indent > parent_indent;
        if (is_sequence_line(rest) && (deeper || (line.indent == parent_indent && !sequence_entry))) {
            std::vector<YamlValue> items;
            if (!parse_sequence(line.indent, depth + 1, items)) return std::nullopt;
            return YamlValue::Sequence{std::move(items)};
        }
        if (deeper && find_yaml_key_colon(rest)) {
            std::vector<YamlEntry> entries;
            if (!parse_mapping(line.indent, depth + 1, entries)) return std::nullopt;
            return YamlValue::Mapping{std::move(entries)};
        }
        // The line is left unread and the value is empty. With "a:" followed by "b: 1" at the same
        // indentation, the mapping goes on with b; deeper plain text is refused by mapping_entries
        // instead.
        return YamlValue::Plain{};
    }

    std::optional<YamlValue> plain_scalar(std::string_view v, std::size_t parent_indent) {
        // A colon that could start a key means the value is malformed, unless quoted or behind a
        // comment or a bracket.
        char quote = 0;
        // In "a: b: c" the value "b: c" is refused at its colon, while "10:30" passes because no
        // space follows. The first character needs no test, since parse_value has already dealt
        // with the special ones.
        for (std::size_t i = 1; i < v.size(); ++i) {
            char c = v[i];
            if (quote != 0) {
                if (c == quote) quote = 0;
                continue;
            }
            if (is_quote(c)) {
                quote = c;
                continue;
            }
            if ((c == '#' && v[i - 1] == ' ') || c == '[' || c == '{') break;
            if (c == ':' && (i + 1 == v.size() || v[i + 1] == ' ')) return std::nullopt;
        }

        // The space is part of the pattern, so "C# code" stays whole and "x # note" becomes "x".
        std::size_t comment = v.find(" #", 0);
        std::string_view first = comment == std::string_view::npos ? v : v.substr(0, comment);
        SmallString text(unicode::trim_white_space_end(first));
        while (!lines_.at_end()) {
            const Line& line = lines_.current();
            // Deeper lines of plain text continue the scalar, each joined with one space: "one"
            // and then an indented "two" give "one two". A blank line, a comment, a key or a dash
            // ends it and stays for the caller.
            if (line.indent <= parent_indent || line.blank || line.comment) break;
            std::string_view rest = line.rest();
            if (is_sequence_line(rest) || find_yaml_key_colon(rest)) break;
            text.push_back(' ');
            text.append(unicode::trim_white_space_end(rest));
            lines_.consume();
        }
        return YamlValue::Plain{std::move(text)};
    }

    std::optional<YamlValue> block_scalar(std::string_view v, std::size_t parent_indent) {
        enum class Chomping { Clip, Strip, Keep };
        Chomping chomping = Chomping::Clip;
        std::optional<std::size_t> content_indent;
        // Reads the indicators after "|" or ">" in whatever order they come. "|2-" below a key at
        // indentation 0 gives content indentation 2 and Strip; another character, such as the "#"
        // of a comment, ends the reading.
        for (char c : v.substr(1)) {
            if (is_space_or_tab(c)) continue;
            if (c == '+') {
                chomping = Chomping::Keep;
            } else if (c == '-') {
                chomping = Chomping::Strip;
            } else if (c >= '1' && c <= '9') {
                content_indent = parent_indent + static_cast<std::size_t>(c - '0');
            } else {
                break;
            }
        }
        bool folded = v.front() == '>';

        // First pass: which lines belong to the scalar, their smallest indentation and the blank
        // lines at the end. The text is built in a second pass over the same bytes.
        std::size_t first_start = 0;
        std::size_t count = 0;
        std::size_t trailing_blank = 0;
        std::size_t smallest = std::numeric_limits<std::size_t>::max();
        std::size_t byte_length = 0;
        while (!lines_.at_end()) {
            const Line& line = lines_.current();
            // Blank lines belong to the scalar whatever their indentation. Comment lines are not
            // singled out, so a deeper "# x" is content.
            if (!line.blank && line.indent <= parent_indent) break;
            if (count == 0) first_start = line.start;
            ++count;
            // Measured from the first line's start to this line's end, so it includes the LFs
            // between the lines but not the last one.
            byte_length = line.start + line.text.size() - first_start;
            if (line.blank) {
                ++trailing_blank;
            } else {
                trailing_blank = 0;
                smallest = std::min(smallest, line.indent);
            }
            lines_.consume();
        }
        // Without a digit the least indented non-blank line sets the margin: lines indented by 2
        // and 4 keep 0 and 2 spaces. If all lines are blank, or there are none, nothing was
        // measured and 0 is used.
        if (!content_indent)
            content_indent = smallest == std::numeric_limits<std::size_t>::max() ? 0 : smallest;

        // Blank lines at the end were consumed in either case; here it is decided whether they
        // reach the text.
        std::size_t used = chomping == Chomping::Keep ? count : count - trailing_blank;
        SmallString out;
        out.reserve(byte_length + 1);
        std::string_view remaining = text_of(first_start, byte_length);
        bool previous_empty = false;
        for (std::size_t j = 0; j < used; ++j) {
            std::size_t lf = remaining.find('\n');
            std::string_view raw = remaining.substr(0, lf);
            count_work(raw.size() + 1);
            remaining = lf == std::string_view::npos ? std::string_view() : remaining.substr(lf + 1);
            std::size_t indent = 0;
            while (indent < raw.size() && raw[indent] == ' ') ++indent;
            // Removes no more than the line's own leading spaces, so a line indented less than an
            // explicit digit asks for loses no text. A line of spaces becomes an empty piece.
            std::string_view piece =
                indent == raw.size() ? std::string_view() : raw.substr(std::min(indent, *content_indent));
            if (!folded) {
                if (j > 0) out.push_back('\n');
                out.append(piece);
            } else if (piece.empty()) {
                out.push_back('\n');
            } else {
                // A line break folds to a space unless an empty line came before, which has
                // already put in its LF: "a", "b", "", "c" give "a b", LF, "c".
                if (j > 0 && !previous_empty) out.push_back(' ');
                out.append(piece);
            }
            previous_empty = piece.empty();
        }
        // For a line "a" and one blank line after it, Strip gives "a", Clip gives "a" with one LF,
        // and Keep gives "a" with two. Clip adds nothing to an empty text, while Keep adds its LF
        // even then.
        if (chomping == Chomping::Keep || (chomping == Chomping::Clip && !out.empty())) out.push_back('\n');
        return YamlValue::BlockScalar{std::move(out)};
    }

    std::string_view text_of(std::size_t start, std::size_t length) const noexcept {
        return text_.substr(start, length);
    }

    // --- Flow collections, all on one line ---

    static void skip_spaces_tabs(std::string_view t, std::size_t& pos) noexcept {
        while (pos < t.size() && is_space_or_tab(t[pos])) ++pos;
    }

    std::optional<YamlValue> flow_collection(std::string_view t, std::size_t& pos, std::size_t depth) {
        if (depth > kMaxYamlDepth) return std::nullopt;
        return with_stack_guard([&] { return flow_collection_body(t, pos, depth); });
    }

    std::optional<YamlValue> flow_collection_body(std::string_view t, std::size_t& pos, std::size_t depth) {
        // `pos` must be on the opening bracket. On success it is just past the closing one, which
        // lets an enclosing collection read on from there.
        if (t[pos] == '[') {
            ++pos;
            std::vector<YamlValue> items;
            for (;;) {
                skip_spaces_tabs(t, pos);
                // Tested at the start of each round, so "[]" is an empty sequence and "[a, ]" has
                // one item.
                if (pos < t.size() && t[pos] == ']') {
                    ++pos;
                    return YamlValue::Sequence{std::move(items)};
                }
                auto item = flow_item(t, pos, depth);
                if (!item) return std::nullopt;
                items.push_back(std::move(*item));
                skip_spaces_tabs(t, pos);
                // The line ended before the closing bracket. Following lines are not joined on, so
                // the value is malformed.
                if (pos >= t.size()) return std::nullopt;
                if (t[pos] == ']') {
                    ++pos;
                    return YamlValue::Sequence{std::move(items)};
                }
                if (t[pos] != ',') return std::nullopt;
                ++pos;
            }
        }
        ++pos;  // "{"
        std::vector<YamlEntry> entries;
        for (;;) {
            skip_spaces_tabs(t, pos);
            if (pos < t.size() && t[pos] == '}') {
                ++pos;
                return YamlValue::Mapping{std::move(entries)};
            }
            SmallString key;
            if (pos < t.size() && is_quote(t[pos])) {
                auto unquoted = unquote_yaml_scalar(t.substr(pos));
                if (!unquoted) return std::nullopt;
                key = std::move(unquoted->text);
                pos += unquoted->length;
            } else {
                std::size_t start = pos;
                // A bare key ends at the first of these characters, and only a colon is accepted
                // after it: "{a}" fails. Unlike a block key, it needs no space after the colon, so
                // "{a:1}" maps a to "1".
                while (pos < t.size() && std::string_view(",:[]{}").find(t[pos]) == std::string_view::npos)
                    ++pos;
                std::string_view raw = t.substr(start, pos - start);
                while (!raw.empty() && is_space_or_tab(raw.front())) raw.remove_prefix(1);
                key = SmallString(trim_spaces_tabs_end(raw));
            }
            skip_spaces_tabs(t, pos);
            if (pos >= t.size() || t[pos] != ':') return std::nullopt;
            ++pos;
            skip_spaces_tabs(t, pos);
            auto value = flow_item(t, pos, depth);
            if (!value) return std::nullopt;
            entries.push_back(YamlEntry{std::move(key), std::move(*value)});
            skip_spaces_tabs(t, pos);
            if (pos >= t.size()) return std::nullopt;
            if (t[pos] == '}') {
                ++pos;
                return YamlValue::Mapping{std::move(entries)};
            }
            if (t[pos] != ',') return std::nullopt;
            ++pos;
        }
    }

    // Reads one item at `pos` and stops on the delimiter without consuming it; the caller checks
    // whether that delimiter fits its kind of collection.
    std::optional<YamlValue> flow_item(std::string_view t, std::size_t& pos, std::size_t depth) {
        if (pos < t.size() && is_quote(t[pos])) {
            auto unquoted = unquote_yaml_scalar(t.substr(pos));
            if (!unquoted) return std::nullopt;
            pos += unquoted->length;
            return YamlValue::Quoted{std::move(unquoted->text)};
        }
        // Each nested bracket costs one level of depth, so a long run of "[" ends in a failure at
        // the limit instead of recursing further.
        if (pos < t.size() && (t[pos] == '[' || t[pos] == '{')) return flow_collection(t, pos, depth + 1);
        std::size_t start = pos;
        while (pos < t.size() && t[pos] != ',' && t[pos] != ']' && t[pos] != '}') ++pos;
        // Bare text may hold colons, so "[a: b]" has the single plain item "a: b". It may also be
        // empty, like the middle item of "[a,,b]".
        return YamlValue::Plain{SmallString(trim_spaces_tabs_end(t.substr(start, pos - start)))};
    }

    std::string_view text_;
    YamlLines lines_;
};

}  // namespace

// Decides whether a line, past its indentation, starts with a block key, and returns the position
// of the colon. The colon must be followed by a space or the end of the line and lie outside
// quotes; a bracket or a comment before it rules a key out. For "a: b" in double quotes followed
// by ": c" the result is 6, the colon after the closing quote.
std::optional<std::size_t> find_yaml_key_colon(std::string_view rest) noexcept {
    const std::size_t n = rest.size();
    if (n == 0) return std::nullopt;
    char first = rest[0];
    if (first == '[' || first == '{') return std::nullopt;
    // A colon in first place gives position 0, which is an empty key and not the same as no key.
    if (first == ':' && (n == 1 || rest[1] == ' ')) return 0;
    if (n == 1) return std::nullopt;
    char quote = is_quote(first) ? first : 0;
    for (std::size_t i = 1; i < n; ++i) {
        count_work(1);
        char c = rest[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
            continue;
        }
        // A quote opens inside the text as well, and if it is never closed the loop runs to the
        // end and finds no key.
        if (is_quote(c)) {
            quote = c;
        } else if (c == '#' && rest[i - 1] == ' ') {
            return std::nullopt;
        } else if (c == ':' && (i + 1 == n || rest[i + 1] == ' ')) {
            return i;
        } else if (c == '[' || c == '{') {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Reads the quoted scalar at the start of `text`; more text may follow it. `length` counts the
// bytes up to and including the closing quote, so flow parsing can go on behind it. Nothing is
// returned when the closing quote is not found.
std::optional<UnquotedScalar> unquote_yaml_scalar(std::string_view text) {
    if (text.size() < 2 || !is_quote(text[0])) return std::nullopt;
    UnquotedScalar result;
    if (text[0] == '\'') {
        std::size_t i = 1;
        for (;;) {
            std::size_t close = text.find('\'', i);
            count_work((close == std::string_view::npos ? text.size() : close + 1) - i);
            if (close == std::string_view::npos) return std::nullopt;
            result.text.append(text.substr(i, close - i));
            // Two single quotes in a row stand for one: 'it''s' gives it's with length 7. The
            // search resumes after the pair, so its second quote cannot end the scalar.
            if (close + 1 < text.size() && text[close + 1] == '\'') {
                result.text.push_back('\'');
                i = close + 2;
                continue;
            }
            result.length = close + 1;
            return result;
        }
    }
    std::size_t i = 1;
    while (i < text.size()) {
        std::size_t stop = text.find_first_of("\"\\", i);
        count_work((stop == std::string_view::npos ? text.size() : stop + 1) - i);
        if (stop == std::string_view::npos) return std::nullopt;
        result.text.append(text.substr(i, stop - i));
        if (text[stop] == '"') {
            result.length = stop + 1;
            return result;
        }
        // A backslash as the last byte has nothing to escape, and no closing quote can follow.
        if (stop + 1 >= text.size()) return std::nullopt;
        switch (text[stop + 1]) {
            case '0':
                result.text.push_back('\0');
                i = stop + 2;
                break;
            case 'n':
                result.text.push_back('\n');
                i = stop + 2;
                break;
            case 'r':
                result.text.push_back('\r');
                i = stop + 2;
                break;
            case 't':
                result.text.push_back('\t');
                i = stop + 2;
                break;
            default:
                // Any other escaped character stands for itself, so an escaped quote or backslash
                // is kept and does not end the scalar. The advance is at least one byte, so the
                // loop moves on even when push_char_at appends nothing.
                i = stop + 1 + std::max<std::size_t>(push_char_at(text, stop + 1, result.text), 1);
                break;
        }
    }
    return std::nullopt;
}

YamlMetadata parse_yaml_metadata(std::string_view text) {
    YamlParser parser(text);
    YamlMetadata result;
    // A reference to the parser's own cursor, so parse_mapping starts at the line this function
    // has stopped on. A copy would leave the parser at the beginning.
    YamlLines& lines = parser.lines();
    lines.skip_blank_and_comments();
    if (lines.at_end()) return result;

    const Line& first = lines.current();
    std::string_view rest = first.rest();
    // The first line that counts decides: without a key there the block is NotMetadata, whereas
    // trouble after that point is a Failure.
    if (is_sequence_line(rest) || !find_yaml_key_colon(rest)) {
        result.outcome = YamlMetadata::Outcome::NotMetadata;
        return result;
    }
    // Lines after the end of the top-level mapping are left unread.
    if (!parser.parse_mapping(first.indent, 0, result.entries)) {
        // Entries read before the malformed line are still in the result, so they are dropped to
        // keep a failure from returning half a block.
        result.entries.clear();
        result.outcome = YamlMetadata::Outcome::Failure;
    }
    return result;
}

}  // namespace varne
