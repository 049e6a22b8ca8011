// The math vocabulary: name lookups, the styled alphabets and the maps built once per process.
#include "varne-math/symbols.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "varne-core/unicode.h"

namespace varne {
namespace {

// Checks the math vocabulary in three layers: lookups by TeX name, characters of the styled
// alphabets, and the maps that give Typst text, plain letters and symbol classes. Hand-picked
// tables pin entries that are easy to mix up, and walks over the full name tables with exact sizes
// cover the rest. The size numbers in the walks, the map tests and the thread test describe the
// same data, so adding one symbol or Greek letter means updating several of them together.
struct SymbolCase {
    std::string_view name;
    std::string_view text;
    MathClass math_class;
    bool letter_like;
};

// The class belongs to the name and not to the character: "|", "lVert", "rVert" and "parallel" all
// give U+2225, with four different classes. In the same way "hbar" and "hslash" share a character
// and differ in whether it counts as a letter.
TEST(MathSymbolLookup, SymbolsByName) {
    const SymbolCase cases[] = {
        // The same character under different names and classes.
        {"|", "\u2225", MathClass::Ordinary, false},
        {"Vert", "\u2016", MathClass::Ordinary, false},
        {"lVert", "\u2225", MathClass::Opening, false},
        {"rVert", "\u2225", MathClass::Closing, false},
        {"parallel", "\u2225", MathClass::Relation, false},
        // "setminus" is the ASCII backslash, the other two the set-minus sign.
        {"setminus", "\\", MathClass::Binary, false},
        {"backslash", "\u2216", MathClass::Binary, false},
        {"smallsetminus", "\u2216", MathClass::Binary, false},
        {"hbar", "\u210F", MathClass::Ordinary, false},
        {"hslash", "\u210F", MathClass::Ordinary, true},
        {"Bbbk", "\U0001D55C", MathClass::Ordinary, true},
        {"varkappa", "\U0001D718", MathClass::Ordinary, true},
        {"sum", "\u2211", MathClass::LargeOperator, false},
        {"leftrightsquigarrow", "\u21AD", MathClass::Relation, false},
        {"colon", ":", MathClass::Punctuation, false},
        {"therefore", "\u2234", MathClass::Punctuation, false},
        {"{", "{", MathClass::Opening, false},
        {"}", "}", MathClass::Closing, false},
        {"#", "#", MathClass::Ordinary, false},
        {"times", "\u00D7", MathClass::Binary, false},
    };
    for (const SymbolCase& c : cases) {
        // The checks below do not print the name themselves, so the trace tells which row failed.
        SCOPED_TRACE(c.name);
        const std::optional<MathSymbol> symbol = lookup_math_symbol(c.name);
        // Stops the test before an empty optional is dereferenced; the remaining rows are then not
        // run.
        ASSERT_TRUE(symbol.has_value());
        EXPECT_EQ(symbol->text, c.text);
        EXPECT_EQ(symbol->math_class, c.math_class);
        EXPECT_EQ(symbol->letter_like, c.letter_like);
    }
}

TEST(MathSymbolLookup, NamesMatchWholeAndCaseSensitive) {
    // Near misses of real names: empty, wrong case, a leading backslash, a trailing space, a
    // prefix and an extension. Every lookup has to refuse each of them, so names are passed
    // without their backslash and are not trimmed.
    for (std::string_view name : {"", "PI", "Lim", "\\alpha", "alpha ", "alph", "alphaa", "SUM"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(lookup_math_symbol(name));
        EXPECT_FALSE(lookup_greek_letter(name));
        EXPECT_FALSE(lookup_math_function(name));
        EXPECT_FALSE(negated_symbol(name));
        EXPECT_FALSE(math_space_text(name));
        EXPECT_FALSE(is_special_not_operand(name));
        EXPECT_FALSE(is_limits_operator(name));
        EXPECT_FALSE(is_known_math_symbol(name));
    }
    // The explicit length makes the NUL part of the name. A lookup that stopped at the NUL would
    // find "sum" here.
    EXPECT_FALSE(lookup_math_symbol(std::string_view("sum\0", 4)));
}

// The plain and "var" names follow TeX, which is easy to get backwards: "phi" is U+03D5 and
// "varphi" U+03C6. The upright names are not uniform either: "upphi" has the character of "phi",
// but "upepsilon" has that of "varepsilon".
TEST(MathSymbolLookup, GreekLetters) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"pi", "\u03C0"},          {"Pi", "\u03A0"},          {"epsilon", "\u03F5"},
        {"varepsilon", "\u03B5"},  {"upepsilon", "\u03B5"},   {"phi", "\u03D5"},
        {"varphi", "\u03C6"},      {"upphi", "\u03D5"},       {"varrho", "\U0001D71A"},
        {"varsigma", "\U0001D70D"}, {"upomicron", "\u03BF"},  {"Omega", "\u03A9"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        const std::optional<GreekLetter> letter = lookup_greek_letter(name);
        ASSERT_TRUE(letter.has_value());
        EXPECT_EQ(letter->text, text);
        // Holds for the upright forms and the capitals too, not just for the italic lowercase
        // letters.
        EXPECT_TRUE(letter->letter_like);
    }
    // No upright "var" forms and no upright capitals.
    EXPECT_FALSE(lookup_greek_letter("upvarphi"));
    EXPECT_FALSE(lookup_greek_letter("upPi"));
    // The three tables share no name.
    EXPECT_FALSE(lookup_math_symbol("alpha"));
}

TEST(MathSymbolLookup, FunctionsNegationsSpacesAndPredicates) {
    // Both kinds of function are covered: "lim" puts its scripts above and below, "sinh" beside
    // it. In these cases the text is the name itself.
    const std::optional<MathFunction> lim = lookup_math_function("lim");
    ASSERT_TRUE(lim);
    EXPECT_EQ(lim->text, "lim");
    EXPECT_TRUE(lim->takes_limits);
    const std::optional<MathFunction> sinh = lookup_math_function("sinh");
    ASSERT_TRUE(sinh);
    EXPECT_EQ(sinh->text, "sinh");
    EXPECT_FALSE(sinh->takes_limits);
    // Differs from the next check by the capital alone, since function names are case-sensitive as
    // well.
    EXPECT_TRUE(lookup_math_function("Pr")->takes_limits);
    EXPECT_FALSE(lookup_math_function("pr"));

    EXPECT_EQ(negated_symbol("cong"), "\u2247");
    EXPECT_EQ(negated_symbol("="), "\u2260");
    EXPECT_EQ(negated_symbol("owns"), "\u220C");
    // "nleq" is already a negated symbol, so there is no further negation of it.
    EXPECT_FALSE(negated_symbol("nleq"));

    // Spaces are made of Unicode space characters. A quad is a hair space and an em quad, and a
    // qquad adds a second em quad. The negative space "!" cannot move text back, so it becomes a
    // hair space.
    EXPECT_EQ(math_space_text(" "), "\u00A0");
    EXPECT_EQ(math_space_text("quad"), "\u200A\u2001");
    EXPECT_EQ(math_space_text("qquad"), "\u200A\u2001\u2001");
    EXPECT_EQ(math_space_text("!"), "\u200A");

    // Membership is a list of its own and does not follow from the "big" prefix: "bigsqcap" is in
    // it and "bigoplus" is not.
    EXPECT_TRUE(is_limits_operator("sum"));
    EXPECT_TRUE(is_limits_operator("bigsqcap"));
    EXPECT_FALSE(is_limits_operator("int"));
    EXPECT_FALSE(is_limits_operator("bigoplus"));

    // This predicate is narrower than the symbol lookup: "sum" and "times" are found there, yet
    // they do not count as known here. The accepted names in the next loop come from the symbols
    // and from the Greek letters alike.
    for (std::string_view name : {"mid", "exists", "sum", "times", "sin", "langle"}) {
        EXPECT_FALSE(is_known_math_symbol(name)) << name;
    }
    for (std::string_view name : {"leq", "in", "aleph", "alpha", "Omega", "parallel"}) {
        EXPECT_TRUE(is_known_math_symbol(name)) << name;
    }
    EXPECT_TRUE(is_special_not_operand("triangleright"));
}

TEST(MathSymbolLookup, EveryEntryIsOneCharacter) {
    // The symbol texts and the Greek letters are single characters, whatever their UTF-8 length.
    std::map<std::size_t, int> lengths;
    for (const MathNamePair& pair : symbol_typst_table()) {
        const std::optional<MathSymbol> symbol = lookup_math_symbol(pair.name);
        ASSERT_TRUE(symbol) << pair.name;
        // The first decoded character must span the whole text. That proves there is exactly one
        // character, whether it takes one byte or four.
        EXPECT_EQ(unicode::decode_utf8(symbol->text, 0).length, symbol->text.size()) << pair.name;
        ++lengths[symbol->text.size()];
        // A name in two tables would make its meaning depend on which lookup runs first.
        EXPECT_FALSE(lookup_greek_letter(pair.name) || lookup_math_function(pair.name)) << pair.name;
    }
    // Number of symbols by UTF-8 length. The four counts add up to 520, which is also the size
    // expected of the Typst symbol map below.
    EXPECT_EQ(lengths, (std::map<std::size_t, int>{{1, 19}, {2, 14}, {3, 485}, {4, 2}}));
    for (const MathNamePair& pair : greek_typst_table()) {
        const std::optional<GreekLetter> letter = lookup_greek_letter(pair.name);
        ASSERT_TRUE(letter) << pair.name;
        EXPECT_EQ(unicode::decode_utf8(letter->text, 0).length, letter->text.size()) << pair.name;
    }
}

TEST(MathAlphabetChar, LettersDigitsAndHoles) {
    // An empty expected value means that the alphabet does not cover the character. That differs
    // from a covered character without a styled form, which comes back as itself, like 7 in
    // Fraktur.
    struct Case {
        MathAlphabet alphabet;
        char32_t c;
        std::optional<std::string> expected;
    };
    // Unicode placed some styled letters outside the regular alphabet blocks, so adding an offset
    // to the base letter is not enough: script e is U+212F and Fraktur Z is U+2128. Double-struck
    // digits are regular, and 7 is U+1D7D8 plus 7, which makes U+1D7DF. "@" and "[" are the direct
    // neighbours of A and Z in ASCII and catch a range check that is off by one.
    const Case cases[] = {
        {MathAlphabet::Script, U'e', "\u212F"},
        {MathAlphabet::Script, U'A', "\U0001D49C"},
        {MathAlphabet::Script, U'z', "\U0001D4CF"},
        {MathAlphabet::DoubleStruck, U'7', "\U0001D7DF"},
        {MathAlphabet::DoubleStruck, U'R', "\u211D"},
        {MathAlphabet::DoubleStruck, U'a', "\U0001D552"},
        {MathAlphabet::Fraktur, U'7', "7"},
        {MathAlphabet::Fraktur, U'Z', "\u2128"},
        {MathAlphabet::BoldFraktur, U'Z', "\U0001D585"},
        {MathAlphabet::BoldScript, U'H', "\U0001D4D7"},  // no holes in the bold alphabets
        {MathAlphabet::DoubleStruck, U'\u00E9', std::nullopt},
        {MathAlphabet::Script, U'\u03B1', std::nullopt},
        {MathAlphabet::Fraktur, U'-', std::nullopt},
        {MathAlphabet::BoldScript, U'@', std::nullopt},
        {MathAlphabet::BoldFraktur, U'[', std::nullopt},
    };
    for (const Case& c : cases) {
        // The cast prints the code point as a number, which stays readable for characters outside
        // ASCII.
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        EXPECT_EQ(math_alphabet_char(c.alphabet, c.c), c.expected);
    }
}

TEST(MathSymbolMaps, AsciiLetterMapHoldsExactlyTheLetters) {
    const AsciiLetterMap& map = ascii_letter_map();
    // 26 small and 26 capital letters. Together with the loop, which finds each of them, the size
    // leaves no room for other entries.
    EXPECT_EQ(map.size(), 52u);
    for (char c = 'a'; c <= 'z'; ++c) {
        ASSERT_NE(map.find(static_cast<char32_t>(c)), nullptr);
        // The expected text is a view of the loop variable itself, one byte long, and is needed
        // just for this comparison.
        EXPECT_EQ(*map.find(static_cast<char32_t>(c)), std::string_view(&c, 1));
        const char upper = static_cast<char>(c - 'a' + 'A');
        ASSERT_NE(map.find(static_cast<char32_t>(upper)), nullptr);
        EXPECT_EQ(*map.find(static_cast<char32_t>(upper)), std::string_view(&upper, 1));
    }
    // The four ASCII signs directly border the two letter ranges: "@" and "[" around the capitals,
    // "`" and "{" around the small letters.
    for (char32_t c : {U'0', U'\u00E9', U'@', U'[', U'`', U'{', U'\u03B1'}) EXPECT_EQ(map.find(c), nullptr);
}

TEST(MathSymbolMaps, TypstMaps) {
    const TypstNameMap& symbols = symbol_typst_map();
    const TypstNameMap& greek = greek_typst_map();
    // Equal to the sum of the length counts in the walk above, so each symbol name has its own
    // entry.
    EXPECT_EQ(symbols.size(), 520u);
    EXPECT_EQ(greek.size(), 78u);
    // The values are Typst source, not display text, so characters with a meaning there are
    // escaped: "vert" gives a backslash and a bar, "setminus" two backslashes. Several names may
    // share one text, as the two left arrows do, and "Aries" maps to the character itself.
    const std::pair<std::string_view, std::string_view> symbol_cases[] = {
        {"Leftarrow", "arrow.l.double"}, {"Longleftarrow", "arrow.l.double"}, {"vert", "\\|"},
        {"Aries", "\u2648"},             {"setminus", "\\\\"},                {"smallsetminus", "without"},
        {"|", "parallel"},               {"infty", "oo"},                     {"prime", "'"},
        {"sum", "sum"},
    };
    for (const auto& [name, text] : symbol_cases) {
        ASSERT_NE(symbols.find(name), nullptr) << name;
        EXPECT_EQ(*symbols.find(name), text) << name;
    }
    // "Alpha" belongs to the Greek map, and "arrow" is merely the start of some Typst texts. The
    // keys are TeX names.
    EXPECT_EQ(symbols.find("Alpha"), nullptr);
    EXPECT_EQ(symbols.find("arrow"), nullptr);
    // Typst and TeX name the variants the other way round: TeX "epsilon" is Typst "epsilon.alt",
    // and TeX "varepsilon" is plain "epsilon". The same swap applies to "phi" and "varphi".
    const std::pair<std::string_view, std::string_view> greek_cases[] = {
        {"epsilon", "epsilon.alt"}, {"varepsilon", "epsilon"}, {"upepsilon", "epsilon"},
        {"phi", "phi.alt"},         {"upphi", "phi.alt"},      {"varphi", "phi"},
        {"varrho", "\U0001D71A"},   {"Alpha", "Alpha"},        {"upalpha", "alpha"},
    };
    for (const auto& [name, text] : greek_cases) {
        ASSERT_NE(greek.find(name), nullptr) << name;
        EXPECT_EQ(*greek.find(name), text) << name;
    }
    // Every name of the vocabulary has its Typst text, and no other name does.
    for (const MathNamePair& pair : symbol_typst_table()) EXPECT_NE(symbols.find(pair.name), nullptr);
    for (const MathNamePair& pair : greek_typst_table()) EXPECT_NE(greek.find(pair.name), nullptr);
}

TEST(MathSymbolMaps, UnicodeClassMap) {
    const UnicodeClassMap& map = unicode_class_map();
    // Smaller than the 520 names because the key is the character, and a character with several
    // names is stored once.
    EXPECT_EQ(map.size(), 453u);
    std::map<MathClass, int> counts;
    for (const auto& entry : map.entries()) ++counts[entry.second];
    // The four counts add up to 453. Comparing whole maps also proves that no other class occurs:
    // an opening, closing or large-operator entry would add a key and fail the check.
    EXPECT_EQ(counts, (std::map<MathClass, int>{{MathClass::Ordinary, 175},
                                                {MathClass::Binary, 66},
                                                {MathClass::Relation, 210},
                                                {MathClass::Punctuation, 2}}));
    const std::pair<char32_t, MathClass> cases[] = {
        {0x2211, MathClass::Ordinary},   // a large operator counts as ordinary
        {0x0028, MathClass::Ordinary},   // an opening symbol too
        {0x2264, MathClass::Relation},   {0x003A, MathClass::Punctuation}, {0x2234, MathClass::Punctuation},
        // Characters of several names take the class of the first name in table order.
        {0x2210, MathClass::Binary},     {0x25B3, MathClass::Binary},      {0x2225, MathClass::Ordinary},
        {0x22B2, MathClass::Binary},     {0x22B3, MathClass::Binary},      {0x22B4, MathClass::Relation},
        {0x22B5, MathClass::Relation},   {0x005C, MathClass::Binary},
    };
    for (const auto& [c, math_class] : cases) {
        // Code points print in hexadecimal, the form used in the table above.
        ASSERT_NE(map.find(c), nullptr) << std::hex << static_cast<unsigned>(c);
        EXPECT_EQ(*map.find(c), math_class) << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_EQ(map.find(0x03B1), nullptr);  // Greek letters are not symbols
    EXPECT_EQ(map.find(U'+'), nullptr);
}

// Many threads ask for every map at the same moment: each map is built once and all of them
// see the same finished map. (Run under the sanitizer build, a data race on a half-built map
// shows up as a crash or a wrong entry.)
TEST(MathSymbolMaps, FirstUseFromManyThreads) {
    // A multiple of the four maps, so that each map is the first request of four threads.
    constexpr int kThreads = 16;
    std::atomic<int> ready{0};
    // One slot per thread for what it saw. The checks run after the join, in the main thread.
    struct Seen {
        const void* maps[4] = {};
        std::size_t sizes[4] = {};
        bool entries_ok = false;
    };
    // Sized before any thread starts and not resized later, so the threads can write to their own
    // slots without a lock.
    std::vector<Seen> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by copy because the loop goes on changing it; the rest is
        // shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // A simple starting gate: each thread reports in and then waits until all 16 have done
            // so, which brings their first requests close together.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            // Each thread asks in a different order, so several maps are first built concurrently.
            Seen& s = seen[static_cast<std::size_t>(t)];
            for (int i = 0; i < 4; ++i) {
                // Thread 0 asks for the maps in the order 0, 1, 2, 3 and thread 1 in the order 1,
                // 2, 3, 0. The result goes to a fixed index per map, so the slots stay comparable.
                switch ((i + t) % 4) {
                    case 0: s.maps[0] = &unicode_class_map(); s.sizes[0] = unicode_class_map().size(); break;
                    case 1: s.maps[1] = &symbol_typst_map(); s.sizes[1] = symbol_typst_map().size(); break;
                    case 2: s.maps[2] = &greek_typst_map(); s.sizes[2] = greek_typst_map().size(); break;
                    default: s.maps[3] = &ascii_letter_map(); s.sizes[3] = ascii_letter_map().size(); break;
                }
            }
            // Reads real entries as well, since an address and a size could look right while the
            // contents are not finished.
            const MathClass* sum = unicode_class_map().find(0x2211);
            const std::string_view* arrow = symbol_typst_map().find("Leftarrow");
            const std::string_view* letter = ascii_letter_map().find(U'q');
            // Each null check comes before its dereference, so a missing entry gives false and not
            // a crash in the thread.
            s.entries_ok = sum != nullptr && *sum == MathClass::Ordinary && arrow != nullptr &&
                           *arrow == "arrow.l.double" && letter != nullptr && *letter == "q" &&
                           greek_typst_map().find("phi") != nullptr;
        });
    }
    // The join must come before the slots are read: it ends the writes and makes them visible to
    // this thread.
    for (std::thread& t : threads) t.join();
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.entries_ok);
        // Equal addresses show that every thread got the same object, and so that no second copy
        // of a map was handed out.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(s.maps[i], seen[0].maps[i]);
        // The same sizes as in the single-threaded tests above; a smaller number would mean that a
        // thread saw a map still being filled.
        EXPECT_EQ(s.sizes[0], 453u);
        EXPECT_EQ(s.sizes[1], 520u);
        EXPECT_EQ(s.sizes[2], 78u);
        EXPECT_EQ(s.sizes[3], 52u);
    }
}

}  // namespace
}  // namespace varne
