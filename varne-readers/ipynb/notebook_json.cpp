/*
 * Reads one JSON text into a JsonValue tree by recursive descent and gives typed lookups into that
 * tree. parse_document walks the text with a single cursor, parse_value picks a branch from the
 * first character, and lists and objects call back into it. A fault at any depth is thrown with
 * its byte offset and turned into a line and column only at the entry, so a successful parse never
 * counts lines. The lookups return pointers into the tree, where null stands both for an absent
 * member and for one of another kind.
 */
#include "varne-readers/ipynb/notebook_json.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "varne-core/unicode.h"

namespace varne {

// The pointer refers into this value's own map, so it lasts only while the value lives and the
// member is not removed or replaced.
const JsonValue* JsonValue::member(std::string_view name) const {
    const auto* object = get_if<JsonObject>();
    if (!object) return nullptr;
    auto it = object->find(name);
    return it == object->end() ? nullptr : &it->second;
}

const std::string* JsonValue::string_member(std::string_view name) const {
    const JsonValue* m = member(name);
    return m ? m->get_if<std::string>() : nullptr;
}

const JsonObject* JsonValue::object_member(std::string_view name) const {
    const JsonValue* m = member(name);
    return m ? m->get_if<JsonObject>() : nullptr;
}

const JsonArray* JsonValue::array_member(std::string_view name) const {
    const JsonValue* m = member(name);
    return m ? m->get_if<JsonArray>() : nullptr;
}

// Leaves out untouched when it returns false, so a caller may preset a default. A float is refused
// even when whole: parse_number stores 4.0 as a double, so it does not count as the integer 4.
bool JsonValue::integer_value(std::int64_t& out) const noexcept {
    if (const auto* u = get_if<std::uint64_t>()) {
        // Values above 9223372036854775807 have no signed counterpart, so they are refused before
        // the cast.
        if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(*u);
        return true;
    }
    if (const auto* i = get_if<std::int64_t>()) {
        out = *i;
        return true;
    }
    return false;
}

namespace {

// Thrown inside the parser only; caught at its entry.
struct JsonFault {
    // Points at a string literal in each call of fail, so it stays valid after the parser's frames
    // unwind.
    const char* what;
    std::size_t at;  // byte offset of the fault; the input's size for its end
};

// The cursor pos_ only moves forward and never passes s_.size(). Each read of s_[pos_] relies on a
// check that input remains, made either in the same method or by its caller.
class JsonParser {
public:
    explicit JsonParser(std::string_view text) : s_(text) {}

    JsonValue parse_document() {
        skip_ws();
        if (pos_ >= s_.size()) fail("EOF while parsing a value", pos_);
        JsonValue v = parse_value(0);
        skip_ws();
        if (pos_ < s_.size()) fail("trailing characters", pos_);
        return v;
    }

    // "at line L column C" for a byte offset.
    std::string position_text(std::size_t at) const {
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t i = 0; i < at && i < s_.size(); ++i) {
            if (s_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        // Characters from the line's start up to the fault, the fault's own counted: a UTF-8
        // continuation byte starts no character.
        std::size_t column = 1;
        for (std::size_t i = line_start; i < at && i < s_.size(); ++i)
            if ((static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) ++column;
        std::string out = " at line ";
        out += std::to_string(line);
        out += " column ";
        out += std::to_string(column);
        return out;
    }

private:
    [[noreturn]] static void fail(const char* what, std::size_t at) { throw JsonFault{what, at}; }

    void skip_ws() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    bool at_end() const { return pos_ >= s_.size(); }

    JsonValue parse_value(int depth) {
        // The caller has skipped white space and checked that input remains.
        const char c = s_[pos_];
        switch (c) {
        case '{':
        case '[': {
            // depth counts the brackets already open, so 127 nested ones pass and the 128th fails
            // at its own bracket. This bounds the parser's recursion and that of code which later
            // walks the tree.
            if (depth + 1 > kJsonNestingLimit) fail("recursion limit exceeded", pos_);
            return c == '{' ? parse_object(depth + 1) : parse_array(depth + 1);
        }
        case '"': return JsonValue(parse_string());
        case 't': expect_word("true"); return JsonValue(true);
        case 'f': expect_word("false"); return JsonValue(false);
        case 'n': expect_word("null"); return JsonValue(JsonValue::Null{});
        default:
            if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
            fail("expected value", pos_);
        }
    }

    // Matches the word only and leaves what follows to the caller: "truex" passes here and fails
    // afterwards as trailing characters or a missing separator.
    void expect_word(std::string_view word) {
        for (char w : word) {
            if (at_end()) fail("EOF while parsing a value", pos_);
            if (s_[pos_] != w) fail("expected ident", pos_);
            ++pos_;
        }
    }

    JsonValue parse_array(int depth) {
        ++pos_;  // '['
        JsonArray items;
        skip_ws();
        if (at_end()) fail("EOF while parsing a list", pos_);
        // The empty list is settled before the loop, so that inside the loop a ']' right after a
        // comma can be refused.
        if (s_[pos_] == ']') {
            ++pos_;
            return JsonValue(std::move(items));
        }
        for (;;) {
            items.push_back(parse_value(depth));
            skip_ws();
            if (at_end()) fail("EOF while parsing a list", pos_);
            const char c = s_[pos_];
            if (c == ']') {
                ++pos_;
                return JsonValue(std::move(items));
            }
            if (c != ',') fail("expected \",\" or \"]\"", pos_);
            ++pos_;
            skip_ws();
            if (at_end()) fail("EOF while parsing a value", pos_);
            if (s_[pos_] == ']') fail("trailing comma", pos_);
        }
    }

    JsonValue parse_object(int depth) {
        ++pos_;  // '{'
        JsonObject members;
        skip_ws();
        if (at_end()) fail("EOF while parsing an object", pos_);
        if (s_[pos_] == '}') {
            ++pos_;
            return JsonValue(std::move(members));
        }
        for (;;) {
            // On each pass white space is already skipped and input remains, through the checks
            // before the loop or at its end.
            if (s_[pos_] != '"') fail("key must be a string", pos_);
            std::string name = parse_string();
            skip_ws();
            if (at_end()) fail("EOF while parsing an object", pos_);
            if (s_[pos_] != ':') fail("expected \":\"", pos_);
            ++pos_;
            skip_ws();
            if (at_end()) fail("EOF while parsing a value", pos_);
            // std::move is only a cast, so name stays intact until insert_or_assign itself runs,
            // after parse_value has returned. A repeated name replaces the earlier value:
            // {"a":1,"a":2} keeps 2.
            members.insert_or_assign(std::move(name), parse_value(depth));
            skip_ws();
            if (at_end()) fail("EOF while parsing an object", pos_);
            const char c = s_[pos_];
            if (c == '}') {
                ++pos_;
                return JsonValue(std::move(members));
            }
            if (c != ',') fail("expected \",\" or \"}\"", pos_);
            ++pos_;
            skip_ws();
            if (at_end()) fail("EOF while parsing an object", pos_);
            if (s_[pos_] == '}') fail("trailing comma", pos_);
        }
    }

    unsigned hex_escape() {
        // pos_ is at the first of four hexadecimal digits.
        unsigned n = 0;
        // Takes exactly four digits of either case, most significant first: 00e9 gives 0, 0, 14
        // and then 14 * 16 + 9 = 233.
        for (int i = 0; i < 4; ++i) {
            if (at_end()) fail("EOF while parsing a string", pos_);
            const char c = s_[pos_];
            unsigned d;
            if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
            else fail("invalid escape", pos_);
            n = n * 16 + d;
            ++pos_;
        }
        return n;
    }

    // Returns an unescaped copy, so the result does not depend on the input text staying alive.
    // Entered with pos_ on the opening quote, it leaves pos_ just past the closing one.
    std::string parse_string() {
        ++pos_;  // opening quote
        std::string out;
        for (;;) {
            // Copy the plain run up to the next quote, backslash or control character at once.
            const std::size_t start = pos_;
            while (pos_ < s_.size()) {
                // Compared as unsigned, because where char is signed the bytes of non-ASCII UTF-8
                // would be negative and pass for control characters.
                const unsigned char c = static_cast<unsigned char>(s_[pos_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++pos_;
            }
            out.append(s_.data() + start, pos_ - start);
            if (at_end()) fail("EOF while parsing a string", pos_);
            const char c = s_[pos_];
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string", pos_);
            ++pos_;
            if (at_end()) fail("EOF while parsing a string", pos_);
            const char e = s_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                // The last two characters read are the backslash and the u, so this is the
                // backslash's offset, kept because hex_escape moves pos_ on.
                const std::size_t escape_at = pos_ - 2;
                char32_t cp = hex_escape();
                if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape", escape_at);
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (at_end()) fail("EOF while parsing a string", pos_);
                    if (s_[pos_] != '\\') fail("unexpected end of hex escape", pos_);
                    ++pos_;
                    if (at_end()) fail("EOF while parsing a string", pos_);
                    if (s_[pos_] != 'u') fail("unexpected end of hex escape", pos_);
                    ++pos_;
                    const char32_t low = hex_escape();
                    if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape", escape_at);
                    // Each half carries 10 bits: D83D followed by DE00 gives 0x10000 + (0x3D <<
                    // 10) + 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                if (cp > 0x10FFFF) fail("invalid unicode code point", escape_at);
                // U+0000 has no place in the document's text (outputs would carry a raw NUL).
                unicode::append_utf8(out, cp == 0 ? unicode::kReplacementCharacter : cp);
                break;
            }
            default: fail("invalid escape", pos_ - 1);
            }
        }
    }

    // Moves pos_ over the literal to check it against the JSON grammar, then converts the span
    // from start to pos_. The check cannot be left to from_chars, which takes forms JSON forbids,
    // such as leading zeros.
    JsonValue parse_number() {
        const std::size_t start = pos_;
        const bool negative = s_[pos_] == '-';
        if (negative) ++pos_;
        if (at_end()) fail("EOF while parsing a value", pos_);
        if (s_[pos_] == '0') {
            ++pos_;
            if (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') fail("invalid number", pos_);
        } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
            while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        } else {
            fail("invalid number", pos_);
        }
        bool is_float = false;
        if (!at_end() && s_[pos_] == '.') {
            is_float = true;
            ++pos_;
            if (at_end()) fail("EOF while parsing a value", pos_);
            if (s_[pos_] < '0' || s_[pos_] > '9') fail("invalid number", pos_);
            while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        }
        if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            is_float = true;
            ++pos_;
            if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (at_end()) fail("EOF while parsing a value", pos_);
            if (s_[pos_] < '0' || s_[pos_] > '9') fail("invalid number", pos_);
            while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + pos_;
        // An integer that does not fit 64 bits falls through to the double below:
        // 18446744073709551615 stays unsigned, while 18446744073709551616 becomes a float. The
        // sign alone picks the integer kind, so 5 is unsigned and -5 signed.
        if (!is_float) {
            if (negative) {
                std::int64_t v = 0;
                auto r = std::from_chars(first, last, v);
                if (r.ec == std::errc() && r.ptr == last) return JsonValue(v);
            } else {
                std::uint64_t v = 0;
                auto r = std::from_chars(first, last, v);
                if (r.ec == std::errc() && r.ptr == last) return JsonValue(v);
            }
        }
        double d = 0;
        auto r = std::from_chars(first, last, d);
        // from_chars reports out of range for overflow and for underflow alike, leaving the
        // value untouched: only a value too large for a double is refused, a tiny one is zero.
        if (r.ec == std::errc::result_out_of_range) {
            if (!is_tiny(first, last)) fail("number out of range", start);
            // The sign survives underflow: -1e-400 becomes -0.0.
            d = negative ? -0.0 : 0.0;
        } else if (r.ec != std::errc() || r.ptr != last) {
            fail("invalid number", start);
        }
        return JsonValue(d);
    }

    // True when a number literal underflows rather than overflows: its decimal exponent is
    // negative. Called only on literals from_chars could not represent.
    static bool is_tiny(const char* first, const char* last) {
        // Estimates the size from the text: a nonzero value lies below 10^(magnitude + exponent)
        // and at or above a tenth of that. 1e-400 gives 1 - 400 = -399 and is tiny; 1e400 gives
        // 401 and is not. Literals outside a double's range lie hundreds of powers of ten away
        // from 1, so the sign of the sum is enough.
        std::string_view lit(first, static_cast<std::size_t>(last - first));
        if (!lit.empty() && lit.front() == '-') lit.remove_prefix(1);
        // Digits before the point, ignoring leading zeros, and the explicit exponent.
        std::int64_t exponent = 0;
        const std::size_t e = lit.find_first_of("eE");
        std::string_view mantissa = lit.substr(0, e);
        if (e != std::string_view::npos) {
            std::string_view ex = lit.substr(e + 1);
            bool neg = false;
            if (!ex.empty() && (ex.front() == '+' || ex.front() == '-')) {
                neg = ex.front() == '-';
                ex.remove_prefix(1);
            }
            for (char c : ex) {
                exponent = exponent * 10 + (c - '0');
                // Stops before a very long exponent can overflow the 64-bit integer.
                if (exponent > 1'000'000'000) break;
            }
            if (neg) exponent = -exponent;
        }
        const std::size_t point = mantissa.find('.');
        std::string_view whole = mantissa.substr(0, point);
        std::size_t z = 0;
        while (z < whole.size() && whole[z] == '0') ++z;
        std::int64_t magnitude = static_cast<std::int64_t>(whole.size() - z);
        if (magnitude == 0 && point != std::string_view::npos) {
            std::string_view frac = mantissa.substr(point + 1);
            std::size_t fz = 0;
            while (fz < frac.size() && frac[fz] == '0') ++fz;
            // With no whole digits, zeros after the point count downwards: 0.001 gives -2, as it
            // is below 10^-2.
            magnitude = -static_cast<std::int64_t>(fz);
        }
        return magnitude + exponent < 0;
    }

    // A view, not a copy: the text must outlive the parser.
    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

Result<JsonValue> parse_notebook_json(std::string_view text) {
    // Declared outside the try block so that the handler can still ask it for the position.
    JsonParser parser(text);
    try {
        return parser.parse_document();
    } catch (const JsonFault& f) {
        return ConvertError::json(std::string(f.what) + parser.position_text(f.at));
    }
}

}  // namespace varne
