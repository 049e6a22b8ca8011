// Interpreted-text roles: the built-in roles, custom roles of the "role" directive and their chains.
#include <set>

#include "varne-readers/rst/rst_internal.h"

namespace varne::rst {

// Follows the chain of custom roles from the given role down its bases, gathering options on the
// way, then builds the inline for the name the chain ends at. An empty name after the loop means
// the chain ended without a built-in role, by a missing base or a cycle.
Inline apply_rst_role(RstState& state, std::string_view role, std::u32string_view text) {
    std::vector<SmallString> classes;
    std::optional<std::string> format;
    std::optional<std::string> language;
    std::set<std::string, std::less<>> visited;
    std::string name(role);
    while (true) {
        // A name met twice is a cycle, such as a(b) with b(a): the walk stops there, and the text
        // becomes a span with the classes of both. Without this check the loop would not end.
        if (!visited.insert(name).second) {
            name.clear();
            break;
        }
        // Custom roles are looked up before the built-in names are compared, so a custom role
        // hides a built-in one of the same name.
        const auto found = state.custom_roles.find(name);
        if (found == state.custom_roles.end()) break;
        const RstCustomRole& def = found->second;
        if (def.classes.empty()) classes.emplace_back(name);
        for (const std::string& c : def.classes) classes.emplace_back(c);
        // The role nearest to the text wins: a base fills in only what the roles derived from it
        // left unset.
        if (!format && def.format) format = def.format;
        if (!language && def.language) language = def.language;
        if (!def.base) {
            name.clear();
            break;
        }
        name = *def.base;
    }
    const std::string raw = to_utf8(text);
    // Parsed on demand, because parsing works on the shared state and the code, math and raw
    // branches need the text unparsed.
    auto parsed = [&] { return parse_rst_inlines(state, raw); };
    if (name == "emphasis") return Inline::Emphasis{parsed()};
    if (name == "strong") return Inline::Strong{parsed()};
    if (name == "sub" || name == "subscript") return Inline::Subscript{parsed()};
    if (name == "sup" || name == "superscript") return Inline::Superscript{parsed()};
    if (name == "literal" || name == "code") {
        Attr attr;
        attr.classes = std::move(classes);
        // A role py(code) with the language "python" gives the classes py, python.
        if (language) attr.classes.emplace_back(*language);
        // The literal role resolves backslash escapes (an escaped backquote is one backquote); the
        // code role, like math and raw, keeps its text as written.
        return Inline::Code{Box<Attr>(std::move(attr)), SmallString(name == "literal" ? unescape_rst_text(raw) : raw)};
    }
    if (name == "math") return Inline::Math{MathKind::Inline, SmallString(raw)};
    if (name == "raw") return Inline::Raw{SmallString(format.value_or("")), SmallString(raw)};
    if (name == "title-reference" || name == "title" || name == "t" || name.empty()) {
        Attr attr;
        attr.classes = std::move(classes);
        if (!name.empty()) attr.classes.emplace_back("title-ref");
        return Inline::Span{Box<Attr>(std::move(attr)), parsed()};
    }
    // An unknown role keeps its text as code, with the last name of the chain in the "role"
    // attribute.
    Attr attr;
    attr.classes.emplace_back("interpreted-text");
    attr.attributes.emplace_back("role", SmallString(name));
    return Inline::Code{Box<Attr>(std::move(attr)), SmallString(raw)};
}

// Reads "name" or "name(base)": "py (code)" gives the name py and the base code, while "py()" has
// no base.
void register_rst_custom_role(RstState& state, std::string_view argument, const std::vector<RstOption>& options) {
    const std::string_view arg = trim(argument);
    std::string_view name = arg;
    std::optional<std::string> base;
    if (const std::size_t paren = arg.find('('); paren != std::string_view::npos) {
        name = trim(arg.substr(0, paren));
        std::string_view rest = arg.substr(paren + 1);
        while (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
        rest = trim(rest);
        if (!rest.empty()) base = std::string(rest);
    }
    // The empty name must stay unregistered, since apply_rst_role uses it for a chain without a
    // built-in role.
    if (name.empty()) return;
    RstCustomRole def;
    def.base = std::move(base);
    // The first "format" and the first "language" option count even when blank, whereas the words
    // of repeated "class" options add up.
    bool have_format = false;
    bool have_language = false;
    for (const RstOption& o : options) {
        if (o.name == "class") {
            for (std::string_view w : split_words(o.value)) def.classes.emplace_back(w);
        } else if (o.name == "format" && !have_format) {
            have_format = true;
            if (!trim(o.value).empty()) def.format = std::string(trim(o.value));
        } else if (o.name == "language" && !have_language) {
            have_language = true;
            if (!trim(o.value).empty()) def.language = std::string(trim(o.value));
        }
    }
    // A later definition replaces an earlier one. The base is not checked here but looked up at
    // use, so it may be defined afterwards.
    state.custom_roles.insert_or_assign(std::string(name), std::move(def));
}

}  // namespace varne::rst
