// Alerts (a block quote opened by "[!NOTE]" and the like becomes a titled division) and the
// document-wide numbering of example lists.

#include <array>
#include <limits>
#include <stdexcept>

#include "varne-core/unicode.h"
#include "varne-readers/markdown/block_arena.h"

namespace varne {

namespace {

// One row of the table that a marker is looked up in: `label` is the lower-case word between "[!"
// and "]", `css_class` goes on the outer division and `title` is the text of its first paragraph.
struct AlertKind {
    std::string_view label;
    std::string_view css_class;
    std::string_view title;
};

constexpr std::array<AlertKind, 5> kAlertKinds = {{
    {"note", "note", "Note"},
    {"tip", "tip", "Tip"},
    {"important", "important", "Important"},
    {"warning", "warning", "Warning"},
    {"caution", "caution", "Caution"},
}};

}  // namespace

// All tests come before any child is converted, so an empty result leaves `state` as it was. The
// nested title division comes first in the result, then the rest of the marker's paragraph, then
// the other children.
std::optional<ParsedBlock> convert_alert(BlockParserState& state, std::size_t index) {
    const auto& arena = state.arena;
    if (index >= arena.size() || arena[index].children.empty()) return std::nullopt;
    const BlockNode& first = arena[arena[index].children.front()];
    if (first.kind != BlockNodeKind::Paragraph) return std::nullopt;
    std::string_view content = first.content;
    const std::size_t lf = content.find('\n');
    std::string_view line = content.substr(0, lf == std::string_view::npos ? content.size() : lf);
    std::string_view rest = lf == std::string_view::npos ? std::string_view() : content.substr(lf + 1);
    if (line.size() < 2 || !line.starts_with("[!")) return std::nullopt;
    const std::size_t close = line.find(']', 2);
    // Only white space may follow the bracket: "[!NOTE] Hello" is no alert.
    if (close == std::string_view::npos || !is_white_text(line.substr(close + 1))) return std::nullopt;
    std::string_view label = line.substr(2, close - 2);
    std::string lowered;
    for (char c : label) {
        // The markdown family accepts capitals only, so "[!Note]" matches there no more than
        // "[!note]" does; elsewhere both are lowered to "note" and match.
        if (c >= 'a' && c <= 'z' && state.markdown_family) return std::nullopt;
        lowered.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    const AlertKind* kind = nullptr;
    for (const AlertKind& candidate : kAlertKinds)
        if (candidate.label == lowered) kind = &candidate;
    if (kind == nullptr) return std::nullopt;

    ParsedBlock::Div title;
    title.attr.classes.emplace_back("title");
    title.blocks.emplace_back(ParsedBlock::Paragraph{SmallString(kind->title)});
    ParsedBlock::Div alert;
    alert.attr.classes.emplace_back(kind->css_class);
    alert.blocks.emplace_back(std::move(title));
    // A marker alone in its paragraph adds no empty paragraph here.
    if (std::string_view body = unicode::trim_white_space(rest); !body.empty())
        alert.blocks.emplace_back(ParsedBlock::Paragraph{SmallString(body)});
    const auto& children = arena[index].children;
    // Child 0 held the marker and is already used up.
    for (std::size_t i = 1; i < children.size(); ++i)
        append_converted_child(state, children[i], alert.blocks);
    return ParsedBlock(std::move(alert));
}

// `counter` holds the last number given and is raised before use, so from 0 the first example is
// 1. Lists with items (@a), (@) and then (@) start at 1 and 3; a later list opening with (@a)
// starts at 1 again and leaves `counter` at 3.
void number_example_lists(BlockParserState& state, std::size_t index, std::int32_t& counter,
                          ExampleLabelMap& labels) {
    auto& arena = state.arena;
    if (index >= arena.size()) return;
    // Depth first in document order, each item numbered before the lists inside it; an explicit
    // stack keeps the walk off the call stack.
    struct Frame {
        std::size_t node;
        std::size_t position;
        bool numbered_an_item;
    };
    std::vector<Frame> stack;
    stack.push_back({index, 0, false});
    while (!stack.empty()) {
        // This reference dies when the push at the loop's end reallocates the stack, so the
        // position is advanced and the flag set before that.
        Frame& frame = stack.back();
        const BlockNode& current = arena[frame.node];
        if (frame.position >= current.children.size()) {
            stack.pop_back();
            continue;
        }
        const std::size_t child = current.children[frame.position++];
        // The kind is tested first because `info` throws for a node with another payload.
        const bool example_list = current.kind == BlockNodeKind::List &&
                                  current.info<ListNodeInfo>().style == ListNumberStyle::Example;
        if (example_list) {
            if (arena[child].kind != BlockNodeKind::ListItem) continue;
            const std::optional<SmallString>& label = arena[child].info<ListItemNodeInfo>().example_label;
            std::int32_t number = 0;
            // An unlabelled item takes the "not found" path and so gets a fresh number each time.
            auto found = label ? labels.find(*label) : labels.end();
            if (found != labels.end()) {
                number = found->second;
            } else {
                // Tested before the increment, since signed overflow is undefined.
                if (counter == std::numeric_limits<std::int32_t>::max())
                    throw std::overflow_error("too many examples for the example counter");
                number = ++counter;
                if (label) labels.emplace(*label, number);
            }
            // Only the start is stored: the items of one list count on from their first.
            if (!frame.numbered_an_item) {
                arena[frame.node].info<ListNodeInfo>().start = static_cast<std::uint32_t>(number);
                frame.numbered_an_item = true;
            }
        }
        stack.push_back({child, 0, false});
    }
}

}  // namespace varne
