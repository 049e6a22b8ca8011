// What a chapter may point at inside an EPUB: images that are not in the package are written as
// their description, links to files that are not in it as their content, raw HTML that is no
// fitting XHTML becomes its text, and link addresses are made valid URIs.
#include <limits>
#include <optional>

#include "varne-core/ascii.h"
#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/epub/epub_internal.h"

namespace varne {

namespace {

// An Attr with only the identifier and the classes: the key/value pairs of an image or link
// (width, href-like keys) are not valid on a span.
Attr span_attr(const Attr& attr) {
    Attr out;
    out.identifier = attr.identifier;
    out.classes = attr.classes;
    return out;
}


// The words of a text as Text and Space inlines.
Inlines text_words(std::string_view text) {
    Inlines out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t\r\n\f\v", i);
        if (start == std::string_view::npos) break;
        std::size_t end = text.find_first_of(" \t\r\n\f\v", start);
        if (end == std::string_view::npos) end = text.size();
        if (!out.empty()) out.push_back(Inline::Space{});
        out.push_back(Inline::Text{SmallString(text.substr(start, end - start))});
        i = end;
    }
    return out;
}

template <class Node>
const SmallString* raw_html_text(const Node& node) {
    const auto* raw = node.template get_if<typename Node::Raw>();
    return raw != nullptr && is_html_raw_format(raw->format.view()) ? &raw->text : nullptr;
}

// For each raw HTML node of a list, its XHTML piece when it may stay: a whole fragment, or a lone start
// tag and the end tag that closes it later in the same list. Among blocks, an element that holds
// only text or its own parts (a table, a row, a paragraph) is kept only when everything between
// its tags is kept raw HTML or lies inside a kept pair. Empty when the list holds no raw HTML.
template <class Node>
std::vector<std::optional<EpubRawXhtml>> fitting_raw_html(const NodeList<Node>& list, bool epub3, bool block) {
    std::vector<std::optional<EpubRawXhtml>> kept;
    std::vector<std::size_t> pair_end;  // for a kept start tag, the position of its end tag
    std::vector<std::pair<std::size_t, EpubRawXhtml>> open;
    auto only_kept_between = [&](std::size_t from, std::size_t to) {
        for (std::size_t j = from + 1; j < to;) {
            if (!kept[j]) return false;
            j = pair_end[j] != 0 ? pair_end[j] + 1 : j + 1;
        }
        return true;
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        const SmallString* text = raw_html_text(list[i]);
        if (text == nullptr) continue;
        if (kept.empty()) {
            kept.resize(list.size());
            pair_end.resize(list.size());
        }
        EpubRawXhtml piece = parse_epub_raw_xhtml(text->view(), epub3, block);
        switch (piece.shape) {
            case EpubRawXhtml::Shape::Unfit:
                break;
            case EpubRawXhtml::Shape::Whole:
                kept[i] = std::move(piece);
                break;
            case EpubRawXhtml::Shape::Open:
                open.emplace_back(i, std::move(piece));
                break;
            case EpubRawXhtml::Shape::Close: {
                // Start tags left open inside the pair lose their place; they would cross it.
                std::size_t k = open.size();
                while (k > 0 && open[k - 1].second.name != piece.name) --k;
                if (k == 0) break;
                const std::size_t start = open[k - 1].first;
                if (!block || holds_any_blocks(piece.name) || only_kept_between(start, i)) {
                    kept[start] = std::move(open[k - 1].second);
                    pair_end[start] = i;
                    kept[i] = std::move(piece);
                }
                open.resize(k - 1);
                break;
            }
        }
    }
    return kept;
}

// What the HTML renderer numbers on a page: its notes and its code blocks.
struct PageCounts {
    std::uint64_t notes = 0;
    std::uint64_t code_blocks = 0;
};

void count_page_blocks(const Blocks& blocks, PageCounts& counts);

void count_page_inlines(const Inlines& inlines, PageCounts& counts) {
    with_stack_guard([&] {
        for (const Inline& item : inlines) {
            if (const auto* note = item.get_if<Inline::Note>()) {
                ++counts.notes;
                count_page_blocks(note->blocks.get(), counts);
            } else if (const Inlines* content = item.content()) {
                count_page_inlines(*content, counts);
            }
        }
    });
}

void count_page_rows(const std::vector<Row>& rows, PageCounts& counts) {
    for (const Row& row : rows)
        for (const Cell& cell : row.cells) count_page_blocks(cell.blocks, counts);
}

void count_page_blocks(const Blocks& blocks, PageCounts& counts) {
    with_stack_guard([&] {
        for (const Block& block : blocks) {
            std::visit(
                [&](const auto& b) {
                    using T = std::decay_t<decltype(b)>;
                    if constexpr (std::is_same_v<T, Block::Plain> || std::is_same_v<T, Block::Paragraph> ||
                                  std::is_same_v<T, Block::Header>) {
                        count_page_inlines(b.content, counts);
                    } else if constexpr (std::is_same_v<T, Block::LineBlock>) {
                        for (const Inlines& line : b.lines) count_page_inlines(line, counts);
                    } else if constexpr (std::is_same_v<T, Block::CodeBlock>) {
                        ++counts.code_blocks;
                    } else if constexpr (std::is_same_v<T, Block::BlockQuote> || std::is_same_v<T, Block::Div>) {
                        count_page_blocks(b.blocks, counts);
                    } else if constexpr (std::is_same_v<T, Block::OrderedList> ||
                                         std::is_same_v<T, Block::BulletList>) {
                        for (const Blocks& item : b.items) count_page_blocks(item, counts);
                    } else if constexpr (std::is_same_v<T, Block::DefinitionList>) {
                        for (const DefinitionItem& item : b.items) {
                            count_page_inlines(item.term, counts);
                            for (const Blocks& definition : item.definitions) count_page_blocks(definition, counts);
                        }
                    } else if constexpr (std::is_same_v<T, Block::Table>) {
                        if (!b.table.has_value()) return;
                        const Table& table = *b.table;
                        if (table.caption.short_caption) count_page_inlines(*table.caption.short_caption, counts);
                        count_page_blocks(table.caption.blocks, counts);
                        for_each_row_list(table, [&](const std::vector<Row>& rows) { count_page_rows(rows, counts); });
                    } else if constexpr (std::is_same_v<T, Block::Figure>) {
                        if (b.caption.has_value()) {
                            if (b.caption->short_caption) count_page_inlines(*b.caption->short_caption, counts);
                            count_page_blocks(b.caption->blocks, counts);
                        }
                        count_page_blocks(b.blocks, counts);
                    }
                },
                block.value);
        }
    });
}

// The number after `prefix` in `id` when it is written as the renderer writes numbers (decimal,
// no leading zero) and lies in 1..limit; `rest` is what follows the digits.
bool numbered_within(std::string_view id, std::string_view prefix, std::uint64_t limit, std::string_view& rest) {
    if (!id.starts_with(prefix)) return false;
    id.remove_prefix(prefix.size());
    std::size_t digits = 0;
    while (digits < id.size() && is_ascii_digit(id[digits])) ++digits;
    if (digits == 0 || digits > 19 || id.front() == '0') return false;
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < digits; ++i) n = n * 10 + static_cast<std::uint64_t>(id[i] - '0');
    rest = id.substr(digits);
    return n <= limit;
}

// Whether the HTML renderer writes the identifier itself on a page with these counts: "fnN" and
// "fnrefN" for its notes, the notes section's "footnotes" (EPUB 3), "cbN" and "cbN-L" for a
// code block without an identifier of its own.
bool written_by_renderer(std::string_view id, PageCounts counts, bool epub3) {
    std::string_view rest;
    if (numbered_within(id, "fnref", counts.notes, rest) || numbered_within(id, "fn", counts.notes, rest))
        return rest.empty();
    if (id == "footnotes") return epub3 && counts.notes > 0;
    if (!numbered_within(id, "cb", counts.code_blocks, rest)) return false;
    std::string_view line;
    return rest.empty() || numbered_within(rest, "-", std::numeric_limits<std::uint64_t>::max(), line);
}

class ReferenceResolver {
public:
    ReferenceResolver(const std::set<std::string, std::less<>>& packaged, bool epub3)
        : packaged_(packaged), epub3_(epub3) {}

    // The chapter's blocks, on a page whose tree elements carry the identifiers `taken`; the
    // identifiers that kept raw HTML adds are appended to `raw_identifiers`.
    void chapter(Blocks& list, EpubIdentifierSet taken, std::vector<std::string>& raw_identifiers) {
        taken_ = std::move(taken);
        counts_ = {};
        count_page_blocks(list, counts_);
        raw_identifiers_ = &raw_identifiers;
        blocks(list);
        raw_identifiers_ = nullptr;
    }

    // Once every chapter is resolved: the links to fragments in kept raw HTML of the blocks.
    void raw_links(Blocks& list, const EpubIdentifierMap& map) {
        links_ = &map;
        blocks(list);
        links_ = nullptr;
    }

    // Whether kept raw HTML since the last call held an SVG drawing.
    bool take_svg() { return std::exchange(svg_, false); }

private:
    void blocks(Blocks& list) {
        with_stack_guard([&] {
            if (links_ != nullptr) {
                // Raw HTML left in the blocks is kept XHTML now.
                for (Block& b : list) {
                    if (raw_html_text(b) != nullptr) {
                        rewrite_raw_links(b.as<Block::Raw>().text, true);
                    } else {
                        block(b);
                    }
                }
                return;
            }
            std::vector<std::optional<EpubRawXhtml>> kept = fitting_raw_html(list, epub3_, true);
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (!kept.empty() && kept[i]) {
                    list[i].as<Block::Raw>().text = SmallString(page_xhtml(*kept[i]));
                } else {
                    block(list[i]);
                }
            }
        });
    }

    // A kept piece as it goes on the page, in reading order: an identifier that the page already
    // has, from the tree, from the renderer or from raw HTML before it, is left out (one page may
    // not define it twice, and links to it find the first), the others are taken from now on.
    std::string page_xhtml(EpubRawXhtml& piece) {
        std::string& xhtml = piece.xhtml;
        std::vector<const EpubRawXhtml::Identifier*> repeated;
        for (const EpubRawXhtml::Identifier& identifier : piece.identifiers) {
            if (!written_by_renderer(identifier.id, counts_, epub3_) && taken_.insert(identifier.id).second)
                raw_identifiers_->push_back(identifier.id);
            else
                repeated.push_back(&identifier);
        }
        for (auto it = repeated.rbegin(); it != repeated.rend(); ++it) xhtml.erase((*it)->at, (*it)->length);
        // Kept XHTML escapes every "<" of its text, so "<svg" is a drawing's start tag.
        if (xhtml.find("<svg") != std::string::npos) svg_ = true;
        return std::move(xhtml);
    }

    void inlines(Inlines& list) {
        with_stack_guard([&] {
            if (links_ != nullptr) {
                for (Inline& item : list) {
                    if (raw_html_text(item) != nullptr) {
                        rewrite_raw_links(item.as<Inline::Raw>().text, false);
                    } else if (auto* note = item.get_if<Inline::Note>()) {
                        blocks(note->blocks.mut());
                    } else if (Inlines* content = item.content()) {
                        inlines(*content);
                    }
                }
                return;
            }
            std::vector<std::optional<EpubRawXhtml>> kept = fitting_raw_html(list, epub3_, false);
            Inlines out;
            out.reserve(list.size());
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (!kept.empty() && kept[i]) {
                    list[i].as<Inline::Raw>().text = SmallString(page_xhtml(*kept[i]));
                    out.push_back(std::move(list[i]));
                } else {
                    inline_(std::move(list[i]), out);
                }
            }
            list = std::move(out);
        });
    }

    void rows(std::vector<Row>& rows) {
        for (Row& row : rows)
            for (Cell& cell : row.cells) blocks(cell.blocks);
    }

    void block(Block& b) {
        switch (b.kind()) {
            case Block::Kind::Plain:
                inlines(b.as<Block::Plain>().content);
                return;
            case Block::Kind::Paragraph:
                inlines(b.as<Block::Paragraph>().content);
                return;
            case Block::Kind::LineBlock:
                for (Inlines& line : b.as<Block::LineBlock>().lines) inlines(line);
                return;
            case Block::Kind::CodeBlock:
            case Block::Kind::HorizontalRule:
                return;
            case Block::Kind::Raw: {
                // Raw HTML that cannot stay (see fitting_raw_html): its text stays.
                const auto& raw = b.as<Block::Raw>();
                if (!is_html_raw_format(raw.format)) return;
                b = Block::Plain{text_words(html_text(raw.text))};
                return;
            }
            case Block::Kind::BlockQuote:
                blocks(b.as<Block::BlockQuote>().blocks);
                return;
            case Block::Kind::OrderedList:
                for (Blocks& item : b.as<Block::OrderedList>().items) blocks(item);
                return;
            case Block::Kind::BulletList:
                for (Blocks& item : b.as<Block::BulletList>().items) blocks(item);
                return;
            case Block::Kind::DefinitionList:
                for (DefinitionItem& item : b.as<Block::DefinitionList>().items) {
                    inlines(item.term);
                    for (Blocks& definition : item.definitions) blocks(definition);
                }
                return;
            case Block::Kind::Header:
                inlines(b.as<Block::Header>().content);
                return;
            case Block::Kind::Table: {
                Table& table = *b.as<Block::Table>().table;
                if (table.caption.short_caption) inlines(*table.caption.short_caption);
                blocks(table.caption.blocks);
                rows(table.head.rows);
                for (TableBody& body : table.bodies) {
                    rows(body.head_rows);
                    rows(body.body_rows);
                }
                rows(table.foot.rows);
                return;
            }
            case Block::Kind::Figure: {
                auto& figure = b.as<Block::Figure>();
                if (figure.caption->short_caption) inlines(*figure.caption->short_caption);
                blocks(figure.caption->blocks);
                blocks(figure.blocks);
                return;
            }
            case Block::Kind::Div:
                blocks(b.as<Block::Div>().blocks);
                return;
        }
    }

    void inline_(Inline&& item, Inlines& out) {
        if (auto* image = item.get_if<Inline::Image>()) {
            // A "data:" image that was not packaged (its bytes are no image type the package
            // carries) stays as written: the address holds it all.
            const std::string_view url = image->target->url.view();
            if (packaged_.count(url) == 0 && !url.starts_with("data:")) {
                // Not in the package: a reading system would show nothing, so the description stays.
                Inlines content = image->content.empty() ? text_words(image->target->url.view())
                                                         : std::move(image->content);
                Inline span = Inline::Span{span_attr(*image->attr), std::move(content)};
                inlines(*span.content());
                out.push_back(std::move(span));
                return;
            }
        } else if (auto* link = item.get_if<Inline::Link>()) {
            if (!names_packaged_item(link->target->url.view(), packaged_)) {
                // A file beside the source that the book does not carry: no reading system can
                // follow the link, so its content stays without it.
                Inline span = Inline::Span{span_attr(*link->attr), std::move(link->content)};
                inlines(*span.content());
                out.push_back(std::move(span));
                return;
            }
        } else if (auto* raw = item.get_if<Inline::Raw>()) {
            if (is_html_raw_format(raw->format)) {
                // A tag alone; line breaks stay, other tags go, text between them is text already.
                const std::string_view text = raw->text.view();
                if (text.starts_with("<br") || text.starts_with("<BR")) out.push_back(Inline::LineBreak{});
                else if (!text.starts_with('<')) out.push_back(Inline::Text{SmallString(html_text(text))});
                return;
            }
        } else if (auto* note = item.get_if<Inline::Note>()) {
            blocks(note->blocks.mut());
        }
        if (Inlines* content = item.content()) inlines(*content);
        out.push_back(std::move(item));
    }

    // The kept XHTML read again, its links to a fragment that the map knows prefixed with the
    // file name.
    void rewrite_raw_links(SmallString& text, bool block) {
        if (text.view().find("href=\"#") == std::string_view::npos) return;
        EpubRawXhtml piece = parse_epub_raw_xhtml(text.view(), epub3_, block);
        if (piece.fragment_links.empty()) return;
        std::string& xhtml = piece.xhtml;
        for (auto it = piece.fragment_links.rbegin(); it != piece.fragment_links.rend(); ++it) {
            const std::size_t end = xhtml.find('"', *it);
            const std::string fragment = decode_basic_xml_entities(std::string_view(xhtml).substr(*it + 1, end - *it - 1));
            const auto* found = find_link_target(*links_, fragment, !epub3_);
            if (found == nullptr) continue;
            if (found->first != fragment) {
                std::string name;
                escape_xml_attribute(found->first, name);
                xhtml.replace(*it + 1, end - *it - 1, name);
            }
            xhtml.insert(*it, found->second);
        }
        text = SmallString(xhtml);
    }

    const std::set<std::string, std::less<>>& packaged_;
    bool epub3_;
    bool svg_ = false;
    const EpubIdentifierMap* links_ = nullptr;
    EpubIdentifierSet taken_;
    PageCounts counts_;
    std::vector<std::string>* raw_identifiers_ = nullptr;
};

}  // namespace

// The text of a piece of HTML: tags, comments and the content of script and style elements
// left out, character references decoded.
std::string html_text(std::string_view html) {
    std::string out;
    std::size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '<') {
            if (html.substr(i, 4) == "<!--") {
                const std::size_t end = html.find("-->", i + 4);
                i = end == std::string_view::npos ? html.size() : end + 3;
                continue;
            }
            const std::size_t end = html.find('>', i + 1);
            if (end == std::string_view::npos) {
                out.append(html, i);
                break;
            }
            std::string name;
            for (std::size_t k = i + 1; k < end && is_ascii_letter(html[k]); ++k)
                name += static_cast<char>(html[k] | 0x20);
            i = end + 1;
            if (name == "br" || name == "p" || name == "div" || name == "li" || name == "tr" || name == "td" ||
                name == "th")
                out += ' ';
            if (name == "script" || name == "style") {
                const std::size_t close = html.find("</", i);
                i = close == std::string_view::npos ? html.size() : close;
            }
            continue;
        }
        if (c == '&') {
            const std::size_t semi = html.find(';', i + 1);
            if (semi != std::string_view::npos && semi - i <= 32) {
                const std::string_view name = html.substr(i + 1, semi - i - 1);
                if (name.size() > 1 && name.front() == '#') {
                    const bool hex = name[1] == 'x' || name[1] == 'X';
                    std::uint32_t value = 0;
                    bool ok = name.size() > (hex ? 2u : 1u);
                    for (std::size_t k = hex ? 2 : 1; ok && k < name.size(); ++k) {
                        const char d = name[k];
                        const int digit = d >= '0' && d <= '9'                ? d - '0'
                                          : hex && d >= 'a' && d <= 'f'       ? d - 'a' + 10
                                          : hex && d >= 'A' && d <= 'F'       ? d - 'A' + 10
                                                                              : -1;
                        ok = digit >= 0 && value <= 0x10FFFF;
                        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
                    }
                    if (ok && value > 0 && value <= 0x10FFFF) {
                        unicode::append_utf8(out, value);
                        i = semi + 1;
                        continue;
                    }
                } else if (const std::optional<std::string_view> decoded = lookup_html_entity(name)) {
                    out += *decoded;
                    i = semi + 1;
                    continue;
                }
            }
        }
        out += c;
        ++i;
    }
    return out;
}

bool is_local_file_reference(std::string_view url) noexcept {
    if (url.empty() || url.front() == '#') return false;
    const std::size_t colon = url.find(':');
    return colon == std::string_view::npos || !is_uri_scheme_syntax(url.substr(0, colon));
}

bool names_packaged_item(std::string_view url, const EpubPackagedPaths& packaged) {
    return !is_local_file_reference(url) || packaged.count(url.substr(0, url.find('#'))) != 0;
}

EpubPackagedPaths packaged_paths(const std::vector<EpubResource>& media) {
    EpubPackagedPaths packaged;
    for (const EpubResource& resource : media) packaged.insert("../" + resource.href);
    return packaged;
}

void resolve_chapter_references(std::vector<EpubChapter>& chapters, const std::vector<EpubResource>& media,
                                bool epub3) {
    const EpubPackagedPaths packaged = packaged_paths(media);
    for (EpubChapter& chapter : chapters) resolve_chapter_references(chapter, packaged, epub3);
}

void resolve_chapter_references(EpubChapter& chapter, const EpubPackagedPaths& packaged, bool epub3) {
    ReferenceResolver resolver(packaged, epub3);
    resolver.chapter(chapter.blocks, written_identifiers(chapter.blocks), chapter.raw_identifiers);
    chapter.has_svg = resolver.take_svg();
}

void rewrite_raw_internal_links(EpubChapter& chapter, const EpubIdentifierMap& map, bool epub3) {
    const EpubPackagedPaths packaged;
    ReferenceResolver resolver(packaged, epub3);
    resolver.raw_links(chapter.blocks, map);
}

// A link to a fragment that no element of the book has keeps its address: the author wrote it,
// and it comes back as a link when the book is read.
SmallString epub_link_address(std::string_view url) {
    bool fragment = false;
    const std::string out = percent_encode(url, [&fragment](unsigned char b) {
        const char c = static_cast<char>(b);
        const bool bad = b <= 0x20 || b == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
                         c == '`' || c == '{' || c == '|' || c == '}' || (c == '#' && fragment);
        if (c == '#') fragment = true;
        return bad;
    });
    return SmallString(out);
}

}  // namespace varne
