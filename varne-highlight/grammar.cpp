// Context switches and context references as syntax definitions write them.
#include "varne-highlight/grammar.h"

#include <limits>
#include <string>

#include "varne-core/unicode.h"

namespace varne {

ContextRef parse_context_ref(std::string_view text) {
    const std::size_t split = text.find("##");
    if (split == std::string_view::npos) return ContextRef{std::string(text), std::nullopt};
    ContextRef ref;
    if (split > 0) ref.context = std::string(text.substr(0, split));
    // Later "##" stay in the language: "A##B##C" gives "B##C". "A##" gives an empty language, not
    // an absent one.
    ref.language = std::string(text.substr(split + 2));
    return ref;
}

ContextSwitch parse_context_switch(std::string_view text) {
    ContextSwitch result;
    std::string_view rest = unicode::trim_white_space(text);
    if (rest.empty() || rest == "#stay") return result;
    // For "#pop#pop!Name" this counts two pops, then the '!' is dropped and "Name" becomes the
    // target. "#pop" alone leaves no target.
    while (rest.starts_with("#pop")) {
        rest.remove_prefix(4);
        // Stops at the maximum instead of wrapping to zero.
        if (result.pops != std::numeric_limits<std::uint64_t>::max()) ++result.pops;
    }
    if (rest.starts_with('!')) rest.remove_prefix(1);
    if (!rest.empty() && rest != "#stay") result.target = parse_context_ref(rest);
    return result;
}

}  // namespace varne
