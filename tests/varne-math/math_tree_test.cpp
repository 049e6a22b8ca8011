/*
 * Checks the helpers of the formula tree: grouping a node's scripts into levels, flattening text
 * pieces to a string, and copying nested nodes. The trees are built by hand rather than parsed, so
 * a failure here points at the tree code and not at the TeX parser. Each script level is turned
 * into a short string such as _a^b, which checks its members and their order in one comparison.
 */
#include "varne-math/math_tree.h"

#include <gtest/gtest.h>

namespace varne {
namespace {

MathList letter(char32_t c) { return MathList{MathNode(MathNodeKind::Char{c})}; }

std::string level_text(const ScriptLevel& level) {
    std::string out;
    for (const auto& [nodes, is_sup] : level.scripts) {
        out += is_sup ? '^' : '_';
        // Reads only the first node and narrows it to char, so a script has to be a non-empty list
        // that starts with an ASCII Char node.
        out += static_cast<char>(nodes->front().kind.as<MathNodeKind::Char>().ch);
    }
    return out;
}

MathScript extra(char32_t c, bool sup, bool after_group) { return MathScript{letter(c), sup, after_group}; }

TEST(MathTree, ScriptLevels) {
    MathNode x(MathNodeKind::Char{U'x'});
    EXPECT_TRUE(collect_script_levels(x).empty());

    // x_a^b_c^d
    x.sub = letter(U'a');
    x.sup = letter(U'b');
    x.extra_scripts = {extra(U'c', false, false), extra(U'd', true, false)};
    auto levels = collect_script_levels(x);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(level_text(levels[0]), "_a^b");
    EXPECT_FALSE(levels[0].odd_level);
    EXPECT_EQ(level_text(levels[1]), "_c^d");
    EXPECT_TRUE(levels[1].odd_level);

    // {x^2}_a: the extra subscript follows a group, so its level is not marked.
    MathNode y(MathNodeKind::Char{U'y'});
    y.sup = letter(U'2');
    y.extra_scripts = {extra(U'a', false, true)};
    levels = collect_script_levels(y);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(level_text(levels[0]), "^2");
    EXPECT_EQ(level_text(levels[1]), "_a");
    EXPECT_FALSE(levels[1].odd_level);

    // Extra scripts ^p_q^r_s^t: runs (p q), (r s), (t); subscripts first, odd levels alternate.
    MathNode z(MathNodeKind::ScriptBase{});
    z.extra_scripts = {extra(U'p', true, false), extra(U'q', false, false), extra(U'r', true, false),
                       extra(U's', false, false), extra(U't', true, false)};
    levels = collect_script_levels(z);
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(level_text(levels[0]), "_q^p");
    EXPECT_EQ(level_text(levels[1]), "_s^r");
    EXPECT_EQ(level_text(levels[2]), "^t");
    // The flag follows the runs of extra scripts, not the position in the result: z has no scripts
    // of its own, so its first run is odd at index 0, while the first run of x is odd at index 1.
    EXPECT_TRUE(levels[0].odd_level);
    EXPECT_FALSE(levels[1].odd_level);
    EXPECT_TRUE(levels[2].odd_level);
}

TEST(MathTree, TextPiecesFlatten) {
    std::vector<MathTextPiece> pieces{MathTextPiece::Text{"a"}, MathTextPiece::Space{2},
                                      MathTextPiece::Math{letter(U'x')}, MathTextPiece::Space{1},
                                      MathTextPiece::Space{3}, MathTextPiece::Space{0}};
    // Space 2 gives U+00A0, 1 gives U+2005, 3 gives U+200A and 0 gives U+2006; the Math piece adds
    // nothing.
    EXPECT_EQ(math_text_pieces_to_string(pieces), "a\u00A0\u2005\u200A\u2006");
}

TEST(MathTree, NodesCopyDeeply) {
    MathNode frac(MathNodeKind::Fraction{letter(U'a'), letter(U'b'), false});
    frac.sup = MathList{MathNode(MathNodeKind::SizedDelimiter{Box<MathNode>(MathNode(MathNodeKind::Char{U'('})), 120})};
    MathNode copy = frac;
    EXPECT_EQ(copy, frac);
    // Changes a leaf inside the copied numerator; if the two trees shared storage, frac would
    // change as well and they would still compare equal.
    copy.kind.as<MathNodeKind::Fraction>().numerator[0].kind.as<MathNodeKind::Char>().ch = U'c';
    EXPECT_NE(copy, frac);
    EXPECT_EQ(frac.kind.kind(), MathNodeKind::Kind::Fraction);
}

}  // namespace
}  // namespace varne
