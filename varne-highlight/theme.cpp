// The built-in highlighting themes, stored as JSON texts, and their decoding.
#include "varne-highlight/theme.h"

#include <cstddef>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "varne-core/unicode.h"
#include "varne-highlight/theme_texts.h"

namespace varne {
namespace {

// The stored texts (the files under themes/), in the order of kBuiltinThemeNames. Every style
// spells out all five members.
constexpr std::string_view kThemeTexts[] = {
    embedded::kThemePygments,
    embedded::kThemeTango,
    embedded::kThemeEspresso,
    embedded::kThemeZenburn,
    embedded::kThemeKate,
    embedded::kThemeMonochrome,
    embedded::kThemeBreezedark,
    embedded::kThemeHaddock,
};
// Checks the count only. theme_by_name uses one index for both arrays, so two texts in swapped
// places would still compile and give each name the other's colours.
static_assert(std::size(kThemeTexts) == kBuiltinThemeNames.size());

using Json = nlohmann::json;

// Where an object stands in a theme text: only the theme itself and each style are records whose
// members must not repeat.
enum class ObjectRole : unsigned char { Theme, Styles, Style, Other };

// One entry of RepeatWatch's stack, pushed when an object or array opens and popped when it
// closes. `last_member` names the member whose value is being read, from which a nested object
// learns its own role.
struct OpenValue {
    ObjectRole role = ObjectRole::Other;
    std::vector<std::string> members;  // member names seen so far (records only)
    std::string last_member;
};

// Watches the parse for a member repeated within a record; the tree builder itself would keep the
// later value without a word.
class RepeatWatch {
public:
    // Called by the JSON parser during the parse, with a member's key event arriving before the
    // events of its value. For {"text-styles":{"Keyword":{"bold":true}}} the stack grows to Theme,
    // Styles, Style.
    bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: {
                ObjectRole role = ObjectRole::Other;
                // Only the outermost value finds the stack empty. When that is an array, its entry
                // has the role Other, so no object inside it is taken for the theme.
                if (open_.empty()) {
                    role = ObjectRole::Theme;
                } else if (open_.back().role == ObjectRole::Theme && open_.back().last_member == "text-styles") {
                    role = ObjectRole::Styles;
                } else if (open_.back().role == ObjectRole::Styles) {
                    role = ObjectRole::Style;
                }
                open_.push_back(OpenValue{role, {}, {}});
                break;
            }
            // Arrays need an entry too, as both end events pop one. It also keeps an object inside
            // an array under "text-styles" from counting as a style.
            case Json::parse_event_t::array_start:
                open_.push_back(OpenValue{});
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (!open_.empty()) open_.pop_back();
                break;
            case Json::parse_event_t::key: {
                if (open_.empty() || !parsed.is_string()) break;
                OpenValue& top = open_.back();
                top.last_member = parsed.get<std::string>();
                // Names directly within "text-styles" are not recorded, so a token kind may appear
                // twice there.
                if (top.role == ObjectRole::Theme || top.role == ObjectRole::Style) {
                    for (const std::string& seen : top.members) {
                        // Keeps the first repeat found, which is the one the error message names.
                        if (seen == top.last_member && !repeated_) repeated_ = seen;
                    }
                    top.members.push_back(top.last_member);
                }
                break;
            }
            case Json::parse_event_t::value:
                break;
        }
        // Returning false would make the parser discard the value, so a repeat is only noted here
        // and reported once the parse is over.
        return true;
    }

    const std::optional<std::string>& repeated() const noexcept { return repeated_; }

private:
    std::vector<OpenValue> open_;
    std::optional<std::string> repeated_;
};

ConvertError decode_error(std::string text) { return ConvertError::json(std::move(text)); }

std::string in_quotes(std::string_view name) {
    std::string out = "\"";
    out += name;
    out += '"';
    return out;
}

// An optional colour member: absent and null are both none.
Result<std::optional<std::string>> colour_member(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return decode_error("member " + in_quotes(name) + " must be a string or null");
    return std::optional<std::string>(it->get<std::string>());
}

// Stricter than colour_member: an absent flag is an error, and so is null, which is not a boolean.
Result<bool> flag_member(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return decode_error("missing member " + in_quotes(name));
    if (!it->is_boolean()) return decode_error("member " + in_quotes(name) + " must be a boolean");
    return it->get<bool>();
}

// `token_name` serves only the message for a style that is no object; errors about a style's
// members name just the member.
Result<TokenStyle> decode_style(const Json& object, std::string_view token_name) {
    if (!object.is_object()) return decode_error("style " + in_quotes(token_name) + " must be an object");
    TokenStyle style;
    // Pairing each field with its member name lets one loop read both colours. std::pair deduces
    // const char* for the literals, so names of different lengths still give one element type.
    for (auto [field, name] : {std::pair{&style.text_color, "text-color"}, std::pair{&style.background_color, "background-color"}}) {
        Result<std::optional<std::string>> colour = colour_member(object, name);
        if (!colour) return colour.error();
        *field = std::move(colour).value();
    }
    for (auto [field, name] : {std::pair{&style.bold, "bold"}, std::pair{&style.italic, "italic"}, std::pair{&style.underline, "underline"}}) {
        Result<bool> flag = flag_member(object, name);
        if (!flag) return flag.error();
        *field = *flag;
    }
    return style;
}

}  // namespace

Result<Theme> decode_theme_json(std::string_view json) {
    RepeatWatch watch;
    Json root;
    try {
        // The parser takes its callback by value. Without std::ref it would fill a copy, and
        // `watch` would never report a repeat.
        root = Json::parse(json.begin(), json.end(), std::ref(watch));
    } catch (const Json::exception& e) {
        return decode_error(e.what());
    }
    // Must be asked of the watch, because the finished tree holds just one value per name.
    if (watch.repeated()) return decode_error("repeated member " + in_quotes(*watch.repeated()));
    if (!root.is_object()) return decode_error("a theme must be an object");

    Theme theme;
    const std::pair<std::optional<std::string>*, const char*> colours[] = {
        {&theme.text_color, "text-color"},
        {&theme.background_color, "background-color"},
        {&theme.line_number_color, "line-number-color"},
        {&theme.line_number_background_color, "line-number-background-color"},
    };
    for (auto [field, name] : colours) {
        Result<std::optional<std::string>> colour = colour_member(root, name);
        if (!colour) return colour.error();
        *field = std::move(colour).value();
    }
    auto styles = root.find("text-styles");
    if (styles == root.end()) return decode_error("missing member " + in_quotes("text-styles"));
    if (!styles->is_object()) return decode_error("member " + in_quotes("text-styles") + " must be an object");
    // The tree has already merged repeated token kinds into the later entry, so each key comes up
    // once. A member repeated inside the replaced entry has still failed the check above.
    for (auto it = styles->begin(); it != styles->end(); ++it) {
        Result<TokenStyle> style = decode_style(it.value(), it.key());
        if (!style) return style.error();
        theme.text_styles.insert_or_assign(it.key(), std::move(style).value());
    }
    return theme;
}

// An unknown name is a success holding an empty optional, which callers must tell apart from an
// error.
Result<std::optional<Theme>> theme_by_name(std::string_view name) {
    std::string lowered;
    lowered.reserve(name.size());
    unicode::append_lowercase_text(lowered, name);
    for (std::size_t i = 0; i < kBuiltinThemeNames.size(); ++i) {
        // Only the argument is lower-cased, so the built-in names must be lower-case themselves.
        // "Tango" becomes "tango", matches index 1 and decodes kThemeTexts[1].
        if (lowered != kBuiltinThemeNames[i]) continue;
        Result<Theme> theme = decode_theme_json(kThemeTexts[i]);
        if (!theme) return theme.error();
        return std::optional<Theme>(std::move(theme).value());
    }
    return std::optional<Theme>();
}

// The result points into the theme's own map, so it must not be used after the theme is destroyed
// or that entry is removed.
const TokenStyle* theme_style_for(const Theme& theme, TokenType type) noexcept {
    auto it = theme.text_styles.find(token_type_name(type));
    return it == theme.text_styles.end() ? nullptr : &it->second;
}

}  // namespace varne
