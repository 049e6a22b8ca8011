// Every example of CommonMark's example suite (version 0.31.2), read as commonmark and written as
// HTML, against the HTML the suite gives. The examples live in tests/data/commonmark/examples.txt
// (tools/gen_commonmark_examples.py extracts them from CommonMark's spec.txt).
//
// Both sides are normalised as HTML is compared for equivalence: white space between block-level
// tags is layout, a run of white space in text outside pre is one space (our writer joins the
// lines of a paragraph with a space where the reference keeps the line end), and a quotation mark
// in text may be written as a character reference. Besides, two forms of our HTML writer hold for
// every example and are absorbed wherever they occur:
// - a code block's text is written without the line feed that ends its last line;
// - a decimal ordered list carries type="1".
// The examples whose HTML differs in further ways that our reader or writer is made to have are
// listed in kPrescribed below with the difference; each is compared with that difference taken
// out, so the rest of the example is still checked. Every other example must match.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"

namespace {

struct Example {
    int number = 0;
    std::string section;
    std::string markdown;
    std::string html;
};

// The examples file uses U+2192 for a tab, as the suite does.
std::string with_tabs(std::string text) {
    static constexpr std::string_view kArrow = "\u2192";
    for (std::size_t at = text.find(kArrow); at != std::string::npos; at = text.find(kArrow, at + 1))
        text.replace(at, kArrow.size(), "\t");
    return text;
}

std::vector<Example> load_examples() {
    std::ifstream in(std::string(VARNE_TEST_DATA) + "/commonmark/examples.txt", std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    const std::string fence(32, '`');
    const std::string opening = fence + " example ";
    std::vector<Example> examples;
    std::size_t at = 0;
    while ((at = text.find("\n" + opening, at)) != std::string::npos) {
        at += 1 + opening.size();
        const std::size_t header_end = text.find('\n', at);
        const std::size_t separator = text.find("\n.\n", header_end);
        const std::size_t close = text.find("\n" + fence + "\n", separator);
        if (header_end == std::string::npos || separator == std::string::npos || close == std::string::npos)
            break;
        Example e;
        const std::string header = text.substr(at, header_end - at);
        e.number = std::stoi(header);
        e.section = header.substr(std::min(header.size(), header.find(' ') + 1));
        e.markdown = with_tabs(text.substr(header_end + 1, separator + 1 - (header_end + 1)));
        e.html = with_tabs(text.substr(separator + 3, close + 1 - (separator + 3)));
        examples.push_back(std::move(e));
        at = close;
    }
    return examples;
}

// The differences that our reader or writer is made to have, and how each is taken out.
enum class Prescribed {
    // Tabs are expanded to spaces (stops every 4 columns) before the text is parsed, so code keeps
    // spaces where the source had tabs. The output must equal that of the input with its tabs
    // expanded, and match the expected HTML when white space is left out of both.
    TabsExpanded,
    // A known language is highlighted: the code's text must match, markup aside.
    Highlighted,
    // The info string's first word is a class of the pre element, not "language-" on code.
    InfoAsPreClass,
    // Link destinations are written as given, not percent-encoded: attribute values are compared
    // decoded.
    UrlNotEncoded,
    // An image without description gets no alt attribute.
    EmptyAltOmitted,
    // A raw HTML block keeps the line feed that ends its last line and the block separator
    // follows it: inside a pre opened by raw HTML that shows as one more line end.
    RawHtmlBlockSeparated,
    // The code element is raw HTML: its last line feed is the document's and stays.
    RawCodeElement,
};

const std::map<int, Prescribed> kPrescribed = {
    {1, Prescribed::TabsExpanded},
    {2, Prescribed::TabsExpanded},
    {3, Prescribed::TabsExpanded},
    {20, Prescribed::UrlNotEncoded},
    {24, Prescribed::InfoAsPreClass},
    {32, Prescribed::UrlNotEncoded},
    {33, Prescribed::UrlNotEncoded},
    {34, Prescribed::InfoAsPreClass},
    {142, Prescribed::Highlighted},
    {143, Prescribed::Highlighted},
    {144, Prescribed::InfoAsPreClass},
    {146, Prescribed::InfoAsPreClass},
    {148, Prescribed::RawHtmlBlockSeparated},
    {169, Prescribed::RawCodeElement},
    {195, Prescribed::UrlNotEncoded},
    {202, Prescribed::UrlNotEncoded},
    {206, Prescribed::UrlNotEncoded},
    {346, Prescribed::UrlNotEncoded},
    {489, Prescribed::UrlNotEncoded},
    {502, Prescribed::UrlNotEncoded},
    {503, Prescribed::UrlNotEncoded},
    {504, Prescribed::UrlNotEncoded},
    {507, Prescribed::UrlNotEncoded},
    {526, Prescribed::UrlNotEncoded},
    {538, Prescribed::UrlNotEncoded},
    {581, Prescribed::EmptyAltOmitted},
    {603, Prescribed::UrlNotEncoded},
};

struct NormaliseOptions {
    bool collapse_in_pre = false;    // white space inside pre is collapsed as well
    bool drop_white = false;         // all white space is dropped
    bool text_only = false;          // tags are dropped
    bool decode_attributes = false;  // attribute values are percent- and entity-decoded
};

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_block_tag(std::string_view name) {
    static const std::string_view kNames[] = {
        "article",  "aside",  "blockquote", "body",     "button",   "canvas", "caption",  "col",
        "colgroup", "dd",     "div",        "dl",       "dt",       "embed",  "fieldset", "figcaption",
        "figure",   "footer", "form",       "h1",       "h2",       "h3",     "h4",       "h5",
        "h6",       "header", "hgroup",     "hr",       "iframe",   "li",     "map",      "object",
        "ol",       "output", "p",          "pre",      "progress", "script", "section",  "style",
        "table",    "tbody",  "td",         "textarea", "tfoot",    "th",     "thead",    "tr",
        "ul",       "video"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

std::string tag_name(std::string_view tag) {
    std::size_t i = 1;
    if (i < tag.size() && tag[i] == '/') ++i;
    std::string name;
    while (i < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[i])) != 0))
        name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(tag[i++]))));
    return name;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An attribute value percent-decoded and with the character references of the four characters
// HTML escapes resolved (only compared, never parsed again).
std::string decoded_value(std::string_view value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 &&
            hex_value(value[i + 2]) >= 0) {
            text.push_back(static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2])));
            i += 2;
            continue;
        }
        bool replaced = false;
        for (auto [ref, c] : {std::pair<std::string_view, char>{"&quot;", '"'},
                              {"&amp;", '&'},
                              {"&lt;", '<'},
                              {"&gt;", '>'}}) {
            if (value.substr(i).starts_with(ref)) {
                text.push_back(c);
                i += ref.size() - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) text.push_back(value[i]);
    }
    return text;
}

std::string decode_attribute_values(std::string_view tag) {
    std::string out;
    std::size_t i = 0;
    while (i < tag.size()) {
        const std::size_t q = tag.find("=\"", i);
        if (q == std::string_view::npos) break;
        const std::size_t end = tag.find('"', q + 2);
        if (end == std::string_view::npos) break;
        out.append(tag.substr(i, q + 2 - i));
        out += decoded_value(tag.substr(q + 2, end - q - 2));
        out.push_back('"');
        i = end + 1;
    }
    out.append(tag.substr(i));
    return out;
}

// An opening tag with its attributes in name order and without the slash of an empty element;
// other markup as it is.
std::string canonical_tag(std::string_view tag) {
    if (tag.size() < 3 || std::isalpha(static_cast<unsigned char>(tag[1])) == 0) return std::string(tag);
    std::size_t i = 1;
    while (i < tag.size() && std::isalnum(static_cast<unsigned char>(tag[i])) != 0) ++i;
    std::string out(tag.substr(0, i));
    std::vector<std::string> attributes;
    for (;;) {
        while (i < tag.size() && (is_white(tag[i]) || tag[i] == '/')) ++i;
        if (i >= tag.size() || tag[i] == '>') break;
        const std::size_t start = i;
        while (i < tag.size() && !is_white(tag[i]) && tag[i] != '=' && tag[i] != '>' && tag[i] != '/') ++i;
        if (i < tag.size() && tag[i] == '=') {
            ++i;
            if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                const std::size_t close = tag.find(tag[i], i + 1);
                i = close == std::string_view::npos ? tag.size() : close + 1;
            } else {
                while (i < tag.size() && !is_white(tag[i]) && tag[i] != '>') ++i;
            }
        }
        if (i == start) ++i;
        attributes.emplace_back(tag.substr(start, i - start));
    }
    std::sort(attributes.begin(), attributes.end());
    for (const std::string& a : attributes) out += " " + a;
    out += ">";
    return out;
}

// The end of the tag or comment that begins at `at` (a "<"), or npos when none begins there.
std::size_t markup_end(std::string_view html, std::size_t at) {
    if (html.substr(at).starts_with("<!--")) {
        const std::size_t end = html.find("-->", at + 4);
        return end == std::string_view::npos ? end : end + 3;
    }
    if (at + 1 >= html.size()) return std::string_view::npos;
    const char c = html[at + 1];
    if (!(std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '/' || c == '!' || c == '?'))
        return std::string_view::npos;
    char quote = 0;
    for (std::size_t i = at + 1; i < html.size(); ++i) {
        if (quote != 0) {
            if (html[i] == quote) quote = 0;
        } else if (html[i] == '"' || html[i] == '\'') {
            quote = html[i];
        } else if (html[i] == '>') {
            return i + 1;
        } else if (html[i] == '<') {
            return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

std::string normalise(std::string_view html, const NormaliseOptions& options) {
    std::string out;
    int pre = 0;
    bool after_block_tag = true;
    auto strip_trailing_space = [&] {
        if (!out.empty() && out.back() == ' ' && (pre == 0 || options.collapse_in_pre)) out.pop_back();
    };
    std::size_t i = 0;
    while (i < html.size()) {
        const std::size_t end = html[i] == '<' ? markup_end(html, i) : std::string_view::npos;
        if (end != std::string_view::npos) {
            std::string tag(html.substr(i, end - i));
            i = end;
            const std::string name = tag_name(tag);
            if (name == "ol") {
                if (const std::size_t at = tag.find(" type=\"1\""); at != std::string::npos) tag.erase(at, 9);
            }
            tag = canonical_tag(tag);
            if (options.decode_attributes) tag = decode_attribute_values(tag);
            const bool block = is_block_tag(name);
            if (block) strip_trailing_space();
            if (name == "pre") pre += tag[1] == '/' ? -1 : 1;
            if (!options.text_only) out += tag;
            after_block_tag = block;
            continue;
        }
        // Text up to the next "<".
        std::size_t next = html.find('<', i + 1);
        if (next == std::string_view::npos) next = html.size();
        std::string_view text = html.substr(i, next - i);
        i = next;
        for (std::size_t k = 0; k < text.size(); ++k) {
            const char c = text[k];
            if (is_white(c) && (options.drop_white || pre == 0 || options.collapse_in_pre)) {
                if (options.drop_white) continue;
                if (after_block_tag || (!out.empty() && out.back() == ' ')) continue;
                out.push_back(' ');
                continue;
            }
            if (text.substr(k).starts_with("&quot;")) {
                out.push_back('"');
                k += 5;
            } else {
                out.push_back(c);
            }
            after_block_tag = false;
        }
    }
    strip_trailing_space();
    return out;
}

// cmark ends each code block's text with a line feed that our writer leaves out.
std::string without_final_code_line_feed(std::string html) {
    for (std::size_t at = html.find("\n</code></pre>"); at != std::string::npos;
         at = html.find("\n</code></pre>", at))
        html.erase(at, 1);
    return html;
}

// Each tab replaced by the spaces up to the next column that is a multiple of 4.
std::string tabs_expanded(std::string_view text) {
    std::string out;
    std::size_t column = 0;
    for (char c : text) {
        if (c == '\t') {
            do {
                out.push_back(' ');
            } while (++column % 4 != 0);
            continue;
        }
        out.push_back(c);
        if (c == '\n') {
            column = 0;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return out;
}

std::string info_as_pre_class(std::string html) {
    static constexpr std::string_view kFrom = "<pre><code class=\"language-";
    for (std::size_t at = html.find(kFrom); at != std::string::npos; at = html.find(kFrom, at)) {
        const std::size_t value = at + kFrom.size();
        const std::size_t close = html.find("\">", value);
        if (close == std::string::npos) break;
        const std::string cls = html.substr(value, close - value);
        html.replace(at, close + 2 - at, "<pre class=\"" + cls + "\"><code>");
        at += 1;
    }
    return html;
}

std::string to_html(std::string_view markdown) {
    ConvertOptions options = varne::testing_support::unwrapped_options("commonmark", "html");
    const varne::testing_support::Converted c = varne::testing_support::convert_with(markdown, options);
    if (c.status != VARNE_STATUS_OK) return "failed " + std::to_string(c.status) + ": " + c.error;
    return c.text;
}

TEST(CommonMarkExamples, EveryExampleReadsAsTheSuiteGivesIt) {
    const std::vector<Example> examples = load_examples();
    ASSERT_EQ(examples.size(), 652u) << "tests/data/commonmark/examples.txt";
    for (const Example& e : examples) {
        SCOPED_TRACE("example " + std::to_string(e.number) + " (" + e.section + "):\n" + e.markdown);
        const std::string ours = to_html(e.markdown);
        const auto prescribed = kPrescribed.find(e.number);
        NormaliseOptions options;
        std::string expected = e.html;
        const std::string plain_ours = normalise(ours, options);
        const std::string plain_expected = normalise(without_final_code_line_feed(expected), options);
        if (prescribed == kPrescribed.end()) {
            EXPECT_EQ(plain_ours, plain_expected);
            continue;
        }
        EXPECT_NE(plain_ours, plain_expected) << "listed in kPrescribed but matches as it is";
        switch (prescribed->second) {
            case Prescribed::TabsExpanded:
                EXPECT_EQ(ours, to_html(tabs_expanded(e.markdown)));
                options.drop_white = true;
                expected = without_final_code_line_feed(expected);
                break;
            case Prescribed::Highlighted:
                options.text_only = true;
                expected = without_final_code_line_feed(expected);
                break;
            case Prescribed::InfoAsPreClass:
                expected = info_as_pre_class(without_final_code_line_feed(expected));
                break;
            case Prescribed::UrlNotEncoded:
                options.decode_attributes = true;
                break;
            case Prescribed::EmptyAltOmitted:
                if (const std::size_t at = expected.find(" alt=\"\""); at != std::string::npos)
                    expected.erase(at, 7);
                break;
            case Prescribed::RawHtmlBlockSeparated:
                options.collapse_in_pre = true;
                break;
            case Prescribed::RawCodeElement:
                break;
        }
        EXPECT_EQ(normalise(ours, options), normalise(expected, options));
    }
}

}  // namespace
