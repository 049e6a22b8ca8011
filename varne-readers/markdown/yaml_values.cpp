/*
 * Turns the metadata block at the head of a Markdown text into document metadata.
 * take_yaml_metadata_block finds the delimiter lines, has the lines between them parsed and hands
 * the entries to yaml_entries_to_metadata, which converts them through yaml_to_meta_value; the two
 * call each other down nested mappings. A plain scalar is tried as null, then boolean, then
 * number, and the texts go on to the inline phase or, for a block scalar ending in LF, through the
 * block parser first. Number texts are built from digit strings and a decimal point position,
 * without floating point, so no digit is lost to rounding.
 */
#include "varne-readers/markdown/yaml_values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "varne-core/stack_runner.h"
#include "varne-core/unicode.h"
#include "varne-readers/markdown/block_parser.h"
#include "varne-readers/markdown/reader_entry.h"

namespace varne {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::string_view kInt64MaxDigits = "9223372036854775807";
constexpr std::string_view kInt64MinDigits = "9223372036854775808";  // magnitude of the minimum

constexpr bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Two values overflow a sum only when they share a sign, so the sign of b alone tells which end to
// clamp to.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kInt64Max : kInt64Min;
    return r;
}

// A difference overflows only when the signs differ, so a positive b means the result fell below
// the minimum; 0 minus the minimum gives the maximum.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b > 0 ? kInt64Min : kInt64Max;
    return r;
}

std::int64_t clamp_to_int64(std::size_t n) noexcept {
    return n > static_cast<std::size_t>(kInt64Max) ? kInt64Max : static_cast<std::int64_t>(n);
}

void append_int64(std::string& out, std::int64_t value) {
    // The longest value, the minimum, takes 20 characters with its sign, so to_chars cannot run
    // out of room and its error code can be ignored.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    out.append(buffer, end);
}

std::string_view strip_leading_zeros(std::string_view digits) noexcept {
    std::size_t i = 0;
    while (i < digits.size() && digits[i] == '0') ++i;
    return digits.substr(i);
}

// Whether a digit run without leading zeros, read as a magnitude, fits a signed 64-bit value.
bool digits_fit_int64(std::string_view digits, bool negative) noexcept {
    std::string_view limit = negative ? kInt64MinDigits : kInt64MaxDigits;
    // Equal lengths make text order the same as numeric order. Leading zeros would break the
    // length test, hence the precondition. "9223372036854775808" fits only as a negative.
    return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

// A decimal integer that fits a signed 64-bit value, as its plain decimal text.
std::string int64_text(bool negative, std::string_view digits) {
    // Zero arrives as an empty run once its leading zeros are stripped, and it loses its sign
    // here: "-0" becomes "0".
    if (digits.empty()) return "0";
    std::string out;
    out.reserve(digits.size() + 1);
    if (negative) out.push_back('-');
    out.append(digits);
    return out;
}

// "0x..." and "0o...": the rest may carry one sign and must fit a signed 128-bit value.
std::optional<std::string> prefixed_integer_text(std::string_view text) {
    // Reads text[1] unchecked; yaml_number_text calls this only after it has matched a
    // two-character prefix. The sign follows the prefix, so "0x-10" gives "-16".
    unsigned base = text[1] == 'x' ? 16 : 8;
    std::string_view rest = text.substr(2);
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty()) return std::nullopt;
    using U128 = unsigned __int128;
    // The negative range reaches one further: 2^127 with a minus sign, 2^127 - 1 without.
    const U128 limit = (U128{1} << 127) - (negative ? 0 : 1);
    U128 magnitude = 0;
    for (char c : rest) {
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            d = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        if (d >= base) return std::nullopt;
        // Tests before multiplying, so that magnitude * base + d stays within the limit; the
        // division rounds down, which keeps the test exact.
        if (magnitude > (limit - d) / base) return std::nullopt;
        magnitude = magnitude * base + d;
    }
    std::string digits;
    if (magnitude == 0) digits = "0";
    while (magnitude != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<unsigned>(magnitude % 10)));
        magnitude /= 10;
    }
    // The loop above produced the lowest digit first.
    std::reverse(digits.begin(), digits.end());
    if (digits == "0") return digits;
    if (digits_fit_int64(digits, negative)) return int64_text(negative, digits);
    // Beyond 64 bits the text turns scientific: "0xFFFFFFFFFFFFFFFF" becomes
    // "1.8446744073709551615e19".
    return format_yaml_number(negative, digits, {}, 0);
}

// Optional sign, digits, then a point with optional digits and/or an exponent.
std::optional<std::string> decimal_number_text(std::string_view text) {
    bool negative = false;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::size_t int_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    std::string_view integer_digits = text.substr(int_start, i - int_start);
    // At least one digit must stand before the point, so ".5" is no number and stays text, while
    // "5." is one and becomes "5".
    if (integer_digits.empty()) return std::nullopt;
    if (i == text.size()) {
        std::string_view significant = strip_leading_zeros(integer_digits);
        // Integers that fit 64 bits keep all their digits positionally, so "007" gives "7"; longer
        // ones go through format_yaml_number.
        if (digits_fit_int64(significant, negative))
            return int64_text(negative && !significant.empty(), significant);
        return format_yaml_number(negative, significant, {}, 0);
    }

    std::string_view fraction_digits;
    if (text[i] == '.') {
        std::size_t start = ++i;
        while (i < text.size() && is_digit(text[i])) ++i;
        fraction_digits = text.substr(start, i - start);
    }
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            exponent_negative = text[i] == '-';
            ++i;
        }
        // This slice may still hold characters that are not digits. It is used only after the
        // check below has shown that digits run to the end of the text.
        std::string_view exponent_digits = strip_leading_zeros(text.substr(i));
        std::size_t exponent_start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        if (i == exponent_start || i != text.size()) return std::nullopt;
        // An exponent outside 64 bits makes the whole scalar ordinary text, not an infinity or a
        // zero. This check also keeps the accumulation below from overflowing.
        if (!digits_fit_int64(exponent_digits, exponent_negative)) return std::nullopt;
        for (char c : exponent_digits) {
            // Accumulating towards the sign keeps the minimum representable.
            int d = c - '0';
            exponent = exponent_negative ? exponent * 10 - d : exponent * 10 + d;
        }
    }
    if (i != text.size()) return std::nullopt;
    return format_yaml_number(negative, integer_digits, fraction_digits, exponent);
}

bool is_null_word(std::string_view t) noexcept {
    return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL";
}

// Only the listed spellings count, case included: "yes" and "YES" are booleans, "yEs" is text.
std::optional<bool> boolean_word(std::string_view t) noexcept {
    static constexpr std::array<std::string_view, 11> kTrue = {"y",  "Y",  "yes",  "Yes",  "YES", "on",
                                                               "On", "ON", "true", "True", "TRUE"};
    static constexpr std::array<std::string_view, 11> kFalse = {"n",   "N",   "no",    "No",    "NO",   "off",
                                                                "Off", "OFF", "false", "False", "FALSE"};
    if (std::find(kTrue.begin(), kTrue.end(), t) != kTrue.end()) return true;
    if (std::find(kFalse.begin(), kFalse.end(), t) != kFalse.end()) return false;
    return std::nullopt;
}

MetaValue inline_value(std::string_view text, const ReaderOptions& options, const InlinePhase& phase) {
    return MetaValue::Inlines{phase.parse_inline_text(text, options, options.markdown_family)};
}

// A block scalar ending with LF is a document of its own, with its own link definitions,
// footnotes and example labels.
MetaValue blocks_value(std::string_view text, const ReaderOptions& options, const InlinePhase& phase) {
    // The block parser reads a view of this prepared text, which stays alive until resolve has
    // returned.
    NormalizedText prepared = prepare_markdown_input(text);
    ParsedBlockResult parsed = parse_markdown_blocks(prepared.view(), options, options.markdown_family);
    return MetaValue::Blocks{phase.resolve(std::move(parsed.blocks), std::move(parsed.link_definitions),
                                           parsed.footnote_definitions, parsed.example_labels, options,
                                           options.markdown_family)};
}

bool is_white_text(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        auto d = unicode::decode_utf8(text, i);
        if (!unicode::is_white_space(d.code_point)) return false;
        i += d.length;
    }
    return true;
}

// Takes the line without its LF. The three characters must come first and only white space may
// follow, so " ---" and "----" do not match. "..." can close a block but not open one.
bool is_delimiter_line(std::string_view line, bool closing) noexcept {
    if (line.size() < 3) return false;
    std::string_view head = line.substr(0, 3);
    if (head != "---" && !(closing && head == "...")) return false;
    return is_white_text(line.substr(3));
}

}  // namespace

// Expects digits already stripped of outer zeros. The point is counted from the first digit: "5"
// at 0 gives "0.5", "125" at 2 gives "12.5", and "12" at 4 gives "1200".
std::string format_digits_positional(std::string_view digits, std::int64_t point) {
    std::string out;
    const auto size = clamp_to_int64(digits.size());
    if (point <= 0) {
        // Callers keep the point within a few places of the digits; -point zeros follow "0.".
        std::size_t zeros = point == 0 ? 0 : static_cast<std::size_t>(-(point + 1)) + 1;
        out.reserve(digits.size() + 2 + zeros);
        out.append("0.");
        out.append(zeros, '0');
        out.append(digits);
    } else if (point < size) {
        auto p = static_cast<std::size_t>(point);
        out.reserve(digits.size() + 1);
        out.append(digits.substr(0, p));
        out.push_back('.');
        out.append(digits.substr(p));
    } else {
        // The point lies at or past the last digit, so the result is an integer filled up with
        // zeros and has no decimal point.
        out.reserve(static_cast<std::size_t>(point));
        out.append(digits);
        out.append(static_cast<std::size_t>(point - size), '0');
    }
    return out;
}

// One digit stands before the point, so the exponent is the point position less one: "125" at 2
// gives "1.25e1". A single digit gets ".0" after it, as in "5.0e-2".
std::string format_digits_scientific(std::string_view digits, std::int64_t point) {
    std::string out;
    out.reserve(digits.size() + 24);
    out.push_back(digits.empty() ? '0' : digits.front());
    out.push_back('.');
    if (digits.size() > 1) {
        out.append(digits.substr(1));
    } else {
        out.push_back('0');
    }
    out.push_back('e');
    append_int64(out, saturating_sub(point, 1));
    return out;
}

std::string format_yaml_number(bool negative, std::string_view integer_digits,
                               std::string_view fraction_digits, std::int64_t exponent) {
    std::string all;
    all.reserve(integer_digits.size() + fraction_digits.size());
    all.append(integer_digits);
    all.append(fraction_digits);
    // From here the number is one digit run and a point position within it, which the exponent
    // merely shifts. For "0.050" the run is "0050" with the point at 1; dropping two leading zeros
    // moves it to -1, and dropping the trailing zero leaves it there, which yields "5.0e-2".
    std::int64_t point = saturating_add(clamp_to_int64(integer_digits.size()), exponent);

    std::string_view digits = all;
    std::size_t leading = 0;
    while (leading < digits.size() && digits[leading] == '0') ++leading;
    digits.remove_prefix(leading);
    point = saturating_sub(point, clamp_to_int64(leading));
    while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
    // A run of zeros has no significant digit left, so sign and exponent vanish: "-0.0e5" becomes
    // "0".
    if (digits.empty()) return "0";

    const auto size = clamp_to_int64(digits.size());
    bool positional;
    if (point < size) {
        // A number with a fraction is positional with up to seven digits before the point.
        // "12345678.5" has its point at 8 and becomes "1.23456785e7"; a negative point, as in
        // 0.05, is scientific too.
        positional = point >= 0 && point <= 7;
    } else if (point <= 18) {
        positional = true;
    } else if (point == 19) {
        // The whole 19-digit number, zeros restored, must still fit a signed 64-bit value.
        std::string whole(digits);
        whole.append(static_cast<std::size_t>(point - size), '0');
        // Both sides have 19 digits, so comparing the texts compares the numbers. "1e18" is
        // written out in full, "9.3e18" stays scientific.
        positional = whole <= (negative ? kInt64MinDigits : kInt64MaxDigits);
    } else {
        positional = false;
    }
    std::string body =
        positional ? format_digits_positional(digits, point) : format_digits_scientific(digits, point);
    if (!negative) return body;
    std::string out;
    out.reserve(body.size() + 1);
    out.push_back('-');
    out.append(body);
    return out;
}

std::optional<std::string> yaml_number_text(std::string_view text) {
    if (text.size() > 1 && (text.starts_with("0x") || text.starts_with("0o")))
        return prefixed_integer_text(text);
    return decimal_number_text(text);
}

// Quoted and block scalars skip the typing below, so a quoted "true" or "12" stays text. Nested
// values recurse, and each mapping or sequence level runs under with_stack_guard, because input
// may nest up to kMaxYamlDepth.
MetaValue yaml_to_meta_value(YamlValue value, const ReaderOptions& options, const InlinePhase& phase) {
    switch (value.kind()) {
        case YamlValue::Kind::Mapping:
            return with_stack_guard([&]() -> MetaValue {
                return MetaValue::Map{yaml_entries_to_metadata(
                    std::move(value.as<YamlValue::Mapping>().entries), options, phase)};
            });
        case YamlValue::Kind::Sequence:
            return with_stack_guard([&]() -> MetaValue {
                auto& items = value.as<YamlValue::Sequence>().items;
                std::vector<MetaValue> out;
                out.reserve(items.size());
                for (YamlValue& item : items)
                    out.push_back(yaml_to_meta_value(std::move(item), options, phase));
                return MetaValue::List{std::move(out)};
            });
        case YamlValue::Kind::Quoted:
            return inline_value(value.as<YamlValue::Quoted>().text, options, phase);
        case YamlValue::Kind::BlockScalar: {
            const SmallString& text = value.as<YamlValue::BlockScalar>().text;
            if (text.ends_with("\n")) return blocks_value(text, options, phase);
            return inline_value(text, options, phase);
        }
        case YamlValue::Kind::Plain:
            break;
    }
    const SmallString& text = value.as<YamlValue::Plain>().text;
    if (is_null_word(text)) return MetaValue::Text{};
    if (auto word = boolean_word(text)) return MetaValue::Bool{*word};
    // The canonical text replaces the source spelling: "0x1F" is read as "31" and "1.50" as "1.5".
    if (auto number = yaml_number_text(text)) return inline_value(*number, options, phase);
    return inline_value(text, options, phase);
}

Metadata yaml_entries_to_metadata(std::vector<YamlEntry> entries, const ReaderOptions& options,
                                  const InlinePhase& phase) {
    Metadata out;
    for (YamlEntry& entry : entries) {
        // Values of repeated keys are converted too, before a later one replaces them, so their
        // texts still pass through the phase.
        MetaValue converted = yaml_to_meta_value(std::move(entry.value), options, phase);
        out.insert_or_assign(std::move(entry.key), std::move(converted));
    }
    return out;
}

Result<std::optional<YamlFrontMatter>> take_yaml_metadata_block(std::string_view text,
                                                                const ReaderOptions& options,
                                                                const InlinePhase& phase) {
    using Found = std::optional<YamlFrontMatter>;
    std::size_t first_end = text.find('\n');
    // The opening line needs its LF; a text that is just "---" has no block.
    if (first_end == std::string_view::npos || !is_delimiter_line(text.substr(0, first_end), false))
        return Found{};

    const std::size_t body_start = first_end + 1;
    std::size_t line_start = body_start;
    std::optional<std::size_t> close_start;
    std::size_t close_end = std::string_view::npos;
    for (;;) {
        std::size_t lf = text.find('\n', line_start);
        std::string_view line =
            text.substr(line_start, lf == std::string_view::npos ? std::string_view::npos : lf - line_start);
        if (is_delimiter_line(line, true)) {
            close_start = line_start;
            close_end = lf;
            break;
        }
        if (lf == std::string_view::npos) break;
        line_start = lf + 1;
    }
    // Without a closing line the opening "---" is ordinary Markdown, not an error.
    if (!close_start) return Found{};

    // The body leaves out the LF before the closing line. In "---\na: 1\n---\n" the body starts at
    // 4 and the closing line at 9, giving 4 characters. When the closing line follows at once
    // there is no such LF, and the subtraction would wrap around.
    std::string_view body = *close_start == body_start
                                ? std::string_view()
                                : text.substr(body_start, *close_start - 1 - body_start);
    YamlMetadata parsed = parse_yaml_metadata(body);
    switch (parsed.outcome) {
        case YamlMetadata::Outcome::NotMetadata:
            // The caller gets the same answer as for no block at all, so the text can still be
            // read as content between two "---" lines.
            return Found{};
        case YamlMetadata::Outcome::Failure:
            return ConvertError(ConvertError::InvalidMetadata, "could not parse YAML metadata block");
        case YamlMetadata::Outcome::Entries:
            break;
    }
    YamlFrontMatter front;
    front.meta = yaml_entries_to_metadata(std::move(parsed.entries), options, phase);
    // A closing line without LF ends the text, so nothing is left. If its LF is the last
    // character, substr starts exactly at the end and gives an empty view.
    front.rest = close_end == std::string_view::npos ? std::string_view() : text.substr(close_end + 1);
    return Found{std::move(front)};
}

}  // namespace varne
