// The "include" directive: files below the resource root only, read through the safe reader,
// with cycles, counts, nesting and bytes bounded.
#include <cstdlib>
#include <memory>

#include "varne-core/safe_file.h"
#include "varne-core/utf8.h"
#include "varne-readers/rst/rst_internal.h"
#include "varne-readers/rst/rst_limits.h"

namespace varne::rst {

namespace {

// The path relative to the root: a leading "/" starts at the root, anything else at the including
// text's directory; "." and empty components are dropped and ".." steps back, never above the
// root. Nothing when the path would leave the root.
std::optional<std::string> path_under_root(std::string_view directory, std::string_view path) {
    std::vector<std::string_view> parts;
    auto push = [&](std::string_view text) {
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t slash = text.find('/', start);
            if (slash == std::string_view::npos) slash = text.size();
            const std::string_view part = text.substr(start, slash - start);
            if (part == "..") {
                if (parts.empty()) return false;
                parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            start = slash + 1;
        }
        return true;
    };
    if (!path.starts_with("/") && !push(directory)) return std::nullopt;
    if (!push(path) || parts.empty()) return std::nullopt;
    std::string out;
    for (std::string_view p : parts) {
        if (!out.empty()) out.push_back('/');
        out.append(p);
    }
    return out;
}

}  // namespace

std::optional<Blocks> parse_rst_include(RstState& state, std::string_view path) {
    RstShared& shared = *state.shared;
    if (!shared.root || path.empty() || state.include_depth >= kMaxIncludeDepth || shared.includes >= kMaxIncludes)
        return std::nullopt;
    const std::optional<std::string> relative = path_under_root(state.directory, path);
    if (!relative) return std::nullopt;
    const std::string full = *shared.root + "/" + *relative;
    std::unique_ptr<char, decltype(&std::free)> real(realpath(full.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    const std::string canonical(real.get());
    for (const std::string& open : shared.include_stack)
        if (open == canonical) return std::nullopt;
    const std::size_t left = kMaxIncludeTotalBytes - shared.include_bytes;
    std::optional<std::string> text =
        read_file_under_root(*shared.root, *relative, std::min(kMaxIncludeFileBytes, left));
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    ++shared.includes;
    shared.include_bytes += text->size();

    RstState inner;
    inner.extensions = state.extensions;
    inner.include_depth = state.include_depth + 1;
    inner.shared = &shared;
    const std::size_t slash = relative->rfind('/');
    inner.directory = slash == std::string::npos ? std::string() : relative->substr(0, slash);
    shared.include_stack.push_back(canonical);
    Blocks blocks = read_rst_text(inner, *text);
    shared.include_stack.pop_back();
    return blocks;
}

}  // namespace varne::rst
