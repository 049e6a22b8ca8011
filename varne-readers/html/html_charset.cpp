/*
 * Finds the encoding that an HTML page declares for itself and converts the page to UTF-8 if that
 * encoding is one of the single-byte pages listed here. The start of the page is run through the
 * HTML tokenizer, the first usable meta declaration gives a label, and the label leads through a
 * table of names to a code page number and its character table. Every label is trimmed and put in
 * lower case before it is looked up. If a step finds nothing the result is empty and the caller
 * still has its page unchanged.
 */
#include "varne-readers/html/html_charset.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "varne-core/ascii.h"
#include "varne-core/unicode.h"
#include "varne-readers/html/html_tokenizer.h"
#include "varne-readers/html/html_tree.h"
#include "varne-readers/rtf/rtf_codepages.h"

namespace varne {

namespace {

// Browsers look for the declaration in the first 1024 bytes.
constexpr std::size_t kPrescanBytes = 1024;

// Trims ASCII blanks only and lowers ASCII letters only, which is enough for encoding labels; text
// of nothing but blanks gives an empty string.
std::string lower_trimmed(std::string_view text) {
    std::size_t a = 0;
    std::size_t b = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (a < b && blank(text[a])) ++a;
    while (b > a && blank(text[b - 1])) --b;
    std::string out;
    for (std::size_t i = a; i < b; ++i) out.push_back(ascii_lower(text[i]));
    return out;
}

// The charset of a Content-Type value ("text/html; charset=iso-8859-1"), quotes removed.
std::string charset_of_content_type(std::string_view content) {
    const std::string lower = lower_trimmed(content);
    const std::size_t at = lower.find("charset");
    if (at == std::string::npos) return {};
    // Skips the seven letters of "charset". Blanks may stand on either side of the equals sign,
    // but without that sign there is no label.
    std::size_t i = at + 7;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
    if (i >= lower.size() || lower[i] != '=') return {};
    ++i;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
    if (i < lower.size() && (lower[i] == '"' || lower[i] == '\'')) {
        const std::size_t close = lower.find(lower[i], i + 1);
        // A quoted value runs to the same kind of quotation mark, and one that is never closed
        // counts as no declaration.
        return close == std::string::npos ? std::string() : lower.substr(i + 1, close - i - 1);
    }
    // An unquoted value ends at a semicolon or blank, so "charset=iso-8859-1; x=y" gives
    // "iso-8859-1".
    std::size_t end = i;
    while (end < lower.size() && lower[end] != ';' && lower[end] != ' ' && lower[end] != '\t') ++end;
    return lower.substr(i, end - i);
}

// The label of the encoding declared by the first "meta" element that declares one.
std::string declared_label(std::string_view page) {
    // Only ASCII matters here: other bytes become "?" so that the prefix is valid text.
    std::string prefix(page.substr(0, kPrescanBytes));
    for (char& c : prefix) {
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
    // The callback captures nothing and reaches this string through the context pointer, so the
    // string has to outlive the tokenizer run.
    std::string label;
    tokenize_html(prefix, HtmlTokenSink{&label, [](void* context, HtmlToken&& token) {
                                            std::string& found = *static_cast<std::string*>(context);
                                            const auto* tag = std::get_if<HtmlToken::StartTag>(&token.value);
                                            // Once a label is found the remaining tokens are
                                            // ignored. A declaration with an empty value leaves
                                            // the label empty, so a later meta element can still
                                            // supply it.
                                            if (!found.empty() || tag == nullptr || tag->name != "meta") return;
                                            // On one element the charset attribute takes
                                            // precedence: with it present, http-equiv is not
                                            // looked at.
                                            if (const SmallString* charset = find_html_attribute(tag->attributes, "charset")) {
                                                found = lower_trimmed(charset->view());
                                                return;
                                            }
                                            const SmallString* equiv = find_html_attribute(tag->attributes, "http-equiv");
                                            const SmallString* content = find_html_attribute(tag->attributes, "content");
                                            if (equiv != nullptr && content != nullptr &&
                                                lower_trimmed(equiv->view()) == "content-type") {
                                                found = charset_of_content_type(content->view());
                                            }
                                        }});
    return label;
}

// The name is compared exactly with a label already in lower case, so an entry with a capital
// letter would not be found.
struct Label {
    std::string_view name;
    std::int32_t code_page;
};

// Encoding labels of the single-byte pages with a table here; Latin-1 and ASCII name
// windows-1252, as in browsers.
constexpr std::array<Label, 32> kLabels = {{
    {"ansi_x3.4-1968", 1252}, {"ascii", 1252},           {"cp1250", 1250},     {"cp1251", 1251},
    {"cp1252", 1252},         {"cp1253", 1253},          {"cp1254", 1254},     {"cp1255", 1255},
    {"cp1256", 1256},         {"cp1257", 1257},          {"cp1258", 1258},     {"cp819", 1252},
    {"csisolatin1", 1252},    {"ibm819", 1252},          {"iso-8859-1", 1252}, {"iso-ir-100", 1252},
    {"iso8859-1", 1252},      {"iso88591", 1252},        {"iso_8859-1", 1252}, {"iso_8859-1:1987", 1252},
    {"l1", 1252},             {"latin1", 1252},          {"us-ascii", 1252},   {"windows-1250", 1250},
    {"windows-1251", 1251},   {"windows-1252", 1252},    {"windows-1253", 1253}, {"windows-1254", 1254},
    {"windows-1255", 1255},   {"windows-1256", 1256},    {"windows-1257", 1257}, {"windows-1258", 1258},
}};

}  // namespace

// The result is empty in three cases: no label, a label not in the table (such as "utf-8"), or a
// code page without a character table. The whole page is converted, not just the part searched,
// and its meta element is copied as it stands, still naming the old encoding.
std::optional<std::string> decode_declared_html_charset(std::string_view page) {
    const std::string label = declared_label(page);
    if (label.empty()) return std::nullopt;
    const auto known = std::find_if(kLabels.begin(), kLabels.end(), [&](const Label& l) { return l.name == label; });
    if (known == kLabels.end()) return std::nullopt;
    const char16_t* table = rtf_code_page_table(known->code_page);
    if (table == nullptr) return std::nullopt;
    std::string out;
    // Reserves a quarter more than the input, since bytes from 0x80 up take more than one byte in
    // UTF-8; the string grows if that is too little.
    out.reserve(page.size() + page.size() / 4);
    for (const char c : page) {
        // Plain char may be signed, and then a byte such as 0xE9 would be negative and pass the
        // ASCII test below.
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x80) {
            out.push_back(c);
        } else {
            // In windows-1252 the byte 0xE9 is U+00E9, which is written as the two bytes C3 A9.
            unicode::append_utf8(out, rtf_decode_byte(table, byte));
        }
    }
    return out;
}

}  // namespace varne
