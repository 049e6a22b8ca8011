// Reading Markdown text and comparing trees for the round-trip tests of the Markdown-family
// writers: read, write, read again and compare up to the differences that wrapping makes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "varne-core/ast.h"
#include "varne-readers/readers.h"
#include "varne-writers/markdown/markdown_writer.h"
#include "varne/format_spec.h"

namespace varne::mdtest {

// The text read as the named input format ("gfm", "commonmark", "markdown", ...) with its
// default extensions.
inline Document read(std::string_view text, std::string_view format) {
    ReaderOptions options;
    options.extensions = default_input_extensions_for(format);
    options.markdown_family = format.starts_with("markdown");
    Result<Document> doc = read_markdown(text, options);
    EXPECT_TRUE(doc.ok()) << text;
    return doc.ok() ? std::move(doc).value() : Document{};
}

// Line ends of the source are spaces to the tree's meaning, and wrapping moves them: compare with
// every soft break turned into a space.
inline void normalize(Blocks& blocks);

inline void normalize(Inlines& inlines) {
    for (Inline& i : inlines) {
        if (i.is<Inline::SoftBreak>()) i = Inline::Space{};
        if (Inlines* content = i.content()) normalize(*content);
        if (auto* note = i.get_if<Inline::Note>()) normalize(note->blocks.mut());
        if (auto* cites = i.get_if<Inline::Citations>()) {
            for (Citation& c : cites->citations) {
                normalize(c.prefix);
                normalize(c.suffix);
            }
        }
    }
}

inline void normalize(Blocks& blocks) {
    for (Block& b : blocks) {
        std::visit(
            [](auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, Block::Plain> || std::is_same_v<T, Block::Paragraph>) {
                    normalize(v.content);
                } else if constexpr (std::is_same_v<T, Block::Header>) {
                    normalize(v.content);
                } else if constexpr (std::is_same_v<T, Block::BlockQuote> || std::is_same_v<T, Block::Div>) {
                    normalize(v.blocks);
                } else if constexpr (std::is_same_v<T, Block::BulletList> || std::is_same_v<T, Block::OrderedList>) {
                    for (Blocks& item : v.items) normalize(item);
                } else if constexpr (std::is_same_v<T, Block::DefinitionList>) {
                    for (DefinitionItem& item : v.items) {
                        normalize(item.term);
                        for (Blocks& d : item.definitions) normalize(d);
                    }
                } else if constexpr (std::is_same_v<T, Block::LineBlock>) {
                    for (Inlines& line : v.lines) normalize(line);
                }
            },
            b.value);
    }
}

inline Blocks normalized(Blocks blocks) {
    normalize(blocks);
    return blocks;
}

// The tree written on unwrapped lines, to show what differs.
inline std::string shown(const Blocks& blocks) {
    WriterOptions options;
    options.wrap = WrapMode::None;
    options.extensions = kMarkdownDefaultExtensions;
    return render_markdown_with_options(blocks, options, kMarkdownDefaultExtensions, false);
}

}  // namespace varne::mdtest
