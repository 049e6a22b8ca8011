// Writing and reading the compiled form of syntax definitions.
#include "varne-highlight/syntax_binary.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "varne-core/zip/inflate.h"

namespace varne {

namespace {

// Turns a SyntaxDefinition into a compact byte string and back, and inflates raw DEFLATE data
// under a size limit. encode_syntax_definition drives a Writer that appends to one string;
// decode_syntax_definition drives a Reader that consumes its input from the front. The bytes hold
// no field names, so the two sides agree only through order: a field added, moved or dropped in
// one needs the same change in the other, and stored bytes must then be encoded anew. A failed
// read does not stop the decoder: later reads give zero, false or empty values, and the result is
// judged at the end.
constexpr std::string_view kMark = "VSD1";
// Rules hold child rules; no definition nests them anywhere near this deep.
constexpr int kMaxRuleDepth = 64;

class Writer {
public:
    std::string bytes{kMark};

    // Seven bits per byte, lowest first, with the top bit set while more bytes follow: 300 becomes
    // 0xAC 0x02. Zero still takes one byte, because the last push is outside the loop;
    // Reader::count() relies on that.
    void number(std::uint64_t value) {
        while (value >= 0x80) {
            bytes.push_back(static_cast<char>((value & 0x7F) | 0x80));
            value >>= 7;
        }
        bytes.push_back(static_cast<char>(value));
    }
    // Zig-zag moves the sign into the lowest bit, so values near zero stay short whatever their
    // sign: -1 becomes 1, 1 becomes 2 and -2 becomes 3.
    void signed_number(std::int64_t value) {
        const auto u = static_cast<std::uint64_t>(value);
        number((u << 1) ^ (value < 0 ? ~std::uint64_t{0} : 0));
    }
    void flag(bool value) { bytes.push_back(value ? '\1' : '\0'); }
    void text(std::string_view value) {
        number(value.size());
        bytes.append(value);
    }
    // The presence byte keeps an absent string apart from an empty one. ContextRef needs this:
    // with a language set, an absent context means that language's initial context.
    void optional_text(const std::optional<std::string>& value) {
        flag(value.has_value());
        if (value) text(*value);
    }

    void context_ref(const ContextRef& ref) {
        optional_text(ref.context);
        optional_text(ref.language);
    }
    void context_switch(const ContextSwitch& change) {
        number(change.pops);
        flag(change.target.has_value());
        if (change.target) context_ref(*change.target);
    }
    // Every field is written whatever the kind, so there is one layout for all rules. The kind
    // goes out as its enumerator value; renumbering RuleKind would change the meaning of bytes
    // already stored. Children follow their count, each written whole before the next.
    void rule(const SyntaxRule& rule) {
        number(static_cast<std::uint8_t>(rule.kind));
        number(rule.character);
        number(rule.character1);
        text(rule.text);
        flag(rule.minimal);
        context_ref(rule.include_target);
        flag(rule.include_attrib);
        optional_text(rule.attribute);
        context_switch(rule.context);
        flag(rule.insensitive);
        flag(rule.look_ahead);
        flag(rule.first_non_space);
        flag(rule.column.has_value());
        if (rule.column) number(*rule.column);
        flag(rule.dynamic);
        number(rule.children.size());
        for (const SyntaxRule& child : rule.children) this->rule(child);
    }
    void context(const SyntaxContext& context) {
        text(context.name);
        text(context.attribute);
        number(context.rules.size());
        for (const SyntaxRule& r : context.rules) rule(r);
        context_switch(context.line_end_context);
        context_switch(context.line_begin_context);
        context_switch(context.fallthrough_context);
        flag(context.line_empty_context.has_value());
        if (context.line_empty_context) context_switch(*context.line_empty_context);
        flag(context.fallthrough);
        flag(context.dynamic);
    }
};

// Every read checks the bytes left; the first failure sticks and the caller drops the result.
class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}

    bool failed() const noexcept { return failed_; }
    bool at_end() const noexcept { return rest_.empty(); }

    bool mark() {
        if (rest_.substr(0, kMark.size()) != kMark) return fail();
        rest_.remove_prefix(kMark.size());
        return true;
    }
    std::uint64_t number() {
        std::uint64_t value = 0;
        // The shift runs from 0 to 63, which allows ten bytes, enough for 64 bits. A tenth byte
        // that still announces another one leaves the loop and fails.
        for (int shift = 0; shift < 64; shift += 7) {
            if (rest_.empty()) return fail(), 0;
            const auto byte = static_cast<unsigned char>(rest_.front());
            rest_.remove_prefix(1);
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        return fail(), 0;
    }
    std::int64_t signed_number() {
        const std::uint64_t u = number();
        // The second operand is 0 for an even u and all ones for an odd one, which undoes the
        // zig-zag: 3 gives 1 with every bit flipped, which is -2.
        return static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1));
    }
    // A count of entries that each take at least one byte: never more than the bytes left, so a
    // damaged count cannot make the reader reserve or loop without bound.
    std::size_t count() {
        const std::uint64_t n = number();
        if (n > rest_.size()) return fail(), 0;
        return static_cast<std::size_t>(n);
    }
    bool flag() {
        if (rest_.empty()) return fail();
        const char c = rest_.front();
        rest_.remove_prefix(1);
        // Only the two bytes that Writer::flag emits are accepted, so a read that has slipped out
        // of step is likely to be noticed here rather than taken as true.
        if (c != '\0' && c != '\1') return fail();
        return c == '\1';
    }
    std::string text() {
        const std::uint64_t n = number();
        // The comparison is made in 64 bits, before the cast to size_t, so a huge length cannot be
        // cut down to a small one that would pass.
        if (n > rest_.size()) return fail(), std::string();
        std::string value(rest_.substr(0, static_cast<std::size_t>(n)));
        rest_.remove_prefix(static_cast<std::size_t>(n));
        return value;
    }
    std::optional<std::string> optional_text() {
        // An unreadable flag also ends up here as an absent value; the difference survives only in
        // failed_.
        if (!flag()) return std::nullopt;
        return text();
    }
    char32_t character() {
        const std::uint64_t value = number();
        if (value > 0x10FFFF) return fail(), 0;
        return static_cast<char32_t>(value);
    }

    ContextRef context_ref() {
        ContextRef ref;
        ref.context = optional_text();
        ref.language = optional_text();
        return ref;
    }
    ContextSwitch context_switch() {
        ContextSwitch change;
        change.pops = number();
        if (flag()) change.target = context_ref();
        return change;
    }
    void rule(SyntaxRule& rule, int depth) {
        const std::uint64_t kind = number();
        // The range check has to come before the cast to RuleKind. IncludeRules is the last
        // enumerator, so a kind added after it needs this bound moved. Rules directly in a context
        // have depth 0, and the depth limit keeps damaged input from recursing without bound.
        if (kind > static_cast<std::uint8_t>(RuleKind::IncludeRules) || depth > kMaxRuleDepth) {
            fail();
            return;
        }
        rule.kind = static_cast<RuleKind>(kind);
        rule.character = character();
        rule.character1 = character();
        rule.text = text();
        rule.minimal = flag();
        rule.include_target = context_ref();
        rule.include_attrib = flag();
        rule.attribute = optional_text();
        rule.context = context_switch();
        rule.insensitive = flag();
        rule.look_ahead = flag();
        rule.first_non_space = flag();
        if (flag()) rule.column = number();
        rule.dynamic = flag();
        rule.children.resize(count());
        for (SyntaxRule& child : rule.children) {
            // The children already exist as default rules after the resize, so without this test a
            // failure would still walk through all the remaining ones.
            if (failed_) return;
            this->rule(child, depth + 1);
        }
    }
    void context(SyntaxContext& context) {
        context.name = text();
        context.attribute = text();
        context.rules.resize(count());
        for (SyntaxRule& r : context.rules) {
            if (failed_) return;
            rule(r, 0);
        }
        context.line_end_context = context_switch();
        context.line_begin_context = context_switch();
        context.fallthrough_context = context_switch();
        if (flag()) context.line_empty_context = context_switch();
        context.fallthrough = flag();
        context.dynamic = flag();
    }

private:
    // Returns false so that a bool reader can end with "return fail()"; readers of other types
    // pair it with their own empty value through the comma operator.
    bool fail() noexcept {
        failed_ = true;
        // Dropping the remaining bytes keeps later fields from being read at a wrong position, and
        // makes every later count() zero.
        rest_ = {};
        return false;
    }

    std::string_view rest_;
    bool failed_ = false;
};

}  // namespace

std::string encode_syntax_definition(const SyntaxDefinition& definition) {
    Writer out;
    out.text(definition.name);
    out.text(definition.section);
    out.number(definition.extensions.size());
    for (const std::string& extension : definition.extensions) out.text(extension);
    out.signed_number(definition.priority);
    out.flag(definition.hidden);
    out.number(definition.keyword_lists.size());
    // A map is walked in key order, so the output does not depend on insertion order, and the
    // decoder can insert each entry at the end of its own map.
    for (const auto& [name, words] : definition.keyword_lists) {
        out.text(name);
        out.number(words.size());
        for (const std::string& word : words) out.text(word);
    }
    out.number(definition.list_includes.size());
    for (const KeywordListInclude& include : definition.list_includes) {
        out.text(include.list);
        out.text(include.included_list);
        out.text(include.language);
    }
    out.number(definition.item_datas.size());
    for (const auto& [name, type] : definition.item_datas) {
        out.text(name);
        out.number(static_cast<std::uint8_t>(type));
    }
    out.number(definition.contexts.size());
    for (const SyntaxContext& context : definition.contexts) out.context(context);
    out.flag(definition.case_sensitive);
    out.text(definition.weak_deliminator);
    out.text(definition.additional_deliminator);
    // bytes is a member, so a plain return would copy it; the Writer is not used again.
    return std::move(out.bytes);
}

std::optional<SyntaxDefinition> decode_syntax_definition(std::string_view bytes) {
    Reader in(bytes);
    if (!in.mark()) return std::nullopt;
    SyntaxDefinition definition;
    definition.name = in.text();
    definition.section = in.text();
    definition.extensions.resize(in.count());
    for (std::string& extension : definition.extensions) extension = in.text();
    definition.priority = in.signed_number();
    definition.hidden = in.flag();
    // The count is bounded by the bytes left but may still be large, so the loop also stops at the
    // first failure.
    for (std::size_t n = in.count(); n > 0 && !in.failed(); --n) {
        std::string name = in.text();
        std::vector<std::string> words(in.count());
        for (std::string& word : words) word = in.text();
        // Keys are stored in order and unique; a repeated key would have replaced the earlier.
        definition.keyword_lists.insert_or_assign(definition.keyword_lists.end(), std::move(name),
                                                  std::move(words));
    }
    definition.list_includes.resize(in.count());
    for (KeywordListInclude& include : definition.list_includes) {
        include.list = in.text();
        include.included_list = in.text();
        include.language = in.text();
    }
    for (std::size_t n = in.count(); n > 0 && !in.failed(); --n) {
        std::string name = in.text();
        const std::uint64_t type = in.number();
        // The number itself was read without trouble, so the Reader has no failure to report; the
        // value must be turned down here, before it is cast to an enumerator that does not exist.
        if (type >= kTokenTypeCount) return std::nullopt;
        definition.item_datas.insert_or_assign(definition.item_datas.end(), std::move(name),
                                               static_cast<TokenType>(type));
    }
    definition.contexts.resize(in.count());
    for (SyntaxContext& context : definition.contexts) {
        if (in.failed()) break;
        in.context(context);
    }
    definition.case_sensitive = in.flag();
    definition.weak_deliminator = in.text();
    definition.additional_deliminator = in.text();
    // Both tests are needed: a failure empties the input, so at_end() alone would hold after one,
    // while failed() alone would let trailing bytes through.
    if (in.failed() || !in.at_end()) return std::nullopt;
    return definition;
}

std::optional<std::string> inflate_raw(std::string_view compressed, std::size_t limit) {
    InflateBound bound;
    bound.limit = limit;
    // For 1000 compressed bytes this gives 4256; the constant keeps it above zero for empty input.
    // The cap on the output is limit, set separately.
    bound.first_size = compressed.size() * 4 + 256;
    std::string out;
    if (!inflate_raw_into(compressed, bound, out)) return std::nullopt;
    return out;
}

}  // namespace varne
