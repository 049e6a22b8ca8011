// The RTF reader's internals: tokens, the reader state of one reading, the token loop and the
// readers of destination groups. The entry point is read_rtf_with_media (readers.h).
//
// Reading has two passes: the input is cut into tokens, then the token loop walks them with a
// cursor, re-entering itself for every group (at most kRtfMaxGroupDepth deep) and handing the
// material to the builder of the current destination.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/media_bag.h"
#include "varne-core/work_meter.h"
#include "varne-readers/rtf/rtf_builder.h"
#include "varne-readers/rtf/rtf_codepages.h"

namespace varne {

// --- Tokens ---

// The control words the reader acts on; every other word is Unknown.
enum class RtfWord : std::uint16_t {
    Unknown,
    // character formatting
    b, i, ul, uld, ulw, uldb, ulth, ulthd, uldash, ulwave, uldashd, ulhwave, uldashdd, ulnone, strike,
    striked, super, superscript, sub, subscript, nosupersub, scaps, caps, v, plain, f, s,
    // unicode and code pages
    uc, u, ansicpg, fcharset,
    // paragraphs, lists and tables
    par, line, softline, tab, pard, outlinelevel, ls, ilvl, li, intbl, trowd, trhdr, cellx, cell, nestcell, row,
    nestrow,
    // symbols
    emdash, endash, bullet, lquote, rquote, ldblquote, rdblquote, emspace, enspace, qmspace, ltrmark,
    rtlmark, zwj, zwnj,
    // routed destinations
    info, fonttbl, stylesheet, listtable, listoverridetable, pict, field, footnote, shpinst, bkmkstart,
    bkmkend, shppict,
    // skipped destinations
    colortbl, listtext, revtbl, rsidtbl, generator, filetbl, pgdsctbl, header, headerl, headerr,
    headerf, footer, footerl, footerr, footerf, pnseclvl, pn, pntext, pntxta, pntxtb, themedata,
    colorschememapping, latentstyles, datastore, nonshppict, xmlnstbl, wgrffmtfilter, template_,
    fchars, lchars, atnid, atnauthor, annotation,
    // words read inside destinations
    fmodern, list, listid, listlevel, levelnfc, levelnfcn, levelstartat, listoverride, title, author,
    subject, comment, company, doccomm, manager, keywords, operator_, category, fldinst, fldrslt,
    shptxt, sp, sn, sv, pngblip, jpegblip, emfblip, picwgoal, pichgoal,
};

// The word of a control word's name (exact, case-sensitive), or Unknown.
RtfWord rtf_word_for_name(std::string_view name) noexcept;

struct RtfToken {
    enum class Kind : std::uint8_t {
        GroupStart,
        GroupEnd,
        ControlWord,
        ControlSymbol,
        HexByte,  // \'hh
        RawByte,  // an 8-bit byte of input that is not UTF-8, decoded by the code page in force
        Bytes,    // the data of \binN
        Text,     // a run of characters other than braces, backslashes, spaces and line ends
        Space,
    };
    Kind kind = Kind::Text;
    bool has_parameter = false;
    RtfWord word = RtfWord::Unknown;
    std::int32_t parameter = 0;
    // ControlSymbol: the character; HexByte and RawByte: the byte; Bytes: the index of its data
    // in RtfTokens::data; Text: the index of its characters in RtfTokens::texts. A run counts
    // one token per character where Unicode fallbacks are skipped.
    std::uint32_t value = 0;
};

struct RtfTokens {
    std::vector<RtfToken> tokens;
    std::vector<Bytes> data;
    std::vector<std::string_view> texts;  // views of the input, valid UTF-8
};

// Cuts the input into tokens. Valid UTF-8 is read as UTF-8, anything else byte by byte, with
// bytes of 0x80 and above left for the code page; a leading byte-order mark is dropped. The
// texts view the input, which must outlive the tokens.
RtfTokens tokenize_rtf(std::string_view input);

// Drops up to `count` characters from the start of a text; returns how many it dropped.
std::size_t drop_rtf_chars(std::string_view& text, std::size_t count) noexcept;

// --- Reader state ---

// What a group saves on entry and restores when it ends.
struct RtfGroupState {
    std::uint32_t uc = 1;
    CharFormat format;
    std::optional<std::int32_t> font;  // the font in force, for its character set
};

// The character part of a paragraph style.
struct RtfStyle {
    std::optional<std::int32_t> font;
    std::optional<bool> bold, italic, underline, strikeout, superscript, subscript, small_caps, all_caps, hidden;
};

struct RtfReader {
    std::vector<RtfToken> tokens;
    std::vector<Bytes> data;
    std::vector<std::string_view> texts;
    std::vector<RtfGroupState> group_stack;
    std::vector<RtfBuilder> builders;
    TablePaddingAllowance table_padding{0};  // the builders point to it
    std::uint32_t pending_high_surrogate = 0;  // first half of a pair from \u; 0: none
    std::size_t pos = 0;
    MediaBag media;
    Metadata metadata;
    std::size_t skip_count = 0;
    std::uint32_t depth = 0;
    std::map<std::int32_t, ListLevels> list_table;
    std::map<std::int32_t, std::int32_t> list_overrides;
    std::map<std::int32_t, std::int32_t> style_outline_levels;
    std::map<std::int32_t, RtfStyle> styles;
    // The paragraph styles of block quotes (see RtfBuilder::quote_style).
    std::set<std::int32_t> quote_styles;
    std::set<std::int32_t> monospace_fonts;
    // Code pages: the document's (\ansicpg) and each font's character set (\fcharset).
    std::int32_t ansi_code_page = 1252;
    std::map<std::int32_t, std::int32_t> font_charsets;
};

// --- Token loop ---

void parse_rtf_tokens(RtfReader& reader);
RtfGroupState& current_group_state(RtfReader& reader);
// The format of the top group state, all false without one.
CharFormat current_format(const RtfReader& reader);
std::uint32_t current_uc(const RtfReader& reader);
RtfBuilder* top_builder(RtfReader& reader);
void skip_group(RtfReader& reader);
// The skip phase of a Unicode fallback at the token at `pos` (not a closing brace): consumes
// up to `skip` tokens (a group and a character count one each), lowering `skip`; returns the
// rest of a text run cut short, to be read as text.
std::string_view skip_fallback(RtfReader& reader, std::size_t& skip);
std::string_view token_text(const RtfReader& reader, const RtfToken& token) noexcept;
// Moves past an optional \* and the destination's word at the start of a handled group.
void skip_destination_word(RtfReader& reader);
// Reads the current group through its closing brace (or to the end of the tokens), passing over
// everything but subgroups. For each subgroup, `pos` is moved past its brace and an optional \*
// and `on_subgroup`(its first word, Unknown when it has none) is called, with `pos` still on that
// word; the callback consumes the subgroup through its closing brace.
template <class OnSubgroup>
void for_each_subgroup(RtfReader& reader, OnSubgroup&& on_subgroup) {
    while (reader.pos < reader.tokens.size()) {
        count_work(1);
        const RtfToken::Kind kind = reader.tokens[reader.pos++].kind;
        if (kind == RtfToken::Kind::GroupEnd) return;
        if (kind != RtfToken::Kind::GroupStart) continue;
        const std::size_t at = reader.pos;
        if (at < reader.tokens.size() && reader.tokens[at].kind == RtfToken::Kind::ControlSymbol &&
            reader.tokens[at].value == '*')
            ++reader.pos;
        const RtfWord word = reader.pos < reader.tokens.size() &&
                                     reader.tokens[reader.pos].kind == RtfToken::Kind::ControlWord
                                 ? reader.tokens[reader.pos].word
                                 : RtfWord::Unknown;
        on_subgroup(word);
    }
}

// The character of a \'hh byte or a raw 8-bit byte under the code page in force.
char32_t decode_rtf_byte(const RtfReader& reader, std::uint8_t byte);

// --- Control words and destinations ---

void apply_control_word(RtfReader& reader, const RtfToken& token);
CharFormat apply_style_format(const std::set<std::int32_t>& monospace_fonts, const RtfStyle& style, CharFormat format);
// The character of a symbol word, or none.
std::optional<char32_t> rtf_symbol_char(RtfWord word) noexcept;
bool is_skipped_destination(RtfWord word) noexcept;
void read_font_table(RtfReader& reader);
void read_stylesheet(RtfReader& reader);
void read_list_table(RtfReader& reader);
void read_list_override_table(RtfReader& reader);
void read_info_group(RtfReader& reader);

// --- Fields, notes, bookmarks, shapes and pictures ---

void handle_unicode_escape(RtfReader& reader, bool has_parameter, std::int32_t parameter);
SmallString read_group_text(RtfReader& reader);
void handle_field(RtfReader& reader);
void handle_footnote(RtfReader& reader);
void handle_bookmark(RtfReader& reader, bool is_start);
void handle_shape(RtfReader& reader);
void read_picture(RtfReader& reader);
SmallString strip_rtf_field_quotes(std::string_view text);
// The link target a field instruction names, if it is a hyperlink.
std::optional<SmallString> field_link_target(std::string_view instruction);
Inlines link_inlines(Inlines inlines, const Target& target);
// A picture goal in twips as an inch length ("0.06944444444444445in").
SmallString twips_to_inches(std::int32_t twips);

}  // namespace varne
