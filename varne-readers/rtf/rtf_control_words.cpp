// The effect of each control word on the group state and the builder, the symbol words, and the
// readers of the font table, stylesheet, list tables and information group.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-core/white_space_words.h"
#include "varne-readers/rtf/rtf_reader.h"

namespace varne {

namespace {

// A bare \b means on, as \b1 does, and \b0 means off, so a missing parameter must not be read as
// zero here.
bool toggle(const RtfToken& t) noexcept { return !t.has_parameter || t.parameter != 0; }
std::int32_t parameter_or_zero(const RtfToken& t) noexcept { return t.has_parameter ? t.parameter : 0; }
std::optional<std::int32_t> parameter_of(const RtfToken& t) noexcept {
    return t.has_parameter ? std::optional<std::int32_t>(t.parameter) : std::nullopt;
}

bool is_underline_style(RtfWord w) noexcept {
    switch (w) {
    case RtfWord::uld:
    case RtfWord::ulw:
    case RtfWord::uldb:
    case RtfWord::ulth:
    case RtfWord::ulthd:
    case RtfWord::uldash:
    case RtfWord::ulwave:
    case RtfWord::uldashd:
    case RtfWord::ulhwave:
    case RtfWord::uldashdd: return true;
    default: return false;
    }
}

// The character formatting words, applied to a run's format or a stylesheet entry (both carry
// the same flags); false for other words.
template <class Format>
bool apply_format_word(const RtfToken& t, Format& f) noexcept {
    // For a run the flags are plain booleans, but in an RtfStyle they are optional. There \b0
    // stores an explicit "off", which apply_style_format later writes over a bold run, while a
    // word that does not occur leaves the flag unset and the run's own value in force.
    switch (t.word) {
    case RtfWord::b: f.bold = toggle(t); return true;
    case RtfWord::i: f.italic = toggle(t); return true;
    case RtfWord::ul: f.underline = toggle(t); return true;
    case RtfWord::ulnone: f.underline = false; return true;
    case RtfWord::strike:
    case RtfWord::striked: f.strikeout = toggle(t); return true;
    case RtfWord::super:
    case RtfWord::superscript: f.superscript = toggle(t); return true;
    case RtfWord::sub:
    case RtfWord::subscript: f.subscript = toggle(t); return true;
    case RtfWord::nosupersub: f.superscript = f.subscript = false; return true;
    case RtfWord::scaps: f.small_caps = toggle(t); return true;
    case RtfWord::caps: f.all_caps = toggle(t); return true;
    case RtfWord::v: f.hidden = toggle(t); return true;
    default:
        if (!is_underline_style(t.word)) return false;
        f.underline = true;
        return true;
    }
}

// The same words in a stylesheet entry, with its font and "plain".
bool apply_style_word(const RtfToken& t, RtfStyle& s) noexcept {
    switch (t.word) {
    case RtfWord::f: s.font = parameter_of(t); return true;
    case RtfWord::plain:
        // Sets the flags to an explicit false and does not unset them, so a style with \plain
        // switches off formatting that the run already had. The style's font is left alone.
        s.bold = s.italic = s.underline = s.strikeout = s.superscript = s.subscript = s.small_caps = s.all_caps =
            s.hidden = false;
        return true;
    default: return apply_format_word(t, s);
    }
}

// The token after an opening brace and an optional \*: its word when it is a control word.
RtfWord subgroup_word(const RtfReader& r) noexcept {
    // Looks ahead on a copy of the position. `pos` stays at the start of the subgroup, so the
    // caller can still skip or read the whole of it.
    std::size_t at = r.pos;
    if (at < r.tokens.size() && r.tokens[at].kind == RtfToken::Kind::ControlSymbol && r.tokens[at].value == '*') ++at;
    if (at < r.tokens.size() && r.tokens[at].kind == RtfToken::Kind::ControlWord) return r.tokens[at].word;
    return RtfWord::Unknown;
}

// The name our writer gives the style of block quotes, which is the word processors' name for
// theirs: "Block Text", ended by the entry's ";".
constexpr std::string_view kQuoteStyleName = "Block Text";
// Room for the name, its ";" and one character more. The extra one matters: "Block Text;X" cut to
// 11 characters would pass for the quote style, but at 12 it ends in "X" and is refused.
constexpr std::size_t kStyleNameKept = kQuoteStyleName.size() + 2;

// Spaces are dropped on both sides of the ";", so "Block Text ; " matches too. A name without the
// ";" does not match, which also turns away longer names that were cut short, such as "Block Text
// 2".
bool is_quote_style_name(std::string_view name) noexcept {
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty() || name.back() != ';') return false;
    name.remove_suffix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return name == kQuoteStyleName;
}

// Lays the style over the group's current format and does not start from a clean one. An unknown
// number leaves the format and the outline level as they were, but still clears the quote style.
void apply_style_number(RtfReader& r, std::int32_t n) {
    if (const auto it = r.styles.find(n); it != r.styles.end()) {
        RtfGroupState& g = current_group_state(r);
        g.format = apply_style_format(r.monospace_fonts, it->second, g.format);
    }
    if (RtfBuilder* b = top_builder(r)) {
        if (const auto it = r.style_outline_levels.find(n); it != r.style_outline_levels.end())
            b->outline_level = it->second;
        b->quote_style = r.quote_styles.count(n) != 0;
    }
}

// Style 0 is the base that a reset returns to: its flags, outline level and quote style are
// applied again after the defaults. The character format is reset even when there is no builder to
// hold the paragraph settings.
void reset_paragraph(RtfReader& r) {
    RtfGroupState& g = current_group_state(r);
    g.format = CharFormat{};
    if (const auto it = r.styles.find(0); it != r.styles.end())
        g.format = apply_style_format(r.monospace_fonts, it->second, g.format);
    RtfBuilder* b = top_builder(r);
    if (b == nullptr) return;
    if (const auto it = r.style_outline_levels.find(0); it != r.style_outline_levels.end()) b->outline_level = it->second;
    else b->outline_level.reset();
    b->in_table = false;
    b->in_list = false;
    b->list_id = 0;
    b->list_level = 0;
    b->list_levels.reset();
    b->left_indent = 0;
    b->quote_style = r.quote_styles.count(0) != 0;
}

// The number passes through two maps. With override 3 pointing to list 77, \ls3 takes its levels
// from list_table[77]; without an override the number itself is tried as the list's id.
void select_list(RtfReader& r, const RtfToken& t) {
    RtfBuilder* b = top_builder(r);
    if (b == nullptr) return;
    ListLevels levels;
    if (t.has_parameter) {
        std::int32_t id = t.parameter;
        if (const auto it = r.list_overrides.find(t.parameter); it != r.list_overrides.end()) id = it->second;
        if (const auto it = r.list_table.find(id); it != r.list_table.end()) levels = it->second;
    }
    // The paragraph is in a list even when no definition was found; its levels are then null,
    // which also drops those of the list selected before.
    b->in_list = true;
    // Keeps the number from \ls and not the list id it leads to, so two overrides of one
    // definition stay two lists that share their levels.
    b->list_id = parameter_or_zero(t);
    b->list_levels = std::move(levels);
}


std::optional<std::string_view> info_key(RtfWord w) noexcept {
    switch (w) {
    case RtfWord::title: return "title";
    case RtfWord::author: return "author";
    case RtfWord::subject: return "subject";
    case RtfWord::comment: return "comment";
    case RtfWord::company: return "company";
    case RtfWord::doccomm: return "doccomm";
    case RtfWord::manager: return "manager";
    case RtfWord::keywords: return "keywords";
    case RtfWord::operator_: return "operator";
    case RtfWord::category: return "category";
    default: return std::nullopt;
    }
}

// A level without a number format gets no style and so counts as a bullet, as 23 and 255 do. A
// format not listed here is still a numbered one, in the default style.
std::optional<ListNumberStyle> level_style(std::optional<std::int32_t> number_format) noexcept {
    if (!number_format) return std::nullopt;
    switch (*number_format) {
    case 0: return ListNumberStyle::Decimal;
    case 1: return ListNumberStyle::UpperRoman;
    case 2: return ListNumberStyle::LowerRoman;
    case 3: return ListNumberStyle::UpperAlpha;
    case 4: return ListNumberStyle::LowerAlpha;
    case 23:
    case 255: return std::nullopt;
    default: return ListNumberStyle::Default;
    }
}

// A closing brace at the level where a reader started ends it; returns true then.
bool next_token(RtfReader& r, const RtfToken*& t) {
    // False at the end of the tokens, so the loops built on this also stop when a closing brace is
    // missing.
    if (r.pos >= r.tokens.size()) return false;
    count_work(1);
    // `pos` moves on before the caller looks at the token. After a GroupStart it is therefore
    // already at the first token inside the group, where subgroup_word starts to look.
    t = &r.tokens[r.pos++];
    return true;
}

// One \listlevel group, with `pos` after its word; ends after its closing brace.
ListLevelFormat read_list_level(RtfReader& r) {
    ListLevelFormat level;
    std::optional<std::int32_t> number_format;
    const RtfToken* t = nullptr;
    while (next_token(r, t)) {
        if (t->kind == RtfToken::Kind::GroupStart) {
            skip_group(r);
        } else if (t->kind == RtfToken::Kind::GroupEnd) {
            break;
        } else if (t->kind == RtfToken::Kind::ControlWord) {
            // \levelnfc wins over \levelnfcn in either order: with \levelnfcn23 and \levelnfc0 the
            // result is 0 whichever comes first, because \levelnfcn just fills an empty value.
            if (t->word == RtfWord::levelnfc) number_format = parameter_of(*t);
            else if (t->word == RtfWord::levelnfcn && !number_format) number_format = parameter_of(*t);
            else if (t->word == RtfWord::levelstartat && t->has_parameter) level.start = t->parameter;
            else if (t->word == RtfWord::li && t->has_parameter) level.left_indent = t->parameter;
        }
    }
    level.style = level_style(number_format);
    return level;
}

// One \list group, with `pos` after its word.
void read_list_definition(RtfReader& r) {
    // A level's place in this vector is its level number, so the \listlevel groups must be added
    // in the order they are read.
    std::vector<ListLevelFormat> levels;
    std::optional<std::int32_t> id;
    const RtfToken* t = nullptr;
    while (next_token(r, t)) {
        if (t->kind == RtfToken::Kind::GroupStart) {
            if (subgroup_word(r) == RtfWord::listlevel) {
                skip_destination_word(r);
                levels.push_back(read_list_level(r));
            } else {
                skip_group(r);
            }
        } else if (t->kind == RtfToken::Kind::GroupEnd) {
            break;
        } else if (t->kind == RtfToken::Kind::ControlWord && t->word == RtfWord::listid) {
            id = parameter_of(*t);
        }
    }
    // Stored after the loop because \listid may follow the levels. A list without an id is
    // dropped, as nothing could select it. A repeated id gets a new vector, and paragraphs that
    // already hold the old one keep it unchanged.
    if (id) r.list_table[*id] = std::make_shared<const std::vector<ListLevelFormat>>(std::move(levels));
}

void read_list_override(RtfReader& r) {
    std::optional<std::int32_t> id, ls;
    const RtfToken* t = nullptr;
    while (next_token(r, t)) {
        if (t->kind == RtfToken::Kind::GroupStart) skip_group(r);
        else if (t->kind == RtfToken::Kind::GroupEnd) break;
        else if (t->kind == RtfToken::Kind::ControlWord && t->word == RtfWord::listid) id = parameter_of(*t);
        else if (t->kind == RtfToken::Kind::ControlWord && t->word == RtfWord::ls) ls = parameter_of(*t);
    }
    // Both numbers are needed: the key is the \ls number that paragraphs use, the value the
    // \listid it stands for. Words in nested groups do not count, since those groups are skipped
    // above.
    if (id && ls) r.list_overrides[*ls] = *id;
}

}  // namespace

// Flags the style does not mention pass through from `f`. The style keeps a font number and not a
// monospace flag, so the font is looked up when the style is applied, and the stylesheet may come
// before the font table. A style with a font outside the set turns monospace off.
CharFormat apply_style_format(const std::set<std::int32_t>& monospace_fonts, const RtfStyle& s, CharFormat f) {
    if (s.bold) f.bold = *s.bold;
    if (s.italic) f.italic = *s.italic;
    if (s.underline) f.underline = *s.underline;
    if (s.strikeout) f.strikeout = *s.strikeout;
    if (s.superscript) f.superscript = *s.superscript;
    if (s.subscript) f.subscript = *s.subscript;
    if (s.small_caps) f.small_caps = *s.small_caps;
    if (s.all_caps) f.all_caps = *s.all_caps;
    if (s.hidden) f.hidden = *s.hidden;
    if (s.font) f.monospace = monospace_fonts.count(*s.font) != 0;
    return f;
}

std::optional<char32_t> rtf_symbol_char(RtfWord w) noexcept {
    switch (w) {
    case RtfWord::emdash: return 0x2014;
    case RtfWord::endash: return 0x2013;
    case RtfWord::bullet: return 0x2022;
    case RtfWord::lquote: return 0x2018;
    case RtfWord::rquote: return 0x2019;
    case RtfWord::ldblquote: return 0x201C;
    case RtfWord::rdblquote: return 0x201D;
    case RtfWord::emspace: return 0x2003;
    case RtfWord::enspace: return 0x2002;
    case RtfWord::qmspace: return 0x2005;
    case RtfWord::ltrmark: return 0x200E;
    case RtfWord::rtlmark: return 0x200F;
    case RtfWord::zwj: return 0x200D;
    case RtfWord::zwnj: return 0x200C;
    default: return std::nullopt;
    }
}

bool is_skipped_destination(RtfWord w) noexcept {
    // Relies on the order of the enumerators: a new destination to skip must be placed between
    // these two in RtfWord, and a word of another sort placed there would be skipped as well.
    return w >= RtfWord::colortbl && w <= RtfWord::annotation;
}

// Works in three stages: character formatting first, then words that can act without a builder,
// then words that need one. A word handled in an early stage returns at once, so it must not be
// given a second meaning further down.
void apply_control_word(RtfReader& r, const RtfToken& t) {
    {
        CharFormat& f = current_group_state(r).format;
        if (apply_format_word(t, f)) return;
    }
    RtfBuilder* b = top_builder(r);
    switch (t.word) {
    case RtfWord::plain: current_group_state(r).format = CharFormat{}; return;
    case RtfWord::f: {
        RtfGroupState& g = current_group_state(r);
        g.font = parameter_or_zero(t);
        // The flag is worked out here from the fonts known so far, so the font table has to be
        // read before the text that uses it.
        g.format.monospace = r.monospace_fonts.count(*g.font) != 0;
        return;
    }
    case RtfWord::s: apply_style_number(r, parameter_or_zero(t)); return;
    case RtfWord::uc:
        current_group_state(r).uc =
            !t.has_parameter ? 1u : (t.parameter <= 0 ? 0u : static_cast<std::uint32_t>(t.parameter));
        return;
    case RtfWord::u: handle_unicode_escape(r, t.has_parameter, t.parameter); return;
    case RtfWord::ansicpg:
        if (t.has_parameter) r.ansi_code_page = t.parameter;
        return;
    case RtfWord::pard: reset_paragraph(r); return;
    case RtfWord::ls: select_list(r, t); return;
    default: break;
    }
    if (b == nullptr) return;
    const CharFormat format = current_format(r);
    switch (t.word) {
    // The format in force at \par is that of the paragraph mark itself, which end_paragraph needs
    // to tell a code block from a paragraph of inline code.
    case RtfWord::par: end_paragraph(*b, format.monospace); return;
    case RtfWord::line:
    case RtfWord::softline:
        if (!format.hidden) push_line_break(*b, format);
        return;
    case RtfWord::tab:
        // In code a tab is kept as a character. Elsewhere it is a pending space, so several tabs
        // in a row give one space.
        if (format.monospace) push_rtf_char(*b, '\t', format);
        else if (!format.hidden) note_space(*b, format);
        return;
    case RtfWord::outlinelevel: b->outline_level = parameter_or_zero(t); return;
    case RtfWord::ilvl: b->list_level = parameter_or_zero(t); return;
    case RtfWord::li: b->left_indent = parameter_or_zero(t); return;
    case RtfWord::intbl: b->in_table = true; return;
    case RtfWord::trowd:
        // Starts the count of \cellx words for a new row. max_columns is left alone because it
        // belongs to the whole table: rows defining 2, 3 and 2 cells leave it at 3.
        b->cell_definitions = 0;
        b->row_header = false;
        return;
    case RtfWord::trhdr: b->row_header = true; return;
    case RtfWord::cellx:
        ++b->cell_definitions;
        b->max_columns = std::max(b->max_columns, b->cell_definitions);
        return;
    case RtfWord::cell:
    // Nested cells and rows end through the same calls as outer ones; the builder holds one set of
    // cells and rows, with no depth.
    case RtfWord::nestcell: end_table_cell(*b); return;
    case RtfWord::row:
    case RtfWord::nestrow: end_table_row(*b); return;
    default:
        // Last resort: a word that is no symbol either has no effect.
        if (const std::optional<char32_t> c = rtf_symbol_char(t.word)) push_rtf_char(*b, *c, format);
        return;
    }
}

// --- Destination readers ---

void read_font_table(RtfReader& r) {
    skip_destination_word(r);
    std::optional<std::int32_t> font;
    // Counts the table's own brace, which was read before this function was called. The depth is
    // tracked because fonts may be listed in groups of their own or directly in the table.
    std::size_t open = 1;
    const RtfToken* t = nullptr;
    while (next_token(r, t)) {
        switch (t->kind) {
        case RtfToken::Kind::GroupStart: ++open; break;
        case RtfToken::Kind::GroupEnd:
            if (--open == 0) return;
            font.reset();
            break;
        case RtfToken::Kind::Text:
            // The ";" after a font's name ends its entry, so later words are not credited to that
            // font when entries have no braces around them.
            if (token_text(r, *t).find(';') != std::string_view::npos) font.reset();
            break;
        case RtfToken::Kind::ControlWord:
            // \f has to come first in an entry, because the other two words describe the font it
            // names and are ignored without one. A font counts as monospace by its \fmodern, not
            // by its name.
            if (t->word == RtfWord::f) font = parameter_of(*t);
            else if (t->word == RtfWord::fmodern && font) r.monospace_fonts.insert(*font);
            else if (t->word == RtfWord::fcharset && font && t->has_parameter) r.font_charsets[*font] = t->parameter;
            break;
        default: break;
        }
    }
}

void read_stylesheet(RtfReader& r) {
    skip_destination_word(r);
    const RtfToken* t = nullptr;
    while (next_token(r, t)) {
        // This can only be the stylesheet's own brace, since the inner loop consumes the one that
        // closes an entry.
        if (t->kind == RtfToken::Kind::GroupEnd) return;
        if (t->kind != RtfToken::Kind::GroupStart) continue;
        // One style entry.
        std::optional<std::int32_t> number, outline;
        RtfStyle style;
        std::string name;
        while (next_token(r, t)) {
            if (t->kind == RtfToken::Kind::GroupStart) {
                skip_group(r);
            } else if (t->kind == RtfToken::Kind::GroupEnd) {
                break;
            } else if (t->kind == RtfToken::Kind::Text) {
                // Enough of the name to tell whether it is the quote style's.
                if (name.size() < kStyleNameKept)
                    name.append(token_text(r, *t).substr(0, kStyleNameKept - name.size()));
            } else if (t->kind == RtfToken::Kind::Space) {
                // Spaces come as tokens of their own and must be put back for the name to match:
                // "Block", a space and "Text;" give "Block Text;". Those before the name are
                // dropped.
                if (!name.empty() && name.size() < kStyleNameKept) name += ' ';
            } else if (t->kind == RtfToken::Kind::ControlWord) {
                if (t->word == RtfWord::s) {
                    if (!number) number = parameter_or_zero(*t);
                } else if (t->word == RtfWord::outlinelevel) {
                    outline = parameter_or_zero(*t);
                } else {
                    apply_style_word(*t, style);
                }
            }
        }
        // An entry without \s is not kept; a bare \s counts as style 0.
        if (number) {
            if (outline) r.style_outline_levels[*number] = *outline;
            r.styles[*number] = style;
            // A later entry with the same number replaces the style, so its name decides afresh
            // whether the number means a quote.
            if (is_quote_style_name(name)) r.quote_styles.insert(*number);
            else r.quote_styles.erase(*number);
        }
    }
}

// A table whose subgroups of one kind are read by `read` (with `pos` after their word) and
// whose other subgroups are skipped.
void read_table_of(RtfReader& r, RtfWord entry, void (*read)(RtfReader&)) {
    skip_destination_word(r);
    // Each branch has to consume its subgroup through the closing brace, or the walk would go on
    // in the middle of an entry.
    for_each_subgroup(r, [&](RtfWord word) {
        if (word != entry) return skip_group(r);
        ++r.pos;
        read(r);
    });
}

// This table and the overrides are filled separately and joined in select_list, so either may come
// first, but \ls sees just what was read before it.
void read_list_table(RtfReader& r) { read_table_of(r, RtfWord::list, read_list_definition); }

void read_list_override_table(RtfReader& r) { read_table_of(r, RtfWord::listoverride, read_list_override); }

void read_info_group(RtfReader& r) {
    skip_destination_word(r);
    for_each_subgroup(r, [&](RtfWord name) {
        skip_destination_word(r);
        // Read before the key is checked, so that `pos` also moves past fields that are not kept.
        const SmallString text = read_group_text(r);
        if (const std::optional<std::string_view> key = info_key(name)) {
            Inlines inlines = words_to_inlines(text.view());
            // An empty field adds no entry and does not wipe an earlier value; a later one with
            // text replaces it.
            if (!inlines.empty()) r.metadata.insert_or_assign(SmallString(*key), MetaValue::Inlines{std::move(inlines)});
        }
    });
}

}  // namespace varne
