/*
 * Cuts the source of one formula into a flat token list, then rewrites that list until the user's
 * macros are replaced by their bodies. expand_tex_macros works on a list as tokenize_tex_math
 * makes it: it first moves the definitions into a table, then copies the list in repeated passes,
 * putting bodies in place of calls. Braces are paired by index, so the pairing is computed anew
 * whenever the list changes. Neither function reports an error: a definition or call that cannot
 * be read stays in the list as ordinary tokens.
 */
#include "varne-math/tex_tokens.h"

#include <array>
#include <string>
#include <unordered_map>
#include <utility>

#include "varne-core/unicode.h"

namespace varne {

using unicode::append_utf8;
using unicode::decode_utf8;
using unicode::Decoded;
using unicode::is_white_space;
using unicode::trim_white_space;

namespace {

// The largest size_t, which no list index reaches. It stands both for a brace without a partner
// and for a definition that is refused.
constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);

bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

MathToken make_token(MathTokenKind kind) {
    MathToken token;
    token.kind = kind;
    return token;
}

MathToken text_token(MathTokenKind kind, std::string_view text) {
    MathToken token;
    token.kind = kind;
    token.text = text;
    return token;
}

MathToken char_token(char32_t ch) {
    MathToken token;
    token.kind = MathTokenKind::Character;
    token.ch = ch;
    return token;
}

// For each `{` of the list, the index of the `}` that closes it, or kNoMatch.
std::vector<std::size_t> match_groups(const MathTokens& tokens) {
    std::vector<std::size_t> close(tokens.size(), kNoMatch);
    // The open braces still waiting, innermost last. For `{a{b}` entry 2 becomes 4 and entry 0
    // stays kNoMatch; a `}` with nothing open is ignored.
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind == MathTokenKind::BeginGroup) {
            open.push_back(i);
        } else if (tokens[i].kind == MathTokenKind::EndGroup && !open.empty()) {
            close[open.back()] = i;
            open.pop_back();
        }
    }
    return close;
}

// Gives tokens.size() when only spaces remain, so callers must test the index before they read the
// token.
std::size_t skip_spaces(const MathTokens& tokens, std::size_t i) {
    while (i < tokens.size() && tokens[i].kind == MathTokenKind::Space) ++i;
    return i;
}

// A stored macro. body.size() equals plain_tokens plus the sum of uses; code that adds to the body
// must keep these counts in step, because the cap check in expand_tex_macros relies on them.
struct MacroDefinition {
    MathTokens body;
    std::uint8_t arg_count = 0;
    // The body's tokens other than parameters, and how often each parameter stands in it: the size
    // of an expansion follows from these and the argument sizes without walking the body.
    std::size_t plain_tokens = 0;
    // Indexed by parameter number, 1 to 9; slot 0 stays unused.
    std::array<std::size_t, 10> uses{};
};

using MacroTable = std::unordered_map<std::string_view, MacroDefinition>;

// Reads the definition whose \newcommand or \renewcommand token stands at `i`. Gives the index
// after the definition, or kNoMatch when it is not a definition this reader takes.
std::size_t read_definition(const MathTokens& tokens, const std::vector<std::size_t>& close,
                            std::size_t i, MacroTable& macros) {
    const std::size_t n = tokens.size();
    std::size_t j = skip_spaces(tokens, i + 1);
    std::string_view name;
    if (j < n && tokens[j].kind == MathTokenKind::ControlSequence) {
        name = tokens[j].text;
        j += 1;
    } else if (j + 2 < n && tokens[j].kind == MathTokenKind::BeginGroup &&
               tokens[j + 1].kind == MathTokenKind::ControlSequence &&
               tokens[j + 2].kind == MathTokenKind::EndGroup) {
        // The braces must hold the name alone: a space inside them is a token of its own, and the
        // definition is then refused.
        name = tokens[j + 1].text;
        j += 3;
    } else {
        return kNoMatch;
    }
    j = skip_spaces(tokens, j);
    std::uint8_t arg_count = 0;
    if (j < n && tokens[j].is_char(U'[')) {
        if (j + 2 >= n || tokens[j + 1].kind != MathTokenKind::Number || !tokens[j + 2].is_char(U']')) {
            return kNoMatch;
        }
        unsigned value = 0;
        for (char c : tokens[j + 1].text) {
            // Testing value before the multiplication keeps a long digit string from overflowing:
            // `100` is refused at its third digit, when value is 10. The point in `1.5` is refused
            // too.
            if (!is_ascii_digit(c) || value > 9) return kNoMatch;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        // Catches counts such as `10`, which pass the loop because value is still 1 when the
        // second digit is read.
        if (value > 9) return kNoMatch;
        arg_count = static_cast<std::uint8_t>(value);
        j = skip_spaces(tokens, j + 3);
        if (j < n && tokens[j].is_char(U'[')) return kNoMatch;  // optional-argument defaults
    }
    if (j >= n || tokens[j].kind != MathTokenKind::BeginGroup || close[j] == kNoMatch) return kNoMatch;
    const std::size_t end = close[j];
    MacroDefinition definition;
    definition.arg_count = arg_count;
    definition.body.reserve(end - j - 1);
    for (std::size_t k = j + 1; k < end; ++k) {
        const MathToken& token = tokens[k];
        if (token.is_char(U'#') && k + 1 < end && tokens[k + 1].kind == MathTokenKind::Number) {
            const std::string_view digits = tokens[k + 1].text;
            const char first = digits.front();
            // The tokenizer joins digits, so with one argument `#12` arrives as `#` and the number
            // 12 and becomes parameter 1 followed by the number 2. With a first digit of 0 or
            // above arg_count, both tokens stay in the body as plain ones.
            if (is_ascii_digit(first) && first >= '1' && first - '0' <= arg_count) {
                MathToken parameter = make_token(MathTokenKind::Parameter);
                parameter.index = static_cast<std::uint8_t>(first - '0');
                definition.body.push_back(parameter);
                ++definition.uses[parameter.index];
                if (digits.size() > 1) {
                    definition.body.push_back(text_token(MathTokenKind::Number, digits.substr(1)));
                    ++definition.plain_tokens;
                }
                ++k;
                continue;
            }
        }
        definition.body.push_back(token);
        ++definition.plain_tokens;
    }
    // A later definition of the same name replaces the earlier one. The key is a view, so its
    // characters must outlive the token list, which the caller replaces before it looks names up.
    macros.insert_or_assign(name, std::move(definition));
    return end + 1;
}

}  // namespace

MathTokens tokenize_tex_math(std::string_view source) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    MathTokens tokens;
    tokens.reserve(source.size() / 2 + 1);
    const std::size_t n = source.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = source[i];
        // Handled before the braces and scripts, so `\{` becomes a control sequence with the text
        // `{` and match_groups does not count it as a group.
        if (c == '\\') {
            if (i + 1 == n) {
                tokens.push_back(char_token(U'\\'));
                ++i;
            } else if (is_ascii_letter(source[i + 1])) {
                std::size_t end = i + 1;
                while (end < n && is_ascii_letter(source[end])) ++end;
                tokens.push_back(text_token(MathTokenKind::ControlSequence, source.substr(i + 1, end - i - 1)));
                i = end;
            } else {
                const Decoded decoded = decode_utf8(source, i + 1);
                // U+FFFD written in the source takes three bytes in UTF-8, so that length keeps
                // the source's own bytes. With any other length the replacement text is stored
                // instead of the malformed bytes.
                const bool valid = decoded.code_point != 0xFFFD || decoded.length == 3;
                tokens.push_back(text_token(MathTokenKind::ControlSequence,
                                            valid ? source.substr(i + 1, decoded.length) : kReplacement));
                i += 1 + decoded.length;
            }
        } else if (c == '_') {
            tokens.push_back(make_token(MathTokenKind::Subscript));
            ++i;
        } else if (c == '^') {
            tokens.push_back(make_token(MathTokenKind::Superscript));
            ++i;
        } else if (c == '{') {
            tokens.push_back(make_token(MathTokenKind::BeginGroup));
            ++i;
        } else if (c == '}') {
            tokens.push_back(make_token(MathTokenKind::EndGroup));
            // A point belongs to a number only when a digit follows, and only once: `1.2.3` gives
            // `1.2` and `.3`, while `1.` gives the number 1 and a point character.
            ++i;
        } else if (is_ascii_digit(c) || (c == '.' && i + 1 < n && is_ascii_digit(source[i + 1]))) {
            std::size_t end = i + 1;
            bool seen_point = c == '.';
            while (end < n) {
                if (is_ascii_digit(source[end])) {
                    ++end;
                } else if (source[end] == '.' && !seen_point && end + 1 < n && is_ascii_digit(source[end + 1])) {
                    seen_point = true;
                    ++end;
                } else {
                    break;
                }
            }
            tokens.push_back(text_token(MathTokenKind::Number, source.substr(i, end - i)));
            i = end;
        } else {
            Decoded decoded = decode_utf8(source, i);
            if (is_white_space(decoded.code_point)) {
                i += decoded.length;
                // A run of white space gives one Space token. The character that ends the run is
                // not consumed here; the outer loop decodes it again.
                while (i < n) {
                    decoded = decode_utf8(source, i);
                    if (!is_white_space(decoded.code_point)) break;
                    i += decoded.length;
                }
                tokens.push_back(make_token(MathTokenKind::Space));
            } else {
                tokens.push_back(char_token(decoded.code_point));
                i += decoded.length;
            }
        }
    }
    return tokens;
}

// Definitions are collected from the whole list before anything is expanded, so a macro also works
// ahead of its definition, and the last definition of a name holds everywhere.
MathTokens expand_tex_macros(MathTokens tokens) {
    MacroTable macros;
    {
        const std::vector<std::size_t> close = match_groups(tokens);
        MathTokens kept;
        kept.reserve(tokens.size());
        for (std::size_t i = 0; i < tokens.size();) {
            const MathToken& token = tokens[i];
            if (token.is_command("newcommand") || token.is_command("renewcommand")) {
                const std::size_t next = read_definition(tokens, close, i, macros);
                if (next != kNoMatch) {
                    i = next;
                    continue;
                }
            }
            // Also reached for the command of a refused definition; the scan then goes on with the
            // very next token.
            kept.push_back(token);
            ++i;
        }
        // With an empty table nothing was taken out, so the given list is already the result.
        if (macros.empty()) return tokens;
        tokens = std::move(kept);
    }

    // Counts expansions over all passes together, which ends a macro whose body calls itself.
    std::size_t budget = kMacroExpansionBudget;
    std::size_t written = 0;
    for (;;) {
        const std::vector<std::size_t> close = match_groups(tokens);
        const std::size_t n = tokens.size();
        MathTokens out;
        out.reserve(n);
        bool expanded = false;
        bool capped = false;
        std::size_t i = 0;
        while (i < n) {
            const MathToken& token = tokens[i];
            const MacroDefinition* macro = nullptr;
            if (!capped && budget > 0 && token.kind == MathTokenKind::ControlSequence) {
                auto found = macros.find(token.text);
                if (found != macros.end()) macro = &found->second;
            }
            if (!macro) {
                out.push_back(token);
                ++i;
                continue;
            }
            // The arguments: a balanced group without its braces, or one token.
            std::array<std::pair<std::size_t, std::size_t>, 10> args{};
            std::size_t j = i + 1;
            bool complete = true;
            for (std::uint8_t a = 1; a <= macro->arg_count; ++a) {
                j = skip_spaces(tokens, j);
                if (j >= n) {
                    complete = false;
                    break;
                }
                if (tokens[j].kind == MathTokenKind::BeginGroup) {
                    if (close[j] == kNoMatch) {
                        complete = false;
                        break;
                    }
                    // The range is half-open, so `{}` gives an empty one: the argument counts as
                    // present and adds no tokens.
                    args[a] = {j + 1, close[j]};
                    j = close[j] + 1;
                } else {
                    args[a] = {j, j + 1};
                    ++j;
                }
            }
            if (!complete) {
                out.push_back(token);
                ++i;
                continue;
            }
            // For the body `#1+#1` and the argument `{ab}` this gives 1 + 2 * 2 = 5 tokens.
            // Knowing the size beforehand lets the cap stop an expansion before any of it is
            // written.
            std::size_t size = macro->plain_tokens;
            for (std::uint8_t a = 1; a <= macro->arg_count; ++a) {
                size += macro->uses[a] * (args[a].second - args[a].first);
            }
            if (out.size() + size > kMacroTokenCap) {
                // The cap is reached: the rest of the list stays as it is.
                capped = true;
                out.push_back(token);
                ++i;
                continue;
            }
            --budget;
            expanded = true;
            for (const MathToken& body_token : macro->body) {
                if (body_token.kind == MathTokenKind::Parameter) {
                    // Arguments are copied from this pass's input unexpanded; macros in them, like
                    // those in the body, wait for the next pass.
                    const auto [from, to] = args[body_token.index];
                    out.insert(out.end(), tokens.begin() + static_cast<std::ptrdiff_t>(from),
                               tokens.begin() + static_cast<std::ptrdiff_t>(to));
                } else {
                    out.push_back(body_token);
                }
            }
            i = j;
        }
        written += out.size();
        tokens = std::move(out);
        // A pass without an expansion is the normal end: if `\a` stands for `\b` and `\b` for x,
        // two passes expand and a third finds nothing. The work limit is needed beside the budget,
        // since a pass may copy a long list for a single expansion.
        if (!expanded || capped || budget == 0 || tokens.size() > kMacroTokenCap || written >= kMacroPassWork) {
            break;
        }
    }
    return tokens;
}

}  // namespace varne
