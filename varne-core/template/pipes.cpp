// Template pipes: what each pipe makes of each kind of value. Pipes never fail; lengths, widths
// and reversals count Unicode scalar values.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/numbers.h"
#include "varne-core/template/template.h"
#include "varne-core/template/template_internal.h"
#include "varne-core/unicode.h"

namespace varne {

namespace template_detail {

// Advances by each decoded length, so a two-byte é adds one to the count. length_pipe and
// block_pipe both measure with this function, which keeps a reported length and a padded width in
// agreement.
std::size_t count_characters(std::string_view text) {
    // An ill-formed byte counts as one character, like a well-formed sequence.
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        i += unicode::decode_utf8(text, i).length;
        ++count;
    }
    return count;
}

}  // namespace template_detail

namespace {

using List = TemplateValue::List;
using Map = TemplateValue::Map;
using Text = TemplateValue::Text;

// Flattens the value through append_text_form: a list becomes its elements' text run together at
// any depth, a map becomes "true", and a Bool becomes "true" or "false".
std::string text_form(const TemplateValue& value) { return template_value_text(value); }

// Maps each character on its own; an ill-formed byte is kept as it is rather than replaced.
template <class Append>
std::string map_case(std::string_view text, Append append) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unicode::Decoded d = unicode::decode_utf8(text, i);
        // In UTF-8 only ASCII is well formed as a single byte, so length 1 with the high bit set
        // identifies an ill-formed byte. It has to be caught before append, which would write a
        // code point instead of the original byte.
        if (d.length == 1 && static_cast<unsigned char>(text[i]) >= 0x80) out += text[i];
        else append(out, d.code_point);
        i += d.length;
    }
    return out;
}

// Collects one view per character and copies the views back to front. The bytes inside a
// multi-byte sequence keep their order, which a plain byte reversal would destroy.
std::string reverse_characters(std::string_view text) {
    std::vector<std::string_view> chars;
    chars.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = unicode::decode_utf8(text, i).length;
        chars.push_back(text.substr(i, len));
        i += len;
    }
    std::string out;
    out.reserve(text.size());
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) out += *it;
    return out;
}

TemplateValue case_pipe(const TemplateValue& value, bool upper) {
    // Maps and Bools come back with their kind intact, so later pipes and conditions still see
    // them as such. A list is flattened first: ["a", "b"] in upper case is the single text "AB".
    if (!value.is<Text>() && !value.is<List>()) return value;
    // Holds the flattened list so that the view below has storage to point into; it must outlive
    // `text`. A Text value is viewed in place without a copy.
    std::string form = value.is<Text>() ? std::string() : text_form(value);
    std::string_view text = value.is<Text>() ? std::string_view(value.as<Text>().value) : std::string_view(form);
    if (upper)
        return TemplateValue::text(map_case(text, [](std::string& o, char32_t c) { unicode::append_uppercase(o, c); }));
    return TemplateValue::text(map_case(text, [](std::string& o, char32_t c) { unicode::append_lowercase(o, c); }));
}

TemplateValue length_pipe(const TemplateValue& value) {
    switch (value.kind()) {
    case TemplateValue::Kind::Text:
        return TemplateValue::text(decimal_text(template_detail::count_characters(value.as<Text>().value)));
    case TemplateValue::Kind::List:
        return TemplateValue::text(decimal_text(value.as<List>().value.size()));
    case TemplateValue::Kind::Map:
        return TemplateValue::text(decimal_text(value.as<Map>().value->size()));
    // A Bool has length 0 even when true, although its text form has four characters.
    case TemplateValue::Kind::Bool:
        break;
    }
    return TemplateValue::text("0");
}

TemplateValue reverse_pipe(const TemplateValue& value) {
    if (const auto* text = value.get_if<Text>()) return TemplateValue::text(reverse_characters(text->value));
    // Only the top level is reversed; nested lists keep their own order.
    if (const auto* list = value.get_if<List>())
        return TemplateValue::list(std::vector<TemplateValue>(list->value.rbegin(), list->value.rend()));
    return value;
}

// Turns a list or map into a list of key/value maps that a loop can walk. List keys are positions
// counted from one, so ["a", "b"] gives keys "1" and "2"; map entries follow the map's iteration
// order. Other kinds pass through unchanged.
TemplateValue pairs_pipe(const TemplateValue& value) {
    std::vector<TemplateValue> out;
    if (const auto* list = value.get_if<List>()) {
        out.reserve(list->value.size());
        for (std::size_t i = 0; i < list->value.size(); ++i) out.push_back(pair_entry_value(decimal_text(i + 1), list->value[i]));
    } else if (const auto* map = value.get_if<Map>()) {
        out.reserve(map->value->size());
        for (const auto& [key, item] : *map->value) out.push_back(pair_entry_value(key, item));
    } else {
        return value;
    }
    return TemplateValue::list(std::move(out));
}

// Letters cycle through the alphabet: 1 gives (1 + 25) % 26 = 0, hence "a"; 26 gives "z" and 27
// gives "a" again. Zero also lands on "z". Negative numbers and values that do not read as an
// integer come back in their text form.
TemplateValue alpha_pipe(const TemplateValue& value) {
    std::optional<std::int64_t> n = template_value_as_integer(value);
    if (!n || *n < 0) return TemplateValue::text(text_form(value));
    // (n + 25) mod 26 without overflowing at the top of the range.
    char letter = static_cast<char>('a' + (*n % 26 + 25) % 26);
    return TemplateValue::text(std::string(1, letter));
}

TemplateValue roman_pipe(const TemplateValue& value) {
    std::optional<std::int64_t> n = template_value_as_integer(value);
    // Numerals cover 0 to 3999, since a fourth "m" would be needed from 4000 on. Zero passes this
    // test and yields empty text because no numeral fits it.
    if (!n || *n < 0 || *n >= 4000) return TemplateValue::text(text_form(value));
    static constexpr std::pair<int, std::string_view> kNumerals[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
        {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"},
    };
    std::int64_t rest = *n;
    std::string out;
    // Greedy subtraction relies on the table running from largest to smallest, with pairs such as
    // "cm" ahead of the "d" they would otherwise become. 1994 takes m, cm, xc and iv, giving
    // "mcmxciv".
    for (const auto& [amount, numeral] : kNumerals) {
        while (rest >= amount) {
            out += numeral;
            rest -= amount;
        }
    }
    return TemplateValue::text(std::move(out));
}

TemplateValue chomp_pipe(const TemplateValue& value) {
    std::string text = text_form(value);
    std::size_t end = text.find_last_not_of("\r\n");
    // Every trailing carriage return and line feed goes, not just one line end: "a\r\n\n" becomes
    // "a". npos means the text was empty or held nothing else, so the result is empty.
    text.resize(end == std::string::npos ? 0 : end + 1);
    return TemplateValue::text(std::move(text));
}

TemplateValue block_pipe(const TemplateValue& value, const Pipe& pipe) {
    std::string text = text_form(value);
    // A width beyond any real layout would only make a huge run of spaces.
    std::uint64_t width = pipe.width < kTemplateMaxBlockWidth ? pipe.width : kTemplateMaxBlockWidth;
    std::uint64_t count = template_detail::count_characters(text);
    // Text at or beyond the width is neither cut nor padded. The comparison comes first because
    // the unsigned subtraction would otherwise wrap to a huge pad.
    std::size_t pad = count >= width ? 0 : static_cast<std::size_t>(width - count);
    std::size_t before = 0;
    // Left alignment keeps `before` at zero. When centering, an odd space goes to the right: "ab"
    // in width 5 has pad 3, one space before and two after.
    if (pipe.alignment == BlockAlignment::Right) before = pad;
    else if (pipe.alignment == BlockAlignment::Center) before = pad / 2;
    std::size_t after = pad - before;

    std::string out;
    out.reserve(pipe.left_border.size() + pad + text.size() + pipe.right_border.size());
    out += pipe.left_border;
    out.append(before, ' ');
    out += text;
    if (pipe.right_border.empty()) {
        // Without a right border trailing spaces are noise, the value's own included.
        std::size_t keep = out.find_last_not_of(' ');
        // The floor protects a left border that itself ends in spaces. With border "| " and an
        // empty value, the last non-space is at index 0, yet two characters are kept.
        std::size_t floor = pipe.left_border.size();
        // Only spaces of the padded text go, never the left border's.
        out.resize(keep == std::string::npos || keep + 1 < floor ? floor : keep + 1);
    } else {
        out.append(after, ' ');
        out += pipe.right_border;
    }
    return TemplateValue::text(std::move(out));
}

}  // namespace

// Reads the text form, so the list ["1", "2"] counts as 12. Accepts an optional minus and ASCII
// digits only: "+5", " 5", "-" and empty text give nullopt, while "007" gives 7.
std::optional<std::int64_t> template_value_as_integer(const TemplateValue& value) {
    std::string text = text_form(value);
    std::string_view digits = text;
    if (digits.starts_with('-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t n = 0;
    // Parses from the sign onward so that the lowest 64-bit value still fits. The digits are
    // already checked, so what remains to catch is a number out of range, such as
    // 9223372036854775808.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// The entry is a map so that paths such as `it.key` and `it.value` resolve through the ordinary
// lookup. Being a map, it is truthy even when the value it holds is empty.
TemplateValue pair_entry_value(std::string key, const TemplateValue& value) {
    TemplateMap entries;
    entries.emplace("key", TemplateValue::text(std::move(key)));
    entries.emplace("value", value);
    return TemplateValue::map(std::move(entries));
}

// Drops one end of a list: [1, 2, 3] becomes [1, 2] with drop_last and [2, 3] without. Values that
// are not lists are returned as they are.
TemplateValue list_tail_value(const TemplateValue& value, bool drop_last) {
    const auto* list = value.get_if<List>();
    if (!list) return value;
    // Empty and one-element lists both end up empty. Returning here also keeps the iterator
    // arithmetic below from stepping outside an empty list.
    if (list->value.size() < 2) return TemplateValue::list({});
    auto begin = list->value.begin() + (drop_last ? 0 : 1);
    auto end = list->value.end() - (drop_last ? 1 : 0);
    return TemplateValue::list(std::vector<TemplateValue>(begin, end));
}

// Leaves its input untouched and returns the result as a new value, so the renderer can pass a
// reference into the context and feed each result to the next pipe.
TemplateValue apply_pipe(const TemplateValue& value, const Pipe& pipe) {
    const auto* list = value.get_if<List>();
    switch (pipe.kind) {
    case Pipe::Uppercase:
        return case_pipe(value, true);
    case Pipe::Lowercase:
        return case_pipe(value, false);
    case Pipe::Length:
        return length_pipe(value);
    case Pipe::Reverse:
        return reverse_pipe(value);
    case Pipe::First:
        if (!list) return value;
        // An empty list has no element to give, so First and Last answer with empty text, which is
        // falsy and writes nothing. Rest and AllButLast stay lists in that case.
        return list->value.empty() ? TemplateValue::text("") : list->value.front();
    case Pipe::Last:
        if (!list) return value;
        return list->value.empty() ? TemplateValue::text("") : list->value.back();
    case Pipe::Rest:
        return list_tail_value(value, false);
    case Pipe::AllButLast:
        return list_tail_value(value, true);
    case Pipe::Pairs:
        return pairs_pipe(value);
    case Pipe::Alpha:
        return alpha_pipe(value);
    case Pipe::Roman:
        return roman_pipe(value);
    case Pipe::Chomp:
        return chomp_pipe(value);
    case Pipe::NoWrap:
        return value;
    case Pipe::Block:
        return block_pipe(value, pipe);
    }
    return value;
}

}  // namespace varne
