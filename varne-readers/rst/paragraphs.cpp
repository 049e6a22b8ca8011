// Section titles, paragraphs and the literal blocks that "::" introduces.
#include <algorithm>
#include <limits>

#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-readers/rst/rst_internal.h"

namespace varne::rst {

namespace {

// The reader's own fold of Latin letters to ASCII for section identifiers: ASCII stays, the
// letters below become their base letter, everything else is dropped.
char fold_latin_letter(char32_t c) noexcept {
    // Both bounds belong to the range, so a single letter is written with the same value twice, as
    // 0xC7 is for 'c'.
    struct Range {
        char32_t first;
        char32_t last;
        char letter;
    };
    // Capital and small letters both give the small base letter. The ranges do not overlap, so
    // their order does not affect the result; a new entry has to keep that.
    static constexpr Range kRanges[] = {
        {0xC0, 0xC5, 'a'},     {0xE0, 0xE5, 'a'},     {0x100, 0x105, 'a'},   {0xC7, 0xC7, 'c'},
        {0xE7, 0xE7, 'c'},     {0x106, 0x10D, 'c'},   {0x10E, 0x10F, 'd'},   {0x1E0A, 0x1E0B, 'd'},
        {0xC8, 0xCB, 'e'},     {0xE8, 0xEB, 'e'},     {0x112, 0x11B, 'e'},   {0x11C, 0x123, 'g'},
        {0x124, 0x125, 'h'},   {0xCC, 0xCF, 'i'},     {0xEC, 0xEF, 'i'},     {0x128, 0x131, 'i'},
        {0x134, 0x135, 'j'},   {0x136, 0x137, 'k'},   {0x139, 0x13E, 'l'},   {0xD1, 0xD1, 'n'},
        {0xF1, 0xF1, 'n'},     {0x143, 0x148, 'n'},   {0xD2, 0xD6, 'o'},     {0xF2, 0xF6, 'o'},
        {0x14C, 0x151, 'o'},   {0x154, 0x159, 'r'},   {0x15A, 0x161, 's'},   {0x162, 0x165, 't'},
        {0xD9, 0xDC, 'u'},     {0xF9, 0xFC, 'u'},     {0x168, 0x173, 'u'},   {0x174, 0x175, 'w'},
        {0xDD, 0xDD, 'y'},     {0xFD, 0xFD, 'y'},     {0xFF, 0xFF, 'y'},     {0x176, 0x178, 'y'},
        {0x179, 0x17E, 'z'},
    };
    for (const Range& r : kRanges)
        if (c >= r.first && c <= r.last) return r.letter;
    // Zero stands for "no base letter": fold_rst_ascii tests the result as a condition and drops
    // the character.
    return 0;
}

// ASCII keeps its case while folded letters come out small: "Über €5" becomes "uber 5", as 0xDC
// falls in a 'u' range and the euro sign in none.
std::string fold_rst_ascii(std::string_view text) {
    std::string out;
    for (char32_t c : to_u32(text)) {
        if (c < 0x80) out.push_back(static_cast<char>(c));
        else if (const char letter = fold_latin_letter(c)) out.push_back(letter);
    }
    return out;
}

// A substitution whose text parses to several inlines, or to none, arrives as one span without
// attributes. When that span is the whole paragraph, its content takes its place; a span with
// attributes, or one with neighbours, stays.
Inlines unwrap_rst_plain_span(Inlines inlines) {
    if (inlines.size() == 1) {
        if (Inline::Span* span = inlines[0].get_if<Inline::Span>(); span != nullptr && span->attr->empty()) {
            Inlines content = std::move(span->content);
            return content;
        }
    }
    return inlines;
}

}  // namespace

// The level is the place of the adornment style in order of first use. With "=" first and "-"
// second, a later "=" title is level 1 again, while an overlined "=" counts as a style of its own
// and would get level 3.
Block make_rst_section_header(RstState& state, std::string_view title, char32_t adornment, bool overlined) {
    std::size_t position = 0;
    while (position < state.section_styles.size() &&
           state.section_styles[position] != std::pair<char32_t, bool>(adornment, overlined))
        ++position;
    if (position == state.section_styles.size()) state.section_styles.emplace_back(adornment, overlined);
    const std::int32_t level =
        static_cast<std::int32_t>(std::min<std::size_t>(position + 1, std::numeric_limits<std::int32_t>::max()));

    // The title is parsed before its own identifier is made, so an internal target inside the
    // title claims its identifier in heading_ids first.
    Inlines content = parse_rst_trimmed_inlines(state, title);
    const SmallString plain = stringify_inlines(content);
    const bool gfm = state.extensions.has(Extension::gfm_auto_identifiers);
    SmallString identifier;
    if (gfm || state.extensions.has(Extension::auto_identifiers)) {
        std::string source = state.extensions.has(Extension::ascii_identifiers) ? fold_rst_ascii(plain.view())
                                                                                : plain.str();
        // A title that leaves nothing for a GitHub-style identifier, such as one of punctuation
        // alone, is identified from the word "section" instead.
        if (gfm && make_gfm_identifier(source).empty()) source = "section";
        identifier = heading_identifier(state.heading_ids, gfm, source);
    }
    // The title becomes a named target, so a reference by its text links to the heading. Of two
    // titles with the same normalized text, the later one holds the name.
    if (!trim(plain.view()).empty())
        state.targets.insert_or_assign(normalize_rst_reference_name(plain.view()), "#" + identifier.str());
    Attr attr;
    attr.identifier = std::move(identifier);
    return Block::Header{level, Box<Attr>(std::move(attr)), std::move(content)};
}

// Returns the index of the first line not consumed. That is past index in each case, also for a
// blank line or an index beyond the end, so a calling loop moves forward.
std::size_t parse_rst_paragraph(RstState& state, const LineList& lines, std::size_t index, Blocks& out) {
    if (index >= lines.size() || is_blank_rst_line(lines[index])) return index + 1;
    std::string text(trim(lines[index]));
    std::size_t previous_length = char_count(text);
    std::size_t stop = index + 1;
    bool stopped = false;
    for (; stop < lines.size(); ++stop) {
        const std::string_view line = lines[stop];
        if (is_blank_rst_line(line)) {
            stopped = true;
            break;
        }
        const std::string_view t = trim(line);
        const std::size_t length = char_count(t);
        // An adornment at least as wide as the line before it ends the paragraph and is left
        // unconsumed. After a five-character line "-----" stops the loop, while "---" is joined as
        // text.
        if (rst_adornment_char(line) && length >= previous_length) {
            stopped = true;
            break;
        }
        text.push_back('\n');
        text.append(t);
        previous_length = length;
    }

    std::size_t next = stop;
    std::optional<std::string> literal;
    const std::string_view ending = trim_end(text);
    // Only a paragraph ended by a blank line or an adornment can introduce a literal block; one
    // that runs to the last line keeps its "::".
    if (stopped && ending.ends_with("::")) {
        std::size_t k = stop;
        while (k < lines.size() && is_blank_rst_line(lines[k])) ++k;
        if (k < lines.size()) {
            const std::size_t n = rst_leading_spaces(lines[k]);
            std::size_t last = k;
            if (n > 0) {
                for (std::size_t j = k; j < lines.size(); ++j) {
                    if (is_blank_rst_line(lines[j])) continue;
                    if (!has_rst_indent(lines[j], n)) break;
                    // Only lines with text move the end, so blank lines within the block are kept
                    // and those after it are not.
                    last = j;
                }
                literal.emplace();
                for (std::size_t j = k; j <= last; ++j) {
                    if (j > k) literal->push_back('\n');
                    if (!is_blank_rst_line(lines[j])) literal->append(drop_chars(lines[j], n));
                }
            } else if (const char first = lines[k][0];
                       static_cast<unsigned char>(first) < 0x80 && rst_adornment_char(std::string_view(&first, 1))) {
                // Without indentation, the block is a run of lines starting with the same
                // punctuation mark, and that mark stays in the text.
                literal.emplace(lines[k]);
                for (std::size_t j = k + 1; j < lines.size() && !is_blank_rst_line(lines[j]) && lines[j][0] == first;
                     ++j) {
                    literal->push_back('\n');
                    literal->append(lines[j]);
                    last = j;
                }
            }
            // With no literal block found, next remains at stop and the "::" stays in the
            // paragraph.
            if (literal) next = last + 1;
        }
    }
    if (literal) {
        // "Text::" leaves "Text:", "Text ::" leaves "Text", and "::" alone leaves no paragraph. As
        // rest views text, each new string is built in full before it is assigned.
        std::string_view rest = ending.substr(0, ending.size() - 2);
        if (trim(rest).empty()) {
            text.clear();
        } else if (trim_end(rest).size() != rest.size()) {
            text = std::string(trim_end(rest));
        } else {
            text = std::string(rest) + ":";
        }
    }
    if (!text.empty()) out.push_back(Block::Paragraph{unwrap_rst_plain_span(parse_rst_trimmed_inlines(state, text))});
    if (literal) out.push_back(Block::CodeBlock{{}, SmallString(*literal)});
    return next;
}

}  // namespace varne::rst
