// JSON value, reader and printer of the notebook writer.
#include "varne-writers/ipynb/notebook_json.h"

#include <optional>
#include <unordered_map>

#include "varne-core/numbers.h"
#include "varne-core/unicode.h"

namespace varne {
// Builds a JSON tree, reads one from text and prints it with indentation. json_value_or_text
// drives a recursive reader over one shared position and falls back to a string holding the whole
// text when a step fails or input is left over. A tree, whether read or assembled member by
// member, goes to write_json_pretty, which recurses through containers and sends strings and keys
// through write_json_string. Object names and values sit in two parallel lists, so code that adds
// to one has to add to the other.
inline namespace notebook_writing {

// A value fills just the fields its kind uses and leaves the others at their defaults. The
// defaulted operator== compares every field, so a stray value in an unused one would make equal
// values differ.
JsonValue JsonValue::boolean(bool value) {
    JsonValue v(Kind::Bool);
    v.flag_ = value;
    return v;
}

// The text is taken unchecked and write_json_pretty prints it without quotes or escapes, so the
// caller has to pass a valid JSON number. Keeping the text preserves spellings such as 1.50, which
// a trip through a double would lose.
JsonValue JsonValue::number(std::string text) {
    JsonValue v(Kind::Number);
    v.text_ = std::move(text);
    return v;
}

JsonValue JsonValue::string(std::string text) {
    JsonValue v(Kind::String);
    v.text_ = std::move(text);
    return v;
}

// Splitting waits until write_json_lines prints the value, so a long source costs one string
// instead of one value per line. The kind differs from Array, so items() is empty here and the
// value does not compare equal to an array of the same lines.
JsonValue JsonValue::lines(std::string text) {
    JsonValue v(Kind::Lines);
    v.text_ = std::move(text);
    return v;
}

// The search looks through the existing keys one by one, so filling a large object this way takes
// quadratic time.
bool JsonValue::add_member(std::string key, JsonValue value) {
    if (find_member(key) != nullptr) return false;
    add_new_member(std::move(key), std::move(value));
    return true;
}

// Keeps keys_ and items_ the same length, which find_member and write_json_pretty rely on when
// they use one index for both. A duplicate key passed here would be printed twice.
void JsonValue::add_new_member(std::string key, JsonValue value) {
    keys_.push_back(std::move(key));
    items_.push_back(std::move(value));
}

// The pointer leads into items_, so adding a member afterwards may reallocate the list and leave
// it dangling.
JsonValue* JsonValue::find_member(std::string_view key) noexcept {
    for (std::size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return &items_[i];
    return nullptr;
}

namespace {

bool is_json_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// RFC 8259: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view s) noexcept {
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size() || !is_digit(s[i])) return false;
    // A leading zero stands alone: for 01 the index stops at 1 while the size is 2, so the final
    // length check fails.
    if (s[i] == '0') {
        ++i;
    } else {
        while (i < s.size() && is_digit(s[i])) ++i;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (i >= s.size() || !is_digit(s[i])) return false;
        while (i < s.size() && is_digit(s[i])) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= s.size() || !is_digit(s[i])) return false;
        while (i < s.size() && is_digit(s[i])) ++i;
    }
    // Whatever the grammar did not consume, such as the second point in 1.2.3, makes the text
    // invalid.
    return i == s.size();
}

// Recursive descent over one text; every step reads each byte once. Failure is an absent value.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    void skip_whitespace() noexcept {
        while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
    }
    bool at_end() const noexcept { return pos_ >= text_.size(); }

    std::optional<JsonValue> parse_value(std::size_t depth) {
        skip_whitespace();
        if (at_end()) return std::nullopt;
        const char c = text_[pos_];
        if (c == '"') {
            std::optional<std::string> s = parse_string();
            if (!s) return std::nullopt;
            return JsonValue::string(std::move(*s));
        }
        if (c == '-' || is_digit(c)) return parse_number();
        if (c == '[' || c == '{') {
            // Depth counts the containers already open, starting at 0, so 512 nested brackets are
            // read and the 513th fails. The limit bounds the recursion, and with it the stack, for
            // input that is just a long row of opening brackets.
            if (depth >= kMaxJsonDepth) return std::nullopt;
            return c == '[' ? parse_array(depth + 1) : parse_object(depth + 1);
        }
        if (c == 'f') return match_literal("false", JsonValue::boolean(false));
        if (c == 'n') return match_literal("null", JsonValue::null());
        if (c == 't') return match_literal("true", JsonValue::boolean(true));
        return std::nullopt;
    }

private:
    // Collects every character that could belong to a number and leaves the grammar to
    // is_json_number. So 1-2 is gathered whole and rejected, not read as 1 with something left
    // over.
    std::optional<JsonValue> parse_number() {
        const std::size_t start = pos_;
        ++pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (!is_digit(c) && c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') break;
            ++pos_;
        }
        const std::string_view collected = text_.substr(start, pos_ - start);
        if (!is_json_number(collected)) return std::nullopt;
        return JsonValue::number(std::string(collected));
    }

    // Nothing here checks what follows the word: for nullx the position stops at x, and the caller
    // fails there because it expects a comma, a closing bracket or the end.
    std::optional<JsonValue> match_literal(std::string_view word, JsonValue value) {
        if (text_.substr(pos_, word.size()) != word) return std::nullopt;
        pos_ += word.size();
        return value;
    }

    std::optional<JsonValue> parse_array(std::size_t depth) {
        ++pos_;  // [
        JsonValue array = JsonValue::array();
        skip_whitespace();
        if (!at_end() && text_[pos_] == ']') {
            ++pos_;
            return array;
        }
        for (;;) {
            // A value has to follow each comma, so [1,] fails here: the closing bracket starts no
            // value.
            std::optional<JsonValue> item = parse_value(depth);
            if (!item) return std::nullopt;
            array.push_back(std::move(*item));
            skip_whitespace();
            if (at_end()) return std::nullopt;
            const char c = text_[pos_++];
            if (c == ']') return array;
            if (c != ',') return std::nullopt;
        }
    }

    std::optional<JsonValue> parse_object(std::size_t depth) {
        ++pos_;  // {
        JsonValue object = JsonValue::object();
        skip_whitespace();
        if (!at_end() && text_[pos_] == '}') {
            ++pos_;
            return object;
        }
        // A repeated key keeps its first place and takes the last value, as JSON readers do.
        std::unordered_map<std::string, std::size_t> seen;
        for (;;) {
            skip_whitespace();
            // This also refuses a trailing comma, since a closing brace is not a quote.
            if (at_end() || text_[pos_] != '"') return std::nullopt;
            std::optional<std::string> key = parse_string();
            if (!key) return std::nullopt;
            skip_whitespace();
            if (at_end() || text_[pos_] != ':') return std::nullopt;
            ++pos_;
            std::optional<JsonValue> value = parse_value(depth);
            if (!value) return std::nullopt;
            // The map copies the key, because the original is moved into the object below. It
            // finds the first occurrence without a linear search: in {"a":1,"b":2,"a":3} the third
            // member finds index 0, and the object ends as a=3, b=2.
            auto [it, fresh] = seen.try_emplace(*key, object.items().size());
            if (fresh)
                object.add_new_member(std::move(*key), std::move(*value));
            else
                object.items()[it->second] = std::move(*value);
            skip_whitespace();
            if (at_end()) return std::nullopt;
            const char c = text_[pos_++];
            if (c == '}') return object;
            if (c != ',') return std::nullopt;
        }
    }

    std::optional<char32_t> read_hex4() noexcept {
        // pos_ never passes the end of the text, so the unsigned subtraction cannot wrap.
        if (text_.size() - pos_ < 4) return std::nullopt;
        char32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = hex_digit_value(text_[pos_ + k]);
            if (h < 0) return std::nullopt;
            v = v * 16 + static_cast<char32_t>(h);
        }
        pos_ += 4;
        return v;
    }

    std::optional<std::string> parse_string() {
        ++pos_;  // opening quote
        std::string out;
        for (;;) {
            const std::size_t run = pos_;
            while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\') ++pos_;
            out.append(text_.substr(run, pos_ - run));
            if (at_end()) return std::nullopt;
            if (text_[pos_] == '"') {
                ++pos_;
                return out;
            }
            ++pos_;  // backslash
            if (at_end()) return std::nullopt;
            const char e = text_[pos_++];
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                std::optional<char32_t> cp = read_hex4();
                if (!cp) return std::nullopt;
                if (*cp >= 0xDC00 && *cp <= 0xDFFF) return std::nullopt;  // a lone low surrogate
                if (*cp >= 0xD800 && *cp <= 0xDBFF) {
                    // A high surrogate must be followed by the escape of a low one.
                    if (text_.substr(pos_, 2) != "\\u") return std::nullopt;
                    pos_ += 2;
                    std::optional<char32_t> low = read_hex4();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                    *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                }
                unicode::append_utf8(out, *cp);
                break;
            }
            default: return std::nullopt;
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

JsonValue json_value_or_text(std::string_view text) {
    JsonReader reader(text);
    std::optional<JsonValue> value = reader.parse_value(0);
    if (value) {
        reader.skip_whitespace();
        // Anything but white space after the value turns the whole text into a string: "12 " is
        // the number 12, while "12 apples" stays text.
        if (reader.at_end()) return std::move(*value);
    }
    return JsonValue::string(std::string(text));
}

void write_json_string(std::string_view text, std::string& out) {
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A plain char may be signed, and then UTF-8 bytes from 0x80 up would compare below 0x20
        // and be escaped.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Copies the untouched stretch before this character in one piece; the next stretch starts
        // right behind it.
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            append_lower_hex(out, c, 2);
        }
    }
    out.append(text.substr(run));
    out.push_back('"');
}

namespace {

// The lines of a text as write_json_pretty writes an array of their strings.
void write_json_lines(std::string_view text, std::string& out, unsigned indent) {
    if (text.empty()) {
        out += "[]";
        return;
    }
    out += "[\n";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The end lies behind the line feed, so "a\nb" gives "a\n" and "b", and a text that ends
        // in a line feed gets no empty last string.
        end = end == std::string_view::npos ? text.size() : end + 1;
        out.append(indent + 1, ' ');
        write_json_string(text.substr(start, end - start), out);
        if (end < text.size()) out.push_back(',');
        out.push_back('\n');
        start = end;
    }
    out.append(indent, ' ');
    out.push_back(']');
}

}  // namespace

// The first line gets no indent, since the caller has already placed the value behind a key or at
// its column. `indent` is the column of the closing bracket, and children go one deeper.
void write_json_pretty(const JsonValue& value, std::string& out, unsigned indent) {
    switch (value.kind()) {
    case JsonValue::Kind::Null: out += "null"; return;
    case JsonValue::Kind::Bool: out += value.flag() ? "true" : "false"; return;
    case JsonValue::Kind::Number: out += value.text(); return;
    case JsonValue::Kind::String: write_json_string(value.text(), out); return;
    case JsonValue::Kind::Lines: write_json_lines(value.text(), out, indent); return;
    case JsonValue::Kind::Array:
    case JsonValue::Kind::Object: break;
    }
    const bool object = value.kind() == JsonValue::Kind::Object;
    const std::vector<JsonValue>& items = value.items();
    if (items.empty()) {
        out += object ? "{}" : "[]";
        return;
    }
    out += object ? "{\n" : "[\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out.append(indent + 1, ' ');
        if (object) {
            write_json_string(value.keys()[i], out);
            out += ": ";
        }
        write_json_pretty(items[i], out, indent + 1);
        if (i + 1 < items.size()) out.push_back(',');
        out.push_back('\n');
    }
    out.append(indent, ' ');
    out.push_back(object ? '}' : ']');
}

}  // namespace notebook_writing
}  // namespace varne
