// The HTML tokenizer: source text to a flat list of start tags, end tags, text and comments.
// It accepts every input: malformed or unterminated markup becomes text, is cut at the end of
// the input or is skipped. Doctypes and processing instructions leave no token; character
// references are decoded here (except in CDATA sections and script or style content).
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "varne-core/small_string.h"

namespace varne {

using HtmlAttribute = std::pair<SmallString, SmallString>;
using HtmlAttributes = std::vector<HtmlAttribute>;

struct HtmlToken {
    struct StartTag {
        SmallString name;  // lower-cased
        HtmlAttributes attributes;  // names lower-cased, values decoded, source order, duplicates kept
        bool self_closing = false;
    };
    struct EndTag {
        SmallString name;
    };
    struct Text {
        SmallString text;
    };
    struct Comment {
        SmallString text;  // "<!--" through "-->", or to the end of the input when unclosed
    };

    std::variant<StartTag, EndTag, Text, Comment> value;
};

std::vector<HtmlToken> tokenize_html(std::string_view input);

// The same tokens handed one by one, in source order, to a sink.
struct HtmlTokenSink {
    void* context;
    void (*emit)(void* context, HtmlToken&& token);
};
void tokenize_html(std::string_view input, HtmlTokenSink sink);

// The text with its character references decoded; an unchanged copy when it holds no "&".
SmallString decode_html_references(std::string_view text);
void append_decoded_html_references(std::string_view text, SmallString& out);

// One attribute value starting at `pos` (a quote, or the first byte of an unquoted value) and
// the position after it.
std::pair<SmallString, std::size_t> read_html_attribute_value(std::string_view input, std::size_t pos);

// The bytes between the two positions lower-cased (ASCII directly, others by the Unicode
// lower-case mapping).
SmallString html_lowercase(std::string_view input, std::size_t begin, std::size_t end);

}  // namespace varne
