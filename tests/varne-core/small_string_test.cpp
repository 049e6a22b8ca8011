// SmallString: inline and heap storage, growth, self-appends and checked access.
#include <gtest/gtest.h>

#include <string>

#include "varne-core/small_string.h"

namespace varne {
namespace {

TEST(SmallString, ShortTextsStayInline) {
    SmallString s(std::string(24, 'x'));
    EXPECT_TRUE(s.is_inline());
    s.push_back('y');
    EXPECT_FALSE(s.is_inline());
    EXPECT_EQ(s.view(), std::string(24, 'x') + "y");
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
