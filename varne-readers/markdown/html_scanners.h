// What a "<" in running Markdown text opens: a URI autolink, an e-mail autolink, a piece of raw
// HTML, or nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace varne {

struct InlineParser;

// Memory of the far look-aheads of the raw-HTML forms ("-->", "]]>", "?>" and the ">" of a
// declaration), so that many unclosed openers in one text do not each search to its end.
// Positions are byte offsets into the one text the memo serves; the inline parser state owns it.
class HtmlScanMemo {
public:
    // The first occurrence of `needle` (one of the four above) at or after `from`, or npos.
    std::size_t find(std::string_view text, std::string_view needle, std::size_t from);
    void reset() { *this = HtmlScanMemo(); }

private:
    struct Entry {
        std::size_t from = 0;
        std::size_t found = 0;
        bool valid = false;
    };
    const char* text_data_ = nullptr;
    std::size_t text_size_ = 0;
    Entry entries_[4];
};

// Decides what the "<" at parser.pos opens, appends the result to parser.pending (a link, raw
// HTML, or literal text) and moves parser.pos past what was consumed: always at least the "<".
void parse_angle_bracket_inline(InlineParser& parser);

// An ASCII letter followed by ASCII letters, digits and hyphens at `pos`: the end of the name.
std::optional<std::size_t> scan_html_tag_name(std::string_view text, std::size_t pos);

// The kinds of autolink found inside angle brackets.
enum class AutolinkKind : std::uint8_t { Uri, Email };

struct AutolinkMatch {
    AutolinkKind kind = AutolinkKind::Uri;
    std::string_view content;  // between the brackets, as written
    std::size_t end = 0;       // after ">"

    bool operator==(const AutolinkMatch&) const = default;
};

// A URI or e-mail autolink whose "<" is at `pos` (the URI form is tried first).
std::optional<AutolinkMatch> scan_autolink(std::string_view text, std::size_t pos);

// A piece of inline raw HTML whose "<" is at `pos` (comment, CDATA section, declaration,
// processing instruction, closing or opening tag): the position after it.
std::optional<std::size_t> scan_raw_html(std::string_view text, std::size_t pos, HtmlScanMemo* memo = nullptr);

// A complete opening tag "<name attrs... [/]>" or closing tag "</name >" at `pos`: the position
// after its ">". Quoted attribute values may span lines.
std::optional<std::size_t> scan_html_open_tag(std::string_view text, std::size_t pos);
std::optional<std::size_t> scan_html_closing_tag(std::string_view text, std::size_t pos);

}  // namespace varne
