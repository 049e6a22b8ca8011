/*
 * Turns values taken from a document into forms a package can hold: metadata into plain text, MIME
 * types into file extensions, number strings into doubles and second counts into timestamps. The
 * four conversions are independent and share no state. Input that does not fit yields a fallback
 * instead of an error: empty text, "bin" or no value. The timestamp comes from integer arithmetic
 * alone, so neither time zone nor locale affects it.
 */
#include "varne-writers/common/package_common.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "varne-core/media.h"
#include "varne-core/stack_runner.h"
#include "varne-writers/common/writer_text.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"

namespace varne {

std::string meta_value_text(const MetaValue& value) {
    switch (value.kind()) {
        case MetaValue::Kind::Map:
            return {};
        case MetaValue::Kind::List: {
            std::string text;
            bool first = true;
            for (const MetaValue& item : value.as<MetaValue::List>().value) {
                // The separator depends on position, not on content: an item with empty text, such
                // as a map, still leaves its "; " behind. Nested lists flatten into the same
                // separator.
                if (!first) text += "; ";
                first = false;
                text += with_stack_guard([&] { return meta_value_text(item); });
            }
            return text;
        }
        case MetaValue::Kind::Bool:
            return value.as<MetaValue::Bool>().value ? "true" : "false";
        case MetaValue::Kind::Text:
            return value.as<MetaValue::Text>().value.str();
        case MetaValue::Kind::Inlines:
            return stringify_inlines(value.as<MetaValue::Inlines>().value).str();
        case MetaValue::Kind::Blocks: {
            const Blocks& blocks = value.as<MetaValue::Blocks>().value;
            if (blocks.size() != 1) return {};
            if (const auto* plain = blocks[0].get_if<Block::Plain>()) return stringify_inlines(plain->content).str();
            if (const auto* para = blocks[0].get_if<Block::Paragraph>()) return stringify_inlines(para->content).str();
            return {};
        }
    }
    return {};
}

std::string package_media_extension(std::string_view mime_type) {
    const std::string_view ext = extension_for_mime(mime_type);
    if (ext.empty() || ext.size() > 10) return "bin";
    std::string out;
    out.reserve(ext.size());
    for (char c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Tested after lower-casing, so capitals pass. One other character, such as a slash or a
        // dot, rejects the whole extension instead of being dropped from it.
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return "bin";
        out.push_back(c);
    }
    return out;
}

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> parse_float_text(std::string_view text) {
    text = unicode::trim_white_space(text);
    bool negative = false;
    // The sign is taken off here because from_chars accepts no leading plus. A second sign is not
    // a digit, so "+-5" fails the digit count below.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_ascii_case(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // The syntax is checked here; from_chars then reads exactly the accepted text.
    std::size_t i = 0;
    // Counts digits on both sides of the point, so "5." and ".5" pass while "." alone does not.
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j >= text.size() || !is_digit(text[j])) return std::nullopt;
        while (j < text.size() && is_digit(text[j])) ++j;
        i = j;
    }
    if (i != text.size()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small zero, as strtod does.
        const std::size_t e = text.find_first_of("eE");
        // from_chars leaves the value unchanged when out of range, so the direction is read from
        // the text. With an exponent its sign decides: "1e999" is infinite, "1e-999" zero. Without
        // one, a nonzero digit before the point means too large.
        bool large = false;
        if (e != std::string_view::npos) {
            large = text[e + 1] != '-';
        } else {
            for (char c : text.substr(0, text.find('.'))) large = large || (c != '0');
        }
        value = large ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

namespace {

void append_two_digits(std::string& out, unsigned value) {
    out.push_back(static_cast<char>('0' + value / 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

std::string w3cdtf_time_text(std::int64_t seconds) {
    // Days and seconds of the day, rounded towards negative infinity.
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Division truncates towards zero: -1 gives day 0 and rest -1, corrected to day -1 and second
    // 86399, which is 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from a day count (days since 1970-01-01), proleptic Gregorian calendar.
    const std::int64_t z = days + 719468;
    // An era is 400 years, or 146097 days. The offset for negative z makes the division round
    // down, which keeps doe within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. For 1970-01-01 doy is 306, so mp is 10, the day 1 and the
    // month 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, so 1969 becomes 1970 in that
    // example.
    if (month <= 2) ++year;

    std::string out;
    if (year < 0) out += '-';
    std::string digits = std::to_string(year < 0 ? -year : year);
    if (digits.size() < 4) out.append(4 - digits.size(), '0');
    out += digits;
    out += '-';
    append_two_digits(out, month);
    out += '-';
    append_two_digits(out, day);
    out += 'T';
    append_two_digits(out, static_cast<unsigned>(rest / 3600));
    out += ':';
    append_two_digits(out, static_cast<unsigned>(rest / 60 % 60));
    out += ':';
    append_two_digits(out, static_cast<unsigned>(rest % 60));
    out += 'Z';
    return out;
}

}  // namespace varne
