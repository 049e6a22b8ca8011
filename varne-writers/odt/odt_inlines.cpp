// Inline content of the ODT body: character formats as flat text spans, notes, links, bookmarks,
// code, quotation marks, and text escaped for ODT.
#include <algorithm>
#include <span>
#include <utility>

#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-core/xml/xml_builder.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/odt/odt_writer.h"

namespace varne {

namespace {

void append_count(std::string& out, std::uint64_t n) { out += std::to_string(n); }

std::optional<std::uint8_t> format_code(const Inline& inline_) {
    switch (inline_.kind()) {
        case Inline::Kind::Emphasis: return kOdtEmphasis;
        case Inline::Kind::Strong: return kOdtStrong;
        case Inline::Kind::Underline: return kOdtUnderline;
        case Inline::Kind::SmallCaps: return kOdtSmallCaps;
        case Inline::Kind::Strikeout: return kOdtStrikeout;
        case Inline::Kind::Superscript: return kOdtSuperscript;
        case Inline::Kind::Subscript: return kOdtSubscript;
        default: return std::nullopt;
    }
}

bool belongs_to_run(const Inline& inline_) {
    switch (inline_.kind()) {
        case Inline::Kind::Text:
        case Inline::Kind::Space:
        case Inline::Kind::SoftBreak:
        case Inline::Kind::LineBreak:
        case Inline::Kind::Math:
        case Inline::Kind::Raw:  // raw inlines of other formats are dropped when the run is written
            return true;
        default:
            return false;
    }
}

// The style of a run inside the given formats: a named style for a single one, else an
// automatic style registered for the set.
std::string run_style(OdtContext& context, const OdtCodes& active) {
    OdtCodes set = active;
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    if (set.size() == 1) {
        switch (set[0]) {
            case kOdtEmphasis: return "Emphasis";
            case kOdtStrong: return "Strong_20_Emphasis";
            case kOdtStrikeout: return "Strikeout";
            case kOdtSuperscript: return "Superscript";
            case kOdtSubscript: return "Subscript";
            default: break;
        }
    }
    auto& registry = context.text_styles;
    auto it = std::find(registry.begin(), registry.end(), set);
    if (it == registry.end()) {
        registry.push_back(std::move(set));
        it = registry.end() - 1;
    }
    return "T" + std::to_string(static_cast<std::size_t>(it - registry.begin()) + 1);
}

// Writes the run inlines[begin, end) and empties it: spaces and soft breaks collapse to one
// space, the rest as text, line breaks, raw markup and formulas, all in one span of the active
// formats.
void flush_odt_run(OdtContext& context, const Inlines& inlines, std::size_t begin, std::size_t end,
                   const OdtCodes& active) {
    if (begin >= end) return;
    const std::size_t start = context.body.size();
    bool space = false;
    for (std::size_t i = begin; i < end; ++i) {
        const Inline& inline_ = inlines[i];
        if (inline_.is<Inline::Space>() || inline_.is<Inline::SoftBreak>()) {
            space = true;
            continue;
        }
        const auto* raw = inline_.get_if<Inline::Raw>();
        if (raw != nullptr && !is_odt_raw_format(raw->format)) continue;
        if (space) {
            context.body += ' ';
            space = false;
        }
        if (const auto* text = inline_.get_if<Inline::Text>()) {
            write_odt_text(context, text->text);
        } else if (inline_.is<Inline::LineBreak>()) {
            context.body += "<text:line-break />";
        } else if (raw != nullptr) {
            context.body += raw->text.view();
        } else if (const auto* math = inline_.get_if<Inline::Math>()) {
            write_odt_formula(context, math->kind, math->text);
        }
    }
    if (space) context.body += ' ';
    if (active.empty() || context.body.size() == start) return;
    std::string tag = "<text:span text:style-name=\"" + run_style(context, active) + "\">";
    context.body.insert(start, tag);
    context.body += "</text:span>";
}

void write_nested(OdtContext& context, const Inlines& inlines, const OdtCodes& active) {
    with_stack_guard([&] { write_odt_inlines(context, inlines, active); });
}

void write_bookmark(OdtContext& context, std::string_view kind, std::string_view name) {
    context.body += "<text:bookmark-";
    context.body += kind;
    context.body += " text:name=\"";
    escape_xml_attribute(name, context.body);
    context.body += "\" />";
}

// A note met inside a note: text processors take no note there (the document does not load), so
// its paragraphs' inlines, and the plain text of its other blocks, are written in place, one after
// the other between parentheses.
void write_note_in_place(OdtContext& context, const Blocks& blocks, const OdtCodes& active) {
    auto plain = [&](std::string_view text) {
        if (!active.empty()) context.body += "<text:span text:style-name=\"" + run_style(context, active) + "\">";
        write_odt_text(context, text);
        if (!active.empty()) context.body += "</text:span>";
    };
    plain(" (");
    bool first = true;
    for (const Block& block : blocks) {
        const Inlines* content = nullptr;
        if (const auto* para = block.get_if<Block::Paragraph>()) content = &para->content;
        if (const auto* para = block.get_if<Block::Plain>()) content = &para->content;
        if (content != nullptr) {
            if (!std::exchange(first, false)) plain(" ");
            write_nested(context, *content, active);
            continue;
        }
        for_each_flat_text(std::span<const Block>(&block, 1), [&](std::string_view text) {
            if (!std::exchange(first, false)) plain(" ");
            plain(text);
        });
    }
    plain(")");
}

void write_note(OdtContext& context, const Blocks& blocks, const OdtCodes& active) {
    if (context.in_note) {
        write_note_in_place(context, blocks, active);
        return;
    }
    const std::uint64_t n = context.note_count++;
    context.body += "<text:note text:id=\"ftn";
    append_count(context.body, n);
    context.body += "\" text:note-class=\"footnote\"><text:note-citation>";
    append_count(context.body, n + 1);
    context.body += "</text:note-citation><text:note-body>";
    const std::size_t start = context.body.size();
    // A note body is a place of its own: the lists around the note do not reach into it.
    write_in_fresh_list_scope(context, [&] {
        with_stack_guard([&] {
            context.in_note = true;
            for (const Block& block : blocks) write_odt_block(context, block, std::string_view("Footnote"));
            context.in_note = false;
        });
    });
    if (context.body.size() == start) write_styled_paragraph(context, "Footnote", {});
    context.body += "</text:note-body></text:note>";
}

void write_link(OdtContext& context, const Inline::Link& link, const OdtCodes& active) {
    context.body += "<text:a xlink:type=\"simple\" xlink:href=\"";
    escape_xml_attribute(odt_link_address(link.target->url), context.body);
    context.body += "\" office:name=\"";
    escape_xml_attribute(link.target->title, context.body);
    context.body += "\"><text:span text:style-name=\"Definition\">";
    const bool outer = std::exchange(context.in_link, true);
    write_nested(context, link.content, active);
    context.in_link = outer;
    context.body += "</text:span></text:a>";
}

// An image whose picture the writer cannot load (one on the web, a file it was not given): a link
// to the picture's address on its description, or on the address itself when it has none, so
// that the address stays. Inside a link, which cannot hold another, the description alone.
void write_unloaded_image(OdtContext& context, const Inline::Image& image, const OdtCodes& active) {
    if (context.in_link) {
        write_nested(context, image.content, active);
        return;
    }
    Inlines content = image.content;
    if (content.empty()) content.push_back(Inline::Text{image.target->url});
    write_link(context, Inline::Link{image.attr, std::move(content), image.target}, active);
}

void write_span(OdtContext& context, const Inline::Span& span, const OdtCodes& active) {
    const Attr& attr = *span.attr;
    if (!attr.identifier.empty()) write_bookmark(context, "start", attr.identifier);
    std::optional<std::string_view> custom;
    for (const auto& [key, value] : attr.attributes) {
        if (key.view() == "custom-style") {
            custom = value.view();
            break;
        }
    }
    if (custom && !custom->empty()) {
        const std::string style = odt_custom_text_style(context, *custom);
        context.body += "<text:span text:style-name=\"" + style + "\">";
        write_nested(context, span.content, active);
        context.body += "</text:span>";
    } else {
        write_nested(context, span.content, active);
    }
    if (!attr.identifier.empty()) write_bookmark(context, "end", attr.identifier);
}

}  // namespace

std::string odt_link_address(std::string_view url) {
    // The document sits one level below the package root, so its relative paths go up one.
    if (is_document_relative_path(url)) return "../" + std::string(url);
    return std::string(url);
}

void write_odt_text(OdtContext& context, std::string_view text) {
    std::string& out = context.body;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ') {
            std::size_t n = 1;
            while (i + n < text.size() && text[i + n] == ' ') ++n;
            if (n >= 2 || i == 0) {
                out += "<text:s text:c=\"";
                append_count(out, n);
                out += "\" />";
            } else {
                out += ' ';
            }
            i += n;
            continue;
        }
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '\t': out += "<text:tab />"; break;
                default:
                    if (is_xml_char(static_cast<char32_t>(b))) out += c;
                    break;
            }
            ++i;
            continue;
        }
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        if (is_xml_char(d.code_point)) {
            if (d.code_point == unicode::kReplacementCharacter && d.length == 1) {
                unicode::append_utf8(out, unicode::kReplacementCharacter);
            } else {
                out.append(text.substr(i, d.length));
            }
        }
        i += d.length;
    }
}

void write_odt_inlines(OdtContext& context, const Inlines& inlines, const OdtCodes& active) {
    std::size_t run_begin = 0;
    for (std::size_t i = 0; i < inlines.size(); ++i) {
        const Inline& inline_ = inlines[i];
        if (belongs_to_run(inline_)) continue;
        flush_odt_run(context, inlines, run_begin, i, active);
        run_begin = i + 1;
        if (const auto code = format_code(inline_)) {
            // A run's style depends on the set of its formats only: a format already active
            // (emphasis inside emphasis) adds nothing, so each level does not copy the formats of
            // all the levels around it.
            if (std::find(active.begin(), active.end(), *code) != active.end()) {
                write_nested(context, *inline_.content(), active);
                continue;
            }
            OdtCodes extended = active;
            extended.push_back(*code);
            count_work(extended.size());
            write_nested(context, *inline_.content(), extended);
            continue;
        }
        switch (inline_.kind()) {
            case Inline::Kind::Quoted: {
                const auto& quoted = inline_.as<Inline::Quoted>();
                const bool single = quoted.kind == QuoteKind::Single;
                context.body += single ? "\xE2\x80\x98" : "\xE2\x80\x9C";
                write_nested(context, quoted.content, active);
                context.body += single ? "\xE2\x80\x99" : "\xE2\x80\x9D";
                break;
            }
            case Inline::Kind::Citations:
                write_nested(context, inline_.as<Inline::Citations>().content, active);
                break;
            case Inline::Kind::Code:
                // Code in formatted text keeps the formats around it.
                if (!active.empty()) context.body += "<text:span text:style-name=\"" + run_style(context, active) + "\">";
                context.body += "<text:span text:style-name=\"Source_20_Text\">";
                write_odt_text(context, inline_.as<Inline::Code>().text);
                context.body += "</text:span>";
                if (!active.empty()) context.body += "</text:span>";
                break;
            case Inline::Kind::Link:
                write_link(context, inline_.as<Inline::Link>(), active);
                break;
            case Inline::Kind::Image:
                if (!write_odt_image(context, inline_.as<Inline::Image>()))
                    write_unloaded_image(context, inline_.as<Inline::Image>(), active);
                break;
            case Inline::Kind::Note:
                write_note(context, inline_.as<Inline::Note>().blocks, active);
                break;
            case Inline::Kind::Span:
                write_span(context, inline_.as<Inline::Span>(), active);
                break;
            default:
                break;
        }
    }
    flush_odt_run(context, inlines, run_begin, inlines.size(), active);
}

}  // namespace varne
