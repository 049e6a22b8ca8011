// The Markdown writer: entries, the block list and every block kind but lists and tables.
#include "varne-writers/markdown/markdown_writer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-writers/html/html_writer.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/default_templates.h"
#include "varne-writers/markdown/markdown_internal.h"
#include "varne-writers/writer_tables.h"

namespace varne {

using markdown_detail::BlockForm;
using markdown_detail::BlockPlace;
using markdown_detail::LineRange;
using markdown_detail::LineStore;

namespace {

using markdown_detail::ends_on_its_line;
using markdown_detail::is_list;

// A rule as wide as the block; never shorter than a thematic break can be, and capped so that an
// absurd column setting cannot ask for gigabytes of hyphens.
constexpr std::uint64_t kMinRuleLength = 3;
constexpr std::uint64_t kMaxRuleLength = 1000;

bool fences_available(const MarkdownState& state) noexcept {
    return state.has(Extension::fenced_code_blocks) || state.has(Extension::backtick_code_blocks);
}

// fence, info, a line feed, the text and a line feed (no text: nothing), and the fence again.
std::string fenced_text(std::string_view fence, std::string_view info, std::string_view text) {
    std::string out;
    out.reserve(fence.size() * 2 + info.size() + text.size() + 2);
    out += fence;
    out += info;
    out.push_back('\n');
    if (!text.empty()) {
        out += text;
        out.push_back('\n');
    }
    out += fence;
    return out;
}

LineRange code_block_lines(MarkdownState& state, const Block::CodeBlock& code, const markdown_detail::BlockForm& form) {
    // A last line feed ends a blank last line of the code, kept between the fences.
    const std::string_view full = code.text;
    const Attr& attr = *code.attr;
    const bool fences = fences_available(state);

    std::optional<std::string> info;  // none: an indented block
    if (fences) {
        if (state.has(Extension::fenced_code_attributes)) {
            if (!attr.identifier.empty()) {
                info = " " + markdown_attribute_block(attr);
            } else if (attr.classes.size() == 1 && attr.attributes.empty()) {
                info = " " + attr.classes.front().str();
            } else if (!attr.classes.empty() || !attr.attributes.empty()) {
                info = " " + markdown_attribute_block(attr);
            }
        } else if (!attr.classes.empty() && !attr.classes.front().empty()) {
            info = " " + attr.classes.front().str();
        } else if (!attr.empty()) {
            info = std::string();
        }
    }
    if (!info) {
        std::string indented = indent_code_block(full);
        // An indented block cannot interrupt a paragraph: right after a Plain block's line it
        // would read as more of that paragraph. A bare fence can, and it can hold no text at all.
        if (indented.empty() && !fences) return {};
        // Blank lines opening or closing the code would be lost from an indented block.
        const bool indented_holds = has_indented_code_form(full) || !fences;
        if (!indented.empty() && indented_holds && !((form.after_text || form.no_indented_code) && fences)) {
            return markdown_detail::text_lines(state.store, std::move(indented));
        }
        info = std::string();
    }
    char c = state.has(Extension::backtick_code_blocks) ? '`' : '~';
    // A backtick fence cannot carry an information string holding a backtick; tildes can, where
    // the reader takes them.
    if (c == '`' && info->find('`') != std::string::npos && (state.gfm_style || state.has(Extension::fenced_code_blocks))) {
        c = '~';
    }
    const std::string fence(fence_length(full, c), c);
    return markdown_detail::text_lines(state.store, fenced_text(fence, *info, full));
}

LineRange raw_block_lines(MarkdownState& state, const Block::Raw& raw) {
    const std::string_view format = raw.format;
    const std::string_view text = without_one_trailing_line_feed(raw.text);
    const bool fences = state.has(Extension::raw_attribute);
    // An empty block has a form only between fences; so has HTML that would not read back as an
    // HTML block (text, or no tag at its start).
    const std::string_view start = text.substr(std::min(text.find_first_not_of(' '), text.size()));
    const char second = start.size() > 1 ? static_cast<char>(start[1] | 0x20) : '\0';
    // A start or end tag opens an HTML block when it names a block element, or when it closes
    // with nothing after it on its line.
    auto tag_alone = [](std::string_view html) {
        const std::size_t close = html.find('>');
        if (close == std::string_view::npos) return false;
        const std::size_t next = html.find_first_not_of(" \t", close + 1);
        return next == std::string_view::npos || html[next] == '\n';
    };
    // Where divisions are read from HTML, a div start tag opens one.
    const bool opens_division =
        state.has(Extension::native_divs) && start.size() > 4 && (start.substr(1, 3) == "div" || start.substr(1, 3) == "DIV") &&
        std::string_view(" \t\n/>").find(start[4]) != std::string_view::npos;
    const bool tag_first = start.size() > 1 && start.front() == '<' && !opens_division &&
                           ((((second >= 'a' && second <= 'z') || start[1] == '/') &&
                             (starts_html_block(start) || tag_alone(start))) ||
                            start[1] == '!' || start[1] == '?');
    const bool bare = !fences || (!text.empty() && (!is_html_raw_format(format) || tag_first));
    if (bare && ((is_html_raw_format(format) && state.has(Extension::raw_html)) ||
                 ((format == "latex" || format == "tex") && state.has(Extension::raw_tex)))) {
        return markdown_detail::text_lines(state.store, std::string(text));
    }
    if (fences) {
        // Between fences the last line feed of the text is a line of its own: the reader takes
        // the lines with a line feed between each two.
        const std::string_view kept = raw.text;
        const std::string fence(fence_length(kept, '`'), '`');
        std::string info = "{=";
        info += format;
        info += '}';
        return markdown_detail::text_lines(state.store, fenced_text(fence, info, kept));
    }
    return {};
}

LineRange header_lines(MarkdownState& state, const Block::Header& header) {
    // Seven hashes or more are no heading at all in CommonMark; the deepest level it has keeps
    // the text a heading. The extended dialect reads any run of hashes.
    const std::int32_t level = std::clamp<std::int32_t>(header.level, 1, state.gfm_style ? 6 : 64);
    std::string out(static_cast<std::size_t>(level), '#');
    const std::string text = markdown_detail::join_pieces_on_one_line([&] {
        FillPieces pieces;
        markdown_detail::append_inline_pieces(state, header.content, pieces);
        return pieces;
    }());

    const Attr& attr = *header.attr;
    bool attr_empty = attr.classes.empty() && attr.attributes.empty();
    if (attr_empty && !attr.identifier.empty()) {
        const bool automatic = state.has(Extension::auto_identifiers) || state.has(Extension::gfm_auto_identifiers);
        attr_empty = automatic && attr.identifier == make_auto_identifier(stringify_inlines(header.content));
    }
    std::string suffix;
    if (state.has(Extension::mmd_header_identifiers)) {
        if (!attr_empty) {
            suffix = " [";
            suffix += attr.identifier;
            suffix += ']';
        }
    } else if (state.has(Extension::header_attributes) && !attr_empty) {
        suffix = " " + markdown_attribute_block(attr);
    }
    // A hard break has no form in an ATX heading: a setext heading keeps it. (The extended
    // dialect reads setext headings of one line only.)
    if (state.gfm_style && level <= 2 && suffix.empty() && holds_line_break(header.content)) {
        LineRange lines = markdown_detail::paragraph_lines(state, header.content, kUnlimitedWidth);
        if (!lines.empty()) {
            markdown_detail::append_lines(state.store, lines,
                                          markdown_detail::text_lines(state.store, level == 1 ? "===" : "---"));
            return lines;
        }
    }

    if (!text.empty()) {
        out.push_back(' ');
        out += text;
        if (!suffix.empty()) {
            // The reader drops white space before the attributes: a last no-break (or other
            // wide) space stays as a character reference.
            std::size_t last = out.size() - 1;
            while (last > 0 && (static_cast<unsigned char>(out[last]) & 0xC0) == 0x80) --last;
            const unicode::Decoded c = unicode::decode_utf8(out, last);
            if (c.code_point > 0x7F && unicode::is_white_space(c.code_point)) {
                char digits[8];
                const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(c.code_point)).ptr;
                out.resize(last);
                out += "&#";
                out.append(digits, end);
                out.push_back(';');
            }
        }
        out += suffix;
    } else {
        out += suffix;
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    }
    return markdown_detail::text_lines(state.store, std::move(out));
}

LineRange figure_lines(MarkdownState& state, const Block::Figure& figure) {
    const Inline::Image* image = nullptr;
    if (state.has(Extension::implicit_figures) && figure.attr->empty() && figure.blocks.size() == 1) {
        if (const auto* plain = figure.blocks.front().get_if<Block::Plain>()) {
            if (plain->content.size() == 1) image = plain->content.front().get_if<Inline::Image>();
        }
    }
    std::optional<Inlines> caption;
    if (image != nullptr && image->attr->identifier.empty() && image->attr->classes.empty()) {
        caption = caption_inlines(figure.caption->blocks);
    }
    if (caption) {
        Attr attr = *image->attr;
        const SmallString alt = stringify_inlines(image->content);
        if (!alt.empty() && alt != stringify_inlines(*caption)) attr.attributes.emplace_back("alt", alt);
        if (!attr_needs_html(state.extensions, attr)) {
            FillPieces pieces;
            push_markdown_image(state, attr, *caption, *image->target, pieces);
            return markdown_detail::text_lines(state.store, markdown_detail::join_pieces_unwrapped(pieces));
        }
    }
    Blocks one;
    one.emplace_back(figure);
    return markdown_detail::text_lines(state.store, render_html_fallback_blocks(one, state.wrap, state.notes));
}

// The alert kinds: the class of the division and the title a reader gives, which the marker
// spells as its label (readers take the label in any case).
struct AlertKind {
    std::string_view cls;
    std::string_view title;
};
constexpr AlertKind kAlertKinds[] = {
    {"note", "Note"}, {"tip", "Tip"}, {"important", "Important"}, {"warning", "Warning"}, {"caution", "Caution"}};

// The kind of a division shaped as a reader makes an alert: the kind's class alone, and first a
// division of the class "title" holding the kind's title as its one paragraph.
const AlertKind* alert_kind(const Block::Div& div) noexcept {
    const Attr& attr = *div.attr;
    if (!attr.identifier.empty() || !attr.attributes.empty() || attr.classes.size() != 1 || div.blocks.empty()) {
        return nullptr;
    }
    const AlertKind* kind = nullptr;
    for (const AlertKind& k : kAlertKinds) {
        if (attr.classes.front() == k.cls) kind = &k;
    }
    const auto* title = div.blocks.front().get_if<Block::Div>();
    if (kind == nullptr || title == nullptr) return nullptr;
    const Attr& title_attr = *title->attr;
    if (!title_attr.identifier.empty() || !title_attr.attributes.empty() || title_attr.classes.size() != 1 ||
        title_attr.classes.front() != "title" || title->blocks.size() != 1) {
        return nullptr;
    }
    const Inlines* text = markdown_detail::paragraph_content(title->blocks.front());
    if (text == nullptr || text->size() != 1) return nullptr;
    const auto* str = text->front().get_if<Inline::Text>();
    return str != nullptr && str->text == kind->title ? kind : nullptr;
}

// An alert as a quotation whose first line is its marker; a paragraph opening the alert's body
// follows the marker in the same paragraph, as alerts are usually written.
LineRange alert_lines(MarkdownState& state, const Block::Div& div, const AlertKind& kind, std::uint64_t width) {
    using namespace markdown_detail;
    const std::span<const Block> rest = std::span<const Block>(div.blocks).subspan(1);
    LineRange out = text_lines(state.store, "[!" + std::string(kind.title) + "]");
    LineRange body = blocks_lines(state, rest, minus(width, 2));
    if (!body.empty() && paragraph_content(rest.front()) == nullptr) append_lines(state.store, out, empty_lines(state.store, 1));
    append_lines(state.store, out, body);
    quote_range(state.store, out);
    return out;
}

// The attributes of an HTML tag that the extended reader gives back as they are: each pair
// under its own name, values as written (it decodes no references in them). Nothing for a name
// that could not stand in a tag or a value no quotes can hold.
std::optional<std::string> plain_tag_attributes(const Attr& attr) {
    std::string out;
    auto append = [&out](std::string_view name, std::string_view value) {
        if (value.find('\n') != std::string_view::npos) return false;
        const char quote = value.find('"') == std::string_view::npos ? '"' : '\'';
        if (value.find(quote) != std::string_view::npos) return false;
        out.push_back(' ');
        out += name;
        out.push_back('=');
        out.push_back(quote);
        out += value;
        out.push_back(quote);
        return true;
    };
    if (!attr.identifier.empty() && !append("id", attr.identifier)) return std::nullopt;
    if (!attr.classes.empty()) {
        std::string joined;
        for (const SmallString& name : attr.classes) {
            if (name.empty() || name.view().find_first_of(" \t") != std::string_view::npos) return std::nullopt;
            if (!joined.empty()) joined.push_back(' ');
            joined += name.view();
        }
        if (!append("class", joined)) return std::nullopt;
    }
    for (const auto& [key, value] : attr.attributes) {
        const std::string_view name = key;
        if (name.empty() || name == "id" || name == "class" || !std::isalpha(static_cast<unsigned char>(name.front())) ||
            name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_:.-") !=
                std::string_view::npos ||
            !append(name, value))
            return std::nullopt;
    }
    return out;
}

LineRange div_lines(MarkdownState& state, const Block::Div& div, std::uint64_t width, bool after_text) {
    using namespace markdown_detail;
    if (state.gfm_style && state.has(Extension::alerts)) {
        if (const AlertKind* kind = alert_kind(div)) return alert_lines(state, div, *kind, width);
    }
    LineRange body = blocks_lines(state, div.blocks, width);
    const Attr& attr = *div.attr;
    const bool html_division = state.has(Extension::native_divs) || state.has(Extension::markdown_in_html_blocks);
    // A fence needs attributes to open a division ("::: {}" would give it the class "{}"); an
    // HTML element read as a division needs none.
    // No fence interrupts a paragraph of the extended dialect: after a paragraph line the
    // division is an HTML element.
    const std::optional<std::string> tag_attributes =
        after_text && html_division && !state.gfm_style ? plain_tag_attributes(attr) : std::nullopt;
    const bool html_after_text = tag_attributes.has_value();
    if (state.has(Extension::fenced_divs) && (!html_division || !markdown_attribute_text(attr).empty()) &&
        !html_after_text) {
        const std::size_t m = max_leading_run(state.store, body, ':');
        const std::string fence(m < 3 ? 3 : m + 1, ':');
        std::string open = fence;
        open.push_back(' ');
        if (!state.gfm_style && attr.identifier.empty() && attr.attributes.empty() && attr.classes.size() == 1) {
            open += attr.classes.front();
        } else {
            open += markdown_attribute_block(attr);
        }
        LineRange out = text_lines(state.store, std::move(open));
        append_lines(state.store, out, body);
        append_lines(state.store, out, text_lines(state.store, fence));
        return out;
    }
    if (html_division || state.has(Extension::markdown_attribute) || state.gfm_style) {
        std::string open = "<div";
        open += html_after_text ? *tag_attributes : render_html_attributes(attr, escape_html);
        if (state.has(Extension::markdown_attribute)) open += " data-markdown=\"1\"";
        open.push_back('>');
        LineRange out = text_lines(state.store, std::move(open));
        if (!state.gfm_style && state.has(Extension::markdown_in_html_blocks)) {
            // The extended dialect reads Markdown between the tags without blank lines, which
            // would make a list around the division loose. A last paragraph directly before the
            // closing tag reads as Plain, one with the tag on the next line as a paragraph.
            append_lines(state.store, out, body);
            if (!div.blocks.empty() && div.blocks.back().is<Block::Plain>() &&
                !div.blocks.back().as<Block::Plain>().content.empty()) {
                append_to_last_line(state.store, out, "</div>");
            } else {
                append_lines(state.store, out, text_lines(state.store, "</div>"));
            }
            return out;
        }
        append_lines(state.store, out, empty_lines(state.store, body.empty() ? 3 : 1));
        append_lines(state.store, out, body);
        if (!body.empty()) append_lines(state.store, out, empty_lines(state.store, 1));
        append_lines(state.store, out, text_lines(state.store, "</div>"));
        return out;
    }
    return body;
}

LineRange render_block_now(MarkdownState& state, const Block& block, std::uint64_t width,
                           const markdown_detail::BlockForm& form) {
    using namespace markdown_detail;
    switch (block.kind()) {
        case Block::Kind::Plain:
            return paragraph_lines(state, block.as<Block::Plain>().content, width);
        case Block::Kind::Paragraph:
            return paragraph_lines(state, block.as<Block::Paragraph>().content, width);
        case Block::Kind::LineBlock: {
            const auto& lines = block.as<Block::LineBlock>().lines;
            const bool bars = state.has(Extension::line_blocks);
            const std::string_view hard_break = hard_break_form(state);
            std::string out;
            bool first = true;
            for (const Inlines& line : lines) {
                FillPieces pieces;
                if (bars) {
                    append_inline_pieces(state, line, pieces);
                    if (!first) out.push_back('\n');
                    out += "| ";
                } else {
                    // Without bars every line starts a line of a paragraph.
                    line_start_pieces(state, line, pieces);
                    if (!first) {
                        out += hard_break;
                        out.push_back('\n');
                    }
                }
                out += join_pieces_on_one_line(pieces);
                first = false;
            }
            return text_lines(state.store, std::move(out));
        }
        case Block::Kind::CodeBlock:
            return code_block_lines(state, block.as<Block::CodeBlock>(), form);
        case Block::Kind::Raw:
            return raw_block_lines(state, block.as<Block::Raw>());
        case Block::Kind::BlockQuote: {
            LineRange body = blocks_lines(state, block.as<Block::BlockQuote>().blocks, minus(width, 2));
            quote_range(state.store, body);
            return body;
        }
        case Block::Kind::OrderedList:
            return ordered_list_lines(state, block.as<Block::OrderedList>(), width, form.other_delimiter);
        case Block::Kind::BulletList:
            return bullet_list_lines(state, block.as<Block::BulletList>(), width, form.bullet);
        case Block::Kind::DefinitionList:
            return definition_list_lines(state, block.as<Block::DefinitionList>(), width);
        case Block::Kind::Header:
            return header_lines(state, block.as<Block::Header>());
        case Block::Kind::HorizontalRule: {
            const std::uint64_t length = std::clamp(width, kMinRuleLength, kMaxRuleLength);
            // Hyphens right below a paragraph line would underline it as a heading.
            const char c = form.rule != 0 ? form.rule : form.after_text ? '*' : '-';
            return text_lines(state.store, std::string(static_cast<std::size_t>(length), c));
        }
        case Block::Kind::Table:
            return text_lines(state.store,
                              render_markdown_table(state, *block.as<Block::Table>().table, width, form.pipe_table));
        case Block::Kind::Figure:
            return figure_lines(state, block.as<Block::Figure>());
        case Block::Kind::Div:
            return div_lines(state, block.as<Block::Div>(), width, form.after_text);
    }
    return {};
}

MarkdownState make_state(Extensions extensions, bool gfm_style, std::uint64_t columns, WrapMode wrap) {
    MarkdownState state;
    state.extensions = extensions;
    state.gfm_style = gfm_style;
    state.columns = columns;
    state.wrap = wrap;
    return state;
}

MarkdownState make_state(const WriterOptions& options, Extensions default_extensions, bool gfm_style) {
    // An empty set in the options means that none was given: the caller's default applies.
    const Extensions extensions = extensions_is_empty(options.extensions) ? default_extensions : options.extensions;
    MarkdownState state = make_state(extensions, gfm_style, options.columns_or_default(), options.wrap);
    state.table_padding = TablePaddingAllowance(options.table_padding_allowance);
    return state;
}

// A percent sign that begins the text would begin a title block: whether it is escaped.
bool escapes_title_block_start(const MarkdownState& state) noexcept {
    return state.has(Extension::varne_title_block) && (state.gfm_style || state.has(Extension::all_symbols_escapable));
}

std::string finish_document(MarkdownState& state, LineRange body) {
    std::string text = markdown_detail::flatten_lines(state.store, body);
    if (text.starts_with('%') && escapes_title_block_start(state)) text.insert(0, 1, '\\');
    return join_rendered_blocks(std::move(text), written_note_texts(std::move(state.notes)));
}


// Whether a rendered list's first line holds its marker alone (prefixes without text): such an
// item starts with a blank line and cannot interrupt a paragraph.
bool starts_with_bare_marker(const LineStore& store, LineRange text) noexcept {
    const LineStore::Line& line = store.lines[text.head];
    if (line.prefix != markdown_detail::kNoIndex) return line.length == 0;
    // An empty item: the marker is the line's own text.
    std::string_view marker(store.chunks[line.chunk].data() + line.offset, line.length);
    while (!marker.empty() && marker.back() == ' ') marker.remove_suffix(1);
    return marker.find(' ') == std::string_view::npos;
}

// Whether a rendered list can begin on the line after a paragraph's last line: a bullet list, or
// an ordered list numbered from 1 in decimal, whose first item does not start with a blank line.
bool list_interrupts_paragraph(const MarkdownState& state, const Block& b, LineRange text) {
    if (const auto* list = b.get_if<Block::OrderedList>()) {
        const markdown_detail::OrderedListForm form = markdown_detail::ordered_list_form(state, *list, false);
        const bool decimal = form.style == ListNumberStyle::Decimal || form.style == ListNumberStyle::Default ||
                             form.style == ListNumberStyle::Example;
        if (!decimal || form.start != 1) return false;
    }
    return is_list(b) && !starts_with_bare_marker(state.store, text);
}

// Whether a rendered block's first line begins with a space (an indented table, say): after a
// list it would continue the list's last item, after a definition list its last definition.
bool starts_indented(const LineStore& store, LineRange text) noexcept {
    const LineStore::Line& line = store.lines[text.head];
    return line.prefix == markdown_detail::kNoIndex &&
           std::string_view(store.chunks[line.chunk]).substr(line.offset, line.length).starts_with(' ');
}

// Whether the block ends in a Plain, down the last blocks of its lists and quotes.
bool ends_in_plain(const Block& block) noexcept {
    const Block* b = &block;
    for (;;) {
        const Blocks* last = nullptr;
        if (const auto* list = b->get_if<Block::BulletList>()) {
            if (!list->items.empty()) last = &list->items.back();
        } else if (const auto* list = b->get_if<Block::OrderedList>()) {
            if (!list->items.empty()) last = &list->items.back();
        } else if (const auto* quote = b->get_if<Block::BlockQuote>()) {
            last = &quote->blocks;
        } else {
            return b->is<Block::Plain>();
        }
        if (last == nullptr || last->empty()) return false;
        b = &last->back();
    }
}

// Whether the extended dialect writes the block as an HTML block of a block-level element: its
// line ends a paragraph before it, which then reads as Plain (comments, declarations and
// elements of raw text leave a paragraph).
bool html_element_block(const MarkdownState& state, const Block& block) {
    if (const auto* div = block.get_if<Block::Div>()) {
        return state.has(Extension::markdown_in_html_blocks) &&
               (!state.has(Extension::fenced_divs) || markdown_attribute_text(*div->attr).empty());
    }
    const auto* raw = block.get_if<Block::Raw>();
    if (raw == nullptr || !is_html_raw_format(raw->format) || !state.has(Extension::raw_html)) return false;
    const std::string_view text = raw->text;
    if (text.size() < 2 || text[1] == '!' || text[1] == '?' || !starts_html_block(text)) return false;
    std::string name;
    for (std::size_t i = text[1] == '/' ? 2 : 1; i < text.size() && name.size() < 9 && std::isalnum(static_cast<unsigned char>(text[i])); ++i) {
        name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[i]))));
    }
    return name != "pre" && name != "script" && name != "style" && name != "textarea";
}

// Raw HTML written as an HTML block that ends on its own last line.
bool ends_html_block(const MarkdownState& state, const Block& block) noexcept {
    const auto* raw = block.get_if<Block::Raw>();
    return raw != nullptr && is_html_raw_format(raw->format) && state.has(Extension::raw_html) &&
           html_block_ends_on_its_line(raw->text);
}

// Two quotes side by side, or a quote and the empty comment that parts it from another.
bool parts_quotes(const Block& previous, const Block& current) noexcept {
    const bool quote_before = previous.is<Block::BlockQuote>();
    const bool quote_after = current.is<Block::BlockQuote>();
    return (quote_before && (quote_after || is_empty_comment(current))) || (quote_after && is_empty_comment(previous));
}

// Whether the block is a list whose last item ends, through lists only, in a paragraph.
bool ends_in_list_paragraph(const Block& block) noexcept {
    const Block* b = &block;
    for (;;) {
        const std::vector<Blocks>* items = nullptr;
        if (const auto* list = b->get_if<Block::BulletList>()) items = &list->items;
        if (const auto* list = b->get_if<Block::OrderedList>()) items = &list->items;
        if (items == nullptr || items->empty() || items->back().empty()) return false;
        b = &items->back().back();
        if (b->is<Block::Plain>() || b->is<Block::Paragraph>()) return true;
    }
}

// Whether, in an item of a tight list, a block may follow the previous one on the next line (a
// blank line would make the list loose). The empty comment that parts two ordered lists may (it
// interrupts the last paragraph of the list before it and ends on its own line); otherwise:
//
//   previous block                                    what may follow on the next line
//   extended dialect:
//   ends on its own line, or an empty comment         anything but a heading (which wants a
//     (with raw HTML)                                   blank line before it)
//   a line of an HTML element's tags                  text, another such line
//   a line block                                      text
//   a quote or list that ends in no open paragraph    text (its first word escaped where it could
//     (a line block of bars is none: a line without     read as a marker), a list, raw HTML that
//     its bar ends it)                                  opens an HTML block, a rule, fenced code;
//                                                       a quote after a list (after a quote it
//                                                       would continue it)
//   a list whose last item ends, through lists        a list, raw HTML that opens an HTML block
//     only, in a paragraph
//   CommonMark:
//   ends on its own line, or raw HTML whose block     anything
//     ends on its own last line
//   a quote or list without a paragraph at its end    anything but indented raw HTML
//   a quote or list that ends in a paragraph          a block that interrupts a paragraph: one that
//                                                       ends on its own line, a quote, a list (bare
//                                                       or numbered from anywhere, for the
//                                                       paragraph lies in another container)
//   anything else                                     nothing
bool tight_join(const MarkdownState& state, const Block& previous, const Block& current) {
    if ((previous.is<Block::OrderedList>() && is_empty_comment(current)) ||
        (is_empty_comment(previous) && current.is<Block::OrderedList>()))
        return true;
    const bool container = is_list(previous) || previous.is<Block::BlockQuote>();
    if (state.gfm_style) {
        if (ends_on_its_line(previous) || ends_html_block(state, previous)) return true;
        if (!container) return false;
        if (!markdown_detail::ends_in_open_paragraph(previous)) return !markdown_detail::is_indented_raw_html(current);
        return ends_on_its_line(current) || current.is<Block::BlockQuote>() || is_list(current);
    }
    const bool text = markdown_detail::paragraph_content(current) != nullptr;
    if (ends_on_its_line(previous) || (is_empty_comment(previous) && state.has(Extension::raw_html)))
        return !current.is<Block::Header>();
    if (previous.is<Block::Raw>() && html_element_block(state, previous)) {
        return text || html_element_block(state, current);
    }
    if (previous.is<Block::LineBlock>()) return text;
    const auto* raw = current.get_if<Block::Raw>();
    const bool opens_block = is_list(current) || (raw != nullptr && is_html_raw_format(raw->format) &&
                                                  state.has(Extension::raw_html) && starts_html_block(raw->text));
    if (container && !markdown_detail::ends_in_open_paragraph(previous, state.has(Extension::line_blocks))) {
        return text || opens_block || current.is<Block::HorizontalRule>() ||
               (current.is<Block::CodeBlock>() && fences_available(state)) ||
               (current.is<Block::BlockQuote>() && is_list(previous));
    }
    return opens_block && ends_in_list_paragraph(previous);
}

// Whether, in an item of a tight list, a quote's last paragraph is closed by an empty quote line
// so that the next block may follow directly.
// The extended dialect does so before text only.
bool close_quote_paragraph(const MarkdownState& state, const Block& previous, const Block& current) {
    return (state.gfm_style || markdown_detail::paragraph_content(current) != nullptr) &&
           previous.is<Block::BlockQuote>() && !tight_join(state, previous, current) &&
           !markdown_detail::is_indented_raw_html(current);
}

}  // namespace

namespace markdown_detail {

const Inlines* paragraph_content(const Block& block) noexcept {
    if (const auto* plain = block.get_if<Block::Plain>()) return &plain->content;
    if (const auto* para = block.get_if<Block::Paragraph>()) return &para->content;
    return nullptr;
}

bool ends_in_open_paragraph(const Block& block, bool bar_line_blocks) noexcept {
    // Down the last blocks, without recursion: lists may nest deeply.
    const Block* b = &block;
    for (;;) {
        const Blocks* last = nullptr;
        if (const auto* list = b->get_if<Block::BulletList>()) {
            if (list->items.empty()) return false;
            last = &list->items.back();
        } else if (const auto* list = b->get_if<Block::OrderedList>()) {
            if (list->items.empty()) return false;
            last = &list->items.back();
        } else if (const auto* quote = b->get_if<Block::BlockQuote>()) {
            last = &quote->blocks;
        } else if (const auto* div = b->get_if<Block::Div>()) {
            last = &div->blocks;
        } else {
            return b->is<Block::Plain>() || b->is<Block::Paragraph>() || (b->is<Block::LineBlock>() && !bar_line_blocks) ||
                   b->is<Block::Table>() || b->is<Block::Figure>() || b->is<Block::DefinitionList>();
        }
        if (last->empty()) return false;
        b = &last->back();
    }
}

bool is_indented_raw_html(const Block& block) noexcept {
    const auto* raw = block.get_if<Block::Raw>();
    return raw != nullptr && raw->text.view().starts_with(' ');
}

LineRange block_lines(MarkdownState& state, const Block& block, std::uint64_t width, const BlockForm& form) {
    return with_stack_guard([&]() -> LineRange { return render_block_now(state, block, width, form); });
}

LineRange paragraph_lines(MarkdownState& state, std::span<const Inline> content, std::uint64_t width) {
    FillPieces pieces;
    line_start_pieces(state, content, pieces);
    if (!has_visible_word(pieces)) return {};
    std::string text;
    fill_markdown_pieces(state, pieces, width, text, {});
    return text_lines(state.store, std::move(text));
}

// The state of a block list between two of its blocks: what the forms and separators of a block
// look back at. The list's blocks are added in order; the last one that wrote something must stay
// in place until the next one has been added (or be announced where it moved).
class BlockListJoiner {
public:
    BlockListJoiner(MarkdownState& state, std::uint64_t width, std::size_t first_skip, BlockPlace place,
                    const BlockForm& first)
        : state_(state), width_(width), first_skip_(first_skip), place_(place), first_(first),
          fences_(fences_available(state)) {}

    // The lines the block adds to the list: its separator and its text; none when it writes
    // nothing. `next` is the block after it in the list, if any (only a list item looks ahead).
    LineRange add(const Block& block, const Block* next = nullptr);

    // The block last written, which add looks back at, now lives at `block`.
    void previous_moved_to(const Block& block) noexcept { previous_ = &block; }

private:
    MarkdownState& state_;
    const std::uint64_t width_;
    const std::size_t first_skip_;
    const BlockPlace place_;
    const BlockForm first_;
    const bool fences_;
    bool first_block_ = true;
    const Block* previous_ = nullptr;
    // What the previous block wrote when it was a list (the bullet, or the ordered delimiter;
    // Default for none).
    char previous_bullet_ = 0;
    ListNumberDelimiter previous_delimiter_ = ListNumberDelimiter::Default;
    ListNumberStyle previous_style_ = ListNumberStyle::Default;  // of an ordered list
    bool previous_indented_code_ = false;
    bool previous_pipe_row_ = false;  // the previous block ended in a row of a pipe table
};

LineRange BlockListJoiner::add(const Block& block, const Block* next) {
    LineRange out;
    const bool first_block = std::exchange(first_block_, false);
    const bool after_plain = previous_ != nullptr && previous_->is<Block::Plain>();
    const auto* code = block.get_if<Block::CodeBlock>();
    const bool previous_list = previous_ != nullptr && is_list(*previous_);
    const bool in_item = place_ != BlockPlace::Outside;
    // Directly after a list or a quote in a tight item (see tight_join).
    const bool after_container = place_ == BlockPlace::TightItem && previous_ != nullptr &&
                                 (previous_list || previous_->is<Block::BlockQuote>()) && ends_on_its_line(block) &&
                                 (state_.gfm_style || !block.is<Block::Header>());
    BlockForm form;
    // Hyphens below a paragraph line make it a heading; in the extended dialect a rule
    // cannot interrupt a paragraph at all and gets a blank line instead.
    // Right below a pipe table's rows in a tight item: what starts a block ends the table
    // there (see below).
    const bool after_pipe_rows = place_ == BlockPlace::TightItem && previous_pipe_row_;
    form.after_text = (after_plain && (state_.gfm_style || code != nullptr || block.is<Block::Div>())) ||
                      after_container || after_pipe_rows;
    if (previous_ == nullptr) {
        form.rule = first_.rule;
        form.no_indented_code = first_.no_indented_code;
        form.bullet = first_.bullet;
    } else if (previous_indented_code_) {
        // Two indented code blocks with only a blank line between them read as one.
        form.no_indented_code = true;
    }
    // Two indented code blocks with only a blank line between them read as one.
    if (code != nullptr && previous_ != nullptr && previous_->is<Block::CodeBlock>()) form.no_indented_code = true;
    // Decimal numbers after letters or roman numerals (or the other way round) begin a list of
    // their own whatever the delimiter.
    bool new_numbering = false;
    if (const auto* list = block.get_if<Block::OrderedList>(); list != nullptr && !state_.gfm_style) {
        const ListNumberStyle style = ordered_list_form(state_, *list, false).style;
        constexpr auto lettered = [](ListNumberStyle s) {
            return s == ListNumberStyle::LowerAlpha || s == ListNumberStyle::UpperAlpha ||
                   s == ListNumberStyle::LowerRoman || s == ListNumberStyle::UpperRoman;
        };
        new_numbering = (previous_style_ == ListNumberStyle::Decimal && lettered(style)) ||
                        (lettered(previous_style_) && style == ListNumberStyle::Decimal);
    }
    if (in_item && previous_list && fences_) {
        // No comment can part a list from what follows it here: the next list takes the
        // other marker, code is fenced.
        form.no_indented_code = true;
        if (previous_bullet_ == '-') form.bullet = '*';
        // An ordered list after one with its delimiter gets the empty comment (below): the
        // other delimiter would be another list.
        if (const auto* list = block.get_if<Block::OrderedList>()) {
            form.other_delimiter = !new_numbering && previous_delimiter_ == ListNumberDelimiter::Default &&
                                   previous_delimiter_ == ordered_list_form(state_, *list, false).delimiter;
        }
    }
    // In a tight item of the extended dialect a line of text ends a pipe table; a simple table
    // would need a blank line.
    form.pipe_table = (place_ == BlockPlace::TightItem && !state_.gfm_style && block.is<Block::Table>() &&
                       next != nullptr && paragraph_content(*next) != nullptr) ||
                      (previous_ == nullptr && first_.pipe_table) ||
                      // An indented table would continue the list's last item.
                      (in_item && previous_list && block.is<Block::Table>());
    LineRange text;
    const std::size_t notes_before = state_.notes.size();
    const Inlines* content = first_block && first_skip_ > 0 ? paragraph_content(block) : nullptr;
    if (content != nullptr) {
        const std::size_t skip = std::min(first_skip_, content->size());
        text = paragraph_lines(state_, std::span<const Inline>(*content).subspan(skip), width_);
        // A check box alone keeps its line: the next block must not join it there.
        if (text.empty() && next != nullptr) text = empty_lines(state_.store, 1);
    } else {
        text = block_lines(state_, block, width_, form);
    }
    if (text.empty()) return {};
    ListNumberDelimiter delimiter = ListNumberDelimiter::Default;
    if (const auto* list = block.get_if<Block::OrderedList>()) {
        delimiter = ordered_list_form(state_, *list, form.other_delimiter).delimiter;
    }
    if (previous_ != nullptr) {
        bool blank = true;
        if ((block.is<Block::BulletList>() && form.bullet == previous_bullet_) ||
            (block.is<Block::OrderedList>() && previous_delimiter_ != ListNumberDelimiter::Default &&
             (!in_item || (delimiter == previous_delimiter_ && !new_numbering))) ||
            (previous_list && code != nullptr && code->attr->empty() && !form.no_indented_code) ||
            (previous_list && !in_item && (is_indented_raw_html(block) || starts_indented(state_.store, text))) ||
            (previous_->is<Block::DefinitionList>() && !in_item && block.is<Block::Table>() &&
             starts_indented(state_.store, text))) {
            // On its own line in a tight item, the comment ends the list before it without
            // making the item loose.
            const bool own_line = place_ == BlockPlace::TightItem && block.is<Block::OrderedList>() &&
                                  previous_->is<Block::OrderedList>();
            if (!own_line) append_lines(state_.store, out, empty_lines(state_.store, 1));
            append_lines(state_.store, out, text_lines(state_.store, "<!-- -->"));
            blank = !own_line;
        } else if (after_plain) {
            // After a Plain block one line feed keeps a list tight. Some blocks cannot
            // interrupt its paragraph, though, and would read as more of its text: an
            // indented code block, a rule in the extended dialect, a list that starts with a
            // blank line or (ordered) elsewhere than at 1.
            // A table too: in the extended dialect its first line would join the paragraph, and
            // readers without CommonMark's table rule read it so in gfm; in a tight item of gfm
            // a blank line would make the list loose, and there the table interrupts the
            // paragraph.
            blank = (code != nullptr && !fences_) || (block.is<Block::HorizontalRule>() && !state_.gfm_style) ||
                    (state_.gfm_style && is_list(block) && !list_interrupts_paragraph(state_, block, text)) ||
                    (block.is<Block::Table>() && (!state_.gfm_style || place_ != BlockPlace::TightItem));
            // In the extended dialect any list interrupts it but one whose first item begins
            // with a marker alone. In a tight item a blank line would make the list loose: an
            // empty comment ends the paragraph instead.
            if (!state_.gfm_style && is_list(block) && starts_with_bare_marker(state_.store, text)) {
                blank = place_ != BlockPlace::TightItem || !state_.has(Extension::raw_html);
                if (!blank) append_lines(state_.store, out, text_lines(state_.store, "<!-- -->"));
            }
        } else if (!state_.gfm_style && html_element_block(state_, block) && ends_in_plain(*previous_)) {
            // The Plain at the end of a list or quote stays Plain with the HTML on the next line.
            blank = false;
        } else if (place_ == BlockPlace::TightItem && state_.gfm_style && parts_quotes(*previous_, block)) {
            // A quote on the next line would continue the quote before it, and a blank line
            // between them would make the list loose: an empty comment parts them.
            if (block.is<Block::BlockQuote>() && previous_->is<Block::BlockQuote>()) {
                append_lines(state_.store, out, text_lines(state_.store, "<!-- -->"));
            }
            blank = false;
        } else if (place_ == BlockPlace::TightItem && !state_.gfm_style && previous_pipe_row_ &&
                   paragraph_content(block) != nullptr) {
            // A line without bars ends a pipe table of the extended dialect.
            blank = false;
        } else if (after_pipe_rows && (paragraph_content(block) != nullptr || is_empty_comment(block) ||
                                       is_list(block) || block.is<Block::BlockQuote>() ||
                                       (ends_on_its_line(block) && (state_.gfm_style || !block.is<Block::Header>())))) {
            // In gfm a line of text below a pipe table is a row of it (and a marker alone would
            // underline it as a heading), and a blank line would make the list loose: an empty
            // comment ends the table. A block start (code is fenced here) ends it by itself.
            if (state_.gfm_style &&
                (paragraph_content(block) != nullptr || (is_list(block) && starts_with_bare_marker(state_.store, text)))) {
                append_lines(state_.store, out, text_lines(state_.store, "<!-- -->"));
            }
            blank = false;
        } else if (place_ == BlockPlace::TightItem && !state_.gfm_style && (is_list(block) || is_empty_comment(block)) &&
                   (previous_list || previous_->is<Block::BlockQuote>())) {
            // In an item of the extended dialect a list (with the other marker) interrupts a
            // paragraph at the end of the list or quote before it, unless its first item holds
            // its marker alone: an empty comment ends that paragraph first.
            blank = false;
            if (is_list(block) && ends_in_open_paragraph(*previous_, state_.has(Extension::line_blocks)) &&
                starts_with_bare_marker(state_.store, text)) {
                blank = !state_.has(Extension::raw_html);
                if (!blank) {
                    append_lines(state_.store, out, text_lines(state_.store, "<!-- -->"));
                    // Behind the comment the list is no neighbour of the one before: it takes
                    // its own marker, as when the comment is read back (its notes are met
                    // again).
                    if (form.bullet != '-' || form.other_delimiter) {
                        state_.notes.resize(notes_before);
                        form.bullet = '-';
                        form.other_delimiter = false;
                        text = block_lines(state_, block, width_, form);
                        if (const auto* list = block.get_if<Block::OrderedList>()) {
                            delimiter = ordered_list_form(state_, *list, false).delimiter;
                        }
                    }
                }
            }
        } else if (place_ == BlockPlace::TightItem) {
            blank = !tight_join(state_, *previous_, block);
            if (blank && close_quote_paragraph(state_, *previous_, block)) {
                append_lines(state_.store, out, text_lines(state_.store, ">"));
                blank = false;
            }
        }
        if (blank) append_lines(state_.store, out, empty_lines(state_.store, 1));
    }
    append_lines(state_.store, out, text);
    previous_ = &block;
    previous_indented_code_ = false;
    previous_pipe_row_ = false;
    if (block.is<Block::Table>()) {
        const LineStore::Line& tail = state_.store.lines[text.tail];
        previous_pipe_row_ = tail.prefix == markdown_detail::kNoIndex &&
                            std::string_view(state_.store.chunks[tail.chunk]).substr(tail.offset, tail.length).starts_with('|');
    }
    if (code != nullptr) {
        const LineStore::Line& head = state_.store.lines[text.head];
        previous_indented_code_ =
            std::string_view(state_.store.chunks[head.chunk]).substr(head.offset, head.length).starts_with("    ");
    }
    previous_bullet_ = block.is<Block::BulletList>() ? form.bullet : 0;
    previous_delimiter_ = delimiter;
    previous_style_ = ListNumberStyle::Default;
    if (const auto* list = block.get_if<Block::OrderedList>()) previous_style_ = ordered_list_form(state_, *list, false).style;
return out;
}

LineRange blocks_lines(MarkdownState& state, std::span<const Block> blocks, std::uint64_t width,
                       std::size_t first_skip, BlockPlace place, const BlockForm& first) {
    LineRange out;
    BlockListJoiner joiner(state, width, first_skip, place, first);
    for (std::size_t i = 0; i < blocks.size(); ++i)
        append_lines(state.store, out, joiner.add(blocks[i], i + 1 < blocks.size() ? &blocks[i + 1] : nullptr));
    return out;
}

}  // namespace markdown_detail

// --- Entries ---

std::string render_markdown(const Blocks& blocks, Extensions extensions, bool gfm_style, std::uint32_t columns,
                            WrapMode wrap) {
    MarkdownState state = make_state(extensions, gfm_style, columns, wrap);
    return finish_document(state, markdown_detail::blocks_lines(state, blocks, state.columns));
}

std::string render_markdown_with_options(std::span<const Block> blocks, const WriterOptions& options,
                                         Extensions default_extensions, bool gfm_style) {
    MarkdownState state = make_state(options, default_extensions, gfm_style);
    return finish_document(state, markdown_detail::blocks_lines(state, blocks, state.columns));
}

struct MarkdownTextWriter::Impl {
    Impl(const WriterOptions& options, Extensions default_extensions, bool gfm_style)
        : state(make_state(options, default_extensions, gfm_style)),
          joiner(state, state.columns, 0, BlockPlace::Outside, {}) {}
    MarkdownState state;
    markdown_detail::BlockListJoiner joiner;
    markdown_detail::TopLevelFeed<markdown_detail::BlockListJoiner> feed{joiner};
    std::string text;
    bool any_line = false;  // a line feed goes before the next line
};

MarkdownTextWriter::MarkdownTextWriter(const WriterOptions& options, Extensions default_extensions, bool gfm_style)
    : impl_(std::make_unique<Impl>(options, default_extensions, gfm_style)) {}

MarkdownTextWriter::~MarkdownTextWriter() = default;

void MarkdownTextWriter::add(Block&& block) {
    Impl& w = *impl_;
    const markdown_detail::LineRange added = w.feed.add(std::move(block));
    if (!added.empty()) {
        const bool empty_before = w.text.empty();
        markdown_detail::append_flattened(w.state.store, added, w.text, std::exchange(w.any_line, true));
        if (empty_before && w.text.starts_with('%') && escapes_title_block_start(w.state)) w.text.insert(0, 1, '\\');
    }
    markdown_detail::clear_line_store(w.state.store);
}

std::size_t MarkdownTextWriter::size() const noexcept { return impl_->text.size(); }

std::string MarkdownTextWriter::finish() {
    Impl& w = *impl_;
    w.feed.release_previous();
    return join_rendered_blocks(std::move(w.text), written_note_texts(std::move(w.state.notes)));
}

Result<std::string> write_markdown(const Document& document, const WriterOptions& options) {
    return render_markdown_with_options(document.blocks, options, kGfmDefaultExtensions, true);
}

namespace {

// The fragment of the `gfm` writer, written block by block (write_top_level_blocks) with the
// notes after it: the text of write_markdown.
Result<OutputBuffer> write_markdown_streamed(BlockStream& blocks, const WriterOptions& options) {
    MarkdownState state = make_state(options, kGfmDefaultExtensions, true);
    OutputBuffer out = streamed_output_buffer(options);
    markdown_detail::BlockListJoiner joiner(state, state.columns, 0, BlockPlace::Outside, {});
    markdown_detail::write_top_level_blocks(joiner, state.store, out, blocks, [&](OutputBuffer& text) {
        if (text[0] == '%' && escapes_title_block_start(state)) {
            text.push_back('\\');
            std::memmove(text.data() + 1, text.data(), text.size() - 1);
            text[0] = '\\';
        }
    });
    append_rendered_notes(out, written_note_texts(std::move(state.notes)));
    return out;
}

constexpr Writer markdown_writer_table() {
    return with_streamed_write<write_markdown_streamed>(
        make_text_writer<kGfmAnswers, write_markdown, write_inlines_adapter<write_markdown>,
                         write_blocks_adapter<write_markdown>, markdown_title_block>());
}

}  // namespace

Result<std::string> write_inner_markdown_blocks(const Blocks& blocks, const WriterOptions& options) {
    return strip_trailing_line_feeds(render_markdown_with_options(blocks, options, kGfmDefaultExtensions, true));
}

Result<std::string> write_inner_markdown_inlines(const Inlines& inlines, const WriterOptions& options) {
    // The inlines render exactly as one Plain block holding them, without copying them into one.
    MarkdownState state = make_state(options, kGfmDefaultExtensions, true);
    LineRange body = markdown_detail::paragraph_lines(state, inlines, state.columns);
    return strip_trailing_line_feeds(finish_document(state, body));
}

bool inner_markdown_false() { return false; }
bool inner_markdown_true() { return true; }
std::optional<std::string_view> inner_markdown_default_template() { return markdown_default_template(); }

Result<std::optional<std::string>> markdown_title_block(const Document& document, const WriterOptions& options) {
    return render_yaml_metadata(kInnerMarkdownWriterTable, document.meta, options);
}

const Writer kMarkdownWriterTable = markdown_writer_table();

const Writer kInnerMarkdownWriterTable{
    write_markdown,
    write_inner_markdown_inlines,
    write_inner_markdown_blocks,
    inner_markdown_default_template,
    writer_default_none,
    default_highlight_markup,
    inner_markdown_false,  // metadata_uses_block_writer
    writer_default_none,   // title_block: a metadata value has no title block of its own
    inner_markdown_true,   // metadata_blocks_separated
    inner_markdown_false,  // has_native_toc
    inner_markdown_false,  // toc_entry_identifiers
    inner_markdown_false,  // numbers_sections_in_template
    inner_markdown_false,  // numbers_sections_in_body
    nullptr,               // write_owned
};

// --- Blocks ---

std::string render_markdown_blocks(MarkdownState& state, const Blocks& blocks, std::uint64_t width) {
    return markdown_detail::flatten_lines(state.store, markdown_detail::blocks_lines(state, blocks, width));
}

std::string render_markdown_block(MarkdownState& state, const Block& block, std::uint64_t width) {
    return markdown_detail::flatten_lines(state.store, markdown_detail::block_lines(state, block, width, {}));
}

std::size_t fence_length(std::string_view text, char c) {
    // A reader closes a fence on a line of up to three spaces and a long enough run, so runs
    // behind such indentation count as well.
    std::size_t longest = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::size_t i = pos;
        while (i < end && i - pos < 3 && text[i] == ' ') ++i;
        std::size_t run = 0;
        while (i < end && text[i] == c) {
            ++run;
            ++i;
        }
        longest = std::max(longest, run);
        pos = end + 1;
    }
    return longest < 3 ? 3 : longest + 1;
}

void escape_list_marker_lookalike(FillPieces& pieces) {
    if (pieces.empty() || !pieces.front().is_word()) return;
    const std::string_view word = pieces.front().text();
    if (word == "+" || word == "-") {
        pieces.front() = FillPiece::word(std::string("\\") + std::string(word));
        return;
    }
    const bool alone = pieces.size() == 1 || !pieces[1].is_word();
    if (alone && word.size() >= 2 && (word.back() == '.' || word.back() == ')') &&
        std::all_of(word.begin(), word.end() - 1, [](char c) { return c >= '0' && c <= '9'; })) {
        std::string escaped(word.substr(0, word.size() - 1));
        escaped.push_back('\\');
        escaped.push_back(word.back());
        pieces.front() = FillPiece::word(std::move(escaped));
        return;
    }
    // A paragraph that is only a run of hyphens (an em dash folded to "---", say) would read as
    // a thematic break.
    if (alone && word.size() >= 3 && word.find_first_not_of('-') == std::string_view::npos) {
        pieces.front() = FillPiece::word(std::string("\\") + std::string(word));
    }
}

bool attr_needs_html(Extensions extensions, const Attr& attr) {
    return !extensions.has(Extension::link_attributes) && !attr.empty();
}

std::string markdown_attribute_text(const Attr& attr) {
    std::string out;
    auto separate = [&] {
        if (!out.empty()) out.push_back(' ');
    };
    if (!attr.identifier.empty()) {
        out.push_back('#');
        out += attr.identifier;
    }
    for (const SmallString& cls : attr.classes) {
        if (cls.empty()) continue;
        separate();
        out.push_back('.');
        out += cls;
    }
    for (const auto& [key, value] : attr.attributes) {
        separate();
        out += key;
        out += "=\"";
        // A backslash escapes the next character when the block is read back, so it is doubled
        // along with the quote.
        for (char c : value.view()) {
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
    }
    return out;
}

std::string markdown_attribute_block(const Attr& attr) { return "{" + markdown_attribute_text(attr) + "}"; }

std::optional<std::string> table_attribute_block(const Attr& attr) {
    if (attr.empty()) return std::nullopt;
    return markdown_attribute_block(attr);
}

}  // namespace varne
