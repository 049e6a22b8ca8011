// The inline parser's main pass: trigger characters, the constructs decided on the spot (line
// ends, escapes, entities, emoji, example references, in-text citations, inline notes, short
// scripts, smart dashes and ellipses) and the delimiter runs left for the finishing step.
#include "varne-readers/markdown/inline_parser.h"

#include <algorithm>
#include <bit>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "varne-core/ascii.h"
#include "varne-core/unicode.h"
#include "varne-readers/markdown/html_scanners.h"
#include "varne-readers/markdown/link_scanners.h"
#include "varne-readers/smart_fold.h"

namespace varne {

// Partner positions of every "[" of a text under the inline-note scan (a backslash skips the
// character after it), found in one pass with a stack.
struct NoteBracketIndex {
    // Only balanced pairs are stored. A "[" that never closes has no entry, so looking it up
    // fails.
    std::vector<std::pair<std::size_t, std::size_t>> partners;  // (open, close), ascending by open
};

namespace {

// Absence of a character counts as white space.
bool white_or_none(std::optional<char32_t> c) noexcept { return !c || unicode::is_white_space(*c); }
// A missing neighbour is not punctuation. At the edges of the text only the white-space test above
// holds.
bool punctuation(std::optional<char32_t> c) noexcept { return c && is_unicode_punctuation(*c); }
bool alphanumeric(std::optional<char32_t> c) noexcept { return c && is_inline_alphanumeric(*c); }

using TriggerTable = std::array<bool, 256>;

// Each byte set here needs a case in dispatch, whose default just emits the character. Letters,
// digits, the space and bytes from 0x80 up must stay out: next_trigger skips them in blocks
// without asking the table, so such a trigger would fire or not depending on its place in the
// text.
void build_triggers(const Extensions& extensions, TriggerTable& t) {
    t.fill(false);
    for (char c : std::string_view("\n!&*<[\\]_`")) t[static_cast<unsigned char>(c)] = true;
    if (extensions.has(Extension::smart)) {
        for (char c : std::string_view("\"'-.")) t[static_cast<unsigned char>(c)] = true;
    }
    if (extensions.has(Extension::strikeout) || extensions.has(Extension::subscript)) t['~'] = true;
    // Inline notes alone are enough to make "^" a trigger. Dispatch then emits a "^" that starts
    // no note as plain text.
    if (extensions.has(Extension::superscript) || extensions.has(Extension::inline_notes)) t['^'] = true;
    if (extensions.has(Extension::tex_math_dollars)) t['$'] = true;
    if (extensions.has(Extension::example_lists) || extensions.has(Extension::citations)) t['@'] = true;
    if (extensions.has(Extension::mark)) t['='] = true;
    if (extensions.has(Extension::emoji)) t[':'] = true;
}

// The trigger table of an extension set from this thread's tables of the last few sets, each
// built once (a document uses one set, and its nested parses the same one); null once the
// thread holds its fill of sets. Entries are never replaced, so a table stays valid while a
// parse holds it.
const TriggerTable* cached_trigger_table(const Extensions& extensions) {
    struct Entry {
        Extensions extensions;
        TriggerTable table;
    };
    constexpr std::size_t kEntries = 8;
    struct Cache {
        std::array<Entry, kEntries> entries;
        std::size_t used = 0;
    };
    // On the heap: the library's thread-local storage must stay small enough to be loaded at
    // run time.
    [[gnu::tls_model("initial-exec")]] thread_local std::unique_ptr<Cache> cache;
    // Each thread fills its own cache on first use, so no locking is needed.
    if (!cache) cache = std::make_unique<Cache>();
    for (std::size_t i = 0; i < cache->used; ++i) {
        if (cache->entries[i].extensions == extensions) return &cache->entries[i].table;
    }
    // A full cache is reported to the caller, which builds a table of its own. Evicting an entry
    // instead would pull the table from under an outer parse on this thread.
    if (cache->used == kEntries) return nullptr;
    Entry& entry = cache->entries[cache->used++];
    entry.extensions = extensions;
    build_triggers(extensions, entry.table);
    return &entry.table;
}

// The position of the first trigger byte at or after `i`, or `n`. Sixteen bytes at a time, the
// bytes that are never triggers (letters, digits, spaces, bytes of multi-byte characters) are
// passed over together; the table decides each of the others.
std::size_t next_trigger(const char* p, std::size_t n, std::size_t i, const bool* stops) noexcept {
#if defined(__SSE2__)
    // The same constant serves twice: as the bit that lowers a letter and, further down, as the
    // space byte to compare with.
    const __m128i case_bit = _mm_set1_epi8(0x20);
    const __m128i letter_shift = _mm_set1_epi8(static_cast<char>(0x80 - 'a'));
    const __m128i letter_limit = _mm_set1_epi8(static_cast<char>(0x80 + 26));
    const __m128i digit_shift = _mm_set1_epi8(static_cast<char>(0x80 - '0'));
    const __m128i digit_limit = _mm_set1_epi8(static_cast<char>(0x80 + 10));
    // Only whole blocks are loaded, so nothing past `n` is read. The loop after this one handles
    // the last bytes, fewer than sixteen.
    while (i + 16 <= n) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // A letter of either case lands on 0x80..0x99 once lowered and shifted, a digit on
        // 0x80..0x89 once shifted: the lowest signed bytes.
        const __m128i letter =
            _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(bytes, case_bit), letter_shift), letter_limit);
        const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(bytes, digit_shift), digit_limit);
        const __m128i space = _mm_cmpeq_epi8(bytes, case_bit);
        // Only the top bit of each byte counts from here on. The comparisons set it on a match,
        // and OR-ing in the bytes themselves adds it for multi-byte characters.
        const __m128i plain = _mm_or_si128(_mm_or_si128(letter, digit), _mm_or_si128(space, bytes));
        // Inverted, the mask has a bit for each byte that is not plain, with bit 0 for the byte at
        // `i`. The 0xFFFF drops the ones that the inversion puts above the sixteen real bits.
        unsigned candidates = ~static_cast<unsigned>(_mm_movemask_epi8(plain)) & 0xFFFFu;
        while (candidates != 0) {
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(candidates));
            if (stops[static_cast<unsigned char>(p[at])]) return at;
            // Clears the lowest set bit, so the candidates are tried in text order and the first
            // hit is the earliest trigger.
            candidates &= candidates - 1;
        }
        i += 16;
    }
#endif
    while (i < n && !stops[static_cast<unsigned char>(p[i])]) ++i;
    return i;
}

// The fallback for a trigger that starts no construct. It takes one whole character rather than
// one byte, so a multi-byte character is not split, and `pos` must be inside the text.
void literal(InlineParser& parser) {
    unicode::Decoded d = unicode::decode_utf8(parser.text, parser.pos);
    push_pending_text(parser, parser.text.substr(parser.pos, d.length));
    parser.pos += d.length;
}

// Returns 0 when the character at `pos` is not `ch` or `pos` is at the end.
std::size_t run_length(std::string_view text, std::size_t pos, char ch) noexcept {
    std::size_t end = pos;
    while (end < text.size() && text[end] == ch) ++end;
    return end - pos;
}

// Leaves "[" or "![" as a pending delimiter and records where it sits, for close_bracket to decide
// later. Nothing is known yet about whether it becomes a link, an image or plain text.
[[gnu::noinline]] void push_bracket_opener(InlineParser& parser, bool image) {
    PendingItem::Delimiter opener;
    opener.count = 1;
    opener.end = parser.pos + (image ? 2 : 1);
    // Remembers how far citation numbering had come when the bracket opened. Without a counter the
    // mark is 0, and a negative count is raised to 0 before the unsigned cast.
    const std::int32_t counter = parser.context.citation_counter ? *parser.context.citation_counter : 0;
    opener.citation_mark = static_cast<std::uint32_t>(std::max<std::int32_t>(counter, 0));
    opener.ch = '[';
    opener.can_open = true;
    opener.is_image = image;
    opener.active = true;
    opener.openers_before = parser.live_openers;
    if (parser.bracket_stack.capacity() == 0) parser.bracket_stack.reserve(8);
    // The index must be taken before the item is appended: the old size is the position the opener
    // is about to get.
    parser.bracket_stack.push_back(parser.pending.size());
    parser.pending.emplace_back(opener);
    parser.pos = opener.end;
}

// --- line ends and backslashes ---

[[gnu::noinline]] void line_end(InlineParser& parser) {
    // Spaces before the line end choose the kind of break and are then dropped: "foo  " gives
    // "foo" and a hard break, "foo " gives "foo" and a soft one.
    bool hard = false;
    if (!parser.pending.empty()) {
        PendingItem& last = parser.pending.back();
        if (auto* text = last.get_if<PendingItem::Text>()) {
            // The view looks into the item's own text, so `hard` and `keep` are both worked out
            // before truncate changes it.
            const std::string_view s = text->str();
            hard = s.size() >= 2 && s.ends_with("  ");
            std::size_t keep = s.size();
            while (keep > 0 && s[keep - 1] == ' ') --keep;
            text->truncate(keep);
            // An item that held nothing but spaces is removed, so no empty text is left before the
            // break.
            if (keep == 0) parser.pending.pop_back();
        } else if (last.is<PendingItem::LineBreak>()) {
            // A line end that directly follows a hard break becomes a hard break too.
            hard = true;
        }
    }
    // The indentation of the next line is swallowed together with the line end, so it never shows
    // up as text after the break.
    std::size_t pos = parser.pos + 1;
    while (pos < parser.text.size() && (parser.text[pos] == ' ' || parser.text[pos] == '\t')) ++pos;
    parser.pos = pos;
    // Settling comes before the new break is appended, so the break is not among the items being
    // settled.
    settle_pending_items(parser);
    if (hard || has(parser, Extension::hard_line_breaks)) {
        parser.pending.emplace_back(PendingItem::LineBreak{});
    } else {
        parser.pending.emplace_back(PendingItem::SoftBreak{});
    }
}

// The characters a backslash escapes in the markdown dialect without all_symbols_escapable.
bool is_markdown_escapable(char c) noexcept {
    return std::string_view("\\`*_{}[]()>#+-.!").find(c) != std::string_view::npos;
}

// Math and raw TeX get the first chance, each only with its extension on. Then come the backslash
// at the end of the text, the one at a line end, the escaped space and the ordinary escapes.
// Whatever is left is a plain backslash.
[[gnu::noinline]] void backslash(InlineParser& parser) {
    std::string_view text = parser.text;
    const std::size_t pos = parser.pos;
    const bool mf = parser.context.markdown_family != 0;
    const bool has_next = pos + 1 < text.size();
    if (has(parser, Extension::tex_math_double_backslash) && has_next && text[pos + 1] == '\\' &&
        parse_backslash_math(parser, 2))
        return;
    if (has(parser, Extension::tex_math_single_backslash) && parse_backslash_math(parser, 1))
        return;
    if (has(parser, Extension::raw_tex) && has_next && is_ascii_letter(text[pos + 1]) &&
        parse_raw_tex_command(parser))
        return;

    if (!has_next) {
        push_pending_char(parser, U'\\');
        parser.pos = pos + 1;
        return;
    }
    const char e = text[pos + 1];
    if (e == '\n') {
        // In the markdown family without escaped_line_breaks the backslash is plain text. Only it
        // is consumed, so the line end is dispatched next and line_end picks the break.
        if (mf && !has(parser, Extension::escaped_line_breaks)) {
            push_pending_char(parser, U'\\');
            parser.pos = pos + 1;
            return;
        }
        // Skips the next line's indentation just as line_end does, since that function never sees
        // this line end.
        std::size_t after = pos + 2;
        while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
        parser.pos = after;
        settle_pending_items(parser);
        parser.pending.emplace_back(PendingItem::LineBreak{});
        return;
    }
    const bool all_symbols = has(parser, Extension::all_symbols_escapable);
    // An escaped space turns into a no-break space, but only in the markdown family with
    // all_symbols_escapable. Otherwise the backslash stays.
    if (e == ' ' && mf && all_symbols) {
        push_pending_char(parser, U'\u00A0');
        parser.pos = pos + 2;
        return;
    }
    // Two sets of escapable characters: the short markdown list, or all ASCII punctuation. With
    // the short list "\~" is no escape, since "~" is not in it.
    const bool escapes = (mf && !all_symbols) ? is_markdown_escapable(e) : is_ascii_punctuation_byte(e);
    if (escapes) {
        push_pending_char(parser, static_cast<unsigned char>(e));
        parser.pos = pos + 2;
    } else {
        // Only the backslash is consumed. The character after it is parsed as usual and can still
        // act as a trigger.
        push_pending_char(parser, U'\\');
        parser.pos = pos + 1;
    }
}

// --- emoji, example references, in-text citations ---

bool is_emoji_name_char(char c) noexcept { return is_ascii_alnum(c) || c == '+' || c == '-' || c == '_'; }

// Turns ":name:" into a span when the name is known. The name must not be empty and must be
// followed directly by the closing colon.
[[gnu::noinline]] void emoji(InlineParser& parser) {
    std::string_view text = parser.text;
    const std::size_t start = parser.pos + 1;
    std::size_t end = start;
    while (end < text.size() && is_emoji_name_char(text[end])) ++end;
    if (end > start && end < text.size() && text[end] == ':') {
        std::string_view name = text.substr(start, end - start);
        if (auto found = lookup_emoji(name)) {
            Attr attr;
            attr.classes.emplace_back("emoji");
            attr.attributes.emplace_back(SmallString("data-emoji"), SmallString(name));
            Inlines content;
            content.emplace_back(Inline::Text{SmallString(*found)});
            push_pending_inline(parser, Inline(Inline::Span{Box<Attr>(std::move(attr)), std::move(content)}));
            parser.pos = end + 1;
            return;
        }
    }
    // Only the first colon is given up, so a later one can still start a name. In ":a:b:" with "a"
    // unknown, the second colon is tried next as the start of ":b:".
    literal(parser);
}

// An example label is tried before a citation key, so a label that is in the map wins when both
// extensions are on.
[[gnu::noinline]] void commercial_at(InlineParser& parser) {
    std::string_view text = parser.text;
    const std::size_t after = parser.pos + 1;
    if (has(parser, Extension::example_lists) && parser.context.example_numbers) {
        std::size_t end = after;
        while (end < text.size() && (is_ascii_alnum(text[end]) || text[end] == '-' || text[end] == '_')) ++end;
        if (end > after) {
            auto found = parser.context.example_numbers->find(text.substr(after, end - after));
            // An unknown label is not an error: control falls through to the citation test and,
            // failing that, to a plain "@".
            if (found != parser.context.example_numbers->end()) {
                push_pending_text(parser, std::to_string(found->second));
                parser.pos = end;
                return;
            }
        }
    }
    // A letter or digit directly before the "@" rules out a citation, so "me@host" does not cite
    // "host". The example lookup above has no such condition.
    if (has(parser, Extension::citations) && !alphanumeric(character_before(text, parser.pos))) {
        if (auto key = scan_citation_key(text, after)) {
            Citation citation;
            citation.id = SmallString(key->first);
            citation.mode = CitationMode::InText;
            // The counter moves only after a key has been scanned, so an "@" that stays plain text
            // uses up no number.
            citation.note_number = advance_citation_counter(parser.context);
            SmallString spelled("@");
            // The content holds the citation as it was spelled, "@" and key, next to the
            // structured entry.
            spelled.append(key->first);
            Inlines content;
            content.emplace_back(Inline::Text{std::move(spelled)});
            std::vector<Citation> citations;
            citations.push_back(std::move(citation));
            push_pending_inline(parser, Inline(Inline::Citations{std::move(citations), std::move(content)}));
            parser.pos = key->second;
            return;
        }
    }
    literal(parser);
}

// --- inline notes ---

[[gnu::noinline]] const NoteBracketIndex& note_brackets(InlineParser& parser) {
    // Built when the first note candidate asks for it, so a text without any pays nothing. Later
    // candidates, and the parses of note contents, share the result.
    if (!parser.note_brackets) {
        auto index = std::make_shared<NoteBracketIndex>();
        std::vector<std::size_t> open;
        std::string_view text = parser.text;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\\') {
                // Steps over the escaped character. After a backslash at the very end this goes
                // past the size, and the loop simply ends.
                ++i;
            } else if (c == '[') {
                open.push_back(i);
            } else if (c == ']' && !open.empty()) {
                // A "]" pairs with the most recent open "["; one that finds the stack empty is
                // ignored.
                index->partners.emplace_back(open.back(), i);
                open.pop_back();
            }
        }
        // Pairs are found in the order they close. "[a[b]c]" yields (2, 4) and then (0, 6), and
        // the binary search in note_partner needs them ordered by opening position.
        std::sort(index->partners.begin(), index->partners.end());
        parser.note_brackets = std::move(index);
    }
    return *parser.note_brackets;
}

// The "]" that balances the "[" at `open`; every "[" the parser can meet after "^" starts the
// scan in step with the one-pass index, since the "^" before it is no backslash.
std::optional<std::size_t> note_partner(InlineParser& parser, std::size_t open) {
    const auto& partners = note_brackets(parser).partners;
    // The index may belong to an enclosing text, so the position is shifted into its coordinates
    // here and the partner is shifted back below.
    const std::size_t at = parser.note_brackets_offset + open;
    // No "]" that closes a pair can be at position 0, so searching for the pair (at, 0) lands on
    // the entry that opens at `at`, if there is one.
    auto it = std::lower_bound(partners.begin(), partners.end(), std::pair<std::size_t, std::size_t>{at, 0});
    if (it == partners.end() || it->first != at) return std::nullopt;
    const std::size_t close = it->second - parser.note_brackets_offset;
    // In a shared index the partner can lie beyond the end of this nested text; such a bracket
    // counts as unclosed here.
    if (close >= parser.text.size()) return std::nullopt;
    return close;
}

std::optional<Inlines> parse_note_content(InlineParser& parser, std::size_t open, std::size_t close);

// Expects `pos` on the "^" with a "[" after it, which dispatch has checked. On failure `pos` has
// not moved and nothing was pushed, so dispatch can go on to try superscript.
[[gnu::noinline]] bool inline_note(InlineParser& parser) {
    const std::size_t open = parser.pos + 1;
    auto close = note_partner(parser, open);
    if (!close) return false;
    auto content = parse_note_content(parser, open, *close);
    // The content is refused when it would be nested too deeply.
    if (!content) return false;
    Blocks blocks;
    blocks.emplace_back(Block::Paragraph{std::move(*content)});
    push_pending_inline(parser, Inline(Inline::Note{std::move(blocks)}));
    parser.pos = *close + 1;
    return true;
}

// --- delimiter runs ---

Flanking quote_flanking(std::optional<char32_t> before, std::optional<char32_t> after) noexcept {
    // The pair is (can open, can close). Before white space or the end a quote can only close, and
    // a quote with white space on both sides does neither.
    if (white_or_none(after)) return {false, !white_or_none(before)};
    if (white_or_none(before)) return {true, false};
    // In `word".` the quote only closes. With punctuation on both sides, as in `(")`, it may do
    // either.
    if (punctuation(after)) return {punctuation(before), true};
    if (punctuation(before)) return {true, false};
    // Between two letters or digits both flags are false, so the mark in "don't" neither opens nor
    // closes a quotation.
    return {!alphanumeric(before), !alphanumeric(after)};
}

// Takes the whole run as one pending item and notes only whether it may open or close. Matching
// has to wait, because it depends on runs further on.
[[gnu::noinline]] void delimiter_run(InlineParser& parser) {
    std::string_view text = parser.text;
    const char ch = text[parser.pos];
    const std::size_t count = run_length(text, parser.pos, ch);
    auto before = character_before(text, parser.pos);
    auto after = character_at(text, parser.pos + count);
    parser.pos += count;
    Flanking flags;
    if (ch == '"' || ch == '\'') {
        flags = quote_flanking(before, after);
    } else if (ch == '_' && parser.context.markdown_family && !has(parser, Extension::intraword_underscores)) {
        // Without intraword_underscores the markdown family judges "_" by the rule for "*", so
        // "a_b_c" can hold emphasis inside a word. The item still keeps "_" as its character.
        flags = delimiter_flanking('*', before, after);
    } else {
        flags = delimiter_flanking(ch, before, after);
    }
    PendingItem::Delimiter run;
    run.count = count;
    run.end = parser.pos;
    run.ch = ch;
    run.can_open = flags.can_open;
    run.can_close = flags.can_close;
    // Only runs counted here raise live_openers; a bracket opener merely copies the current count
    // into openers_before.
    if (run.can_open) ++parser.live_openers;
    parser.pending.emplace_back(run);
}

// --- smart punctuation ---

[[gnu::noinline]] void dashes(InlineParser& parser) {
    // Folds a run of two or more hyphens completely into dashes; a single hyphen stays as it is.
    const std::size_t n = run_length(parser.text, parser.pos, '-');
    if (n == 1) {
        literal(parser);
        return;
    }
    std::size_t em = 0;
    std::size_t en = 0;
    // Multiples of three become em dashes only, other even runs en dashes only: 6 gives two em, 4
    // gives two en and 8 gives four en.
    if (n % 3 == 0) {
        em = n / 3;
    } else if (n % 2 == 0) {
        en = n / 2;
    } else {
        // The remaining lengths take as few en dashes as make the rest divisible by three: 5 is
        // one en and one em (2 + 3), 7 is two en and one em (4 + 3). Em dashes are written first.
        en = n % 3 == 1 ? 2 : 1;
        em = (n - 2 * en) / 3;
    }
    std::string out;
    // Each of the two dashes takes three bytes in UTF-8.
    out.reserve(3 * (em + en));
    for (std::size_t i = 0; i < em; ++i) out.append("\xE2\x80\x94");
    for (std::size_t i = 0; i < en; ++i) out.append("\xE2\x80\x93");
    push_pending_text(parser, out);
    parser.pos += n;
}

[[gnu::noinline]] void dots(InlineParser& parser) {
    const std::size_t n = run_length(parser.text, parser.pos, '.');
    push_pending_text(parser, fold_dots_to_ellipses(n));
    parser.pos += n;
}

// The decoded character goes straight into the pending text and is not dispatched, so a "*"
// written as a reference cannot start emphasis.
[[gnu::noinline]] void ampersand(InlineParser& parser) {
    if (auto reference = scan_character_reference(parser.text, parser.pos)) {
        push_pending_text(parser, reference->text);
        parser.pos = reference->end;
        return;
    }
    literal(parser);
}

[[gnu::noinline]] void code_span(InlineParser& parser) { parse_code_span(parser); }

// Routes one trigger to its handler. Handlers that return bool leave the choice of fallback to
// this switch, while the others deal with failure themselves.
void dispatch(InlineParser& parser, char c) {
    std::string_view text = parser.text;
    const std::size_t pos = parser.pos;
    const bool next_is_bracket = pos + 1 < text.size() && text[pos + 1] == '[';
    switch (c) {
    case '\n':
        line_end(parser);
        return;
    case '!':
        if (next_is_bracket) {
            push_bracket_opener(parser, true);
        } else {
            literal(parser);
        }
        return;
    case '[':
        push_bracket_opener(parser, false);
        return;
    case ']':
        close_bracket(parser);
        return;
    case '"':
    case '\'':
    case '*':
    case '_':
        delimiter_run(parser);
        return;
    case '~':
        // A short script such as "H~2~" is refused by parse_short_script because of its second
        // marker, and then goes on as a delimiter run.
        if (has(parser, Extension::subscript) && has(parser, Extension::short_subsuperscripts) &&
            parse_short_script(parser, '~'))
            return;
        delimiter_run(parser);  // a trigger only with strikeout or subscript
        return;
    case '^':
        // The note comes first: with superscript also on, "^[" would otherwise be taken as an
        // ordinary "^" delimiter.
        if (has(parser, Extension::inline_notes) && next_is_bracket && inline_note(parser)) return;
        if (has(parser, Extension::superscript)) {
            if (has(parser, Extension::short_subsuperscripts) && parse_short_script(parser, '^')) return;
            delimiter_run(parser);
            return;
        }
        literal(parser);
        return;
    case '=':
        delimiter_run(parser);
        return;
    case '$':
        if (parse_dollar_math(parser)) return;
        literal(parser);
        return;
    case '\\':
        backslash(parser);
        return;
    case '`':
        code_span(parser);
        return;
    case '&':
        ampersand(parser);
        return;
    case '<':
        parse_angle_bracket_inline(parser);
        return;
    case ':':
        emoji(parser);
        return;
    case '@':
        commercial_at(parser);
        return;
    case '-':
        dashes(parser);
        return;
    case '.':
        dots(parser);
        return;
    default:
        literal(parser);
        return;
    }
}

// Alternates between dispatching a trigger and copying the plain stretch up to the next one. Then
// it resolves the pending items into the output list and runs the passes that need finished
// inlines.
Inlines run_parser(InlineParser& parser) {
    std::string_view text = parser.text;
    // Read before parsing starts, so that the comparison at the end shows whether anything changed
    // during this parse.
    const std::uint64_t hints_before = bare_address_hints();
    const bool* const stops = parser.triggers;
    while (parser.pos < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[parser.pos]);
        if (stops[c]) {
            const std::size_t before = parser.pos;
            count_work(1);
            dispatch(parser, static_cast<char>(c));
            // Every construct consumes at least its trigger; this keeps a faulty one from looping.
            if (parser.pos <= before) literal(parser);
            continue;
        }
        // The search starts one byte on, because the byte at `pos` was just found not to be a
        // trigger. The stretch therefore holds at least one byte.
        const std::size_t q = next_trigger(text.data(), text.size(), parser.pos + 1, stops);
        count_work(q - parser.pos);
        push_pending_text(parser, text.substr(parser.pos, q - parser.pos));
        parser.pos = q;
    }
    const bool mf = parser.context.markdown_family != 0;
    Inlines& out = *parser.out;
    finish_pending_into(parser.pending, parser.extensions, mf, out);
    // Only words that hold "://", "@" or "www." can be addresses; most texts have none.
    if (has(parser, Extension::autolink_bare_uris) && bare_address_hints() != hints_before) link_bare_uris(out, mf);
    Inlines result = take_exact(out);
    // Works on the finished list, after the delimiters have been resolved.
    if (has(parser, Extension::native_spans)) result = resolve_native_spans(std::move(result));
    return result;
}

// `note_index`, when given, is the bracket index of an enclosing text in which this one starts at
// `note_offset`.
Inlines parse_at_depth(std::string_view text, const LinkDefinitionMap& references,
                       const InlineContext& context, const Extensions& extensions, std::uint32_t depth,
                       std::shared_ptr<NoteBracketIndex> note_index = nullptr, std::size_t note_offset = 0) {
    InlineParser parser;
    parser.text = text;
    parser.note_brackets = std::move(note_index);
    parser.note_brackets_offset = note_offset;
    parser.references = &references;
    // The context is copied, but citation_counter in it is a pointer, so nested parses carry on
    // the same numbering.
    parser.context = context;
    parser.extensions = extensions;
    parser.depth = depth;
    const std::uint64_t length = text.size();
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // The allowance for bracket scans grows with the text: 100 bytes get 864. This keeps total
    // scanning linear even when many brackets never match, and the test before it stops the
    // multiplication from wrapping around.
    parser.match_budget = length > (kMax - 64) / 8 ? kMax : 8 * length + 64;
    parser.attribute_budget = parser.match_budget;
    const TriggerTable* triggers = cached_trigger_table(extensions);
    std::unique_ptr<TriggerTable> own_triggers;
    // The cache is full, so this parse owns its table. The owner is declared in this scope because
    // the parser keeps a bare pointer into the table until run_parser returns.
    if (!triggers) {
        own_triggers = std::make_unique<TriggerTable>();
        build_triggers(extensions, *own_triggers);
        triggers = own_triggers.get();
    }
    parser.triggers = triggers->data();
    // Both lists come from per-thread pools and grow only with what is pending or finished.
    InlineScratch out;
    // Room for the inlines of a text of short words from the start (a word and a space come
    // every six bytes or so), up to one arena block: the list is copied out exactly at the end,
    // and growing it step by step would copy it at each step.
    if (out->capacity() == 0) {
        constexpr std::size_t kMostReserved = TreeArena::kMaxArenaBlock / sizeof(Inline);
        // A text of 60 bytes reserves room for 34 inlines, unless the block limit is lower.
        out->reserve(std::min<std::size_t>(text.size() / 2 + 4, kMostReserved));
    }
    parser.out = &*out;
    parser.pending = PendingScratch::take();
    // A list from the conversion's arena starts with room for a sentence's items instead of
    // growing one by one (the pool keeps only lists from the general heap).
    if (parser.pending.capacity() == 0) parser.pending.reserve(16);
    Inlines result = run_parser(parser);
    // Hands the list back to the pool once the result no longer needs it, so a later parse can
    // reuse its storage.
    PendingScratch::give_back(std::move(parser.pending));
    return result;
}

std::optional<Inlines> parse_child(const InlineParser& parent, std::string_view text,
                                   std::shared_ptr<NoteBracketIndex> note_index, std::size_t note_offset) {
    // The outermost text has depth 0, so the deepest parse allowed has depth kMaxInlineNesting -
    // 1. Callers get no value and must choose a fallback; this bounds the recursion.
    if (parent.depth + 1 >= kMaxInlineNesting) return std::nullopt;
    // Static because the child parser stores the address of the map it is given.
    static const LinkDefinitionMap kNoReferences;
    const LinkDefinitionMap& references = parent.references ? *parent.references : kNoReferences;
    return parse_at_depth(text, references, parent.context, parent.extensions, parent.depth + 1,
                          std::move(note_index), note_offset);
}

// A note's content lies between a balanced pair of the index, so every pair inside it is a pair of
// its own scan too: the content's parse looks its notes up in the same index instead of indexing
// its text again at every level.
std::optional<Inlines> parse_note_content(InlineParser& parser, std::size_t open, std::size_t close) {
    // In "x^[a^[b]]" the outer "[" is at 2, so the content "a^[b]" starts at offset 3. Its own "["
    // at 2 is looked up as 5, whose partner 7 becomes 4 in the content.
    return parse_child(parser, parser.text.substr(open + 1, close - open - 1), parser.note_brackets,
                       parser.note_brackets_offset + open + 1);
}

}  // namespace

// Moves the shared counter on and returns the new value. Without a counter every call returns 1.
std::int32_t advance_citation_counter(const InlineContext& context) noexcept {
    if (!context.citation_counter) return 1;
    std::int32_t& counter = *context.citation_counter;
    // At the largest value the counter stays put instead of overflowing, so further citations
    // share that number.
    if (counter < std::numeric_limits<std::int32_t>::max()) ++counter;
    return counter;
}

Inlines parse_markdown_inlines(std::string_view text, const LinkDefinitionMap& references,
                               const InlineContext& context, const Extensions& extensions) {
    return parse_at_depth(text, references, context, extensions, 0);
}

// Passes no bracket index, so the nested text builds its own if it meets a note.
std::optional<Inlines> parse_nested_inlines(const InlineParser& parent, std::string_view text) {
    return parse_child(parent, text, nullptr, 0);
}

// Returns the position just after the matching `close`. `start` should be on the opener if nested
// pairs are to balance: "[a[b]]" from 0 reaches depth 2, drops to 1 at the first "]" and returns
// 6.
std::optional<std::size_t> find_matching_bracket(InlineParser& parser, std::size_t start, char open, char close) {
    // With the budget spent, each further search reports no match, and its bracket is treated as
    // unclosed.
    if (parser.match_budget == 0) return std::nullopt;
    // There is one remembered position for "}" and one for whatever other closer is passed, so
    // within one parser that other closer must always be the same character.
    LazyPosition& last = close == '}' ? parser.last_close_brace : parser.last_close_bracket;
    if (!last.computed) {
        last.computed = true;
        const std::size_t found = parser.text.rfind(close);
        if (found != std::string_view::npos) last.position = found;
    }
    // No closer lies at or after `start`, so the search fails at once and costs no budget.
    if (!last.position || *last.position < start) return std::nullopt;
    std::string_view text = parser.text;
    std::size_t depth = 0;
    std::optional<std::size_t> result;
    std::size_t i = start;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == open) {
            ++depth;
        } else if (c == close) {
            // Depth 0 is accepted as well as 1, so a `start` just behind the opener also finds the
            // closer when no pair is nested before it.
            if (depth <= 1) {
                result = i + 1;
                break;
            }
            --depth;
        }
    }
    const std::uint64_t scanned = result ? *result - start : text.size() - start;
    // The subtraction stops at 0. A scan that uses up the rest of the budget still returns its
    // result; only later calls are refused.
    parser.match_budget = scanned >= parser.match_budget ? 0 : parser.match_budget - scanned;
    count_work(scanned);
    return result;
}

Flanking delimiter_flanking(char ch, std::optional<char32_t> before, std::optional<char32_t> after) noexcept {
    // "~" and "^" look only at the white space on the inner side, so punctuation next to them and
    // positions inside a word make no difference.
    if (ch == '~' || ch == '^') return {!white_or_none(after), !white_or_none(before)};
    // A run followed by punctuation can open only after white space, the start of the text or
    // other punctuation. The "*" in `a*"b` therefore cannot open.
    const bool left = !white_or_none(after) && (!punctuation(after) || white_or_none(before) || punctuation(before));
    const bool right = !white_or_none(before) && (!punctuation(before) || white_or_none(after) || punctuation(after));
    if (ch == '_') {
        // In "a_b" the run is flanking on both sides with no punctuation around it, so "_" neither
        // opens nor closes there, while "*" in the same place could do both.
        return {left && (!right || punctuation(before)), right && (!left || punctuation(after))};
    }
    return {left, right};
}

bool is_unicode_punctuation(char32_t c) noexcept {
    if (c < 0x80) return is_ascii_punctuation_byte(static_cast<char>(c));
    using G = unicode::GeneralCategory;
    // Beyond ASCII, symbols count as well as punctuation proper, so currency and mathematical
    // signs affect flanking too.
    switch (unicode::general_category(c)) {
    case G::Pc:
    case G::Pd:
    case G::Pe:
    case G::Pf:
    case G::Pi:
    case G::Po:
    case G::Ps:
    case G::Sc:
    case G::Sk:
    case G::Sm:
    case G::So:
        return true;
    default:
        return false;
    }
}

bool is_inline_alphanumeric(char32_t c) noexcept {
    if (c < 0x80) return is_ascii_alnum(static_cast<char>(c));
    return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

std::optional<char32_t> character_at(std::string_view text, std::size_t pos) noexcept {
    // A position past the end or in the middle of a multi-byte character has no character, which
    // the flanking rules then treat as white space.
    if (pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) return std::nullopt;
    return unicode::decode_utf8(text, pos).code_point;
}

std::optional<char32_t> character_before(std::string_view text, std::size_t pos) noexcept {
    if (pos == 0 || pos > text.size()) return std::nullopt;
    if (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) return std::nullopt;
    // Goes back over continuation bytes to the lead byte, at most four bytes before `pos`, the
    // longest form in UTF-8.
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    unicode::Decoded d = unicode::decode_utf8(text, start);
    // If the decoded character does not end exactly at `pos`, the bytes before it are malformed.
    // The replacement character stands in, so that the neighbour is not mistaken for white space.
    if (start + d.length != pos) return unicode::kReplacementCharacter;
    return d.code_point;
}

// Handles a script without a closing marker, such as "x^2" followed by a space. On false `pos` is
// unchanged and nothing is pushed, and dispatch falls back to a delimiter run.
bool parse_short_script(InlineParser& parser, char marker) {
    std::string_view text = parser.text;
    const std::size_t pos = parser.pos;
    // Count the markers of the word before `pos`, carrying on from where the last count stopped.
    if (parser.script_scan_pos > pos) {
        // The position went backwards, so the kept counts no longer apply and counting restarts at
        // the beginning of the text.
        parser.script_scan_pos = 0;
        parser.script_carets = parser.script_tildes = 0;
    }
    for (std::size_t i = parser.script_scan_pos; i < pos;) {
        unicode::Decoded d = unicode::decode_utf8(text, i);
        if (unicode::is_white_space(d.code_point)) {
            // Markers count per word, so white space sets both counts back to zero.
            parser.script_carets = parser.script_tildes = 0;
        } else if (d.code_point == U'^') {
            ++parser.script_carets;
        } else if (d.code_point == U'~') {
            ++parser.script_tildes;
        }
        i += d.length;
    }
    // Stored even if the script is refused below, so no stretch is counted twice. The marker at
    // `pos` itself is left for the next call to count.
    parser.script_scan_pos = pos;
    const std::uint64_t before = marker == '^' ? parser.script_carets : parser.script_tildes;
    // An odd count means an earlier marker in this word is still open, and this one may be its
    // closer.
    if (before % 2 == 1) return false;

    for (std::size_t i = pos + 1; i < text.size();) {
        unicode::Decoded d = unicode::decode_utf8(text, i);
        if (unicode::is_white_space(d.code_point)) break;
        // A second marker later in the word points to the closed form. In "a^b^c" this refuses the
        // first "^" and the odd count refuses the second, so both become delimiter runs.
        if (d.code_point == static_cast<unsigned char>(marker)) return false;
        i += d.length;
    }
    std::size_t end = pos + 1;
    // The script is the longest run of letters and digits: "x^2,3" raises only the "2", and
    // parsing resumes at the comma.
    while (end < text.size()) {
        unicode::Decoded d = unicode::decode_utf8(text, end);
        if (!is_inline_alphanumeric(d.code_point)) break;
        end += d.length;
    }
    // Something must follow the marker directly, so "x^-1" is no short script.
    if (end == pos + 1) return false;
    Inlines content;
    content.emplace_back(Inline::Text{SmallString(text.substr(pos + 1, end - pos - 1))});
    if (marker == '^') {
        push_pending_inline(parser, Inline(Inline::Superscript{std::move(content)}));
    } else {
        push_pending_inline(parser, Inline(Inline::Subscript{std::move(content)}));
    }
    parser.pos = end;
    return true;
}

}  // namespace varne
