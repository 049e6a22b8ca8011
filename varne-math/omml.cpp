// Office Math elements of a math tree: node lists with their sized-delimiter pairs and n-ary
// operators, scripts and display limits, and the construct of every node kind. Inner lists are
// converted one level deeper; a list more than kMathRenderMaxDepth levels down fails the formula,
// which bounds the recursion.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/unicode.h"
#include "varne-math/inlines.h"
#include "varne-math/math_renderers.h"
#include "varne-math/render_common.h"
#include "varne-math/symbols.h"
#include "varne-math/tex_math_parser.h"

namespace varne {
namespace {

using math_render::math_element;

using Elements = std::vector<MathXmlElement>;
using MaybeElements = std::optional<Elements>;

// A run with no m:rPr, so nothing here fixes its style. It carries the spacing characters, the
// column separators of equation arrays and some negated operands.
MathXmlElement plain_run(std::string_view text) {
    MathXmlElement run("m:r");
    run.children.emplace_back(add_math_text(MathXmlElement("m:t"), text));
    return run;
}

// The m:sty value p marks the text as plain upright instead of the default math italic. The
// property element is added before m:t because a run's properties must precede its text.
MathXmlElement upright_run(std::string_view text) {
    MathXmlElement run("m:r");
    run.children.emplace_back(math_element("m:rPr", val_element("m:sty", "p")));
    run.children.emplace_back(add_math_text(MathXmlElement("m:t"), text));
    return run;
}

// Builds the one-element list by moving. An initializer list would copy the element with its whole
// subtree, since its entries are const.
Elements one(MathXmlElement element) {
    Elements out;
    out.push_back(std::move(element));
    return out;
}

// Leaves the items moved-from, so a caller must not read them afterwards. The target must be a
// different vector, because push_back may reallocate while the loop walks the items.
void append(Elements& target, Elements&& items) {
    for (MathXmlElement& item : items) target.push_back(std::move(item));
}

// Text paired with its style class. The class says only what sort of character this is; the
// enclosing font is applied later, when both go to omml_styled_run with the context.
struct RunText {
    std::string text;
    OmmlRunStyle style;
};

// Classifies a literal character. The hyphen is tested first because it changes text as well: it
// becomes the minus sign U+2212. ASCII digits are Numeric, ASCII letters and small Greek letters
// Alphabetic, and everything else, including capital Greek, is Upright.
RunText math_char_run_text(char32_t c) {
    if (c == '-') return {"\u2212", OmmlRunStyle::Upright};
    std::string text;
    unicode::append_utf8(text, c);
    if (c >= '0' && c <= '9') return {std::move(text), OmmlRunStyle::Numeric};
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return {std::move(text), OmmlRunStyle::Alphabetic};
    // The range covers small alpha to omega. The single code points are the variant forms of
    // theta, phi, pi, kappa, rho and epsilon, which Unicode places outside that range.
    if ((c >= 0x3B1 && c <= 0x3C9) || c == 0x3D1 || c == 0x3D5 || c == 0x3D6 || c == 0x3F0 || c == 0x3F1 || c == 0x3F5) {
        return {std::move(text), OmmlRunStyle::Alphabetic};
    }
    return {std::move(text), OmmlRunStyle::Upright};
}

// Resolves a command name against three tables, Greek letters first, then symbols, then functions,
// so the earlier table wins if a name is in more than one. An empty result means the name is
// unknown, which makes the formula fail where a command is rendered.
std::optional<RunText> math_name_run_text(std::string_view name) {
    if (const auto greek = lookup_greek_letter(name)) {
        const char32_t first = unicode::decode_utf8(greek->text, 0).code_point;
        // Only the first code point decides. A text starting with U+0393 lies within 0x391 to
        // 0x3A9 and stays upright, while U+03B3 lies outside it and is treated as a letter.
        const bool capital = first >= 0x391 && first <= 0x3A9;
        return RunText{std::string(greek->text), capital ? OmmlRunStyle::Upright : OmmlRunStyle::Alphabetic};
    }
    if (const auto symbol = lookup_math_symbol(name)) {
        return RunText{std::string(symbol->text), symbol->letter_like ? OmmlRunStyle::Alphabetic : OmmlRunStyle::Upright};
    }
    if (const auto function = lookup_math_function(name)) return RunText{std::string(function->text), OmmlRunStyle::Upright};
    return std::nullopt;
}

// The run of a spacing command, whatever the context.
std::optional<MathXmlElement> spacing_run(std::string_view name) {
    if (name == " " || name == ":" || name == ">") return plain_run("\u2005");
    // This command is a negative space in TeX. A zero-width character takes its place, so the
    // neighbours are not pulled together but no gap is added either.
    if (name == "!") return plain_run("\u200B");
    if (name == ",") return plain_run("\u2009");
    if (name == ";" || name == "enspace") return plain_run("\u2004");
    if (name == "quad") return plain_run("\u2001");
    // A double quad is two em quads in one run, so it stays a single element like the other
    // spaces.
    if (name == "qquad") return plain_run("\u2001\u2001");
    if (name == "medspace") return upright_run("\u205F");
    return std::nullopt;
}

// Declared ahead because the converters call each other recursively. In all of them an empty
// optional means the whole formula fails, while an empty vector is a valid result that draws
// nothing. The depth passed is that of the list holding the node; it grows when an inner list is
// entered.
MaybeElements convert_math_kind_omml(const MathNodeKind& kind, const OmmlRunContext& context, unsigned depth);
MaybeElements convert_math_node_omml(const MathNode& node, const OmmlRunContext& context, unsigned depth, bool display);

// The list one level deeper with display off; an empty result becomes the filler run.
MaybeElements convert_omml_argument(const MathList& nodes, const OmmlRunContext& context, unsigned depth) {
    // The added level is checked on entry to the list converter, so callers pass their own depth
    // and need no check themselves.
    MaybeElements converted = convert_math_list_omml(nodes, context, depth + 1, false);
    if (!converted) return std::nullopt;
    return ensure_omml_content(std::move(*converted));
}

// A missing list is not a failure: it yields the filler at once, without going a level deeper.
// Only a list that is present and cannot be converted gives an empty optional.
MaybeElements convert_omml_optional_argument(const std::optional<MathList>& nodes, const OmmlRunContext& context,
                                             unsigned depth) {
    if (!nodes) return ensure_omml_content({});
    return convert_omml_argument(*nodes, context, depth);
}

// --- Sized delimiters and n-ary operators of a list ---

enum class SizedRole : std::uint8_t { None, Open, Close };

// Sorts a sized delimiter into opener, closer or neither. The list converter compares only these
// roles and not the shapes, so an opening bracket may be closed by a parenthesis and each side
// keeps its own character. Delimiters with role None are drawn as ordinary symbols.
SizedRole sized_role(const MathNodeKind& inner) {
    if (const auto* ch = inner.get_if<MathNodeKind::Char>()) {
        if (ch->ch == '(' || ch->ch == '[' || ch->ch == '|') return SizedRole::Open;
        if (ch->ch == ')' || ch->ch == ']') return SizedRole::Close;
        return SizedRole::None;
    }
    if (const auto* command = inner.get_if<MathNodeKind::Command>()) {
        for (std::string_view name : {"{", "lVert", "lvert", "lceil", "lbrace", "langle", "lfloor", "lbrack"}) {
            if (command->name == name) return SizedRole::Open;
        }
        for (std::string_view name : {"}", "vert", "Vert", "rVert", "rvert", "rceil", "rbrace", "rangle", "rfloor", "rbrack"}) {
            if (command->name == name) return SizedRole::Close;
        }
    }
    return SizedRole::None;
}

// Returns just the text, without the style, because the result ends up as the begin or end
// character of a delimiter element and not in a run.
std::optional<std::string> sized_text(const MathNodeKind& inner) {
    if (const auto* ch = inner.get_if<MathNodeKind::Char>()) return math_char_run_text(ch->ch).text;
    if (const auto* command = inner.get_if<MathNodeKind::Command>()) {
        if (std::optional<RunText> run = math_name_run_text(command->name)) return std::move(run->text);
    }
    return std::nullopt;
}

// Both views point into the static table in nary_operator, so a value may outlive the call that
// produced it. The placement is the value written to m:limLoc.
struct NaryOperator {
    std::string_view character;
    std::string_view placement;
};

// Accepts an operator either as a literal character or as a command, with the same result. U+2211
// and the command sum both give the summation sign with undOvr, limits below and above, while the
// integral rows give subSup, limits at the side.
std::optional<NaryOperator> nary_operator(const MathNodeKind& kind) {
    struct Row {
        char32_t c;
        std::string_view name;
        std::string_view character;
        std::string_view placement;
    };
    static constexpr Row kRows[] = {
        {0x220F, "prod", "\u220F", "undOvr"},  {0x2210, "coprod", "\u2210", "undOvr"},
        {0x2211, "sum", "\u2211", "undOvr"},   {0x222B, "int", "\u222B", "subSup"},
        {0x222C, "iint", "\u222C", "subSup"},  {0x222D, "iiint", "\u222D", "subSup"},
        {0x222E, "oint", "\u222E", "subSup"},  {0x222F, "oiint", "\u222F", "subSup"},
        {0x2230, "oiiint", "\u2230", "subSup"},
    };
    const auto* ch = kind.get_if<MathNodeKind::Char>();
    const auto* command = kind.get_if<MathNodeKind::Command>();
    for (const Row& row : kRows) {
        // A node has one kind, so at most one of the two pointers is set, and each is tested
        // before it is read.
        if ((ch && ch->ch == row.c) || (command && command->name == row.name)) return NaryOperator{row.character, row.placement};
    }
    return std::nullopt;
}

// An opened sized delimiter that waits for its closer. The open text is used when the pair is
// completed; the kind is used if no closer comes, to draw the delimiter as a plain symbol. The
// kind points into the node tree, which must therefore outlive the frame.
struct DelimiterFrame {
    std::string open;
    const MathNodeKind* kind;
    Elements items;
};

// --- Scripts ---

bool is_display_limits_operator(const MathNodeKind& kind) {
    // A command qualifies through the function table, when its entry takes limits, or through the
    // fixed names of big operators. Commands end here with a definite answer and never reach the
    // character tests.
    if (const auto* command = kind.get_if<MathNodeKind::Command>()) {
        const auto function = lookup_math_function(command->name);
        if (function && function->takes_limits) return true;
        for (std::string_view name : {"bigcup", "bigcap", "bigvee", "bigwedge", "bigsqcup"}) {
            if (command->name == name) return true;
        }
        return false;
    }
    // These code points are the character forms of the five commands above: U+22C0 to U+22C3 are
    // the big wedge, vee, cap and cup, and U+2A06 is the big square cup.
    if (const auto* ch = kind.get_if<MathNodeKind::Char>()) return (ch->ch >= 0x22C0 && ch->ch <= 0x22C3) || ch->ch == 0x2A06;
    // Only the starred form puts its scripts above and below; the plain one keeps them at the
    // side.
    if (const auto* text = kind.get_if<MathNodeKind::Text>()) return text->name == "operatorname*";
    return false;
}

// The name selects m:limLow for a limit below or m:limUpp for one above. Both hold the base in m:e
// followed by m:lim, in that order.
MathXmlElement limit_element(std::string_view name, Elements base, Elements limit) {
    return math_element(name, omml_element("m:e", std::move(base)), omml_element("m:lim", std::move(limit)));
}

// Converts the bare node first, then attaches its scripts in one of two ways: as limits above and
// below for a suitable operator in display style, or as sub- and superscripts built level by
// level. A failure in the base or in a script fails the whole node.
MaybeElements convert_math_node_omml(const MathNode& node, const OmmlRunContext& context, unsigned depth, bool display) {
    MaybeElements base = convert_math_kind_omml(node.kind, context, depth);
    if (!base) return std::nullopt;
    if (!node.has_scripts()) return base;

    // Extra scripts rule out the limits form, because it has room for just one script above and
    // one below.
    if (display && node.extra_scripts.empty() && (node.sub || node.sup) && is_display_limits_operator(node.kind)) {
        Elements current = ensure_omml_content(std::move(*base));
        if (node.sup) {
            MaybeElements limit = convert_omml_argument(*node.sup, context, depth);
            if (!limit) return std::nullopt;
            // The upper limit is wrapped first and the result becomes the base of the lower limit.
            // An operator with both thus gives m:limLow around m:limUpp around the operator.
            current = one(limit_element("m:limUpp", std::move(current), std::move(*limit)));
        }
        if (node.sub) {
            MaybeElements limit = convert_omml_argument(*node.sub, context, depth);
            if (!limit) return std::nullopt;
            current = one(limit_element("m:limLow", std::move(current), std::move(*limit)));
        }
        return current;
    }

    std::vector<ScriptLevel> levels = collect_script_levels(node);
    // A brace takes its first script on the outer side as a label, and that script is removed so
    // that it is not drawn twice. Scripts that remain go through the ordinary level loop.
    if (const auto* brace = node.kind.get_if<MathNodeKind::Brace>()) {
        const MathList* label = nullptr;
        for (auto level = levels.begin(); level != levels.end() && !label; ++level) {
            for (auto script = level->scripts.begin(); script != level->scripts.end(); ++script) {
                // The flag is true for a superscript. With an under brace the test true != true
                // skips a superscript and false != true picks a subscript; with an over brace it
                // picks the first superscript.
                if (script->second != brace->under) {
                    label = script->first;
                    level->scripts.erase(script);
                    if (level->scripts.empty()) levels.erase(level);
                    break;
                }
            }
        }
        if (label) {
            MaybeElements limit = convert_omml_argument(*label, context, depth);
            if (!limit) return std::nullopt;
            // The brace is already part of the base, so the label becomes a second limit outside
            // it, below an under brace and above an over brace.
            base = one(limit_element(brace->under ? "m:limLow" : "m:limUpp", ensure_omml_content(std::move(*base)),
                                     std::move(*limit)));
        }
    }

    // Pending collects finished elements, and current is the element the next scripts attach to. A
    // level that is not odd uses the whole of current as its base, so scripts nest; an odd level
    // starts a new base beside it.
    Elements pending;
    Elements current = std::move(*base);
    for (const ScriptLevel& level : levels) {
        // Tested before the odd-level step, so that a level without scripts does not leave an
        // empty base behind.
        if (level.scripts.empty()) continue;
        if (level.odd_level) {
            // The element built so far is complete and moves to pending. The new scripts then hang
            // on a filler base placed after it.
            append(pending, std::move(current));
            current = ensure_omml_content({});
        }
        const MathList* sub = nullptr;
        const MathList* sup = nullptr;
        // The conditional yields one of the two pointer variables itself, so the assignment writes
        // to the one that matches the direction. If a level held two scripts of one direction, the
        // later would win.
        for (const auto& [nodes, is_superscript] : level.scripts) (is_superscript ? sup : sub) = nodes;
        MathXmlElement e = omml_element("m:e", ensure_omml_content(std::move(current)));
        MaybeElements sub_elements;
        MaybeElements sup_elements;
        // The assignment inside the condition runs only if the script exists. Its optional
        // therefore stays empty for a missing script, and just the branches that need it read it.
        if (sub && !(sub_elements = convert_omml_argument(*sub, context, depth))) return std::nullopt;
        if (sup && !(sup_elements = convert_omml_argument(*sup, context, depth))) return std::nullopt;
        if (sub && sup) {
            current = one(math_element("m:sSubSup", std::move(e), omml_element("m:sub", std::move(*sub_elements)),
                                                     omml_element("m:sup", std::move(*sup_elements))));
        } else if (sub) {
            current = one(math_element("m:sSub", std::move(e), omml_element("m:sub", std::move(*sub_elements))));
        } else {
            // Reached without a subscript. Since empty levels were skipped, the superscript is the
            // one present.
            current = one(math_element("m:sSup", std::move(e), omml_element("m:sup", std::move(*sup_elements))));
        }
    }
    append(pending, std::move(current));
    return pending;
}

// --- Constructs ---

enum class OmmlColumnRule : std::uint8_t { Center, Left, Right, RightCenterLeft, LeftRightPairs, PerColumn };

// The column index counts from zero. RightCenterLeft repeats every three columns, so column 4
// gives 4 % 3 = 1 and is centered; LeftRightPairs alternates, so column 3 is right. PerColumn
// reads the codes, where 0 is left, 2 is right and other values are centered, as is a column past
// the end of the list.
std::string_view column_alignment(OmmlColumnRule rule, const std::vector<std::uint8_t>& columns, std::size_t c) {
    switch (rule) {
        case OmmlColumnRule::Center: return "center";
        case OmmlColumnRule::Left: return "left";
        case OmmlColumnRule::Right: return "right";
        case OmmlColumnRule::RightCenterLeft: return c % 3 == 0 ? "right" : c % 3 == 1 ? "center" : "left";
        case OmmlColumnRule::LeftRightPairs: return c % 2 == 0 ? "left" : "right";
        case OmmlColumnRule::PerColumn:
            if (c >= columns.size()) return "center";
            return columns[c] == 0 ? "left" : columns[c] == 2 ? "right" : "center";
    }
    return "center";
}

// Shared by matrices and most array kinds. The column list is sized by the longest row and shorter
// rows are not padded: rows of three and two cells give three m:mc entries and m:mr elements with
// three and two cells.
std::optional<MathXmlElement> omml_matrix(const std::vector<MathNodeKind::Row>& rows, OmmlColumnRule rule,
                                          const std::vector<std::uint8_t>& columns, const OmmlRunContext& context,
                                          unsigned depth) {
    std::size_t n = 0;
    for (const auto& row : rows) n = std::max(n, row.size());
    MathXmlElement column_list("m:mcs");
    for (std::size_t c = 0; c < n; ++c) {
        // Each column gets its own m:mc with a count of 1, because neighbouring columns may have
        // different alignments.
        MathXmlElement properties = math_element("m:mcPr", val_element("m:mcJc", column_alignment(rule, columns, c)), val_element("m:count", "1"));
        column_list.children.emplace_back(omml_element("m:mc", one(std::move(properties))));
    }
    MathXmlElement matrix("m:m");
    // Hiding placeholders keeps empty cells from showing as dotted boxes. The properties must come
    // before the rows, which is why the column list is built first.
    matrix.children.emplace_back(math_element("m:mPr", val_element("m:baseJc", "center"), val_element("m:plcHide", "on"), std::move(column_list)));
    for (const auto& row : rows) {
        MathXmlElement mr("m:mr");
        for (const MathList& cell : row) {
            MaybeElements converted = convert_omml_argument(cell, context, depth);
            if (!converted) return std::nullopt;
            mr.children.emplace_back(omml_element("m:e", std::move(*converted)));
        }
        matrix.children.emplace_back(std::move(mr));
    }
    return matrix;
}

// Turns a single optional element into the optional list the converters return, keeping a failure
// as a failure.
MaybeElements wrap_optional(std::optional<MathXmlElement> element) {
    if (!element) return std::nullopt;
    return one(std::move(*element));
}

MaybeElements convert_math_array_omml(const MathNodeKind::Array& array, const OmmlRunContext& context, unsigned depth) {
    // Passed where the rule does not depend on column codes. Only PerColumn reads the list, so its
    // being empty has no effect for the other rules.
    static const std::vector<std::uint8_t> kNoColumns;
    switch (array.kind) {
        case 0: {
            // An equation array is used only if some row has at least two cells and so something
            // to align. If every row has a single cell, the rows become one right-aligned matrix
            // column.
            bool aligned = false;
            for (const auto& row : array.rows) aligned = aligned || row.size() >= 2;
            if (!aligned) return wrap_optional(omml_matrix(array.rows, OmmlColumnRule::Right, kNoColumns, context, depth));
            MathXmlElement equations("m:eqArr");
            for (const auto& row : array.rows) {
                Elements content;
                for (std::size_t c = 0; c < row.size(); ++c) {
                    // Within an equation array an ampersand in the text marks an alignment point.
                    // A row with cells a, b and c becomes the runs a, &, b, &, c in a single m:e.
                    if (c > 0) content.push_back(plain_run("&"));
                    // Uses the list converter directly so that an empty cell adds no filler beside
                    // the ampersand. The filler is added once below, when the entire row came out
                    // empty.
                    MaybeElements cell = convert_math_list_omml(row[c], context, depth + 1, false);
                    if (!cell) return std::nullopt;
                    append(content, std::move(*cell));
                }
                equations.children.emplace_back(omml_element("m:e", ensure_omml_content(std::move(content))));
            }
            return one(std::move(equations));
        }
        case 1: {
            // Without a column specification all columns are centered.
            const OmmlColumnRule rule = array.columns.empty() ? OmmlColumnRule::Center : OmmlColumnRule::PerColumn;
            return wrap_optional(omml_matrix(array.rows, rule, array.columns, context, depth));
        }
        case 2: {
            std::optional<MathXmlElement> matrix = omml_matrix(array.rows, OmmlColumnRule::Left, kNoColumns, context, depth);
            if (!matrix) return std::nullopt;
            return one(omml_delimiter("{", "", one(std::move(*matrix))));
        }
        case 5: return wrap_optional(omml_matrix(array.rows, OmmlColumnRule::RightCenterLeft, kNoColumns, context, depth));
        case 6: return wrap_optional(omml_matrix(array.rows, OmmlColumnRule::LeftRightPairs, kNoColumns, context, depth));
        default: return wrap_optional(omml_matrix(array.rows, OmmlColumnRule::Center, kNoColumns, context, depth));
    }
}

// Builds one delimiter element for the whole construct. Without an inner delimiter the body is its
// single content; otherwise the body is cut at each inner delimiter into separate m:e parts, and
// the character between them is given once as a property.
MaybeElements convert_math_left_right_omml(const MathNodeKind::LeftRight& lr, const OmmlRunContext& context,
                                           unsigned depth) {
    const std::string_view open = math_render::delimiter_text(lr.open, true);
    const std::string_view close = math_render::delimiter_text(lr.close, false);
    // The element has room for one separator character, so the last inner delimiter sets it for
    // every gap: with a bar first and a slash later, both gaps show the slash. Only direct
    // children of the body are looked at.
    const MathNodeKind::Delimiter* last = nullptr;
    for (const MathNode& node : lr.body) {
        if (const auto* d = node.kind.get_if<MathNodeKind::Delimiter>()) last = d;
    }
    if (!last) {
        MaybeElements body = convert_math_list_omml(lr.body, context, depth + 1, false);
        if (!body) return std::nullopt;
        return one(omml_delimiter(open, close, std::move(*body)));
    }
    MathXmlElement properties =
        math_element("m:dPr", val_element("m:begChr", open),
                               val_element("m:sepChr", math_render::delimiter_text(last->delimiter, last->is_open)),
                               val_element("m:endChr", close), MathXmlElement("m:grow"));
    MathXmlElement group("m:d");
    group.children.emplace_back(std::move(properties));
    MathList segment;
    // Converts the collected nodes into one m:e and clears them for the next part. An empty part
    // still yields an m:e with filler, which keeps the number of parts one above the number of
    // separators.
    auto flush = [&]() -> bool {
        MaybeElements converted = convert_omml_argument(segment, context, depth);
        if (!converted) return false;
        group.children.emplace_back(omml_element("m:e", std::move(*converted)));
        segment.clear();
        return true;
    };
    for (const MathNode& node : lr.body) {
        if (node.kind.is<MathNodeKind::Delimiter>()) {
            if (!flush()) return std::nullopt;
        } else {
            segment.push_back(node);
        }
    }
    // The loop flushes at separators only, so the part after the last one is still waiting here.
    if (!flush()) return std::nullopt;
    return one(std::move(group));
}

// Maps a font command to the context for its body. The fonts in the table start from a default
// context and so replace the enclosing one: an upright font inside a bold one is not bold. The
// math class names further down copy the enclosing context instead.
std::optional<OmmlRunContext> font_context(std::string_view name, const OmmlRunContext& enclosing) {
    struct Row {
        std::string_view name;
        std::string_view script;
        std::uint8_t italic;
        bool bold;
    };
    static constexpr Row kRows[] = {
        {"mathrm", "", 0, false},          {"mathup", "", 0, false},         {"mathit", "", 1, false},
        {"mathbf", "", 2, true},           {"mathbfup", "", 2, true},        {"symbf", "", 2, true},
        {"bm", "", 2, true},               {"pmb", "", 2, true},             {"boldsymbol", "", 2, true},
        {"mathbfit", "", 1, true},         {"mathbb", "double-struck", 0, false}, {"mathds", "double-struck", 0, false},
        {"mathcal", "script", 0, false},   {"mathscr", "script", 0, false},  {"mathbfcal", "script", 0, true},
        {"mathbfscr", "script", 0, true},  {"mathfrak", "fraktur", 0, false}, {"mathbffrak", "fraktur", 0, true},
        {"mathsf", "sans-serif", 0, false}, {"mathsfup", "sans-serif", 0, false}, {"mathsfit", "sans-serif", 1, false},
        {"mathbfsfup", "sans-serif", 0, true}, {"mathbfsfit", "sans-serif", 1, true}, {"mathtt", "monospace", 0, false},
    };
    for (const Row& row : kRows) {
        if (row.name != name) continue;
        OmmlRunContext context;
        context.styled = true;
        context.italic = row.italic;
        context.bold = row.bold;
        // Rows without a script leave the field at the default of the new context.
        if (!row.script.empty()) context.script = row.script;
        return context;
    }
    for (std::string_view class_name : {"mathop", "mathord", "mathrel", "mathbin", "mathopen", "mathclose", "mathpunct"}) {
        if (class_name != name) continue;
        // A class command changes the role and not the font, so script and weight carry over from
        // outside and only the slant is reset to upright.
        OmmlRunContext context = enclosing;
        context.styled = true;
        context.italic = 0;
        return context;
    }
    return std::nullopt;
}

// Boxes and strikes are tested before the font lookup because they are absent from its table and
// would fail there. They keep the enclosing context for their body, whereas a font command
// converts it with the new one.
MaybeElements convert_font_style_omml(const MathNodeKind::FontStyle& font, const OmmlRunContext& context, unsigned depth) {
    if (font.name == "boxed") {
        MaybeElements body = convert_omml_argument(font.body, context, depth);
        if (!body) return std::nullopt;
        return one(omml_element("m:borderBox", one(omml_element("m:e", std::move(*body)))));
    }
    if (font.name == "cancel") return wrap_optional(omml_strike_box(0, font.body, context, depth));
    if (font.name == "bcancel") return wrap_optional(omml_strike_box(1, font.body, context, depth));
    if (font.name == "xcancel") return wrap_optional(omml_strike_box(2, font.body, context, depth));
    std::optional<OmmlRunContext> styled = font_context(font.name, context);
    if (!styled) return std::nullopt;
    // An empty body gives an empty list here, without filler. A caller that needs content adds it.
    return convert_math_list_omml(font.body, *styled, depth + 1, false);
}

// Takes no run context, so text does not inherit the font of the math around it; its own command
// alone sets the style. Unknown text commands fail the formula.
MaybeElements convert_text_omml(const MathNodeKind::Text& text, unsigned depth) {
    if (text.name == "operatorname" || text.name == "operatorname*") {
        // The pieces are joined so that the operator name forms one upright run. Math inside the
        // name cannot be part of such a string and fails the formula.
        std::string joined;
        for (const MathTextPiece& piece : text.pieces) {
            if (const auto* t = piece.get_if<MathTextPiece::Text>()) {
                joined += t->text;
            } else if (const auto* space = piece.get_if<MathTextPiece::Space>()) {
                joined += text_space_character(space->kind);
            } else {
                return std::nullopt;
            }
        }
        return one(upright_run(joined));
    }
    // Starts from upright normal text, which text, mbox and textrm use unchanged. The other
    // commands alter one field each.
    OmmlRunContext context;
    context.styled = true;
    context.normal_text = true;
    context.italic = 0;
    if (text.name == "textbf") {
        context.bold = true;
    } else if (text.name == "textit") {
        context.italic = 1;
    } else if (text.name == "texttt") {
        context.script = "monospace";
    } else if (text.name == "textsf") {
        context.script = "sans-serif";
    } else if (text.name != "text" && text.name != "mbox" && text.name != "textrm") {
        return std::nullopt;
    }
    Elements out;
    for (const MathTextPiece& piece : text.pieces) {
        if (const auto* t = piece.get_if<MathTextPiece::Text>()) {
            out.push_back(omml_styled_run(t->text, OmmlRunStyle::Upright, context));
        } else if (const auto* space = piece.get_if<MathTextPiece::Space>()) {
            out.push_back(omml_styled_run(text_space_character(space->kind), OmmlRunStyle::Upright, context));
        } else if (const auto* math = piece.get_if<MathTextPiece::Math>()) {
            // Embedded math starts from a default context, so bold or monospace text does not pass
            // its style on to it. It counts as a list one level deeper.
            MaybeElements converted = convert_math_list_omml(math->nodes, OmmlRunContext{}, depth + 1, false);
            if (!converted) return std::nullopt;
            append(out, std::move(*converted));
        }
    }
    return out;
}

// Assembles the modulus from separate runs according to the form. With argument n, form 1 gives a
// space, (, mod, a space, n and ); form 3 drops the word and gives a space, (, n and ). Form 2 has
// no parentheses and a wider leading space, and other values have no parentheses and the normal
// space.
MaybeElements convert_mod_omml(const MathNodeKind::Mod& mod, const OmmlRunContext& context, unsigned depth) {
    Elements out;
    const bool parenthesized = mod.form == 1 || mod.form == 3;
    out.push_back(plain_run(mod.form == 2 ? "\u2004" : "\u2005"));
    if (parenthesized) out.push_back(upright_run("("));
    if (mod.form != 3) {
        out.push_back(upright_run("mod"));
        out.push_back(plain_run("\u2005"));
    }
    // A missing argument is allowed and leaves the rest of the runs in place.
    if (mod.argument) {
        MaybeElements argument = convert_math_list_omml(*mod.argument, context, depth + 1, false);
        if (!argument) return std::nullopt;
        append(out, std::move(*argument));
    }
    if (parenthesized) out.push_back(upright_run(")"));
    return out;
}

// Tries the possibilities in order of preference: operands marked special are refused, a
// ready-made negated symbol is used if one exists, and otherwise the operand is struck through
// with a combining character. An operand that cannot be classified fails the formula.
MaybeElements convert_not_omml(const MathNodeKind::NotSymbol& negation) {
    if (is_special_not_operand(negation.text)) return std::nullopt;
    if (const auto negated = negated_symbol(negation.text)) return one(upright_run(*negated));
    std::optional<NotOperand> operand = classify_not_operand(negation.text);
    if (!operand) return std::nullopt;
    std::string text = std::move(operand->text);
    // U+0338 is the combining long solidus overlay. It acts on the character before it, so it has
    // to be appended after the operand.
    text += "\u0338";
    // An operator operand goes into an operator box as an upright run; other operands become a
    // plain run.
    if (operand->kind == NotOperandKind::Operator) return one(omml_operator_box(upright_run(text)));
    return one(plain_run(text));
}

// Overline and underline are drawn as m:bar with the position top or bot. Other names are looked
// up as a combining mark for m:acc, and a name without a mark fails the formula.
MaybeElements convert_accent_omml(const MathNodeKind::Accent& accent, const OmmlRunContext& context, unsigned depth) {
    MaybeElements body = convert_omml_argument(accent.body, context, depth);
    if (!body) return std::nullopt;
    MathXmlElement e = omml_element("m:e", std::move(*body));
    if (accent.name == "overline") return one(omml_bar("top", std::move(e)));
    if (accent.name == "underline") return one(omml_bar("bot", std::move(e)));
    const std::optional<math_render::AccentMark> mark = math_render::accent_mark(accent.name);
    if (!mark) return std::nullopt;
    return one(math_element("m:acc", omml_element("m:accPr", one(val_element("m:chr", mark->mark))), std::move(e)));
}

// Converts a node without its scripts, which convert_math_node_omml adds afterwards. The depth
// goes to the helpers unchanged because they add a level themselves when they convert an inner
// list.
MaybeElements convert_math_kind_omml(const MathNodeKind& kind, const OmmlRunContext& context, unsigned depth) {
    using K = MathNodeKind;
    switch (kind.kind()) {
        case K::Kind::Command: {
            const std::string& name = kind.as<K::Command>().name;
            // Spacing is tried before the name tables, so these commands give their space
            // character and ignore the font context.
            if (std::optional<MathXmlElement> space = spacing_run(name)) return one(std::move(*space));
            std::optional<RunText> run = math_name_run_text(name);
            if (!run) return std::nullopt;
            return one(omml_styled_run(run->text, run->style, context));
        }
        case K::Kind::Char: {
            const RunText run = math_char_run_text(kind.as<K::Char>().ch);
            return one(omml_styled_run(run.text, run.style, context));
        }
        case K::Kind::ColonEquals: return one(omml_colon_equals_box(context));
        case K::Kind::Number: return one(omml_styled_run(kind.as<K::Number>().digits, OmmlRunStyle::Numeric, context));
        case K::Kind::ScriptBase:
        // Both kinds have nothing to draw but may carry scripts, and the filler gives those a
        // base.
        case K::Kind::EmptyGroup: return ensure_omml_content({});
        case K::Kind::Primes:
            return one(omml_styled_run(math_render::primes_text(kind.as<K::Primes>().count), OmmlRunStyle::Upright, context));
        case K::Kind::Group: return convert_math_list_omml(kind.as<K::Group>().nodes, context, depth + 1, false);
        case K::Kind::Accent: return convert_accent_omml(kind.as<K::Accent>(), context, depth);
        case K::Kind::FontStyle: return convert_font_style_omml(kind.as<K::FontStyle>(), context, depth);
        case K::Kind::Fraction: {
            const auto& fraction = kind.as<K::Fraction>();
            // The type lin sets a fraction on one line with a slash, and bar stacks it with a
            // rule.
            return wrap_optional(omml_fraction(fraction.numerator, fraction.denominator,
                                               fraction.text_style ? "lin" : "bar", context, depth));
        }
        case K::Kind::Root: {
            const auto& root = kind.as<K::Root>();
            MaybeElements radicand = convert_omml_argument(root.radicand, context, depth);
            if (!radicand) return std::nullopt;
            MathXmlElement e = omml_element("m:e", std::move(*radicand));
            if (!root.index) {
                // Without an index the degree is hidden, yet an empty m:deg is still written
                // because m:rad expects one before m:e.
                return one(math_element("m:rad", omml_element("m:radPr", one(val_element("m:degHide", "on"))),
                                                  MathXmlElement("m:deg"), std::move(e)));
            }
            MaybeElements index = convert_omml_argument(*root.index, context, depth);
            if (!index) return std::nullopt;
            return one(math_element("m:rad", omml_element("m:deg", std::move(*index)), std::move(e)));
        }
        case K::Kind::Text: return convert_text_omml(kind.as<K::Text>(), depth);
        case K::Kind::Binomial: {
            const auto& binomial = kind.as<K::Binomial>();
            // A binomial is a fraction without its bar, placed inside delimiters. Delimiter value
            // 1 selects braces, 2 brackets, and all others parentheses.
            std::optional<MathXmlElement> fraction = omml_fraction(binomial.top, binomial.bottom, "noBar", context, depth);
            if (!fraction) return std::nullopt;
            const std::string_view open = binomial.delimiters == 1 ? "{" : binomial.delimiters == 2 ? "[" : "(";
            const std::string_view close = binomial.delimiters == 1 ? "}" : binomial.delimiters == 2 ? "]" : ")";
            return one(omml_delimiter(open, close, one(std::move(*fraction))));
        }
        case K::Kind::Matrix: {
            const auto& matrix = kind.as<K::Matrix>();
            std::optional<MathXmlElement> m = omml_matrix(matrix.rows, OmmlColumnRule::Center, {}, context, depth);
            if (!m) return std::nullopt;
            static constexpr std::string_view kFences[][2] = {
                {"(", ")"}, {"[", "]"}, {"{", "}"}, {"\u2223", "\u2223"}, {"\u2225", "\u2225"},
            };
            // Guards the table index below, which is the value minus one and valid from 0 to 4.
            // Value 4, for example, reads entry 3 and gives single vertical bars; 0 and values
            // over 5 return the bare matrix.
            if (matrix.delimiters == 0 || matrix.delimiters > 5) return one(std::move(*m));
            const auto& fence = kFences[matrix.delimiters - 1];
            return one(omml_delimiter(fence[0], fence[1], one(std::move(*m))));
        }
        case K::Kind::LeftRight: return convert_math_left_right_omml(kind.as<K::LeftRight>(), context, depth);
        case K::Kind::Delimiter: return std::nullopt;  // rendered only by its \left ... \right
        case K::Kind::Mod: return convert_mod_omml(kind.as<K::Mod>(), context, depth);
        case K::Kind::NotSymbol: return convert_not_omml(kind.as<K::NotSymbol>());
        case K::Kind::NotGroup: {
            // The group as a whole is the accent's base, so one overlay stroke covers all of it
            // instead of one for each symbol.
            MaybeElements body = convert_omml_argument(kind.as<K::NotGroup>().nodes, context, depth);
            if (!body) return std::nullopt;
            return one(math_element("m:acc", omml_element("m:accPr", one(val_element("m:chr", "\u0338"))),
                                              omml_element("m:e", std::move(*body))));
        }
        // Reached by sized delimiters the list converter did not pair, such as one with scripts or
        // a closer without an opener. The plain symbol is drawn and the size is dropped.
        case K::Kind::SizedDelimiter: return convert_math_kind_omml(kind.as<K::SizedDelimiter>().delimiter->kind, context, depth);
        case K::Kind::Brace: {
            const auto& brace = kind.as<K::Brace>();
            MaybeElements body = convert_omml_argument(brace.body, context, depth);
            if (!body) return std::nullopt;
            // The lower brace is a character set as a limit under the body, while the upper one
            // uses the group character element. A label, if present, is added around either by
            // convert_math_node_omml.
            if (brace.under) return one(limit_element("m:limLow", std::move(*body), one(upright_run("\u23DF"))));
            MathXmlElement properties = math_element("m:groupChrPr", val_element("m:chr", "\u23DE"), val_element("m:pos", "top"),
                                                                      val_element("m:vertJc", "bot"));
            return one(math_element("m:groupChr", std::move(properties), omml_element("m:e", std::move(*body))));
        }
        case K::Kind::UnderOver: {
            const auto& uo = kind.as<K::UnderOver>();
            MaybeElements base = convert_omml_argument(uo.base, context, depth);
            if (!base) return std::nullopt;
            MaybeElements annotation = convert_omml_argument(uo.annotation, context, depth);
            if (!annotation) return std::nullopt;
            return one(limit_element(uo.under ? "m:limLow" : "m:limUpp", std::move(*base), std::move(*annotation)));
        }
        case K::Kind::Array: return convert_math_array_omml(kind.as<K::Array>(), context, depth);
        case K::Kind::ExtensibleArrow: {
            const auto& arrow = kind.as<K::ExtensibleArrow>();
            // Only these two arrow names are supported. For others the view stays empty and the
            // formula fails.
            std::string_view character;
            if (arrow.arrow == "arrow.r") character = "\u2192";
            if (arrow.arrow == "arrow.l") character = "\u2190";
            if (character.empty()) return std::nullopt;
            MaybeElements over = convert_omml_argument(arrow.over, context, depth);
            if (!over) return std::nullopt;
            // The text over the arrow is the inner limit and the text under it the outer one, the
            // same nesting as for display limits.
            MathXmlElement result = limit_element("m:limUpp", one(upright_run(character)), std::move(*over));
            if (arrow.under) {
                MaybeElements under = convert_omml_argument(*arrow.under, context, depth);
                if (!under) return std::nullopt;
                result = limit_element("m:limLow", one(std::move(result)), std::move(*under));
            }
            return one(std::move(result));
        }
        // A label draws nothing. The empty list is a success, unlike an empty optional, so the
        // rest of the formula is kept.
        case K::Kind::Label: return Elements{};
    }
    return std::nullopt;
}

}  // namespace

// Walks the nodes once, keeping a stack of open sized delimiters. Converted elements go to the
// innermost open frame, or to the result if none is open. A step takes one node, or two when an
// n-ary operator absorbs the node after it.
std::optional<std::vector<MathXmlElement>> convert_math_list_omml(const MathList& nodes, const OmmlRunContext& context,
                                                                  unsigned depth, bool display) {
    if (depth > kMathRenderMaxDepth) return std::nullopt;
    Elements result;
    std::vector<DelimiterFrame> stack;
    // Evaluated anew for each use, because every push or pop changes the destination and a push
    // may move the frames in memory.
    auto target = [&]() -> Elements& { return stack.empty() ? result : stack.back().items; };
    for (std::size_t i = 0; i < nodes.size();) {
        const MathNode& node = nodes[i];
        // A delimiter with scripts is never paired, as the scripts need it as their base. For a
        // sized pair whose closer is squared, the closer is therefore drawn as a symbol with a
        // superscript, and the opener stays on the stack until the end of the list.
        if (const auto* sized = node.kind.get_if<MathNodeKind::SizedDelimiter>(); sized && !node.has_scripts()) {
            const MathNodeKind& inner = sized->delimiter->kind;
            const SizedRole role = sized_role(inner);
            if (role == SizedRole::Open) {
                std::optional<std::string> open = sized_text(inner);
                if (!open) return std::nullopt;
                stack.push_back(DelimiterFrame{std::move(*open), &inner, {}});
                ++i;
                continue;
            }
            // A closer with nothing open falls through to the ordinary path and is drawn as a
            // symbol.
            if (role == SizedRole::Close && !stack.empty()) {
                std::optional<std::string> close = sized_text(inner);
                if (!close) return std::nullopt;
                DelimiterFrame frame = std::move(stack.back());
                // The frame is removed before target is called, so the finished pair lands in the
                // enclosing frame and not in itself.
                stack.pop_back();
                target().push_back(omml_delimiter(frame.open, *close, std::move(frame.items)));
                ++i;
                continue;
            }
        }
        // An operator without scripts, or with extra ones, does not fit the m:nary form and is
        // drawn as an ordinary symbol.
        if (const auto op = nary_operator(node.kind); op && (node.sub || node.sup) && node.extra_scripts.empty()) {
            MathXmlElement properties = math_element("m:naryPr", val_element("m:chr", op->character), val_element("m:limLoc", op->placement),
                             val_element("m:subHide", node.sub ? "off" : "on"),
                             val_element("m:supHide", node.sup ? "off" : "on"));
            MaybeElements sub = convert_omml_optional_argument(node.sub, context, depth);
            if (!sub) return std::nullopt;
            MaybeElements sup = convert_omml_optional_argument(node.sup, context, depth);
            if (!sup) return std::nullopt;
            Elements operand;
            if (i + 1 < nodes.size()) {
                // The operand is the single next node together with its scripts. In a sum over i
                // of a b, only a goes into m:e and b follows the operator as a separate element.
                MaybeElements converted = convert_math_node_omml(nodes[i + 1], context, depth + 1, false);
                if (!converted) return std::nullopt;
                operand = ensure_omml_content(std::move(*converted));
                i += 2;
            } else {
                // An operator at the end of the list gets a filler operand and consumes only
                // itself.
                operand = ensure_omml_content({});
                ++i;
            }
            target().push_back(math_element("m:nary", std::move(properties), omml_element("m:sub", std::move(*sub)),
                                                       omml_element("m:sup", std::move(*sup)),
                                                       omml_element("m:e", std::move(operand))));
            continue;
        }
        MaybeElements converted = convert_math_node_omml(node, context, depth, display);
        if (!converted) return std::nullopt;
        append(target(), std::move(*converted));
        ++i;
    }
    // Openers left without a closer become plain symbols. The innermost frame is unwound first
    // into the one around it, which keeps the source order: with ( a [ b, the inner frame adds [ b
    // after a, and the outer one then gives ( a [ b.
    while (!stack.empty()) {
        DelimiterFrame frame = std::move(stack.back());
        stack.pop_back();
        MaybeElements symbol = convert_math_kind_omml(*frame.kind, context, depth);
        if (!symbol) return std::nullopt;
        // The reference stays valid through both appends because the stack does not change between
        // them.
        Elements& destination = target();
        append(destination, std::move(*symbol));
        append(destination, std::move(frame.items));
    }
    return result;
}

// Parses the TeX source, converts it from depth 0 with a default context and serializes the tree.
// A parse or conversion failure gives an empty optional, and nothing is written until the
// conversion has succeeded, so no partial output is returned.
std::optional<std::string> render_math_omml(std::string_view tex, bool display) {
    const std::optional<MathList> nodes = parse_tex_math(tex);
    if (!nodes) return std::nullopt;
    MaybeElements converted = convert_math_list_omml(*nodes, OmmlRunContext{}, 0, display);
    if (!converted) return std::nullopt;
    MathXmlElement math = omml_element("m:oMath", std::move(*converted));
    if (display) {
        // Display math is wrapped in a centered math paragraph; inline math stays a bare m:oMath.
        // The old element is moved into the new one before the result is assigned back to the same
        // variable.
        math = math_element("m:oMathPara", omml_element("m:oMathParaPr", one(val_element("m:jc", "center"))),
                                            std::move(math));
    }
    std::string out;
    write_math_xml_element(math, out);
    return out;
}

}  // namespace varne
