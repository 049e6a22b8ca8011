// The MathML-to-TeX converter: token elements through the tables, layout elements through fixed
// TeX templates, rows joined with the control-word spacing rule, matrices with their fences.
#include "varne-readers/mathml/mathml_to_tex.h"

#include <utility>

#include "varne-core/stack_runner.h"
#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-readers/mathml/mathml_limits.h"
#include "varne-readers/mathml/mathml_tables.h"
#include "varne-readers/tex_math_escape.h"

namespace varne {

namespace {

using Node = MathmlSource::Node;

// Walks a MathML element tree and builds its TeX as strings, from the leaves up. mathml_to_tex
// makes a Converter for one call and starts at row, which recognises fenced matrices and binomials
// across neighbouring elements and hands the others to element. That method counts work and limits
// nesting, then dispatch picks a template by element name and comes back to row or element for the
// children. Token text is trimmed first, because the table lookups compare it whole. Table rows
// are padded from an allowance that the caller owns, while the nesting depth belongs to the
// Converter.
bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Plain byte ranges, independent of the locale. The bytes of a multi-byte UTF-8 character lie
// outside them, so a Greek letter in a piece never counts as a letter here.
bool is_ascii_alnum(char c) noexcept { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

// Joins the pieces of a row: a piece that begins with an ASCII letter or digit gets a space
// after a control word (one or more ASCII letters preceded by a backslash). How the text ends is
// tracked piece by piece, so a long run of letters is never scanned twice.
class TexJoiner {
public:
    void append(std::string_view piece) {
        // An empty piece must not touch the state: after "\alpha" and an empty piece, a following
        // "x" still needs its space.
        if (piece.empty()) return;
        if (is_ascii_alnum(piece.front()) && ends_in_control_word_) out_ += ' ';
        // Has to be read before the piece is added, since afterwards the last character belongs to
        // the piece itself.
        const bool after_backslash = !out_.empty() && out_.back() == '\\';
        out_ += piece;
        std::size_t i = piece.size();
        while (i > 0 && is_ascii_letter(piece[i - 1])) --i;
        // Here i is the position after the last non-letter. A piece such as "x^{2}" ends in a
        // non-letter and so in no control word.
        if (i == piece.size()) {
            ends_in_control_word_ = false;
        } else if (i > 0) {
            // The character before the trailing letters decides: "2\pi" ends in a control word,
            // "2x" does not.
            ends_in_control_word_ = piece[i - 1] == '\\';
        } else {
            // All letters: they extend a control word, or start one right after a backslash.
            ends_in_control_word_ = ends_in_control_word_ || after_backslash;
        }
    }
    // Moves the text out and does not reset the tracked state, so the joiner is finished after
    // this call.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
    bool ends_in_control_word_ = false;
};

// Compares the byte length of the first decoded character with the whole text, so a two-byte Greek
// letter counts as one while "12" does not. The empty test comes first so that nothing is decoded
// from an empty text.
bool is_one_character(std::string_view text) noexcept {
    return !text.empty() && unicode::decode_utf8(text, 0).length == text.size();
}

// TeX attaches a script to the single token before it, so "ab" with a subscript n must become
// "{ab}_{n}" or only the b would carry it. An empty base becomes "{}", which keeps the script from
// attaching to whatever stands earlier in the row.
std::string brace_script_base(std::string text) {
    if (is_one_character(text)) return text;
    std::string out;
    out.reserve(text.size() + 2);
    out += '{';
    out += text;
    out += '}';
    return out;
}

// Unlike a script base, an empty argument needs no placeholder, so an empty table cell stays
// empty.
std::string brace_tex_argument(std::string text) {
    if (text.empty()) return text;
    return brace_script_base(std::move(text));
}

void trim_in_place(std::string& text) {
    const std::string_view trimmed = unicode::trim_white_space(text);
    if (trimmed.size() == text.size()) return;
    // The trimmed view points into text, so its offset is taken before text changes. The tail is
    // cut first and the head second: for two spaces, "ab" and one space, start is 2, the resize
    // leaves 4 bytes and the erase leaves "ab".
    const std::size_t start = static_cast<std::size_t>(trimmed.data() - text.data());
    text.resize(start + trimmed.size());
    text.erase(0, start);
}

// Holds references to the source and the padding allowance, so both must outlive it. The nesting
// depth is shared by the recursive calls made on one object.
class Converter {
public:
    Converter(const MathmlSource& source, TablePaddingAllowance& padding) : src_(source), padding_(padding) {}

    // Three-element patterns are tried before single elements, because their fences would
    // otherwise be written on their own. The result is trimmed and does not end in an unfinished
    // backslash.
    std::string row(std::span<const Node> elements) {
        TexJoiner joiner;
        std::size_t i = 0;
        while (i < elements.size()) {
            if (elements.size() - i >= 3 && name(elements[i]) == "mo" && name(elements[i + 1]) == "mtable" &&
                name(elements[i + 2]) == "mo") {
                // Fences that form no known pair give no value, and the same three elements then
                // go through the code below one at a time.
                if (std::optional<std::string> fenced =
                        fenced_matrix(elements[i], elements[i + 1], elements[i + 2])) {
                    joiner.append(*fenced);
                    i += 3;
                    continue;
                }
            }
            // A bar-less fraction in parentheses is a binomial coefficient.
            if (elements.size() - i >= 3 && name(elements[i]) == "mo" && is_barless_fraction(elements[i + 1]) &&
                name(elements[i + 2]) == "mo" && trimmed_text(elements[i]) == "(" &&
                trimmed_text(elements[i + 2]) == ")") {
                const std::vector<Node> kids = children(elements[i + 1]);
                // "(", a bar-less fraction of n and k, and ")" become "\binom{n}{k}". The
                // parentheses are consumed because the command draws its own.
                joiner.append("\\binom{" + child_tex(kids, 0) + "}{" + child_tex(kids, 1) + "}");
                i += 3;
                continue;
            }
            joiner.append(element(elements[i]));
            ++i;
        }
        std::string out = joiner.take();
        trim_in_place(out);
        std::size_t backslashes = 0;
        while (backslashes < out.size() && out[out.size() - 1 - backslashes] == '\\') ++backslashes;
        // Trimming can strip the space off a final control space, and the backslash left over
        // would escape the closing brace a caller adds. An even count is made of complete pairs,
        // such as the line break "\\", and needs nothing; an odd count has one backslash left,
        // which gets its space back.
        if (backslashes % 2 == 1) out += ' ';
        return out;
    }

    // Converts one element of any kind. Charging one unit of work per element makes the cost
    // follow the size of the tree.
    std::string element(Node e) {
        count_work(1);
        std::string out;
        const bool entered = with_nesting_guard(depth_, kMathmlMaxDepth, kStackRedZone, kLargeStackSize,
                                                [&] { out = dispatch(e); });
        if (!entered) {
            // Past the depth cap the element's text stands in for its structure.
            append_tex_math_escaped(trimmed_text(e), out);
        }
        return out;
    }

private:
    std::string_view name(Node e) const { return src_.local_name(e); }

    // Returns a fresh vector, so converting one child cannot disturb the list the caller is
    // walking.
    std::vector<Node> children(Node e) const {
        std::vector<Node> out;
        src_.element_children(e, out);
        return out;
    }

    // An "mfrac" whose "linethickness" is zero ("0", "0pt", "0.0em", ...).
    bool is_barless_fraction(Node e) const {
        if (name(e) != "mfrac") return false;
        const std::optional<std::string_view> thickness = src_.attribute(e, "linethickness");
        if (!thickness) return false;
        const std::string_view value = unicode::trim_white_space(*thickness);
        std::size_t i = 0;
        bool zero = false;
        // Takes zeros and points, then an optional unit made of letters, and needs at least one
        // zero. "0.0em" passes, "0.5pt" stops at the 5 and fails, and ".pt" fails for lack of a
        // zero.
        for (; i < value.size() && (value[i] == '0' || value[i] == '.'); ++i) zero = zero || value[i] == '0';
        while (i < value.size() && is_ascii_letter(value[i])) ++i;
        return zero && i == value.size();
    }

    // White space around a token is dropped here, because the tables match only the whole text.
    std::string trimmed_text(Node e) const {
        std::string text;
        src_.append_text_content(e, text);
        trim_in_place(text);
        return text;
    }

    // A missing child counts as empty, so an incomplete element still gives balanced TeX: a
    // fraction with one child becomes "\frac{a}{}".
    std::string child_tex(const std::vector<Node>& kids, std::size_t k) {
        return k < kids.size() ? element(kids[k]) : std::string();
    }

    std::string children_row(Node e) { return row(children(e)); }

    std::string dispatch(Node e) {
        const std::string_view n = name(e);
        if (n == "mi") return mathml_identifier_to_tex(trimmed_text(e));
        if (n == "mn") {
            std::string out;
            append_tex_math_escaped(trimmed_text(e), out);
            return out;
        }
        if (n == "mo") return mathml_mo_to_tex(trimmed_text(e));
        if (n == "ms") return string_element(e);
        // The content of "\text" is set in text mode, so it needs escape_tex_text and not the math
        // escaping used for numbers.
        if (n == "mtext") return "\\text{" + escape_tex_text(trimmed_text(e)) + "}";
        if (n == "mspace") {
            std::optional<std::int32_t> mu;
            if (std::optional<std::string_view> width = src_.attribute(e, "width")) mu = mspace_width_to_mu(*width);
            // A missing or unreadable width counts as zero and leaves just the space. For other
            // widths that space ends a command such as "\quad" and completes the backslash that 4
            // mu gives.
            return tex_space_for_mu(mu.value_or(0)) + " ";
        }
        if (n == "mfrac") {
            // Without a bar and without parentheses around it: a stacked pair, not a fraction.
            const std::vector<Node> kids = children(e);
            // Both openings stop at the brace of the first argument, so the two forms share the
            // rest: "\genfrac{}{}{0pt}{}{a}{b}" or "\frac{a}{b}".
            const std::string_view command = is_barless_fraction(e) ? "\\genfrac{}{}{0pt}{}{" : "\\frac{";
            return std::string(command) + child_tex(kids, 0) + "}{" + child_tex(kids, 1) + "}";
        }
        if (n == "msqrt") return "\\sqrt{" + children_row(e) + "}";
        if (n == "mroot") {
            const std::vector<Node> kids = children(e);
            // MathML puts the radicand first and the index second, TeX the other way round:
            // children x and 3 give "\sqrt[3]{x}".
            return "\\sqrt[" + child_tex(kids, 1) + "]{" + child_tex(kids, 0) + "}";
        }
        if (n == "msub" || n == "msup") {
            const std::vector<Node> kids = children(e);
            std::string out = brace_script_base(child_tex(kids, 0));
            out += n == "msub" ? "_{" : "^{";
            out += child_tex(kids, 1);
            out += '}';
            return out;
        }
        if (n == "msubsup") {
            const std::vector<Node> kids = children(e);
            std::string out = brace_script_base(child_tex(kids, 0));
            out += "_{" + child_tex(kids, 1) + "}^{" + child_tex(kids, 2) + "}";
            return out;
        }
        if (n == "munder" || n == "munderover") return under_over(e, n == "munderover");
        if (n == "mover") return over(e);
        if (n == "mtable") return table(e, "matrix");
        if (n == "menclose") {
            const std::optional<std::string_view> notation = src_.attribute(e, "notation");
            const std::optional<std::string_view> command = tex_enclosure_for(notation.value_or(std::string_view()));
            std::string content = children_row(e);
            // With no command for the notation, the content is kept and only the enclosure is
            // lost.
            if (!command) return content;
            return std::string(*command) + "{" + content + "}";
        }
        if (n == "mfenced") return fenced(e);
        if (n == "mphantom") return "\\phantom{" + children_row(e) + "}";
        if (n == "semantics") {
            // The first child that is not an annotation supplies the output and any later ones are
            // ignored. With annotations alone, the result is empty.
            for (Node child : children(e)) {
                const std::string_view c = name(child);
                if (c != "annotation" && c != "annotation-xml") return element(child);
            }
            return {};
        }
        if (n == "mmultiscripts") return multiscripts(e);
        // An element with no template of its own, such as "mrow", is treated as a plain row, so
        // its content is not lost.
        return children_row(e);
    }

    std::string string_element(Node e) {
        // The default quote applies only if the attribute is absent; one that is present but empty
        // gives no quote on that side.
        const std::optional<std::string_view> l = src_.attribute(e, "lquote");
        const std::optional<std::string_view> r = src_.attribute(e, "rquote");
        // The quotes go inside "\text{...}" with the content, so they are escaped as text too.
        std::string text(l.value_or("\u201C"));
        text += trimmed_text(e);
        text += r.value_or("\u201D");
        return "\\text{" + escape_tex_text(text) + "}";
    }

    std::string under_over(Node e, bool with_over) {
        const std::vector<Node> kids = children(e);
        std::string base = child_tex(kids, 0);
        std::string under = child_tex(kids, 1);
        // The test runs on the converted base, so it works for an operator symbol and a function
        // name alike. For "\sum" with i below and n above, the result is "\sum\limits_{i}^{n}".
        if (is_tex_limits_operator(base)) {
            base += "\\limits_{" + under + "}";
            if (with_over) base += "^{" + child_tex(kids, 2) + "}";
            return base;
        }
        std::string out = "\\underset{" + under + "}{" + base + "}";
        if (!with_over) return out;
        return "\\overset{" + child_tex(kids, 2) + "}{" + out + "}";
    }

    std::string over(Node e) {
        const std::vector<Node> kids = children(e);
        std::string accent_text;
        bool complete = false;
        if (kids.size() > 1) {
            // The scan for an accent is bounded. If it stops early the text is only a part, which
            // might look like an accent by chance, so it is used only when complete.
            complete = src_.append_text_content(kids[1], accent_text, kMathmlAccentScanNodes);
            trim_in_place(accent_text);
        }
        const std::optional<std::string_view> accent = complete ? tex_accent_for(accent_text) : std::nullopt;
        // The accent's command replaces the second child, which is not converted: x under U+0302
        // gives "\widehat{x}".
        if (accent) return std::string(*accent) + "{" + child_tex(kids, 0) + "}";
        return "\\overset{" + child_tex(kids, 1) + "}{" + child_tex(kids, 0) + "}";
    }

    std::string fenced(Node e) {
        std::string out;
        append_tex_math_escaped(src_.attribute(e, "open").value_or("("), out);
        // Kept as code points so that one index is one separator, whatever its length in bytes.
        // White space between them is skipped.
        std::u32string separators;
        const std::string_view sep_text = src_.attribute(e, "separators").value_or(",");
        for (std::size_t i = 0; i < sep_text.size();) {
            const unicode::Decoded d = unicode::decode_utf8(sep_text, i);
            if (!unicode::is_white_space(d.code_point)) separators.push_back(d.code_point);
            i += d.length;
        }
        const std::vector<Node> kids = children(e);
        for (std::size_t k = 0; k < kids.size(); ++k) {
            if (k >= 1 && !separators.empty()) {
                std::string sep;
                // Gap k takes separator k - 1, and the last one repeats when they run out: with
                // ";," and children a, b, c and d, the separators written are ";", "," and ",".
                unicode::append_utf8(sep, separators[std::min(k - 1, separators.size() - 1)]);
                append_tex_math_escaped(sep, out);
            }
            out += element(kids[k]);
        }
        append_tex_math_escaped(src_.attribute(e, "close").value_or(")"), out);
        return out;
    }

    // After the base, children come in pairs of subscript and superscript, and those behind
    // "mprescripts" go in front of the base. For X, a, b, mprescripts, c, d the result is
    // "{}_{c}^{d}X_{a}^{b}". Several pairs on one side are merged: a, b, c, d give "_{ac}^{bd}".
    std::string multiscripts(Node e) {
        const std::vector<Node> kids = children(e);
        struct Group {
            std::string sub, sup;
            bool used = false;
        } post, pre;
        const std::string base = child_tex(kids, 0);
        bool prescripts = false;
        std::size_t k = 1;
        while (k < kids.size()) {
            if (name(kids[k]) == "mprescripts") {
                prescripts = true;
                ++k;
                continue;
            }
            Group& group = prescripts ? pre : post;
            std::string sub = name(kids[k]) == "none" ? std::string() : element(kids[k]);
            std::string sup;
            bool switch_after = false;
            std::size_t step = 1;
            if (k + 1 < kids.size()) {
                step = 2;
                const std::string_view next = name(kids[k + 1]);
                if (next == "mprescripts") {
                    // A subscript directly followed by the marker has no superscript. The marker
                    // is consumed in its place, and the switch waits until the subscript is
                    // stored, so it still lands on the current side.
                    switch_after = true;
                } else if (next != "none") {
                    sup = element(kids[k + 1]);
                }
            }
            group.sub += sub;
            group.sup += sup;
            group.used = true;
            if (switch_after) prescripts = true;
            k += step;
        }
        // The empty group gives the prescripts something to attach to; without it they would join
        // whatever precedes this element in the row.
        std::string out = "{}";
        if (pre.used) out += "_{" + pre.sub + "}^{" + pre.sup + "}";
        out += brace_script_base(base);
        if (post.used) out += "_{" + post.sub + "}^{" + post.sup + "}";
        return out;
    }

    // Gives no value for an unknown or mixed pair such as "(" with "]", and row then converts the
    // parts separately. Bars may differ from side to side, because each is translated on its own.
    std::optional<std::string> fenced_matrix(Node open, Node table_node, Node close) {
        const std::string o = trimmed_text(open);
        const std::string c = trimmed_text(close);
        if (o == "(" && c == ")") return table(table_node, "pmatrix");
        if (o == "[" && c == "]") return table(table_node, "bmatrix");
        if (o == "{" && c == "}") return table(table_node, "Bmatrix");
        auto bar = [](const std::string& f) -> std::optional<std::string_view> {
            if (f == "|") return "|";
            if (f == "\u2016") return "\\|";
            return std::nullopt;
        };
        const std::optional<std::string_view> left = bar(o);
        const std::optional<std::string_view> right = bar(c);
        if (!left || !right) return std::nullopt;
        // Bars are written with "\left" and "\right" around a plain matrix, so that they grow with
        // its height.
        std::string out = "\\left";
        out += *left;
        out += ' ';
        out += table(table_node, "matrix");
        out += " \\right";
        out += *right;
        return out;
    }

    // Works in two passes, since the width of the table is known only after every row has been
    // read. The cells are converted in the first pass, and the second writes them and pads short
    // rows with empty cells.
    std::string table(Node e, std::string_view environment) {
        std::vector<std::vector<std::string>> rows;
        std::uint64_t cells = 0;
        std::size_t width = 0;
        for (Node r : children(e)) {
            if (name(r) != "mtr") continue;
            // The reference stays valid while the cells are converted, because rows grows only at
            // the start of a turn and a nested table has its own vector.
            std::vector<std::string>& row_cells = rows.emplace_back();
            for (Node cell : children(r)) {
                if (name(cell) != "mtd") continue;
                row_cells.push_back(brace_tex_argument(children_row(cell)));
            }
            cells += row_cells.size();
            width = std::max(width, row_cells.size());
        }
        TablePadding padding(padding_, cells);
        std::string out = "\\begin{";
        out += environment;
        out += "}\n";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i > 0) out += " \\\\\n";
            std::vector<std::string>& row_cells = rows[i];
            // The subtraction cannot wrap, as width is the largest row size. The amount granted is
            // what gets written: for rows of 3 and 1 cells the second asks for 2, and its total
            // follows whatever take returns.
            const std::uint64_t pad = padding.take(width - row_cells.size());
            const std::size_t total = row_cells.size() + static_cast<std::size_t>(pad);
            // Padding counts as work too, so a wide table with many short rows is charged for the
            // empty cells it writes.
            count_work(total);
            for (std::size_t k = 0; k < total; ++k) {
                // The separator is written for padded cells as well, which is all that an empty
                // cell consists of.
                if (k > 0) out += " & ";
                if (k < row_cells.size()) out += row_cells[k];
            }
        }
        out += "\n\\end{";
        out += environment;
        out += '}';
        return out;
    }

    const MathmlSource& src_;
    // Owned by the caller, so one allowance can be shared by several conversions.
    TablePaddingAllowance& padding_;
    std::uint32_t depth_ = 0;
};

}  // namespace

// Escapes for text mode: "50%" becomes "50\%". Backslash, caret and tilde have no such short form
// and are written as control words.
std::string escape_tex_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Only the three control words written here can end the output in one.
    bool after_control_word = false;
    for (char c : text) {
        const bool was_after = after_control_word;
        after_control_word = false;
        switch (c) {
            case '#': case '$': case '%': case '&': case '_': case '{': case '}':
                out += '\\';
                out += c;
                break;
            case '\\': out += "\\textbackslash"; after_control_word = true; break;
            case '^': out += "\\textasciicircum"; after_control_word = true; break;
            case '~': out += "\\textasciitilde"; after_control_word = true; break;
            default:
                // Without a space the next letter would become part of the command name, so a
                // backslash followed by b gives "\textbackslash b". TeX swallows that space, so it
                // does not show.
                if (was_after && is_ascii_alnum(c)) out += ' ';
                out += c;
        }
    }
    return out;
}

std::string mathml_to_tex(const MathmlSource& source, std::span<const MathmlSource::Node> elements,
                          TablePaddingAllowance& padding) {
    // A new Converter starts at depth zero on each call, while the padding allowance keeps what
    // earlier calls have left of it.
    Converter converter(source, padding);
    return converter.row(elements);
}

}  // namespace varne
