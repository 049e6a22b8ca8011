/*
 * Turns RTF tokens into a document and its media. read_rtf_with_media fills the reader with
 * tokens, one base group state and one builder, then runs parse_rtf_tokens, which sends opening
 * braces to enter_group and text to the top builder. enter_group passes known destinations to
 * their own readers, skips some groups, and re-enters the token loop for the rest. All of them
 * share one cursor, pos: whoever takes a group must leave it just past that group's closing brace,
 * or the caller goes on in the wrong group.
 */
#include "varne-readers/rtf/rtf_reader.h"

#include <utility>

#include "varne-core/work_meter.h"
#include "varne-readers/readers.h"
#include "varne-readers/rtf/rtf_limits.h"

namespace varne {

namespace {

// The text of the control symbols that stand for a character.
std::optional<char32_t> control_symbol_char(char32_t c) noexcept {
    switch (c) {
    case '\\': return U'\\';
    case '{': return U'{';
    case '}': return U'}';
    case '~': return 0x00A0;
    case '_': return 0x2011;
    case '-': return 0x00AD;
    default: return std::nullopt;
    }
}

bool is_star(const RtfToken& t) noexcept { return t.kind == RtfToken::Kind::ControlSymbol && t.value == '*'; }

void push_char(RtfReader& r, char32_t c) {
    if (RtfBuilder* b = top_builder(r)) push_rtf_char(*b, c, current_format(r));
}

void push_text(RtfReader& r, std::string_view text) {
    if (RtfBuilder* b = top_builder(r)) push_rtf_text(*b, text, current_format(r));
}

// With `pos` just after an opening brace: reads the group by its destination.
void enter_group(RtfReader& r) {
    // Tested before the increment: with kRtfMaxGroupDepth groups open, the next one is skipped
    // whole, which bounds the recursion between this function and parse_rtf_tokens.
    const bool too_deep = r.depth >= kRtfMaxGroupDepth;
    ++r.depth;
    if (too_deep) {
        skip_group(r);
        --r.depth;
        return;
    }
    // The star and the word are looked at but not consumed. Handled destinations can pass them
    // with skip_destination_word, and an ordinary group such as {\b x} still needs its \b applied
    // by the token loop.
    const bool ignorable = r.pos < r.tokens.size() && is_star(r.tokens[r.pos]);
    const std::size_t at = r.pos + (ignorable ? 1 : 0);
    const RtfWord name = at < r.tokens.size() && r.tokens[at].kind == RtfToken::Kind::ControlWord
                             ? r.tokens[at].word
                             : RtfWord::Unknown;
    switch (name) {
    case RtfWord::info: read_info_group(r); break;
    case RtfWord::fonttbl: read_font_table(r); break;
    case RtfWord::stylesheet: read_stylesheet(r); break;
    case RtfWord::listtable: read_list_table(r); break;
    case RtfWord::listoverridetable: read_list_override_table(r); break;
    case RtfWord::pict: read_picture(r); break;
    case RtfWord::field: handle_field(r); break;
    case RtfWord::footnote: handle_footnote(r); break;
    case RtfWord::shpinst: handle_shape(r); break;
    case RtfWord::bkmkstart: handle_bookmark(r, true); break;
    case RtfWord::bkmkend: handle_bookmark(r, false); break;
    case RtfWord::shppict:
        // Formatting set inside stays in force after it: no group state of its own.
        skip_destination_word(r);
        parse_rtf_tokens(r);
        break;
    default:
        if (is_skipped_destination(name) || ignorable) {
            skip_group(r);
        } else {
            // The group works on a copy of the enclosing state that is popped at its end, so a
            // change of format, font or uc inside it does not reach the text after it.
            RtfGroupState copy = r.group_stack.empty() ? RtfGroupState{} : r.group_stack.back();
            r.group_stack.push_back(copy);
            parse_rtf_tokens(r);
            if (!r.group_stack.empty()) r.group_stack.pop_back();
        }
        break;
    }
    --r.depth;
}

}  // namespace

RtfGroupState& current_group_state(RtfReader& r) {
    // Adds a default state when the stack is empty, so there is something to refer to. The
    // reference is good only until group_stack next grows or shrinks.
    if (r.group_stack.empty()) r.group_stack.emplace_back();
    return r.group_stack.back();
}

CharFormat current_format(const RtfReader& r) {
    return r.group_stack.empty() ? CharFormat{} : r.group_stack.back().format;
}

std::uint32_t current_uc(const RtfReader& r) {
    return r.group_stack.empty() ? 1 : r.group_stack.back().uc;
}

RtfBuilder* top_builder(RtfReader& r) {
    return r.builders.empty() ? nullptr : &r.builders.back();
}

void skip_group(RtfReader& r) {
    // Starts at 1 for the group whose opening brace the caller has consumed. For the tokens { } }
    // the count goes 2, 1, 0 and pos ends after the last brace; without a matching brace it ends
    // at the end of the tokens.
    std::size_t open = 1;
    while (r.pos < r.tokens.size()) {
        count_work(1);
        const RtfToken::Kind kind = r.tokens[r.pos++].kind;
        if (kind == RtfToken::Kind::GroupStart) {
            ++open;
        } else if (kind == RtfToken::Kind::GroupEnd && --open == 0) {
            return;
        }
    }
}

std::string_view token_text(const RtfReader& r, const RtfToken& t) noexcept {
    return t.kind == RtfToken::Kind::Text ? r.texts[t.value] : std::string_view();
}

std::string_view skip_fallback(RtfReader& r, std::size_t& skip) {
    // Needs skip above 0, since the decrements below would wrap an unsigned zero. The token is
    // consumed here, so the caller must use the returned rest or that text is lost.
    const RtfToken& t = r.tokens[r.pos++];
    if (t.kind == RtfToken::Kind::GroupStart) {
        skip_group(r);
        --skip;
        return {};
    }
    if (t.kind != RtfToken::Kind::Text) {
        --skip;
        return {};
    }
    std::string_view text = token_text(r, t);
    // With skip 1 and the text "?abc", one character is dropped, skip becomes 0 and "abc" is
    // returned. A shorter text lowers skip by its own length.
    skip -= drop_rtf_chars(text, skip);
    return text;
}

void skip_destination_word(RtfReader& r) {
    if (r.pos < r.tokens.size() && is_star(r.tokens[r.pos])) ++r.pos;
    if (r.pos < r.tokens.size() && r.tokens[r.pos].kind == RtfToken::Kind::ControlWord) ++r.pos;
}

char32_t decode_rtf_byte(const RtfReader& r, std::uint8_t byte) {
    if (byte < 0x80) return byte;
    // The document's code page applies unless the current font has a known character set that maps
    // to a page; a result of 0 keeps the document's page.
    std::int32_t page = r.ansi_code_page;
    if (!r.group_stack.empty() && r.group_stack.back().font) {
        const auto it = r.font_charsets.find(*r.group_stack.back().font);
        if (it != r.font_charsets.end()) {
            const std::int32_t font_page = rtf_charset_code_page(it->second);
            if (font_page != 0) page = font_page;
        }
    }
    return rtf_decode_byte(rtf_code_page_table(page), byte);
}

void parse_rtf_tokens(RtfReader& r) {
    while (r.pos < r.tokens.size()) {
        count_work(1);
        if (r.skip_count > 0) {
            // Unicode fallback: a group counts as one token, a closing brace ends the skipping.
            if (r.tokens[r.pos].kind == RtfToken::Kind::GroupEnd) {
                // The brace is not consumed here: the switch below takes it and ends the group.
                r.skip_count = 0;
            } else {
                push_text(r, skip_fallback(r, r.skip_count));
                continue;
            }
        }
        const RtfToken& t = r.tokens[r.pos++];
        switch (t.kind) {
        // This holds at the outermost level too, where a surplus closing brace ends the reading.
        case RtfToken::Kind::GroupEnd: return;
        case RtfToken::Kind::GroupStart: enter_group(r); break;
        case RtfToken::Kind::ControlWord: apply_control_word(r, t); break;
        case RtfToken::Kind::Text: push_text(r, token_text(r, t)); break;
        case RtfToken::Kind::HexByte:
        case RtfToken::Kind::RawByte: push_char(r, decode_rtf_byte(r, static_cast<std::uint8_t>(t.value))); break;
        case RtfToken::Kind::ControlSymbol:
            if (const std::optional<char32_t> c = control_symbol_char(t.value)) {
                push_char(r, *c);
            } else if (t.value == '\n' || t.value == '\r') {
                if (RtfBuilder* b = top_builder(r)) end_paragraph(*b);
            }
            break;
        case RtfToken::Kind::Space:
            if (RtfBuilder* b = top_builder(r); b != nullptr && !current_format(r).hidden)
                note_space(*b, current_format(r));
            break;
        case RtfToken::Kind::Bytes: break;
        }
    }
}

Result<ReadResult> read_rtf_with_media(std::string_view bytes, const ReaderOptions&) {
    RtfReader r;
    // Set before the first builder is made, because builders point to this member; for the same
    // reason the reader must stay in place while they exist.
    r.table_padding = TablePaddingAllowance(bytes.size());
    {
        RtfTokens tokens = tokenize_rtf(bytes);
        r.tokens = std::move(tokens.tokens);
        r.data = std::move(tokens.data);
        r.texts = std::move(tokens.texts);
    }
    r.group_stack.emplace_back();
    r.builders.push_back(new_rtf_builder(r.table_padding));
    parse_rtf_tokens(r);
    Document document;
    if (!r.builders.empty()) {
        // The bottom builder holds the document's own blocks; builders still above it are
        // discarded.
        r.builders.resize(1);
        document.blocks = finish_rtf_builder(r.builders.front());
    }
    document.meta = std::move(r.metadata);
    return ReadResult{std::move(document), std::move(r.media)};
}

}  // namespace varne
