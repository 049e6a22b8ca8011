// Inline TeX environments: "\begin{name}" ... the "\end{name}" that balances it, kept whole as one
// raw TeX inline. Also the per-text look-ahead memory that this source and the math readers of
// code_math.cpp keep in InlineParser::environment_index.
//
// The search for a balancing end works on an index of every "\begin{...}" and "\end{...}" of the
// text, built once per text in one pass: an environment command's name is the text between its
// "{" and the "}" that balances it, so each command has exactly one name, and two commands can be
// compared through a hash of their names. With it, a name met for the first time costs a lookup
// instead of a search through the whole text, and the scan for the balancing end visits only the
// commands of that name. Results and budget charges are those of a plain left-to-right scan.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "varne-readers/markdown/inline_parser.h"

namespace varne {

namespace {

// --- name hashes: polynomial, modulo the Mersenne prime 2^61 - 1 ---

constexpr std::uint64_t kModulus = (std::uint64_t{1} << 61) - 1;
constexpr std::uint64_t kBase = 0x1F3D5B79A3C1ULL % kModulus;

std::uint64_t mul_mod(std::uint64_t a, std::uint64_t b) noexcept {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    std::uint64_t r = static_cast<std::uint64_t>(product & kModulus) + static_cast<std::uint64_t>(product >> 61);
    if (r >= kModulus) r -= kModulus;
    return r;
}

std::uint64_t add_byte(std::uint64_t hash, char c) noexcept {
    std::uint64_t r = mul_mod(hash, kBase) + static_cast<unsigned char>(c) + 1;
    if (r >= kModulus) r -= kModulus;
    return r;
}

std::uint64_t power(std::uint64_t exponent) noexcept {
    std::uint64_t result = 1;
    std::uint64_t base = kBase;
    while (exponent != 0) {
        if (exponent & 1) result = mul_mod(result, base);
        base = mul_mod(base, base);
        exponent >>= 1;
    }
    return result;
}

std::uint64_t hash_of(std::string_view text) noexcept {
    std::uint64_t h = 0;
    for (char c : text) h = add_byte(h, c);
    return h;
}

constexpr std::string_view kBeginCommand = "\\begin";
constexpr std::string_view kEndCommand = "\\end";

// One "\begin{name}" or "\end{name}" with a balanced name.
struct TexCommand {
    std::uint64_t hash = 0;
    std::size_t length = 0;  // of the name
    bool is_end = false;
    std::size_t start = 0;       // the backslash
    std::size_t name_begin = 0;  // after "{"

    std::size_t end() const noexcept { return name_begin + length + 1; }  // after "}"
};

bool command_less(const TexCommand& a, const TexCommand& b) noexcept {
    if (a.hash != b.hash) return a.hash < b.hash;
    if (a.length != b.length) return a.length < b.length;
    if (a.is_end != b.is_end) return !a.is_end;
    return a.start < b.start;
}

struct TexCommandIndex {
    std::vector<TexCommand> commands;  // by hash, name length, kind, position

    // The commands of one kind whose names have this hash and length, ascending by position.
    std::pair<std::vector<TexCommand>::const_iterator, std::vector<TexCommand>::const_iterator> named(
        std::uint64_t hash, std::size_t length, bool is_end) const {
        TexCommand low{hash, length, is_end, 0, 0};
        TexCommand high{hash, length, is_end, static_cast<std::size_t>(-1), 0};
        return {std::lower_bound(commands.begin(), commands.end(), low, command_less),
                std::upper_bound(commands.begin(), commands.end(), high, command_less)};
    }
};

// One pass with a stack of the open braces that follow "\begin" or "\end": a brace is closed by
// the first "}" that brings the brace depth back below its own level, exactly the "}" that a
// forward scan from that brace would pick.
TexCommandIndex build_command_index(std::string_view text) {
    struct Open {
        std::size_t depth;
        std::size_t brace;
        std::uint64_t prefix;  // hash of text[0, brace + 1)
        bool is_end;
    };
    TexCommandIndex index;
    std::vector<Open> open;
    std::size_t depth = 0;
    std::uint64_t prefix = 0;  // hash of text[0, i)
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const std::uint64_t next = add_byte(prefix, c);
        if (c == '{') {
            ++depth;
            if (i >= kBeginCommand.size() && text.substr(i - kBeginCommand.size(), kBeginCommand.size()) == kBeginCommand) {
                open.push_back({depth, i, next, false});
            } else if (i >= kEndCommand.size() && text.substr(i - kEndCommand.size(), kEndCommand.size()) == kEndCommand) {
                open.push_back({depth, i, next, true});
            }
        } else if (c == '}' && depth > 0) {
            if (!open.empty() && open.back().depth == depth) {
                const Open o = open.back();
                open.pop_back();
                const std::size_t length = i - o.brace - 1;
                const std::uint64_t shifted = mul_mod(o.prefix, power(length));
                const std::uint64_t hash = prefix >= shifted ? prefix - shifted : prefix + kModulus - shifted;
                const std::size_t keyword = o.is_end ? kEndCommand.size() : kBeginCommand.size();
                index.commands.push_back({hash, length, o.is_end, o.brace - keyword, o.brace + 1});
            }
            --depth;
        }
        prefix = next;
    }
    std::sort(index.commands.begin(), index.commands.end(), command_less);
    return index;
}

// What a forward search found, so that a later search starting inside the stretch it covered
// takes the answer instead of reading the stretch again.
struct ForwardMemo {
    std::size_t from = 0;
    std::optional<std::size_t> found;
    bool valid = false;
};

constexpr std::size_t kForwardMemoSlots = 8;

// Everything the extension constructs remember about one text; lives in
// InlineParser::environment_index and dies with the parser.
struct InlineExtensionScans {
    std::array<ForwardMemo, kForwardMemoSlots> forward;
    std::optional<TexCommandIndex> tex;
};

InlineExtensionScans& extension_scans(InlineParser& parser) {
    if (!parser.environment_index) parser.environment_index = std::make_shared<InlineExtensionScans>();
    return *static_cast<InlineExtensionScans*>(parser.environment_index.get());
}

// "\", the keyword, "{", the name and "}" exactly at `pos`: the position after the "}".
std::optional<std::size_t> match_tex_environment_command(std::string_view text, std::size_t pos,
                                                         std::string_view keyword, std::string_view name) {
    if (pos >= text.size() || text[pos] != '\\') return std::nullopt;
    std::size_t i = pos + 1;
    if (text.substr(i, keyword.size()) != keyword) return std::nullopt;
    i += keyword.size();
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    ++i;
    if (text.substr(i, name.size()) != name) return std::nullopt;
    i += name.size();
    if (i >= text.size() || text[i] != '}') return std::nullopt;
    return i + 1;
}

void charge(InlineParser& parser, std::uint64_t bytes) noexcept {
    parser.match_budget = bytes >= parser.match_budget ? 0 : parser.match_budget - bytes;
    count_work(bytes);
}

}  // namespace

std::optional<std::size_t> find_forward_memoized(InlineParser& parser, std::size_t slot, std::size_t from,
                                                 ForwardFinder find) {
    if (slot >= kForwardMemoSlots) return find(parser.text, from);
    ForwardMemo& memo = extension_scans(parser).forward[slot];
    if (memo.valid && from >= memo.from && (!memo.found || from <= *memo.found)) return memo.found;
    std::optional<std::size_t> found = find(parser.text, from);
    count_work(found.value_or(parser.text.size()) - std::min(from, parser.text.size()));
    memo.from = from;
    memo.found = found;
    memo.valid = true;
    return found;
}

bool parse_tex_environment(InlineParser& parser, std::size_t after_begin) {
    std::string_view text = parser.text;
    const std::size_t s = after_begin;
    if (s >= text.size() || text[s] != '{') return false;
    const std::optional<std::size_t> brace_end = find_matching_bracket(parser, s, '{', '}');
    if (!brace_end) return false;
    const std::size_t b = *brace_end;
    std::string_view name = text.substr(s + 1, b - s - 2);
    if (parser.match_budget == 0) return false;

    InlineExtensionScans& scans = extension_scans(parser);
    if (!scans.tex) scans.tex = build_command_index(text);
    const TexCommandIndex& index = *scans.tex;
    const std::uint64_t hash = hash_of(name);

    auto cached = parser.environment_cache.find(name);
    if (cached == parser.environment_cache.end()) {
        std::pair<bool, std::uint64_t> last{false, 0};
        auto [first, end] = index.named(hash, name.size(), true);
        for (auto it = end; it != first;) {
            --it;
            if (match_tex_environment_command(text, it->start, "end", name)) {
                last = {true, it->start};
                break;
            }
        }
        cached = parser.environment_cache.emplace(SmallString(name), last).first;
    }
    const auto [found, last_end] = cached->second;
    if (!found || b > last_end) return false;

    // The commands of this name from b on, in text order: commands of one name never overlap, so
    // this visits exactly the ones a character-by-character scan would match.
    auto [begin_first, begin_last] = index.named(hash, name.size(), false);
    auto [end_first, end_last] = index.named(hash, name.size(), true);
    auto before = [](const TexCommand& c, std::size_t position) { return c.start < position; };
    auto next_begin = std::lower_bound(begin_first, begin_last, b, before);
    auto next_end = std::lower_bound(end_first, end_last, b, before);
    std::uint64_t depth = 1;
    while (next_end != end_last) {
        const bool begin_first_in_text = next_begin != begin_last && next_begin->start < next_end->start;
        const TexCommand& command = begin_first_in_text ? *next_begin : *next_end;
        if (begin_first_in_text) {
            ++next_begin;
        } else {
            ++next_end;
        }
        if (!match_tex_environment_command(text, command.start, command.is_end ? "end" : "begin", name)) continue;
        if (!command.is_end) {
            ++depth;
            continue;
        }
        if (--depth == 0) {
            const std::size_t e = command.end();
            charge(parser, e - b);
            Inline raw(Inline::Raw{SmallString("tex"), SmallString(text.substr(parser.pos, e - parser.pos))});
            push_pending_inline(parser, std::move(raw));
            parser.pos = e;
            return true;
        }
    }
    charge(parser, text.size() - b);
    return false;
}

}  // namespace varne
