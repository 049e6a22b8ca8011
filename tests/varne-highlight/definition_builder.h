// Small hand-built syntax definitions for the engine tests, and a readable dump of its output.
#pragma once

#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-highlight/highlight_engine.h"

namespace varne::test {

// A context switch written as in a definition: "#pop#pop!Name", "Name##Language", "#stay".
inline ContextSwitch switch_of(std::string_view text) {
    ContextSwitch change;
    // Each leading "#pop" is counted and cut off, so "#pop#pop!Name" gives two pops and leaves
    // "!Name" to parse.
    while (text.substr(0, 4) == "#pop") {
        ++change.pops;
        text.remove_prefix(4);
    }
    if (!text.empty() && text[0] == '!') text.remove_prefix(1);
    // With nothing left, as after a plain "#pop", the target stays unset and the pops counted so
    // far are kept.
    if (text.empty() || text == "#stay") return change;
    ContextRef ref;
    auto split = text.find("##");
    if (split == std::string_view::npos) {
        ref.context = std::string(text);
    } else {
        // "##Other" splits at 0, so the context keeps its default and only the language is set;
        // "Name##Other" splits at 4 and sets both.
        if (split > 0) ref.context = std::string(text.substr(0, split));
        ref.language = std::string(text.substr(split + 2));
    }
    change.target = ref;
    return change;
}

// Chainable wrapper around a SyntaxRule: the setters change r and return the same object, and the
// conversion copies r out, so a whole chain can stand in a brace list of SyntaxRule.
struct Rule {
    SyntaxRule r;

    explicit Rule(RuleKind kind) { r.kind = kind; }
    Rule& chars(char32_t c, char32_t c1 = 0) {
        r.character = c;
        r.character1 = c1;
        return *this;
    }
    Rule& text(std::string t) {
        r.text = std::move(t);
        return *this;
    }
    Rule& attr(std::string a) {
        r.attribute = std::move(a);
        return *this;
    }
    Rule& to(std::string_view s) {
        r.context = switch_of(s);
        return *this;
    }
    Rule& look_ahead() {
        r.look_ahead = true;
        return *this;
    }
    Rule& first_non_space() {
        r.first_non_space = true;
        return *this;
    }
    Rule& column(std::uint64_t c) {
        r.column = c;
        return *this;
    }
    Rule& dynamic() {
        r.dynamic = true;
        return *this;
    }
    Rule& insensitive() {
        r.insensitive = true;
        return *this;
    }
    Rule& minimal() {
        r.minimal = true;
        return *this;
    }
    // Copies the child's rule as it stands now, so set the child up fully first; later setters on
    // it do not reach this parent.
    Rule& child(const Rule& c) {
        r.children.push_back(c.r);
        return *this;
    }
    // IncludeRules target, written like a switch target ("Name", "##Language").
    Rule& include(std::string_view target, bool attrib = false) {
        // Only the target is used and pops are dropped. The text must name a context or a
        // language, since "", "#pop" and "#stay" leave no target to dereference.
        r.include_target = *switch_of(target).target;
        r.include_attrib = attrib;
        return *this;
    }
    operator SyntaxRule() const { return r; }  // NOLINT: builder
};

// A chain begun here works on a temporary, so convert or copy its result within the same full
// expression rather than keeping the returned reference.
inline Rule R(RuleKind kind) {
    return Rule(kind);
}

inline SyntaxContext context(std::string name, std::string attribute, std::vector<SyntaxRule> rules) {
    SyntaxContext c;
    c.name = std::move(name);
    c.attribute = std::move(attribute);
    c.rules.assign(std::make_move_iterator(rules.begin()), std::make_move_iterator(rules.end()));
    return c;
}

// A definition whose item datas name a few token types by their two-letter classes.
inline std::shared_ptr<SyntaxDefinition> definition(std::string name, std::vector<SyntaxContext> contexts) {
    auto def = std::make_shared<SyntaxDefinition>();
    def->name = std::move(name);
    def->item_datas = {{"nt", TokenType::Normal},  {"kw", TokenType::Keyword}, {"st", TokenType::String},
                       {"co", TokenType::Comment}, {"dv", TokenType::DecVal},  {"fl", TokenType::Float},
                       {"op", TokenType::Operator}, {"al", TokenType::Alert},  {"ch", TokenType::Char}};
    def->contexts.assign(std::make_move_iterator(contexts.begin()), std::make_move_iterator(contexts.end()));
    return def;
}

// "Keyword:if Normal:_x_" per line, lines joined by " / ", so a failure shows the whole stream.
inline std::string dump(const HighlightedLines& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Separators go by index, not content, so an empty second line still shows, as in
        // "Normal:a / ". No lines and one empty line both give "", so tests that care also check
        // the size.
        if (i) out += " / ";
        for (std::size_t j = 0; j < lines[i].size(); ++j) {
            if (j) out += ' ';
            out += token_type_name(lines[i][j].token_type);
            out += ':';
            out += lines[i][j].text;
        }
    }
    return out;
}

inline std::string run(SyntaxRegistry& registry, const std::shared_ptr<SyntaxDefinition>& def, std::string_view code) {
    return dump(highlight_with_definition(registry, def, code));
}

// Uses a fresh registry per call; a rule that refers to another language needs the overload above,
// with that language registered beforehand.
inline std::string run(const std::shared_ptr<SyntaxDefinition>& def, std::string_view code) {
    SyntaxRegistry registry;
    return run(registry, def, code);
}

}  // namespace varne::test
