// Highlighting themes: the built-in texts, the name lookup and the typed decoding.
#include <gtest/gtest.h>

#include <string>

#include "varne-highlight/theme.h"

namespace varne {
namespace {

// ASSERT macros need a function returning void, so this helper uses EXPECT and hands back a
// default Theme on failure, letting the caller continue.
Theme builtin(std::string_view name) {
    // There are two layers: the Result tells whether the lookup itself failed, and the optional
    // inside tells whether a theme has that name.
    Result<std::optional<Theme>> theme = theme_by_name(name);
    EXPECT_TRUE(theme) << name;
    EXPECT_TRUE(theme && theme->has_value()) << name;
    return theme && theme->has_value() ? **theme : Theme{};
}

TEST(Theme, NameLookup) {
    const Theme pygments = builtin("pygments");
    struct Case {
        const char* name;
        bool found;
    };
    // Letter case is ignored, but the name must otherwise match in full, with no trimming and no
    // prefix search. The stray byte \xff is not valid UTF-8 and still counts as an unknown name,
    // not as an error.
    const Case cases[] = {
        {"PYGMENTS", true},
        {"Pygments", true},
        {" pygments", false},
        {"pygments ", false},
        {"pygment", false},
        {"", false},
        {"pygments\xff", false},
    };
    for (const Case& c : cases) {
        Result<std::optional<Theme>> theme = theme_by_name(c.name);
        // An unknown name is a successful lookup with an empty optional, so this must hold for the
        // rows that find nothing too.
        ASSERT_TRUE(theme) << c.name;
        ASSERT_EQ(theme->has_value(), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(**theme, pygments) << c.name;
        }
    }
    // Lower-casing is Unicode's: the Kelvin sign lower-cases to "k".
    EXPECT_EQ(builtin("\u212A" "ATE"), builtin("kate"));
}

TEST(Theme, BuiltinTexts) {
    struct Case {
        const char* name;
        // The number of token kinds the theme styles, not the number of colours.
        std::size_t entries;
        const char* text_color;  // null: none
        const char* background_color;
        const char* line_number_color;
        const char* line_number_background_color;
    };
    const Case cases[] = {
        {"pygments", 29, nullptr, nullptr, "#aaaaaa", nullptr},
        {"tango", 28, nullptr, "#f8f8f8", "#aaaaaa", nullptr},
        {"espresso", 27, "#bdae9d", "#2a211c", "#bdae9d", "#2a211c"},
        {"zenburn", 29, "#cccccc", "#303030", nullptr, nullptr},
        {"kate", 31, "#1f1c1b", "#ffffff", "#a0a0a0", "#ffffff"},
        {"monochrome", 12, nullptr, nullptr, nullptr, nullptr},
        {"breezedark", 31, "#cfcfc2", "#232629", "#7a7c7d", "#232629"},
        {"haddock", 24, nullptr, nullptr, "#aaaaaa", nullptr},
    };
    // Turns a null in the table into nullopt, so a null row demands that the theme leave that
    // colour unset instead of skipping the check.
    auto colour = [](const char* c) { return c ? std::optional<std::string>(c) : std::nullopt; };
    for (const Case& c : cases) {
        const Theme theme = builtin(c.name);
        EXPECT_EQ(theme.text_styles.size(), c.entries) << c.name;
        EXPECT_EQ(theme.text_color, colour(c.text_color)) << c.name;
        EXPECT_EQ(theme.background_color, colour(c.background_color)) << c.name;
        EXPECT_EQ(theme.line_number_color, colour(c.line_number_color)) << c.name;
        EXPECT_EQ(theme.line_number_background_color, colour(c.line_number_background_color)) << c.name;
        // Every entry is a token kind, and only kate and breezedark colour token backgrounds
        // (RegionMarker and Alert).
        std::size_t backgrounds = 0;
        for (const auto& [name, style] : theme.text_styles) {
            bool known = false;
            for (std::string_view kind : kTokenTypeNames) known = known || kind == name;
            EXPECT_TRUE(known) << c.name << " " << name;
            if (style.background_color) ++backgrounds;
            if (style.text_color) {
                // Seven characters are "#" and six digits, as in "#007020". The next check
                // restricts the characters to lower-case hexadecimal, so a colour in upper case
                // would fail here.
                EXPECT_EQ(style.text_color->size(), 7u) << c.name << " " << name;
                EXPECT_EQ(style.text_color->find_first_not_of("#0123456789abcdef"), std::string::npos);
            }
        }
        // The names are wrapped in string_view because == on two char pointers would compare
        // addresses and not text.
        const bool shaded = std::string_view(c.name) == "kate" || std::string_view(c.name) == "breezedark";
        EXPECT_EQ(backgrounds, shaded ? 2u : 0u) << c.name;
    }

    const Theme pygments = builtin("pygments");
    // A kind the theme has no entry for gives a null pointer, not a default style, so callers must
    // test the result before using it.
    EXPECT_EQ(theme_style_for(pygments, TokenType::Normal), nullptr);
    EXPECT_EQ(theme_style_for(pygments, TokenType::RegionMarker), nullptr);
    const TokenStyle* keyword = theme_style_for(pygments, TokenType::Keyword);
    ASSERT_NE(keyword, nullptr);
    // The fields run text colour, background colour, bold, italic, underline: this one is bold,
    // and the Error style of kate below is underlined.
    EXPECT_EQ(*keyword, (TokenStyle{"#007020", std::nullopt, true, false, false}));

    // The loop binds to a data member of the returned temporary, which keeps the whole Theme alive
    // until the loop ends.
    for (const auto& [name, style] : builtin("monochrome").text_styles) {
        EXPECT_FALSE(style.text_color || style.background_color) << name;
    }
    const Theme breezedark = builtin("breezedark");
    const TokenStyle* alert = theme_style_for(breezedark, TokenType::Alert);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(*alert, (TokenStyle{"#95da4c", "#4d1f24", true, false, false}));
    const Theme kate = builtin("kate");
    const TokenStyle* error = theme_style_for(kate, TokenType::Error);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(*error, (TokenStyle{"#bf0303", std::nullopt, false, false, true}));
}

TEST(Theme, Decoding) {
    // The three flags are shared by both texts, which therefore differ only in their null colours.
    const char* style = R"("bold": true, "italic": false, "underline": false)";
    const std::string with_null = std::string(R"({"text-color": null, "text-styles": {"Keyword": {"text-color": null, )") +
                                  style + "}}}";
    const std::string without = std::string(R"({"text-styles": {"Keyword": {)") + style + "}}}";
    Result<Theme> a = decode_theme_json(with_null);
    Result<Theme> b = decode_theme_json(without);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    // A null colour decodes to the same value as a colour that is left out, both for the theme and
    // for a single style.
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->text_styles.at("Keyword"), (TokenStyle{std::nullopt, std::nullopt, true, false, false}));

    // Unknown members are skipped with their values, whatever those hold; a token name given
    // twice in "text-styles" keeps its later entry.
    Result<Theme> lenient = decode_theme_json(
        R"({"name": {"x": 1, "x": [2]}, "text-styles": {)"
        R"("Keyword": {"bold": true, "italic": false, "underline": false, "extra": {"a": 1, "a": 2}},)"
        R"("Keyword": {"text-color": "#010203", "bold": false, "italic": true, "underline": false},)"
        R"("NotAKind": {"bold": false, "italic": false, "underline": false}}})");
    ASSERT_TRUE(lenient) << convert_error_message(lenient.error());
    // The later Keyword entry replaces the earlier one as a whole: bold was true before and is
    // false now, with no merging of flags.
    EXPECT_EQ(lenient->text_styles.at("Keyword"), (TokenStyle{"#010203", std::nullopt, false, true, false}));
    // The two Keyword entries count once, and NotAKind is kept although it names no token kind, so
    // decoding does not check names against the known kinds.
    EXPECT_EQ(lenient->text_styles.size(), 2u);

    // Leniency ends at the members the decoder knows. Repeating "text-color" or "bold" fails even
    // with equal values, and the three flags have no defaults. Null is accepted for a colour but
    // not for a style.
    const char* failures[] = {
        R"({"text-color": null})",                                                          // no text-styles
        R"({"text-styles": {"Keyword": {"bold": true, "italic": false}}})",                 // no underline
        R"({"text-styles": {}, "text-color": "#000000", "text-color": "#000000"})",         // repeated
        R"({"text-styles": {"Keyword": {"bold": true, "bold": true, "italic": false, "underline": false}}})",
        R"({"text-color": 7, "text-styles": {}})",                                          // number colour
        R"({"text-styles": {"Keyword": {"bold": "yes", "italic": false, "underline": false}}})",
        R"({"text-styles": []})",
        R"({"text-styles": {"Keyword": null}})",
        R"([])",
        R"({"text-styles": {})",                                                            // malformed
        "",
    };
    for (const char* text : failures) {
        Result<Theme> theme = decode_theme_json(text);
        ASSERT_FALSE(theme) << text;
        // Malformed JSON and well-formed JSON of the wrong shape report the same error kind, so a
        // caller cannot tell them apart by kind alone.
        EXPECT_EQ(theme.error().kind(), ConvertError::Json) << text;
        EXPECT_FALSE(theme.error().text().empty()) << text;
    }
}

}  // namespace
}  // namespace varne
