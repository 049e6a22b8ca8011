// Code blocks of the HTML writer, and the highlighted form shared with inline code.
#include "varne-writers/html/html_code.h"

#include <charconv>
#include <limits>
#include <string>

#include "varne-core/numbers.h"
#include "varne-highlight/highlight_output.h"
#include "varne-highlight/highlighter.h"

namespace varne {
namespace {

// Writes code blocks as HTML, either plain or highlighted line by line, with the language lookup
// and token writers kept separate so that other callers can use them. render_html_code_block first
// takes the block's number from the render state, then searches its classes for a known language
// and for a request for line numbers. With neither, or without a highlighter, the plain form is
// written. Otherwise the text becomes token lines, and write_html_source_code_block gives each
// line its own span and anchor. The class names that ask for numbering are matched exactly,
// including case.
bool is_number_lines_class(std::string_view c) noexcept { return c == "numberLines" || c == "number-lines"; }

void write_plain_code_block(HtmlRenderState& state, HtmlOutput& out, const Block::CodeBlock& block) {
    out += "<pre";
    write_html_attr(out, *block.attr, false, state.flavor);
    out += "><code>";
    // Placed after the tags, so the width of "><code>" still counts when the break before the last
    // attribute is decided.
    out.measure_stop();
    out.escaped(block.text, true, true);
    out += "</code></pre>";
}

}  // namespace

std::optional<std::size_t> find_html_code_language(SyntaxRegistry& registry, const std::vector<SmallString>& classes) {
    for (std::size_t i = 0; i < classes.size(); ++i) {
        if (is_language_supported(registry, classes[i])) return i;
    }
    return std::nullopt;
}

void write_html_token_lines(HtmlOutput& out, const HighlightedLines& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Line feeds go between lines only, and an empty line keeps its place: "a", "" and "b"
        // give "a\n\nb".
        if (i > 0) out.push_back('\n');
        write_html_token_line(out, lines[i]);
    }
}

void write_html_token_line(HtmlOutput& out, const HighlightLine& line) {
    for (const HighlightToken& token : line) {
        if (token.token_type == TokenType::Normal) {
            out.escaped(token.text, true, true);
            continue;
        }
        out += "<span class=\"";
        out += token_css_class(token.token_type);
        out += "\">";
        out.escaped(token.text, true, true);
        out += "</span>";
    }
}

// Splits the block's attributes: the identifier and key-value pairs go on the div, the classes on
// the pre, and the language on the code element. block.attr must not be null.
void write_html_source_code_block(HtmlRenderState& state, HtmlOutput& out, const Block::CodeBlock& block,
                                  std::uint64_t number, std::optional<std::string_view> language, bool numbered,
                                  const HighlightedLines& lines) {
    const Attr& attr = *block.attr;
    // The id prefix of the lines.
    auto write_prefix = [&] {
        if (!attr.identifier.empty()) {
            out.escaped(attr.identifier, true, true);
        } else {
            out += "cb";
            append_decimal(out, static_cast<std::int64_t>(number));
        }
    };
    const std::int64_t start = numbered ? parse_start_from(attr.attributes) : 1;
    state.highlighted_code = true;

    out += "<div";
    out.brk();
    out += "class=\"sourceCode";
    write_html_class_pairs(out, attr.attributes, state.flavor);
    out += "\"";
    out.brk();
    out += "id=\"";
    write_prefix();
    out += '"';
    write_html_key_values(out, attr.attributes, state.flavor);
    out += "><pre";
    out.brk();
    out += "class=\"sourceCode";
    if (numbered) out += " numberSource";
    for (const SmallString& c : attr.classes) {
        if (c.empty()) continue;
        // A plain space, not brk(), so filling cannot break a line inside the attribute value.
        out.push_back(' ');
        out.escaped(c, true, true);
    }
    out += "\"><code class=\"sourceCode";
    if (language) {
        out.push_back(' ');
        out.escaped(*language, true, true);
    }
    out += '"';
    if (numbered && start != 1) {
        out += " style=\"counter-reset: source-line ";
        append_decimal(out, saturating_add(start, -1));
        out += ";\"";
    }
    out += '>';

    std::string_view anchor;
    // Without visible numbers the anchors are kept out of the tab order and hidden from assistive
    // technology. The EPUB 2 form leaves out the ARIA attribute.
    if (!numbered) {
        anchor = state.flavor == HtmlFlavor::Epub2 ? " tabindex=\"-1\"" : " aria-hidden=\"true\" tabindex=\"-1\"";
    }
    std::int64_t line_number = start;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out.push_back('\n');
            line_number = saturating_add(line_number, 1);
        }
        // In block 3 without an identifier, the second line gets the id "cb3-2" and a link to
        // "#cb3-2".
        out += "<span id=\"";
        write_prefix();
        out += '-';
        append_decimal(out, line_number);
        out += "\"><a href=\"#";
        write_prefix();
        out += '-';
        append_decimal(out, line_number);
        out += '"';
        out += anchor;
        out += "></a>";
        write_html_token_line(out, lines[i]);
        out += "</span>";
    }
    out += "</code></pre></div>";
}

void render_html_code_block(HtmlRenderState& state, HtmlOutput& out, const Block::CodeBlock& block) {
    // Counted before any return, so plain blocks use up numbers too: a highlighted block after one
    // plain block is "cb2".
    const std::uint64_t number = ++state.code_block_count;
    if (!state.highlighter) return write_plain_code_block(state, out, block);

    const std::vector<SmallString>& classes = block.attr->classes;
    bool numbered = false;
    for (const SmallString& c : classes) numbered = numbered || is_number_lines_class(c);
    const std::optional<std::size_t> language = find_html_code_language(*state.highlighter, classes);
    if (!language && !numbered) return write_plain_code_block(state, out, block);

    HighlightedLines lines;
    std::optional<std::string_view> language_name;
    if (language) {
        // A view into the block's own class string, valid only while the block is unchanged.
        language_name = classes[*language].view();
        std::optional<HighlightedLines> highlighted = highlight_code(*state.highlighter, *language_name, block.text);
        // If highlighting yields nothing, the lines are written without token kinds but the
        // language class stays.
        lines = highlighted ? std::move(*highlighted) : plain_token_lines(block.text);
    } else {
        lines = plain_token_lines(block.text);
    }
    write_html_source_code_block(state, out, block, number, language_name, numbered, lines);
}

}  // namespace varne
