// Small tree builders and render shortcuts for the Markdown writer's tests.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/ast.h"
#include "varne-writers/markdown/markdown_writer.h"

namespace varne::mdtest {

inline Inline text(std::string_view s) { return Inline::Text{SmallString(s)}; }

// Words separated by single spaces become Text and Space inlines.
inline Inlines words(std::string_view sentence) {
    Inlines out;
    std::size_t pos = 0;
    while (pos <= sentence.size()) {
        std::size_t end = sentence.find(' ', pos);
        if (end == std::string_view::npos) end = sentence.size();
        if (!out.empty()) out.emplace_back(Inline::Space{});
        out.push_back(text(sentence.substr(pos, end - pos)));
        pos = end + 1;
    }
    return out;
}

inline Block plain(Inlines content) { return Block::Plain{std::move(content)}; }
inline Block plain(std::string_view sentence) { return plain(words(sentence)); }
inline Block para(Inlines content) { return Block::Paragraph{std::move(content)}; }
inline Block para(std::string_view sentence) { return para(words(sentence)); }

// A paragraph of `depth` levels, each holding "a", the level inside and "c", around a "b": level
// `i` (the outermost is the last) is strong text when `strong_every` divides it, else emphasis.
// Unclosed emphasis gives trees of this shape.
inline Blocks nested_styles(std::size_t depth, std::size_t strong_every) {
    Inlines inner = words("b");
    for (std::size_t i = 0; i < depth; ++i) {
        Inlines level{text("a"), Inline::Space{}};
        if (strong_every != 0 && i % strong_every == 0) {
            level.push_back(Inline::Strong{std::move(inner)});
        } else {
            level.push_back(Inline::Emphasis{std::move(inner)});
        }
        level.push_back(Inline::Space{});
        level.push_back(text("c"));
        inner = std::move(level);
    }
    return Blocks{para(std::move(inner))};
}

inline Attr attr(std::string_view id, std::initializer_list<std::string_view> classes = {},
                 std::initializer_list<std::pair<std::string_view, std::string_view>> pairs = {}) {
    Attr a;
    a.identifier = id;
    for (auto c : classes) a.classes.emplace_back(c);
    for (auto [k, v] : pairs) a.attributes.emplace_back(k, v);
    return a;
}

inline Block code(std::string_view body, Attr a = {}) { return Block::CodeBlock{Box<Attr>(std::move(a)), SmallString(body)}; }
inline Block quote(Blocks blocks) { return Block::BlockQuote{std::move(blocks)}; }
inline Block bullets(std::vector<Blocks> items) { return Block::BulletList{std::move(items)}; }
inline Block ordered(std::vector<Blocks> items, ListAttributes la = {}) {
    return Block::OrderedList{la, std::move(items)};
}
inline Block header(int level, Inlines content, Attr a = {}) {
    return Block::Header{level, Box<Attr>(std::move(a)), std::move(content)};
}
inline Block div(Blocks blocks, Attr a = {}) { return Block::Div{Box<Attr>(std::move(a)), std::move(blocks)}; }
inline Block rule() { return Block::HorizontalRule{}; }

inline Inline link(Inlines content, std::string_view url, Attr a = {}, std::string_view title = {}) {
    return Inline::Link{Box<Attr>(std::move(a)), std::move(content), Box<Target>(Target{url, title})};
}
inline Inline image(Inlines content, std::string_view url, Attr a = {}) {
    return Inline::Image{Box<Attr>(std::move(a)), std::move(content), Box<Target>(Target{url, {}})};
}

inline Extensions with(Extensions base, std::initializer_list<Extension> add) {
    for (Extension e : add) base.set(e);
    return base;
}
inline Extensions without(Extensions base, std::initializer_list<Extension> remove) {
    for (Extension e : remove) base.clear(e);
    return base;
}

// The `gfm` writer's rendering (gfm default set, gfm style) at a width.
inline std::string gfm(const Blocks& blocks, std::uint32_t columns = 72, WrapMode wrap = WrapMode::Auto) {
    return render_markdown(blocks, kGfmDefaultExtensions, true, columns, wrap);
}
// The notebook/OPML rendering (Markdown default set, gfm style off).
inline std::string markdown_set(const Blocks& blocks, std::uint32_t columns = 72, WrapMode wrap = WrapMode::Auto) {
    return render_markdown(blocks, kMarkdownDefaultExtensions, false, columns, wrap);
}

}  // namespace varne::mdtest
