// The MediaWiki reader's entry: tab expansion, HTML comment removal and behaviour switches over
// the source, the block parse, and the document with its gathered categories.
#include <algorithm>
#include <limits>

#include "varne-core/work_meter.h"
#include "varne-readers/mediawiki/mediawiki_reader.h"
#include "varne-readers/readers.h"

namespace varne {

namespace mediawiki {

namespace {

// The names behaviour_switch_end compares with the letters between the double underscores. It
// reads 3 to 20 upper-case ASCII letters, from TOC up to EXPECTUNUSEDCATEGORY, so an entry of
// another length, or one with a digit or lower-case letter, would not match unless those checks
// change too.
constexpr std::string_view kBehaviourSwitches[] = {
    "TOC",       "NOCC",        "NOTC",           "INDEX",          "NOTOC",          "NOINDEX",
    "DISAMBIG",  "FORCETOC",    "NOGLOBAL",       "HIDDENCAT",      "NOGALLERY",      "ARCHIVEDTALK",
    "NOEDITSECTION", "NEWSECTIONLINK", "NOTITLECONVERT", "STATICREDIRECT", "NOCONTENTCONVERT",
    "NONEWSECTIONLINK", "EXPECTUNUSEDCATEGORY", "EXPECTUNUSEDTEMPLATE"};

// Columns count the characters since the last line feed, and a tab fills up to the next multiple
// of four: after "ab" it gives 4 - 2 % 4 = 2 spaces, at column 4 it gives four.
Chars expand_tabs(Chars chars) {
    if (chars.find(U'\t') == Chars::npos) return chars;
    Chars out;
    out.reserve(chars.size());
    std::size_t column = 0;
    for (char32_t c : chars) {
        if (c == '\t') {
            const std::size_t spaces = 4 - column % 4;
            out.append(spaces, U' ');
            column += spaces;
        } else {
            out.push_back(c);
            column = c == '\n' ? 0 : column + 1;
        }
    }
    return out;
}

// Copies the protected element at `i` when one starts there; returns its end, or nothing.
std::optional<std::size_t> copy_protected(CharIndex& index, std::size_t i, Chars& out) {
    const CharView chars = index.chars();
    // A tag needs a ">", so a "<" with none after it is turned away before the element search.
    if (chars[i] != '<' || index.next_gt(i) == kNotFound) return std::nullopt;
    const std::optional<std::size_t> end = skip_protected_element(index, i);
    if (!end) return std::nullopt;
    out.append(chars.substr(i, *end - i));
    return *end;
}

// Protected elements are tried first at each position, so comment marks inside them are copied
// through unchanged.
Chars remove_comments(Chars chars) {
    if (chars.find(U"<!--") == Chars::npos) return chars;
    CharIndex index(chars);
    const std::size_t n = chars.size();
    Chars out;
    out.reserve(n);
    std::size_t arrow = 0;  // the last "-->" found, searched forward only
    bool arrow_known = false;
    for (std::size_t i = 0; i < n;) {
        count_work(1);
        if (const std::optional<std::size_t> end = copy_protected(index, i, out)) {
            i = *end;
            continue;
        }
        if (chars.compare(i, 4, U"<!--") == 0 && index.next_gt(i) != kNotFound) {
            // The position only moves forward, so an arrow found earlier still answers while it
            // lies at or past i + 4. Once a search finds none, it is not repeated, and many
            // unclosed "<!--" cost a single scan.
            if (!arrow_known || (arrow != Chars::npos && arrow < i + 4)) {
                arrow = chars.find(U"-->", i + 4);
                arrow_known = true;
            }
            // Without an end the comment is ordinary text: its "<" is kept and the scan goes on at
            // the next character.
            if (arrow == Chars::npos) {
                out.push_back(chars[i]);
                ++i;
                continue;
            }
            const bool at_line_start = i == 0 || chars[i - 1] == '\n';
            const std::size_t after = arrow + 3;
            const bool line_end_after = after < n && chars[after] == '\n';
            // A comment alone on its line takes the line feed with it; an empty line left behind
            // would split a paragraph in two.
            if (at_line_start && line_end_after) {
                i = after + 1;
            } else {
                // Inside a line a space stands in for the comment, so "a<!--x-->b" becomes "a b"
                // and the words stay apart.
                if (!at_line_start && !line_end_after) out.push_back(' ');
                i = after;
            }
            continue;
        }
        out.push_back(chars[i]);
        ++i;
    }
    return out;
}

// The end of the behaviour switch "__NAME__" at i (NAME one of kBehaviourSwitches, set in
// `name`), or 0 when none begins there.
std::size_t behaviour_switch_end(CharView chars, std::size_t i, std::string& name) {
    const std::size_t n = chars.size();
    if (chars[i] != '_' || i + 1 >= n || chars[i + 1] != '_') return 0;
    std::size_t j = i + 2;
    while (j < n && j - i - 2 <= 20 && chars[j] >= 'A' && chars[j] <= 'Z') ++j;
    // The loop above stops after at most 21 letters, one past the limit, so a longer run is
    // refused here instead of being cut to 20.
    const std::size_t length = j - i - 2;
    if (length < 3 || length > 20 || j + 1 >= n || chars[j] != '_' || chars[j + 1] != '_') return 0;
    name.clear();
    for (std::size_t k = i + 2; k < j; ++k) name.push_back(static_cast<char>(chars[k]));
    const bool known =
        std::find(std::begin(kBehaviourSwitches), std::end(kBehaviourSwitches), name) != std::end(kBehaviourSwitches);
    // A found end is at least i + 7, which leaves 0 free to mean none.
    return known ? j + 2 : 0;
}

Chars remove_behaviour_switches(Chars chars, std::vector<std::string>& switches) {
    // A text that names no switch anywhere stays as it is, protected parts or not.
    std::string name;
    bool any = false;
    // Advancing by one character finds a switch behind an extra underscore: "___TOC__" fails at 0
    // and matches at 1.
    for (std::size_t at = chars.find(U"__"); !any && at != Chars::npos; at = chars.find(U"__", at + 1))
        any = behaviour_switch_end(chars, at, name) != 0;
    if (!any) return chars;
    CharIndex index(chars);
    const std::size_t n = chars.size();
    Chars out;
    out.reserve(n);
    for (std::size_t i = 0; i < n;) {
        count_work(1);
        if (const std::optional<std::size_t> end = copy_protected(index, i, out)) {
            i = *end;
            continue;
        }
        if (const std::size_t end = behaviour_switch_end(chars, i, name)) {
            std::string key;
            for (char c : name) key.push_back(static_cast<char>(c - 'A' + 'a'));
            // A repeated switch is removed each time but listed once, in order of first use.
            if (std::find(switches.begin(), switches.end(), key) == switches.end()) switches.push_back(key);
            i = end;
            // Judged on the output, so a second switch following one at a line start counts as
            // being there too. Without this skip the line would begin with the blank that stood
            // behind the switch.
            if (out.empty() || out.back() == '\n') {
                while (i < n && (chars[i] == ' ' || chars[i] == '\t')) ++i;
            }
            continue;
        }
        out.push_back(chars[i]);
        ++i;
    }
    return out;
}

}  // namespace

}  // namespace mediawiki

Result<Document> read_mediawiki(std::string_view text, const ReaderOptions& options) {
    using namespace mediawiki;
    // A byte order mark is no text of the page.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Document doc;
    Chars chars = to_chars(text);
    // Positions are kept in 32 bits; a text of four billion characters is read as plain text.
    if (chars.size() >= std::numeric_limits<std::uint32_t>::max() - 16) {
        doc.blocks.push_back(Block::Paragraph{Inlines{Inline::Text{SmallString(text)}}});
        return doc;
    }
    std::vector<std::string> switches;
    // The calls run from the inside out: tabs, comments, switches. Comments go before switches, so
    // a switch named inside a removed comment is not recorded.
    chars = remove_behaviour_switches(remove_comments(expand_tabs(std::move(chars))), switches);

    MediaWikiParser parser;
    parser.extensions = options.extensions;
    // Measured on the cleaned text and shared by all tables of the document; at 0, cell_blocks
    // stops parsing cell contents.
    parser.table_text_left = kTableTextPerInputChar * chars.size() + kTableTextAllowance;
    parser.table_padding = TablePaddingAllowance(chars.size());
    doc.blocks = parse_mediawiki_blocks(parser, chars);
    // Categories are complete only after the parse; they close the document as one paragraph, with
    // a space between neighbours.
    if (!parser.categories.empty()) {
        Inlines line;
        for (Inline& category : parser.categories) {
            if (!line.empty()) line.push_back(Inline::Space{});
            line.push_back(std::move(category));
        }
        doc.blocks.push_back(Block::Paragraph{std::move(line)});
    }
    // The switch __NOTOC__ ends up as the metadata entry notoc, set to true.
    for (const std::string& key : switches) doc.meta.insert_or_assign(SmallString(key), MetaValue(MetaValue::Bool{true}));
    return doc;
}

}  // namespace varne
