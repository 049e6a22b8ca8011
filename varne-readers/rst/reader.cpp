// The door of the reStructuredText reader: lines, pre-pass, block parse, citations and the final
// resolution of named references.
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>

#include "varne-core/text_utils.h"
#include "varne-readers/readers.h"
#include "varne-readers/rst/rst_internal.h"
#include "varne-readers/rst/rst_reader.h"

namespace varne::rst {

namespace {

// Follows names that point to other names until a real URL is found. If "a" holds a placeholder
// for "b" and "b" holds "#c", the result is "#c". An unknown name gives an empty URL.
std::string resolve_name(const RstState& state, std::string name) {
    std::set<std::string, std::less<>> visited;
    while (true) {
        // A name seen twice means the targets form a circle, which would otherwise loop forever.
        if (!visited.insert(name).second) return {};
        const auto found = state.targets.find(name);
        if (found == state.targets.end()) return {};
        if (!is_rst_reference_placeholder(found->second)) return found->second;
        // Five is the length of the placeholder's prefix; the rest is the already normalized name.
        name = found->second.substr(5);
    }
}

// The directory of the document relative to the root, when its path lies under the root.
std::string source_directory(const std::string& root, const std::optional<std::string>& source) {
    if (!source || source->empty()) return {};
    const std::size_t cut = source->rfind('/');
    // "doc.rst" has the parent ".", "/doc.rst" has "/", and "a/doc.rst" has "a".
    const std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : source->substr(0, cut);
    // realpath allocates the result, so it is released with free. Links are resolved in it, and
    // the comparison below is textual, so root must be a resolved path too.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(parent.c_str(), nullptr), &std::free);
    if (!real) return {};
    const std::string_view path(real.get());
    if (path == root) return {};
    // The character after the root must be a slash, or "/srv/docs2" would pass as lying under
    // "/srv/docs".
    if (!path.starts_with(root) || path.size() <= root.size() || path[root.size()] != '/') return {};
    return std::string(path.substr(root.size() + 1));
}

}  // namespace

// Gathers the citations, in order of definition, into a definition list within one Div. Their
// bodies are parsed here, so state.prepass must still be set.
std::optional<Block> build_rst_citations(RstState& state) {
    if (state.prepass->citations.empty()) return std::nullopt;
    Block::DefinitionList list;
    for (const auto& [label, body] : state.prepass->citations) {
        DefinitionItem item;
        Attr attr;
        // The label serves as the identifier unchanged, because a citation reference links to "#"
        // and its label.
        attr.identifier = label;
        attr.classes.emplace_back("citation-label");
        Inlines label_text;
        label_text.push_back(Inline::Text{SmallString(label)});
        item.term.push_back(Inline::Span{Box<Attr>(std::move(attr)), std::move(label_text)});
        // The begin and end calls enclose the parse so that anonymous references in the body are
        // counted for this note. The pointer must be to the stored body, as notes are told apart
        // by address.
        begin_rst_note_body(state, &body);
        item.definitions.push_back(parse_rst_blocks(state, body));
        end_rst_note_body(state);
        list.items.push_back(std::move(item));
    }
    Attr attr;
    attr.identifier = "citations";
    Blocks inner;
    inner.push_back(std::move(list));
    return Block::Div{Box<Attr>(std::move(attr)), std::move(inner)};
}

void resolve_rst_references(const RstState& state, Blocks& blocks) {
    walk_block_targets(blocks, [&](Target& target, bool) {
        const std::string_view url = target.url.view();
        if (is_rst_reference_placeholder(url)) target.url = SmallString(resolve_name(state, std::string(url.substr(5))));
    });
}

Blocks read_rst_text(RstState& state, std::string_view text) {
    RstLines split;
    split_rst_lines(text, split);
    const LineList& lines = split.lines;
    const RstPrepass prepass = collect_rst_explicit_markup(state, lines);
    state.prepass = &prepass;
    // Pointers to the bodies are taken only now that the pre-pass is complete, since a growing
    // vector would move its elements.
    for (const RstPrepass::NoteDefinition& d : prepass.note_definitions) {
        const LineList* body = nullptr;
        if (d.list == '#' && d.index < prepass.auto_numbered_notes.size()) body = &prepass.auto_numbered_notes[d.index];
        if (d.list == '*' && d.index < prepass.auto_symbol_notes.size()) body = &prepass.auto_symbol_notes[d.index];
        if (d.list == 'c' && d.index < prepass.citations.size()) body = &prepass.citations[d.index].second;
        if (d.list == 'l') {
            const auto found = prepass.labeled_notes.find(d.label);
            if (found != prepass.labeled_notes.end()) body = &found->second;
        }
        if (body != nullptr) state.note_bodies_at.emplace(d.at, body);
    }
    Blocks blocks = parse_rst_blocks(state, lines);
    // The citations join the blocks before the references are resolved, so links inside them are
    // resolved as well.
    if (std::optional<Block> citations = build_rst_citations(state)) blocks.push_back(std::move(*citations));
    // Anonymous references go first: one may receive a target that names another, and the pass
    // over named references then resolves that placeholder.
    resolve_rst_anonymous_references(state, blocks);
    resolve_rst_references(state, blocks);
    // The pre-pass result is local to this function, so the state must not keep pointing to it.
    state.prepass = nullptr;
    return blocks;
}

Result<Document> read_rst_document(std::string_view text, const ReaderOptions& options, const RstEnvironment& env) {
    // A byte order mark is no text of the document.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    RstShared shared;
    shared.root = env.resource_root;
    shared.clock = env.clock;
    shared.table_padding = TablePaddingAllowance(text.size());
    RstState state;
    state.extensions = options.extensions;
    state.shared = &shared;
    if (shared.root) {
        state.directory = source_directory(*shared.root, env.source_name);
        // The document itself is open: including it adds nothing.
        if (env.source_name && !env.source_name->empty()) {
            std::unique_ptr<char, decltype(&std::free)> real(realpath(env.source_name->c_str(), nullptr), &std::free);
            // The stack holds the resolved path, so the same file reached by another spelling has
            // the same entry.
            if (real) shared.include_stack.emplace_back(real.get());
        }
    }
    Document doc;
    doc.blocks = read_rst_text(state, text);
    // Once the budget is spent, note references are left as text, so the blocks are incomplete and
    // the whole read reports an error.
    if (shared.note_budget.exhausted()) return NoteCopyBudget::error();
    return doc;
}

}  // namespace varne::rst

namespace varne {

Result<Document> read_rst(std::string_view text, const ReaderOptions& options) {
    rst::RstEnvironment env;
    env.resource_root = options.resource_root;
    env.source_name = options.source_name;
    return rst::read_rst_document(text, options, env);
}

}  // namespace varne
