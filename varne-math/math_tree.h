// The math tree: what the TeX math parser makes of one formula and what the math renderers walk.
//
// A formula is a list of MathNode values. Each node is one nucleus (MathNodeKind) with the scripts
// attached to it. The tree keeps TeX's own vocabulary where the parser does not interpret it:
// symbols, spacing commands, function names and unknown commands stay `Command` nodes holding their
// control-sequence names, and the renderers resolve them through the symbol lookups.
//
// Every list, text and node is owned by the node that holds it; nodes are plain values that copy
// deeply. The parser bounds the nesting of the trees it builds, so the recursive copy, comparison
// and release of these types stay well within the stack.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "varne-core/box.h"

namespace varne {

struct MathNode;
using MathList = std::vector<MathNode>;

// Where the scripts of an operator go, as \limits and \nolimits say.
enum class MathLimits : std::uint8_t { NoLimits = 0, Limits = 1, Default = 2 };

// A delimiter of \left ... \right, \middle and the joined \lVert ... \rVert pairs. One value stands
// for the opening and the closing form.
enum class MathDelimiter : std::uint8_t {
    Paren = 0,             // ( )
    Bracket = 1,           // [ ]
    Brace = 2,             // \{ \} \lbrace \rbrace
    Bar = 3,               // | \lvert \rvert, \vert after \middle
    DoubleBar = 4,         // \| \lVert \rVert
    DoubleVert = 5,        // \Vert, and \lVert ... \rVert pairs joined after parsing
    Angle = 6,             // < > \langle \rangle
    Floor = 7,             // \lfloor \rfloor
    Ceil = 8,              // \lceil \rceil
    UpperLeftCorner = 9,   // \ulcorner
    UpperRightCorner = 10, // \urcorner
    None = 255,            // .
};

// One script beyond the first subscript and superscript of a node.
struct MathScript {
    MathList nodes;
    bool is_superscript = false;  // true for ^, false for _
    // Written directly after a brace group or an environment whose last node already carried
    // scripts, as in {x^2}^3.
    bool after_group = false;

    bool operator==(const MathScript&) const = default;
};

// One piece of the text of a `Text` node.
struct MathTextPiece {
    struct Text { std::string text; bool operator==(const Text&) const = default; };
    // A space of a given width: 1 four-per-em, 2 no-break, 3 hair, any other value six-per-em.
    struct Space { std::uint8_t kind = 0; bool operator==(const Space&) const = default; };
    // Math switched on inside the text ($...$, \(...\), \[...\]).
    struct Math { MathList nodes; bool operator==(const Math&) const = default; };

    using Variant = std::variant<Text, Space, Math>;

    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, MathTextPiece>>>
    MathTextPiece(T&& payload) : value(std::forward<T>(payload)) {}

    template <class T> bool is() const noexcept { return std::holds_alternative<T>(value); }
    template <class T> T& as() { return std::get<T>(value); }
    template <class T> const T& as() const { return std::get<T>(value); }
    template <class T> T* get_if() noexcept { return std::get_if<T>(&value); }
    template <class T> const T* get_if() const noexcept { return std::get_if<T>(&value); }

    bool operator==(const MathTextPiece&) const = default;

    Variant value;
};

// The nucleus of a node. The kind numbers follow the order of the alternatives.
struct MathNodeKind {
    // 0. A control word or symbol the parser does not turn into another kind: symbols, Greek
    // letters, function names, spacing commands, unknown commands. The name has no backslash.
    struct Command { std::string name; bool operator==(const Command&) const = default; };
    // 1. One character; also U+221A for a bare \sqrt.
    struct Char { char32_t ch = 0; bool operator==(const Char&) const = default; };
    // 2. The two characters :=
    struct ColonEquals { bool operator==(const ColonEquals&) const = default; };
    // 3. ASCII digits with at most one '.'.
    struct Number { std::string digits; bool operator==(const Number&) const = default; };
    // 4. An empty nucleus that only carries scripts.
    struct ScriptBase { bool operator==(const ScriptBase&) const = default; };
    // 5. A run of ' characters; 1 to 255, saturating.
    struct Primes { std::uint8_t count = 1; bool operator==(const Primes&) const = default; };
    // 6. An empty brace group {}.
    struct EmptyGroup { bool operator==(const EmptyGroup&) const = default; };
    // 7. A brace group in argument position, an environment reached as an argument, a braced
    // script holding a lone `Primes`.
    struct Group { MathList nodes; bool operator==(const Group&) const = default; };
    // 8. Accents and over/under lines and arrows (\hat, \vec, \overline, \underline ...).
    struct Accent { std::string name; MathList body; bool operator==(const Accent&) const = default; };
    // 9. Fonts, class commands, enclosures, \phantom, \overparen, \underparen.
    struct FontStyle { std::string name; MathList body; bool operator==(const FontStyle&) const = default; };
    // 10. \frac, \dfrac, \tfrac (text_style only for \tfrac).
    struct Fraction {
        MathList numerator;
        MathList denominator;
        bool text_style = false;
        bool operator==(const Fraction&) const = default;
    };
    // 11. \sqrt[n]{x}, \surd{x}.
    struct Root {
        MathList radicand;
        std::optional<MathList> index;
        bool operator==(const Root&) const = default;
    };
    // 12. \text, \mbox, \textrm, \textbf, \textit, \texttt, \textsf, \operatorname and
    // "operatorname*".
    struct Text {
        std::string name;
        std::vector<MathTextPiece> pieces;
        bool operator==(const Text&) const = default;
    };
    // 13. \binom, \choose (0), \brace (1), \brack (2), \genfrac.
    struct Binomial {
        MathList top;
        MathList bottom;
        std::uint8_t delimiters = 0;  // 0 parentheses, 1 braces, 2 brackets
        bool operator==(const Binomial&) const = default;
    };
    // A row of an environment: its cells, each a node list.
    using Row = std::vector<MathList>;
    // 14. matrix, pmatrix, bmatrix, Bmatrix, vmatrix, Vmatrix and their starred forms.
    struct Matrix {
        std::vector<Row> rows;
        // 0 none, 1 parentheses, 2 brackets, 3 braces, 4 single bars, 5 double bars
        std::uint8_t delimiters = 0;
        bool operator==(const Matrix&) const = default;
    };
    // 15. \left ... \right, and joined \lVert ... \rVert pairs.
    struct LeftRight {
        MathList body;
        MathDelimiter open = MathDelimiter::None;
        MathDelimiter close = MathDelimiter::None;
        bool operator==(const LeftRight&) const = default;
    };
    // 16. \middle inside a \left ... \right body.
    struct Delimiter {
        bool is_open = true;
        MathDelimiter delimiter = MathDelimiter::None;
        bool operator==(const Delimiter&) const = default;
    };
    // 17. \bmod (0), \pmod (1), \mod (2), \pod (3); the argument only for \pmod and \pod.
    struct Mod {
        std::uint8_t form = 0;
        std::optional<MathList> argument;
        bool operator==(const Mod&) const = default;
    };
    // 18. \not before a known symbol command (its name), a character or a digit (its UTF-8 text).
    struct NotSymbol { std::string text; bool operator==(const NotSymbol&) const = default; };
    // 19. \not{...}
    struct NotGroup { MathList nodes; bool operator==(const NotGroup&) const = default; };
    // 20. \big, \Big, \bigg, \Bigg and their l/r forms; the delimiter is a `Command`, `Char`,
    // `ColonEquals` or `Primes` node.
    struct SizedDelimiter {
        Box<MathNode> delimiter;
        std::uint16_t percent = 120;  // 120, 180, 240 or 300
        bool operator==(const SizedDelimiter&) const = default;
    };
    // 21. \overbrace (under false), \underbrace (under true).
    struct Brace {
        MathList body;
        bool under = false;
        bool operator==(const Brace&) const = default;
    };
    // 22. \stackrel and \overset (under false), \underset (under true).
    struct UnderOver {
        MathList annotation;
        MathList base;
        bool under = false;
        bool operator==(const UnderOver&) const = default;
    };
    // 23. Alignment environments, array, cases, \substack.
    struct Array {
        std::vector<std::uint8_t> columns;  // 0 left, 1 centre, 2 right; only for array
        std::vector<Row> rows;
        // 0 align family, 1 array, 2 cases, 3 \substack, 4 gather family, 5 eqnarray, 6 flalign
        std::uint8_t kind = 0;
        bool operator==(const Array&) const = default;
    };
    // 24. \xrightarrow[under]{over} ("arrow.r"), \xleftarrow[under]{over} ("arrow.l").
    struct ExtensibleArrow {
        MathList over;
        std::optional<MathList> under;
        std::string_view arrow;  // a constant text
        bool operator==(const ExtensibleArrow&) const = default;
    };
    // 25. \label{...}; renderers write nothing for it.
    struct Label { std::string text; bool operator==(const Label&) const = default; };

    enum class Kind : std::uint8_t {
        Command, Char, ColonEquals, Number, ScriptBase, Primes, EmptyGroup, Group, Accent, FontStyle,
        Fraction, Root, Text, Binomial, Matrix, LeftRight, Delimiter, Mod, NotSymbol, NotGroup,
        SizedDelimiter, Brace, UnderOver, Array, ExtensibleArrow, Label,
    };

    using Variant = std::variant<Command, Char, ColonEquals, Number, ScriptBase, Primes, EmptyGroup,
                                 Group, Accent, FontStyle, Fraction, Root, Text, Binomial, Matrix,
                                 LeftRight, Delimiter, Mod, NotSymbol, NotGroup, SizedDelimiter, Brace,
                                 UnderOver, Array, ExtensibleArrow, Label>;

    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, MathNodeKind>>>
    MathNodeKind(T&& payload) : value(std::forward<T>(payload)) {}

    Kind kind() const noexcept { return static_cast<Kind>(value.index()); }
    template <class T> bool is() const noexcept { return std::holds_alternative<T>(value); }
    template <class T> T& as() { return std::get<T>(value); }
    template <class T> const T& as() const { return std::get<T>(value); }
    template <class T> T* get_if() noexcept { return std::get_if<T>(&value); }
    template <class T> const T* get_if() const noexcept { return std::get_if<T>(&value); }

    bool operator==(const MathNodeKind&) const = default;

    Variant value;
};

// One atom of a formula with its scripts. A node made by the parser starts without scripts and
// with default limits; a present `sub` or `sup` is never empty.
struct MathNode {
    MathNodeKind kind;
    std::optional<MathList> sub;
    std::optional<MathList> sup;
    std::vector<MathScript> extra_scripts;  // in input order
    MathLimits limits = MathLimits::Default;

    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, MathNode>>>
    MathNode(T&& payload) : kind(std::forward<T>(payload)) {}

    bool has_scripts() const noexcept { return sub || sup || !extra_scripts.empty(); }

    bool operator==(const MathNode&) const = default;
};

// One level of scripts for renderers that attach at most one subscript and one superscript to a
// base: the subscripts come before the superscripts, and a level never holds two of one kind.
struct ScriptLevel {
    // Each entry: a view of the script's nodes (owned by the node) and whether it is a superscript.
    std::vector<std::pair<const MathList*, bool>> scripts;
    bool odd_level = false;
};

// The node's scripts grouped into levels: first `sub` and `sup`, then the extra scripts cut into
// runs of at most one subscript and one superscript. The views stay valid while the node lives
// unchanged. A node without scripts gives no level.
std::vector<ScriptLevel> collect_script_levels(const MathNode& node);

// The character a text space of the given kind stands for, as UTF-8.
std::string_view text_space_character(std::uint8_t kind) noexcept;

// The plain text of a `Text` node's pieces: texts as they are, spaces as their characters, math
// pieces as nothing.
std::string math_text_pieces_to_string(const std::vector<MathTextPiece>& pieces);

}  // namespace varne
