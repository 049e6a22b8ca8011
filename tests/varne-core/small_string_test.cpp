// SmallString: inline and heap storage, growth, self-appends and checked access; FormatName, the
// raw inline's 8-byte name.
#include <gtest/gtest.h>

#include <string>

#include "varne-core/format_name.h"
#include "varne-core/small_string.h"
#include "varne-core/tree_arena.h"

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

// A text that views bytes it does not own: every change leaves those bytes as they were.
TEST(SmallString, ViewsNeverWriteTheBytesTheyView) {
    const std::string bytes = "a text longer than fifteen bytes";
    const std::string original = bytes;
    const std::string_view whole(bytes);
    struct Case {
        const char* name;
        void (*change)(SmallString&);
        std::string expected;
    };
    const Case cases[] = {
        {"assign shorter", [](SmallString& s) { s = std::string_view("other"); }, "other"},
        {"assign from itself", [](SmallString& s) { s = s.view().substr(2, 4); }, "text"},
        {"append", [](SmallString& s) { s.append("!"); }, "a text longer than fifteen bytes!"},
        {"append itself", [](SmallString& s) { s.append(s.view().substr(0, 2)); }, "a text longer than fifteen bytesa "},
        {"push back", [](SmallString& s) { s.push_back('?'); }, "a text longer than fifteen bytes?"},
        {"append fill", [](SmallString& s) { s.append(2, '-'); }, "a text longer than fifteen bytes--"},
        {"resize longer", [](SmallString& s) { s.resize(34, '+'); }, "a text longer than fifteen bytes++"},
        {"truncate then append", [](SmallString& s) { s.truncate(6); s.append("s"); }, "a texts"},
        {"clear then push back", [](SmallString& s) { s.clear(); s.push_back('x'); }, "x"},
        {"reserve", [](SmallString& s) { s.reserve(100); }, "a text longer than fifteen bytes"},
    };
    for (const Case& c : cases) {
        SmallString s = SmallString::viewing(whole);
        ASSERT_TRUE(s.is_view());
        c.change(s);
        EXPECT_EQ(s.view(), c.expected) << c.name;
        EXPECT_EQ(bytes, original) << c.name;
    }
    // Copies own their bytes; moves keep viewing; shortening only views less.
    SmallString view = SmallString::viewing(whole);
    SmallString copy = view;
    EXPECT_FALSE(copy.is_view());
    EXPECT_NE(copy.data(), bytes.data());
    SmallString moved = std::move(view);
    EXPECT_TRUE(moved.is_view());
    moved.truncate(6);
    EXPECT_TRUE(moved.is_view());
    EXPECT_EQ(moved.data(), bytes.data());
    EXPECT_EQ(moved, "a text");
}

// Names of every length around the 7 bytes kept in place, on the heap and in a tree arena, keep
// their bytes when built, copied, moved and assigned over one another.
TEST(FormatName, EveryLengthKeepsItsBytes) {
    static_assert(sizeof(FormatName) == 8);
    const std::string source = "abcdefghijklmnopqrstuvwxyz";
    auto check_all = [&] {
        FormatName previous("previous, a name on the heap");
        for (std::size_t n = 0; n <= 20; ++n) {
            const std::string_view text(source.data() + 1, n);
            FormatName built(text);
            const FormatName copied(built);
            EXPECT_EQ(built.view(), text) << n;
            EXPECT_EQ(copied, text) << n;
            EXPECT_EQ(copied, SmallString(text)) << n;
            const FormatName moved(std::move(built));
            EXPECT_EQ(moved.view(), text) << n;
            EXPECT_TRUE(built.empty()) << n;
            previous = moved;
            EXPECT_EQ(previous.view(), text) << n;
            previous = previous.view().substr(n / 2);  // a name viewing itself
            EXPECT_EQ(previous.view(), text.substr(n / 2)) << n;
        }
    };
    check_all();
    TreeArena arena;
    TreeArenaScope scope(&arena);
    check_all();
}

}  // namespace
}  // namespace varne
