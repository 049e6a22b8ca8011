// SmallString: inline and heap storage, growth, self-appends and checked access.
#include <gtest/gtest.h>

#include <string>

#include "varne-core/small_string.h"

namespace varne {
namespace {

TEST(SmallString, ShortTextsStayInline) {
    static_assert(sizeof(SmallString) == 16 && SmallString::kInlineCapacity == 15);
    SmallString s(std::string(15, 'x'));
    EXPECT_TRUE(s.is_inline());
    s.push_back('y');
    EXPECT_FALSE(s.is_inline());
    EXPECT_EQ(s.view(), std::string(15, 'x') + "y");
}

// Texts of every length up to past the inline capacity, cut from a longer buffer so that the bytes
// after each differ from its own, keep exactly their bytes when built and when copied.
TEST(SmallString, EveryLengthKeepsItsBytes) {
    const std::string source = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH";
    for (std::size_t n = 0; n <= 40; ++n) {
        const std::string_view text(source.data() + 1, n);
        const SmallString built(text);
        const SmallString copied(built);
        EXPECT_EQ(built.view(), text) << n;
        EXPECT_EQ(copied.view(), text) << n;
        EXPECT_EQ(built.is_inline(), n <= SmallString::kInlineCapacity) << n;
    }
}

// A heap copy is exactly as long as its text; shortening it and growing it again, or growing a
// grown text past its capacity, keeps every byte.
TEST(SmallString, HeapTextsShrinkAndGrowAgain) {
    const std::string long_text(40, 'q');
    SmallString exact(long_text);
    EXPECT_EQ(exact.capacity(), 40u);
    exact.truncate(3);
    EXPECT_EQ(exact, "qqq");
    exact.append(std::string(50, 'r'));
    EXPECT_EQ(exact.view(), "qqq" + std::string(50, 'r'));
    exact.clear();
    EXPECT_TRUE(exact.empty());
    for (int i = 0; i < 100; ++i) exact.push_back(static_cast<char>('0' + i % 10));
    EXPECT_EQ(exact.size(), 100u);
    EXPECT_EQ(exact.view().substr(95), "56789");
    exact.resize(200, '-');
    EXPECT_EQ(exact.view().substr(195), "-----");
    SmallString copy = exact;
    EXPECT_EQ(copy, exact);
    copy = long_text;
    EXPECT_EQ(copy.view(), long_text);
    copy = "short";
    EXPECT_EQ(copy, "short");
}

TEST(SmallString, CopyMoveAndCompare) {
    SmallString small("abc"), big(std::string(100, 'z'));
    SmallString a = small, b = big;
    EXPECT_EQ(a, small);
    EXPECT_EQ(b, big);
    SmallString moved = std::move(b);
    EXPECT_EQ(moved, big);
    EXPECT_TRUE(b.empty());
    EXPECT_LT(SmallString("B"), SmallString("a"));
    EXPECT_EQ(small, "abc");
    a = big;
    EXPECT_EQ(a, big);
    a = small;
    EXPECT_EQ(a, "abc");
}

TEST(SmallString, AppendingItselfWhileGrowing) {
    SmallString s("0123456789abcdef0123");
    for (int i = 0; i < 5; ++i) s.append(s.view());
    EXPECT_EQ(s.size(), 20u * 32u);
    EXPECT_EQ(s.view().substr(0, 20), "0123456789abcdef0123");
    EXPECT_EQ(s.view().substr(s.size() - 20), "0123456789abcdef0123");
    s = s.view().substr(5, 3);
    EXPECT_EQ(s, "567");
}

TEST(SmallString, CheckedAccessAndTruncate) {
    SmallString s("abc");
    EXPECT_EQ(s[2], 'c');
    EXPECT_THROW((void)s[3], std::out_of_range);
    EXPECT_THROW(s.truncate(4), std::out_of_range);
    s.truncate(1);
    EXPECT_EQ(s, "a");
    SmallString empty;
    EXPECT_THROW((void)empty.back(), std::out_of_range);
}

}  // namespace
}  // namespace varne
