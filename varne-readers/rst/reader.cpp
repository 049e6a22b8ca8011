// The door of the reStructuredText reader: lines, pre-pass, block parse, citations and the final
// resolution of named references.
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>

#include "varne-readers/readers.h"
#include "varne-readers/rst/rst_internal.h"
#include "varne-readers/rst/rst_reader.h"

namespace varne::rst {

namespace {

std::string resolve_name(const RstState& state, std::string name) {
    std::set<std::string, std::less<>> visited;
    while (true) {
        if (!visited.insert(name).second) return {};
        const auto found = state.targets.find(name);
        if (found == state.targets.end()) return {};
        const std::optional<std::string> next = rst_reference_name(found->second);
        if (!next) return found->second;
        name = normalize_rst_reference_name(*next);
    }
}

void resolve_inlines(const RstState& state, Inlines& inlines);

void resolve_blocks(const RstState& state, Blocks& blocks) {
    for (Block& block : blocks) {
        std::visit(
            [&](auto& b) {
                using T = std::decay_t<decltype(b)>;
                if constexpr (std::is_same_v<T, Block::Plain> || std::is_same_v<T, Block::Paragraph> ||
                              std::is_same_v<T, Block::Header>) {
                    resolve_inlines(state, b.content);
                } else if constexpr (std::is_same_v<T, Block::LineBlock>) {
                    for (Inlines& line : b.lines) resolve_inlines(state, line);
                } else if constexpr (std::is_same_v<T, Block::BlockQuote> || std::is_same_v<T, Block::Div>) {
                    resolve_blocks(state, b.blocks);
                } else if constexpr (std::is_same_v<T, Block::Figure>) {
                    if (b.caption->short_caption) resolve_inlines(state, *b.caption->short_caption);
                    resolve_blocks(state, b.caption->blocks);
                    resolve_blocks(state, b.blocks);
                } else if constexpr (std::is_same_v<T, Block::OrderedList> || std::is_same_v<T, Block::BulletList>) {
                    for (Blocks& item : b.items) resolve_blocks(state, item);
                } else if constexpr (std::is_same_v<T, Block::DefinitionList>) {
                    for (DefinitionItem& item : b.items) {
                        resolve_inlines(state, item.term);
                        for (Blocks& d : item.definitions) resolve_blocks(state, d);
                    }
                } else if constexpr (std::is_same_v<T, Block::Table>) {
                    Table& t = *b.table;
                    if (t.caption.short_caption) resolve_inlines(state, *t.caption.short_caption);
                    resolve_blocks(state, t.caption.blocks);
                    auto rows = [&](std::vector<Row>& rs) {
                        for (Row& r : rs)
                            for (Cell& c : r.cells) resolve_blocks(state, c.blocks);
                    };
                    rows(t.head.rows);
                    for (TableBody& body : t.bodies) {
                        rows(body.head_rows);
                        rows(body.body_rows);
                    }
                    rows(t.foot.rows);
                }
            },
            block.value);
    }
}

void resolve_inlines(const RstState& state, Inlines& inlines) {
    for (Inline& inline_ : inlines) {
        std::visit(
            [&](auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, Inline::Link> || std::is_same_v<T, Inline::Image>) {
                    const std::string_view url = x.target->url.view();
                    if (is_rst_reference_placeholder(url))
                        x.target->url = SmallString(resolve_name(state, std::string(url.substr(5))));
                    resolve_inlines(state, x.content);
                } else if constexpr (std::is_same_v<T, Inline::Note>) {
                    resolve_blocks(state, x.blocks.mut());
                } else if constexpr (std::is_same_v<T, Inline::Citations>) {
                    resolve_inlines(state, x.content);
                } else if constexpr (requires { x.content; }) {
                    resolve_inlines(state, x.content);
                }
            },
            inline_.value);
    }
}

// The directory of the document relative to the root, when its path lies under the root.
std::string source_directory(const std::string& root, const std::optional<std::string>& source) {
    if (!source || source->empty()) return {};
    const std::size_t cut = source->rfind('/');
    const std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : source->substr(0, cut);
    std::unique_ptr<char, decltype(&std::free)> real(realpath(parent.c_str(), nullptr), &std::free);
    if (!real) return {};
    const std::string_view path(real.get());
    if (path == root) return {};
    if (!path.starts_with(root) || path.size() <= root.size() || path[root.size()] != '/') return {};
    return std::string(path.substr(root.size() + 1));
}

}  // namespace

std::optional<Block> build_rst_citations(RstState& state) {
    if (state.prepass->citations.empty()) return std::nullopt;
    Block::DefinitionList list;
    for (const auto& [label, body] : state.prepass->citations) {
        DefinitionItem item;
        Attr attr;
        attr.identifier = label;
        attr.classes.emplace_back("citation-label");
        Inlines label_text;
        label_text.push_back(Inline::Text{SmallString(label)});
        item.term.push_back(Inline::Span{Box<Attr>(std::move(attr)), std::move(label_text)});
        item.definitions.push_back(parse_rst_blocks(state, body));
        list.items.push_back(std::move(item));
    }
    Attr attr;
    attr.identifier = "citations";
    Blocks inner;
    inner.push_back(std::move(list));
    return Block::Div{Box<Attr>(std::move(attr)), std::move(inner)};
}

void resolve_rst_references(const RstState& state, Blocks& blocks) { resolve_blocks(state, blocks); }

Blocks read_rst_text(RstState& state, std::string_view text) {
    const std::vector<std::string> owned = split_rst_lines(text);
    const LineList lines = view_lines(owned);
    const RstPrepass prepass = collect_rst_explicit_markup(state, lines);
    state.prepass = &prepass;
    Blocks blocks = parse_rst_blocks(state, lines);
    if (std::optional<Block> citations = build_rst_citations(state)) blocks.push_back(std::move(*citations));
    resolve_rst_references(state, blocks);
    state.prepass = nullptr;
    return blocks;
}

Result<Document> read_rst_document(std::string_view text, const ReaderOptions& options, const RstEnvironment& env) {
    RstShared shared;
    shared.root = env.resource_root;
    shared.clock = env.clock;
    RstState state;
    state.extensions = options.extensions;
    state.shared = &shared;
    if (shared.root) state.directory = source_directory(*shared.root, env.source_name);
    Document doc;
    doc.blocks = read_rst_text(state, text);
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
