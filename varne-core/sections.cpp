// Section numbering and tables of contents.
#include "varne-core/sections.h"

#include <charconv>

#include "varne-core/numbers.h"
#include "varne-core/stack_runner.h"

namespace varne {

namespace {

// Numbers headers and builds a nested contents list from them, in document order. number_sections
// and build_table_of_contents each make two passes with for_each_visited_header: start_walk finds
// the lowest level, then a second pass hands every header to section_number_text. A number depends
// on the counters left by the headers before it, so the order of visits matters and each walk
// needs fresh counters. Levels are clamped to 1..6 for numbering, because they index the six
// counters.
unsigned effective_level(std::int32_t level) {
    if (level < 1) return 1;
    if (level > 6) return 6;
    return static_cast<unsigned>(level);
}

// Visits the headers of a block list and, recursively, of its divs; headers anywhere else do
// not take part in numbering or contents.
template <class BlockList, class F>
void for_each_visited_header(BlockList& blocks, F& f) {
    for (auto& block : blocks) {
        if (auto* h = block.template get_if<Block::Header>()) {
            f(*h);
        } else if (auto* div = block.template get_if<Block::Div>()) {
            // Divs can nest as deeply as the document likes, so each recursive step runs under the
            // stack guard.
            with_stack_guard([&] { for_each_visited_header(div->blocks, f); });
        }
    }
}

// Needs a pass of its own before numbering, because the lowest level may first appear late in the
// document. Without headers the base falls back to 1.
SectionCounters start_walk(const Blocks& blocks) {
    SectionCounters c;
    c.base_level = minimum_header_level(blocks).value_or(1);
    return c;
}

bool has_class(const std::vector<SmallString>& classes, std::string_view name) {
    for (const SmallString& c : classes)
        if (c == name) return true;
    return false;
}

Inline number_span(std::string_view css_class, std::string_view number) {
    Attr attr;
    attr.classes.emplace_back(css_class);
    Inlines content;
    content.emplace_back(Inline::Text{SmallString(number)});
    return Inline(Inline::Span{Box<Attr>(std::move(attr)), std::move(content)});
}

void convert_toc_inlines(const Inlines& in, Inlines& out);

// Builds a fresh node of the same type, carrying over kind, attr and citations where the type has
// them. Any other field beside content keeps its default, so a new one has to be added here.
template <class T>
Inline with_converted_content(const T& node) {
    T copy;
    if constexpr (requires { node.kind; }) copy.kind = node.kind;
    if constexpr (requires { node.attr; }) copy.attr = node.attr;
    if constexpr (requires { node.citations; }) copy.citations = node.citations;
    convert_toc_inlines(node.content, copy.content);
    return Inline(std::move(copy));
}

// Appends to out without clearing it, which lets a caller put a number span there first.
void convert_toc_inlines(const Inlines& in, Inlines& out) {
    for (const Inline& i : in) {
        with_stack_guard([&] {
            std::visit(
                [&](const auto& node) {
                    using T = std::decay_t<decltype(node)>;
                    if constexpr (std::is_same_v<T, Inline::Note>) {
                        // Notes have no place in a contents entry.
                    } else if constexpr (std::is_same_v<T, Inline::Link>) {
                        convert_toc_inlines(node.content, out);  // entries hold no nested links
                    } else if constexpr (std::is_same_v<T, Inline::Image>) {
                        // Copied whole, ahead of the general content case, so nothing inside an
                        // image is converted.
                        out.push_back(i);
                    } else if constexpr (requires { node.content; }) {
                        out.push_back(with_converted_content(node));
                    } else {
                        out.push_back(i);
                    }
                },
                i.value);
        });
    }
}

// Builds the list items of a run of entries [begin, end); an entry's children are the entries
// after it with a greater level.
Block entries_to_list(std::vector<TocEntry>& entries, std::size_t begin, std::size_t end) {
    std::vector<Blocks> items;
    std::size_t i = begin;
    while (i < end) {
        // Levels 1, 2, 3, 2, 1 give two items: the first takes entries 1 to 3 as children, the
        // second has none. A skipped level adds no empty list: a 3 right after a 1 becomes its
        // direct child.
        std::size_t j = i + 1;
        while (j < end && entries[j].level > entries[i].level) ++j;
        Blocks item;
        item.emplace_back(Block::Plain{std::move(entries[i].inlines)});
        if (j > i + 1) item.push_back(with_stack_guard([&] { return entries_to_list(entries, i + 1, j); }));
        items.push_back(std::move(item));
        i = j;
    }
    return Block(Block::BulletList{std::move(items)});
}

}  // namespace

std::optional<unsigned> minimum_header_level(const Blocks& blocks) {
    std::optional<unsigned> lowest;
    // Unnumbered headers count as well: with an unnumbered level 1 title, the first level 2 header
    // is numbered "0.1".
    auto f = [&](const Block::Header& h) {
        unsigned l = effective_level(h.level);
        if (!lowest || l < *lowest) lowest = l;
    };
    for_each_visited_header(blocks, f);
    return lowest;
}

std::optional<std::string> section_number_text(SectionCounters& counters, std::int32_t level,
                                               const std::vector<SmallString>& classes) {
    if (has_class(classes, "unnumbered")) return std::nullopt;
    const unsigned l = effective_level(level);
    counters.counts[l - 1] += 1;
    // Deeper counters restart under each new header: levels 1, 2, 2, 1, 2 give "1", "1.1", "1.2",
    // "2", "2.1".
    for (unsigned deeper = l; deeper < 6; ++deeper) counters.counts[deeper] = 0;
    std::string number;
    // Starting at the base level drops leading zeros: if the lowest level is 2, its first header
    // is "1", not "0.1". A level skipped further down does show as zero, so 1 then 3 gives
    // "1.0.1". The min keeps at least one component when the level lies below the base.
    for (unsigned k = std::min(counters.base_level, l); k <= l; ++k) {
        if (!number.empty()) number.push_back('.');
        append_decimal(number, counters.counts[k - 1]);
    }
    return number;
}

void number_sections(Blocks& blocks) {
    SectionCounters counters = start_walk(blocks);
    auto f = [&](Block::Header& h) {
        // The counters advance even when the header brings its own "number" attribute. That value
        // is then shown and left in place, and later headers continue from the counter.
        std::optional<std::string> number = section_number_text(counters, h.level, h.attr->classes);
        if (!number) return;
        std::string shown = *number;
        bool has_number = false;
        for (const auto& [key, value] : h.attr->attributes) {
            if (key == "number") {
                shown = std::string(value.view());
                has_number = true;
                break;
            }
        }
        if (!has_number) h.attr->attributes.emplace_back(SmallString("number"), SmallString(*number));
        Inlines content;
        content.reserve(h.content.size() + 2);
        // Run this once per tree: a second run would find the attribute and put another span in
        // front.
        content.push_back(number_span("header-section-number", shown));
        content.emplace_back(Inline::Space{});
        for (Inline& i : h.content) content.push_back(std::move(i));
        h.content = std::move(content);
    };
    for_each_visited_header(blocks, f);
}

Inlines toc_entry_inlines(const Inlines& content) {
    Inlines out;
    convert_toc_inlines(content, out);
    return out;
}

std::optional<Block> build_table_of_contents(const Blocks& blocks, unsigned depth, bool with_numbers,
                                             bool entry_identifiers) {
    SectionCounters counters = start_walk(blocks);
    std::vector<TocEntry> entries;
    auto f = [&](const Block::Header& h) {
        // Done before the level test, so a level 0 header, which gets no entry, still counts as
        // level 1 and a level 1 header after it becomes "2".
        std::optional<std::string> number = section_number_text(counters, h.level, h.attr->classes);
        if (h.level < 1 || static_cast<unsigned>(h.level) > depth) return;
        Inlines inlines;
        if (with_numbers && number) {
            inlines.push_back(number_span("toc-section-number", *number));
            inlines.emplace_back(Inline::Space{});
        }
        convert_toc_inlines(h.content, inlines);
        // A header without an identifier offers nothing to link to and stays plain text.
        if (!h.attr->identifier.empty()) {
            Attr link_attr;
            if (entry_identifiers) link_attr.identifier = SmallString("toc-" + h.attr->identifier.str());
            Target target{SmallString("#" + h.attr->identifier.str()), SmallString()};
            Inlines linked;
            linked.emplace_back(
                Inline::Link{Box<Attr>(std::move(link_attr)), std::move(inlines), Box<Target>(std::move(target))});
            inlines = std::move(linked);
        }
        // Keeps the unclamped level, so a level 7 header nests under a level 6 one.
        entries.push_back(TocEntry{h.level, std::move(inlines)});
    };
    for_each_visited_header(blocks, f);
    if (entries.empty()) return std::nullopt;
    return entries_to_list(entries, 0, entries.size());
}

}  // namespace varne
