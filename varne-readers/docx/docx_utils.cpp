// Small services of the DOCX converters: drawing sizes, note maps, run properties, style names,
// relationship targets, plain text of an element, numbers, and the grid and cells of a table.
// Each is a pure function over the XML tree or plain values.
#include <charconv>
#include <string>
#include <system_error>

#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-readers/docx/docx_reader.h"

namespace varne {

namespace {

// An ST_OnOff value: only these switch a property off; no value at all means on.
bool is_off_value(std::optional<std::string_view> value) {
    // The value test comes first, so a missing attribute gives false, which callers read as "on".
    // The match is exact and case-sensitive: "False" or an empty value also counts as on.
    return value && (*value == "0" || *value == "off" || *value == "none" || *value == "false");
}

// A decimal integer with an optional sign that fits Int; anything else, or a value out of range, is none.
// Parsing straight into Int leaves no wider value to range-check after the fact.
template <typename Int>
std::optional<Int> parse_integer(std::string_view text) {
    // std::from_chars takes a minus sign but refuses a plus, so the plus is dropped here. A minus
    // right after it must then be refused, or "+-5" would be read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    Int value = 0;
    // from_chars stops at the first character it cannot use, so the end pointer has to reach the
    // end of the text: "12pt" parses 12 but is turned down. White space is not skipped either, so
    // callers trim first if they want to allow it.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// A hexadecimal character code such as F0B7, with an optional "+"; none past 32 bits.
std::optional<char32_t> parse_char_code(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // The unsigned type matters: from_chars then accepts no minus sign. It knows no "0x" prefix
    // either, so "0xF0B7" stops at the x and gives none.
    std::uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    // Surrogates and values above 0x10FFFF are not Unicode scalar values and have no valid UTF-8
    // form, so they never reach a caller that encodes the result.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(value);
}

}  // namespace

// The result is a view into the argument, so it lives only as long as the name does. "w:p" gives
// "p", and a name with no colon comes back whole.
std::string_view docx_local_name(std::string_view name) noexcept {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

const XmlDomElement* docx_child(const XmlDomElement& element, std::string_view local_name) {
    return find_child_by_local_name(element.children, local_name);
}

std::optional<std::string_view> docx_attribute(const XmlDomElement& element, std::string_view local_name) {
    return get_attribute_local(element.attributes, local_name);
}

SmallString emu_to_inches(std::int64_t emu) {
    // One inch is 914400 EMU. With no precision given, to_chars writes the shortest text that
    // reads back as the same double: 457200 gives "0.5in", while 914400 gives "1", which the lines
    // below turn into "1.0in".
    const double inches = static_cast<double>(emu) / 914400.0;
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, inches, std::chars_format::fixed);
    SmallString out(std::string_view(buffer, ec == std::errc() ? static_cast<std::size_t>(end - buffer) : 0));
    if (out.view().find('.') == std::string_view::npos) out.append(".0");
    out.append("in");
    return out;
}

Attr docx_drawing_size_attr(const XmlDomElement& drawing) {
    Attr attr;
    // The first extent at any depth is used, so the caller may pass the outer drawing element.
    // Without one the attributes stay empty.
    const XmlDomElement* extent = find_descendant_by_local_name(drawing, "extent");
    if (extent == nullptr) return attr;
    for (auto [source, key] : {std::pair{"cx", "width"}, std::pair{"cy", "height"}}) {
        auto value = docx_attribute(*extent, source);
        if (!value) continue;
        auto emu = parse_integer<std::int64_t>(*value);
        // Width and height are judged separately: a missing, unreadable, zero or negative one is
        // left out and the other is still kept.
        if (emu && *emu >= 1) attr.attributes.emplace_back(key, emu_to_inches(*emu));
    }
    return attr;
}

void collect_docx_notes(const std::vector<XmlDomNode>& children, std::string_view note_name, DocxNoteMap& notes) {
    for (const XmlDomNode& node : children) {
        const XmlDomElement* note = node.get_if<XmlDomElement>();
        if (note == nullptr || docx_local_name(note->name) != note_name) continue;
        auto type = docx_attribute(*note, "type");
        // These types mark the rules and notices drawn around notes, not notes that a reference in
        // the text points to. A missing type compares unequal to all three, so ordinary notes
        // pass.
        if (type == "separator" || type == "continuationSeparator" || type == "continuationNotice") continue;
        auto id = docx_attribute(*note, "id");
        if (!id) continue;
        // When an id occurs twice, the later note replaces the earlier one.
        notes.insert_or_assign(std::string(*id), *note);
    }
}

RunProps read_docx_run_props(const std::vector<XmlDomNode>& children) {
    RunProps props;
    // The numeric value of a RunFlag is the index into values, so the enum and that array have to
    // stay in step.
    auto set = [&](RunFlag f, RunProp v) { props.values[static_cast<std::size_t>(f)] = v; };
    for (const XmlDomNode& node : children) {
        const XmlDomElement* c = node.get_if<XmlDomElement>();
        if (c == nullptr) continue;
        const std::string_view name = docx_local_name(c->name);
        const auto value = docx_attribute(*c, "val");
        // Worked out for each child, though vertAlign ignores it. This is how a highlight or
        // underline with the value "none" becomes an explicit Off. A property that does not occur
        // keeps its default, and of repeated ones the last wins.
        const RunProp on = is_off_value(value) ? RunProp::Off : RunProp::On;
        if (name == "b") set(RunFlag::Bold, on);
        else if (name == "i") set(RunFlag::Italic, on);
        else if (name == "u") set(RunFlag::Underline, on);
        else if (name == "strike" || name == "dstrike") set(RunFlag::Strike, on);
        else if (name == "smallCaps") set(RunFlag::SmallCaps, on);
        else if (name == "highlight") set(RunFlag::Highlight, on);
        else if (name == "vertAlign") {
            // A run is set in one vertical position only: raising it lowers nothing below.
            const bool super = value == "superscript";
            // A value that is neither of the two, such as "baseline", writes Off to both flags
            // instead of leaving them untouched.
            const bool sub = value == "subscript";
            set(RunFlag::Superscript, super ? RunProp::On : RunProp::Off);
            set(RunFlag::Subscript, sub ? RunProp::On : RunProp::Off);
        }
    }
    return props;
}

std::optional<std::int32_t> docx_heading_level(std::string_view name) {
    // The prefix "heading " is 8 characters long. It is matched in lower case, the form
    // compared_style_name produces, so "heading 3" gives 3 while "Heading 3" and "heading 10" give
    // none.
    if (name.size() < 8 || !name.starts_with("heading ")) return std::nullopt;
    auto level = parse_docx_int(name.substr(8));
    if (!level || *level < 1 || *level > 9) return std::nullopt;
    return level;
}

bool is_known_docx_style(std::string_view name) {
    static constexpr std::string_view kKnown[] = {
        "date", "title", "quote", "normal", "author", "compact", "subtitle", "abstract", "body text",
        "hyperlink", "block text", "block quote", "source code", "intense quote", "verbatim char",
        "footnote text", "first paragraph", "footnote reference",
    };
    // An empty name counts as known, as do the nine heading levels. The table is matched exactly,
    // so the name should have gone through compared_style_name first.
    if (name.empty() || docx_heading_level(name)) return true;
    for (std::string_view known : kKnown)
        if (name == known) return true;
    return false;
}

std::string compared_style_name(std::string_view name) {
    std::string out;
    // Trimming and lowering make " Heading 1 " and "heading 1" the same key, which the exact
    // comparisons in docx_heading_level and is_known_docx_style depend on.
    unicode::append_lowercase_text(out, unicode::trim_white_space(name));
    return out;
}

std::string resolve_docx_target(std::string_view target, std::string_view base) {
    std::string_view rest = target;
    while (rest.starts_with("./")) rest.remove_prefix(2);
    if (!rest.starts_with("/") && rest.find(":/") != std::string_view::npos) return std::string(rest);
    std::string joined;
    if (rest.starts_with("/")) {
        joined = rest;  // a part name from the package root
    } else if (rest.starts_with("word/")) {
        // Some producers write the part name from the root without the slash.
        joined = rest;
    } else {
        // No separator is added, so base has to end in a slash: "word/" with "media/a.png" gives
        // "word/media/a.png", and with "../customXml/b.xml" it gives "customXml/b.xml".
        joined.reserve(base.size() + rest.size());
        joined.append(base).append(rest);
    }
    // Follow "." and ".." segments; ".." never climbs above the root.
    std::vector<std::string_view> segments;
    // The path and the collected segments are views into joined, which must not change until out
    // has been built.
    std::string_view path = joined;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        // Skipping empty segments drops the leading slash as well as doubled ones, so
        // "/word/a.xml" comes out as "word/a.xml".
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    std::string out;
    for (std::string_view segment : segments) {
        if (!out.empty()) out += '/';
        out.append(segment);
    }
    return out;
}

void append_docx_plain_text(const XmlDomElement& element, std::string& out) {
    // An explicit stack: paragraphs may nest content controls and hyperlinks deeply. The reading
    // of a ruby follows its base in parentheses: its frame knows where its "(" went.
    struct Frame {
        const XmlDomElement* element;
        bool reading = false;
        std::size_t index = 0;
        std::size_t open_at = std::string::npos;
    };
    std::vector<Frame> stack{{&element}};
    while (!stack.empty()) {
        // This reference dies when push_back moves the stack's storage. The index is therefore
        // advanced before any push, and the frame is not touched after one within the same turn.
        Frame& frame = stack.back();
        // The parenthesis waits until the reading frame is on top for the first time, which is
        // after the base above it has been popped. npos means it is not yet written.
        if (frame.reading && frame.open_at == std::string::npos) {
            frame.open_at = out.size();
            out += '(';
        }
        if (frame.index == frame.element->children.size()) {
            // A reading that gave no text takes its parentheses with it.
            if (frame.reading) {
                if (out.size() == frame.open_at + 1)
                    out.resize(frame.open_at);
                else
                    out += ')';
            }
            stack.pop_back();
            continue;
        }
        const XmlDomElement* c = frame.element->children[frame.index++].get_if<XmlDomElement>();
        if (c == nullptr) continue;
        const std::string_view name = docx_local_name(c->name);
        if (name == "ruby") {
            const XmlDomElement* base = docx_child(*c, "rubyBase");
            const XmlDomElement* reading = docx_child(*c, "rt");
            // The stack runs last in, first out: the reading is pushed first so that the base is
            // written before it.
            if (reading != nullptr) stack.push_back({reading, true});
            if (base != nullptr) stack.push_back({base});
        } else if (name == "t") {
            append_text_content(*c, out);
        } else if (name == "tab") {
            out += '\t';
        } else if (name == "br") {
            auto type = docx_attribute(*c, "type");
            // Page and column breaks add nothing; only a line break, the meaning of a missing
            // type, becomes a newline.
            if (!type || *type == "textWrapping") out += '\n';
        } else if (name == "cr") {
            out += '\n';
        } else if (name == "sym") {
            // A symbol whose code is missing or does not parse is dropped silently.
            if (auto code = docx_attribute(*c, "char"))
                if (auto ch = parse_char_code(*code)) unicode::append_utf8(out, *ch);
        } else if (name == "noBreakHyphen") {
            out += "\u2011";
        } else if (name != "rPr" && name != "pPr" && name != "del" && name != "delText" && name != "instrText") {
            // Unknown elements are descended into, so text in runs, hyperlinks and content
            // controls is found. The names excluded above hold properties, deleted text and field
            // instructions, which are not visible text.
            stack.push_back({c});
        }
    }
}

std::string docx_plain_text(const XmlDomElement& element) {
    std::string out;
    append_docx_plain_text(element, out);
    return out;
}

std::optional<std::int32_t> parse_docx_int(std::string_view text) {
    // Trimming is done here because parse_integer accepts no white space: " 12 " gives 12, "12.5"
    // gives none.
    return parse_integer<std::int32_t>(unicode::trim_white_space(text));
}

// Unlike parse_docx_int this does not trim, so a code with white space around it is none.
std::optional<char32_t> parse_docx_char_code(std::string_view text) { return parse_char_code(text); }

std::optional<std::int32_t> docx_left_indent(const XmlDomElement* properties) {
    const XmlDomElement* ind = properties != nullptr ? docx_child(*properties, "ind") : nullptr;
    if (ind == nullptr) return std::nullopt;
    auto left = docx_attribute(*ind, "left");
    // "start" is read only when "left" is missing. A "left" that does not parse gives none and
    // does not fall back to it.
    if (!left) left = docx_attribute(*ind, "start");
    return left ? parse_docx_int(*left) : std::nullopt;
}

std::vector<Cell> make_docx_cells(std::vector<DocxRawCell> raw, std::span<const DocxCellMark> marks) {
    std::vector<Cell> cells;
    // raw and marks are parallel, one mark for each cell; anything past the shorter of the two is
    // ignored.
    const std::size_t n = std::min(raw.size(), marks.size());
    for (std::size_t i = 0; i < n; ++i) {
        // A cell whose mark is not emitted is dropped together with its blocks.
        if (!marks[i].emitted) continue;
        Cell cell;
        cell.alignment = raw[i].alignment;
        cell.row_span = marks[i].row_span;
        const std::uint32_t span = raw[i].grid_span;
        // Spans of 0 and 1 both mean one column. A span above 2147483647 would not fit the signed
        // field, so it also becomes 1.
        cell.column_span = span >= 2 && span <= 2147483647u ? static_cast<std::int32_t>(span) : 1;
        cell.blocks = std::move(raw[i].blocks);
        cells.push_back(std::move(cell));
    }
    return cells;
}

std::vector<std::int32_t> docx_grid_widths(const XmlDomElement* grid) {
    std::vector<std::int32_t> widths;
    if (grid == nullptr) return widths;
    for (const XmlDomNode& node : grid->children) {
        const XmlDomElement* c = node.get_if<XmlDomElement>();
        if (c == nullptr || docx_local_name(c->name) != "gridCol") continue;
        auto w = docx_attribute(*c, "w");
        // A missing or unreadable width is stored as 0, not skipped, so that the index stays the
        // column number: widths 2880, none, 1440 give {2880, 0, 1440}.
        widths.push_back(w ? parse_docx_int(*w).value_or(0) : 0);
    }
    return widths;
}

}  // namespace varne
