// The explicit-markup pre-pass: substitution definitions, anonymous targets, footnote and citation
// bodies, collected before the block parser runs so that references may precede definitions.
#include <ctime>

#include "varne-core/unicode.h"
#include "varne-readers/rst/rst_internal.h"

namespace varne::rst {

namespace {

// Directives whose content is not reStructuredText: the pass does not look inside them.
bool has_literal_content(std::string_view name) {
    static constexpr std::string_view kNames[] = {"code",  "code-block", "sourcecode", "math",        "raw",
                                                  "csv-table", "include", "image",      "default-role", "role"};
    for (std::string_view n : kNames)
        if (n == name) return true;
    return false;
}

// Where the line's text starts: past its indentation and a list or field marker.
std::size_t text_column(std::string_view line) {
    // The columns from the marker parsers count from the trimmed text, so the indentation is added
    // back: a marker column of 2 on a line indented by 2 gives 4.
    const std::size_t ind = rst_leading_spaces(line);
    const std::string_view t = trim_start(line);
    if (std::optional<std::size_t> column = parse_rst_bullet(t)) return ind + *column;
    if (std::optional<RstEnumerator> e = parse_rst_enumerator(t)) return ind + e->column;
    if (std::optional<FieldMarker> field = parse_rst_field_marker(t)) return ind + field->column;
    return ind;
}

// After a line that is no explicit markup: the line after the literal block it introduces when it
// ends a paragraph with "::", else the next line. What an example shows is text, so the pass does
// not collect the definitions written in it.
std::size_t skip_literal_block(const LineList& lines, std::size_t i) {
    // Without a blank line after it, the "::" introduces nothing here and scanning goes on with
    // the next line.
    if (!lines[i].ends_with("::") || i + 1 >= lines.size() || !is_blank_rst_line(lines[i + 1])) return i + 1;
    std::size_t k = i + 1;
    while (k < lines.size() && is_blank_rst_line(lines[k])) ++k;
    if (k == lines.size()) return i + 1;
    const std::size_t column = text_column(lines[i]);
    const std::size_t n = rst_leading_spaces(lines[k]);
    std::size_t last = k;
    // The block must be indented deeper than the text, not merely deeper than the marker. For a
    // list item whose text starts at column 2, a line at column 2 is the item's next paragraph and
    // is scanned, while one at column 4 is literal.
    if (n > column) {
        for (std::size_t j = k; j < lines.size(); ++j) {
            if (is_blank_rst_line(lines[j])) continue;
            if (!has_rst_indent(lines[j], n)) break;
            last = j;
        }
        return last + 1;
    }
    // A quoted literal block: unindented lines that all begin with the same punctuation mark.
    const char first = lines[k][n];
    // These ranges are the printable ASCII characters other than the space, digits and letters. A
    // byte of a multi-byte character falls in none of them, whether char is signed or not.
    const bool punctuation = (first >= 0x21 && first <= 0x2F) || (first >= 0x3A && first <= 0x40) ||
                             (first >= 0x5B && first <= 0x60) || (first >= 0x7B && first <= 0x7E);
    // Quoted lines have to stand exactly at the text column; otherwise the lines are ordinary text
    // that may hold definitions.
    if (n != column || !punctuation) return i + 1;
    while (last + 1 < lines.size() && !is_blank_rst_line(lines[last + 1]) && rst_leading_spaces(lines[last + 1]) == n &&
           lines[last + 1][n] == first)
        ++last;
    return last + 1;
}

// The body starts right after the closing bracket: for ".. [1] Text" with no indentation the
// column is 6. It counts characters, not bytes, so a label with accented letters does not shift
// it. Without a bracket the column is the end of the line.
LineList collect_rst_note_body(const LineList& lines, std::size_t i, std::size_t end, std::size_t ind) {
    const std::string_view t = i < lines.size() ? trim_start(lines[i]) : std::string_view();
    const std::size_t close = t.find(']');
    const std::size_t column = ind + char_count(close == std::string_view::npos ? t : t.substr(0, close + 1));
    return collect_rst_body_lines(lines, i, end, column);
}

// A clock from the environment goes first, which lets a caller fix the date that "date"
// substitutions show. A failed system call or a time before 1970 gives 0.
std::int64_t current_seconds(const RstShared& shared) {
    if (shared.clock) return shared.clock();
    struct timespec ts {};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
    return static_cast<std::int64_t>(ts.tv_sec);
}

// Splits a definition of the form "|name| kind:: argument" and stores its value. A line lacking
// either bar or the "::" returns early and defines nothing.
void substitution_definition(RstState& state, const LineList& lines, std::size_t i, std::size_t end, RstPrepass& out) {
    std::string_view t = trim_start(lines[i]);
    if (t.starts_with("..")) t = trim_start(t.substr(2));
    if (t.empty() || t[0] != '|') return;
    const std::size_t bar = t.find('|', 1);
    if (bar == std::string_view::npos) return;
    const std::string_view name = t.substr(1, bar - 1);
    const std::string_view after = trim_start(t.substr(bar + 1));
    const std::size_t colons = after.find("::");
    if (colons == std::string_view::npos) return;
    std::string kind;
    append_lowercase_text(kind, trim(after.substr(0, colons)));
    const std::string_view argument = trim_start(after.substr(colons + 2));
    // The argument was trimmed only on its left, so it is still the tail of the line and the
    // difference in lengths is its column. ".. |logo| image:: pic.png" has 25 characters and the
    // argument 7, which gives 18.
    const std::size_t column = char_count(lines[i]) - char_count(argument);
    const LineList body = collect_rst_body_lines(lines, i, end, column);
    const RstDirectiveBody split = split_rst_directive_body(body);
    RstSubstitution value;
    if (kind == "replace") {
        value.text = std::string(split.argument);
    } else if (kind == "date") {
        value.text = format_rst_date(trim(split.argument), current_seconds(*state.shared));
    } else if (kind == "unicode") {
        value.text = convert_rst_unicode(split.argument);
    } else if (kind == "image") {
        RstImageSpec spec = parse_rst_image_options(split.argument, split.options);
        spec.attr.classes = rst_image_classes(split.options);
        // An image without alternative text shows the substitution's name, as written, in its
        // place.
        if (spec.alt.empty()) push_rst_text_inlines(spec.alt, name);
        value.kind = RstSubstitution::Kind::Image;
        value.attr = std::move(spec.attr);
        value.alt = std::move(spec.alt);
        value.url = std::move(spec.url);
        for (const RstOption& o : split.options) {
            // The first "target" option wins; later ones are ignored.
            if (o.name != "target") continue;
            value.target = o.value;
            break;
        }
    }
    // The key is normalized just as try_substitution normalizes a reference, so case and spacing
    // do not matter. A later definition replaces an earlier one, and a kind not handled above is
    // still recorded, with an empty value.
    out.substitutions.insert_or_assign(normalize_rst_reference_name(name), std::move(value));
}

}  // namespace

// Both ".. __: page.html" and "__ page.html" give "page.html": the dots, underscores and colons
// before the value are stripped in turn.
std::string rst_anonymous_target_value(const LineList& lines, std::size_t i, std::size_t end, std::size_t ind) {
    std::string_view t = trim_start(lines[i]);
    if (t.starts_with("..")) t = trim_start(t.substr(2));
    while (!t.empty() && t[0] == '_') t.remove_prefix(1);
    while (!t.empty() && t[0] == ':') t.remove_prefix(1);
    std::string url(trim(t));
    // Deeper indented lines continue the address and are joined without a space, so "docs/"
    // followed by "page.html" reads "docs/page.html".
    for (std::size_t k = i + 1; k < end; ++k)
        if (!is_blank_rst_line(lines[k]) && rst_leading_spaces(lines[k]) > ind) url.append(trim(lines[k]));
    // A value that is itself a reference name comes back as a placeholder, which
    // resolve_rst_references replaces at the end.
    return rst_target_value(url);
}

// Walks the lines once from top to bottom. The order of anonymous_targets matters, since
// resolve_rst_anonymous_references hands them out one after another.
RstPrepass collect_rst_explicit_markup(RstState& state, const LineList& lines) {
    RstPrepass out;
    std::size_t i = 0;
    while (i < lines.size()) {
        if (is_blank_rst_line(lines[i])) {
            ++i;
            continue;
        }
        const std::size_t ind = rst_leading_spaces(lines[i]);
        const std::optional<Explicit> kind = classify_rst_explicit_markup(trim_start(lines[i]));
        if (!kind) {
            i = skip_literal_block(lines, i);
            continue;
        }
        const std::size_t end = rst_explicit_end(lines, i);
        switch (kind->kind) {
            // Each target is appended even if its value is empty; leaving one out would shift the
            // pairing of those after it.
            case ExplicitKind::AnonymousTarget: out.anonymous_targets.push_back(rst_anonymous_target_value(lines, i, end, ind)); break;
            case ExplicitKind::Footnote:
            case ExplicitKind::Citation: {
                LineList body = collect_rst_note_body(lines, i, end, ind);
                // The address of the line's first character identifies the definition:
                // mark_rst_note_definition later looks up the same address, so the block parser
                // must be given views of the same text. The list letter and index tell
                // read_rst_text where the body is kept.
                RstPrepass::NoteDefinition at{trim_start(lines[i]).data(), 'l', 0, {}};
                if (kind->kind == ExplicitKind::Citation) {
                    // The index is taken before the body is appended, so it is the place the body
                    // is about to get.
                    at = {at.at, 'c', out.citations.size(), {}};
                    out.citations.emplace_back(std::string(kind->label), std::move(body));
                } else if (kind->label == "*") {
                    at = {at.at, '*', out.auto_symbol_notes.size(), {}};
                    out.auto_symbol_notes.push_back(std::move(body));
                } else if (kind->label == "#") {
                    at = {at.at, '#', out.auto_numbered_notes.size(), {}};
                    out.auto_numbered_notes.push_back(std::move(body));
                } else {
                    at.label = std::string(kind->label);
                    // Numbers and "#name" labels share this map, and a repeated label keeps its
                    // last body.
                    out.labeled_notes.insert_or_assign(at.label, std::move(body));
                }
                out.note_definitions.push_back(std::move(at));
                // The anonymous targets inside the body count in their place, as in a directive's.
                ++i;
                // Going on with the next line instead of end lets the loop scan the body as well.
                continue;
            }
            case ExplicitKind::Substitution: substitution_definition(state, lines, i, end, out); break;
            case ExplicitKind::Directive:
                // The definitions inside a directive's body are collected too: the block parser
                // drops them where they stand, so they would otherwise be lost.
                if (!has_literal_content(kind->label)) {
                    ++i;
                    continue;
                }
                break;
            // Named targets are not collected by this pass, and whatever a comment holds is
            // skipped with it.
            case ExplicitKind::Target:
            case ExplicitKind::Comment: break;
        }
        i = end;
    }
    return out;
}

// Accepts hexadecimal digits of either case and nothing else: "41" gives 4 * 16 + 1 = 65, the
// letter A. Empty text, surrogates and values above 0x10FFFF give no result.
std::optional<char32_t> parse_rst_hex_code_point(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Checked after each digit, this keeps the value within 32 bits before the next
        // multiplication, so the 64-bit sum cannot overflow however long the text is.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    // U+0000 has no place in text (an output would carry a raw NUL): it reads as U+FFFD.
    if (value == 0) return unicode::kReplacementCharacter;
    return static_cast<char32_t>(value);
}

// Converts word by word and joins the words with single spaces: "U+41 or x42" gives "A or B".
std::string convert_rst_unicode(std::string_view text) {
    std::string out;
    bool first = true;
    for (std::string_view word : split_words(text)) {
        // A word of two dots starts a comment, so the rest of the text is dropped.
        if (word == "..") break;
        std::string converted(word);
        // The word is replaced only when its digits decode, so one that merely looks like a code,
        // such as "xyz", stays as written.
        auto decode = [&](std::string_view digits) {
            if (std::optional<char32_t> c = parse_rst_hex_code_point(digits)) {
                converted.clear();
                append_utf8(converted, *c);
                return true;
            }
            return false;
        };
        bool done = false;
        // Three characters go at the front and one at the end, so "&#x41;" of length 6 leaves 6 -
        // 4 = 2 digits.
        if (word.starts_with("&#x") && word.size() > 3 && word.ends_with(";"))
            done = word.size() > 4 && decode(word.substr(3, word.size() - 4));
        if (!done) {
            if (word.starts_with("U+") || word.starts_with("0x") || word.starts_with("\\u") || word.starts_with("\\x"))
                decode(word.substr(2));
            else if (word.starts_with("u") || word.starts_with("x"))
                decode(word.substr(1));
        }
        if (!first) out.push_back(' ');
        out.append(converted);
        first = false;
    }
    return out;
}

}  // namespace varne::rst
