// What a chapter may point at inside an EPUB: images that are not in the package are written as
// their description, links to files that are not in it as their content with the address kept in
// a title, raw HTML that is no fitting XHTML becomes its text, and link addresses are made valid
// URIs.
#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "varne-core/ascii.h"
#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/xml/xml_parser.h"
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

// Whether the file part of an address ("ch002.xhtml" of "ch002.xhtml#x") is the name of one of
// the book's chapters.
bool names_chapter(std::string_view url, std::size_t chapters) {
    const std::string_view file = url.substr(0, std::min(url.find_first_of("#?"), url.size()));
    if (!file.starts_with("ch") || !file.ends_with(".xhtml") || file.size() > 32) return false;
    std::size_t n = 0;
    for (const char c : file.substr(2, file.size() - 8)) {
        if (!is_ascii_digit(c)) return false;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n >= 1 && n <= chapters && chapter_file_name(n) == file;
}

// Whether a link's address names a file of its own that the book does not carry: it has no
// scheme, is no fragment of the page (nor the page itself) and names no chapter and no packaged
// picture. No reading system can follow such a link, and epubcheck refuses a book that holds one.
bool names_file_outside_book(std::string_view url, const EpubPackagedLinks& packaged, std::size_t chapters) {
    if (url.empty() || url.starts_with('#') || url.starts_with('?')) return false;
    const std::size_t colon = url.find(':');
    if (colon != std::string_view::npos && is_uri_scheme_syntax(url.substr(0, colon))) return false;
    return packaged.count(url) == 0 && !names_chapter(url, chapters);
}

// The title of a span that stands for a link to such a file: the address, then the link's own
// title (when it has one) in parentheses.
std::string unreachable_link_title(std::string_view address, std::string_view own_title) {
    std::string title(address);
    if (!own_title.empty()) title.append(" (").append(own_title).append(")");
    return title;
}

// Such a link as a span of its content with the link's attributes and the address in its title.
Inline::Span span_of_unreachable_link(Inline::Link& link) {
    Attr attr = std::move(*link.attr);
    std::string own_title(link.target->title.view());
    for (auto it = attr.attributes.begin(); it != attr.attributes.end();) {
        if (it->first.view() != "title") {
            ++it;
            continue;
        }
        if (!it->second.empty()) own_title.append(own_title.empty() ? "" : "; ").append(it->second.view());
        it = attr.attributes.erase(it);
    }
    attr.attributes.emplace_back(SmallString("title"),
                                 SmallString(unreachable_link_title(link.target->url.view(), own_title)));
    return Inline::Span{std::move(attr), std::move(link.content)};
}

// The end of a start tag of kept XHTML, whose values are quoted with '"' and hold none: the
// position of its ">".
std::size_t start_tag_end(std::string_view xhtml, std::size_t from) {
    for (std::size_t i = from; i < xhtml.size(); ++i) {
        if (xhtml[i] == '"') i = std::min(xhtml.find('"', i + 1), xhtml.size());
        else if (xhtml[i] == '>') return i;
    }
    return xhtml.size();
}

// An anchor of kept XHTML whose address (at `value`) names a file outside the book, made a span
// with the address in its title as a link of the tree is. Its end tag, when the piece holds it,
// becomes the span's; whether the piece left it to a later one.
bool unlink_raw_anchor(std::string& xhtml, std::size_t value, std::string_view address) {
    const std::size_t start = xhtml.rfind('<', value);
    const std::size_t quote = xhtml.find('"', value);  // the address's closing quote
    if (start == std::string::npos || quote == std::string::npos) return false;
    const std::size_t end = start_tag_end(xhtml, quote + 1);
    if (end >= xhtml.size()) return false;
    const bool self_closing = xhtml[end - 1] == '/';
    // The anchor's own title, and its other attributes.
    std::string tag = xhtml.substr(start + 2, end - start - 2 - (self_closing ? 1 : 0));  // after "<a"
    std::string own_title;
    if (const std::size_t title = tag.find(" title=\""); title != std::string::npos) {
        const std::size_t close = tag.find('"', title + 8);
        own_title = decode_xml_entities(std::string_view(tag).substr(title + 8, close - title - 8));
        tag.erase(title, close + 1 - title);
    }
    const std::size_t href = tag.find(" href=\"");
    tag.erase(href, tag.find('"', href + 7) + 1 - href);
    std::string span = "<span title=\"";
    escape_xml_attribute(unreachable_link_title(address, own_title), span);
    span += '"';
    span += tag;
    span += self_closing ? "></span>" : ">";
    // The end tag: anchors do not nest, so the first one after the start tag.
    std::size_t close = self_closing ? std::string::npos : xhtml.find("</a>", end);
    if (close != std::string::npos) xhtml.replace(close, 4, "</span>");
    xhtml.replace(start, end + 1 - start, span);
    return !self_closing && close == std::string::npos;
}

template <class Node>
const SmallString* raw_html_text(const Node& node) {
    const auto* raw = node.template get_if<typename Node::Raw>();
    return raw != nullptr && is_html_raw_format(raw->format.view()) ? &raw->text : nullptr;
}

// The length of the name of an element whose content must stay with its tags ("svg", "script",
// "style") when one begins at `name` in `html`, or 0.
std::size_t joined_element_name(std::string_view html, std::size_t name) {
    for (const std::string_view candidate : {std::string_view("svg"), std::string_view("style"), std::string_view("script")}) {
        const std::size_t n = candidate.size();
        if (html.size() - name <= n) continue;
        bool same = true;
        for (std::size_t k = 0; k < n && same; ++k) same = ascii_lower(html[name + k]) == candidate[k];
        const char after = html[name + n];
        if (same && (after == ' ' || after == '>' || after == '/' || after == '\t' || after == '\n' || after == '\r' ||
                     after == '\f'))
            return n;
    }
    return 0;
}

// How far a piece of raw HTML opens SVG drawings, scripts and styles: +1 per start tag of one that
// does not close itself, -1 per end tag. Attribute values holding ">" are not looked into.
long joined_depth_change(std::string_view html) {
    long change = 0;
    for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        const bool closing = at + 1 < html.size() && html[at + 1] == '/';
        const std::size_t name = at + (closing ? 2 : 1);
        if (name >= html.size() || joined_element_name(html, name) == 0) continue;
        if (closing) {
            --change;
            continue;
        }
        const std::size_t end = html.find('>', name);
        if (end == std::string_view::npos) return change + 1;  // nothing after it is a tag
        if (html[end - 1] != '/') ++change;
        at = end;
    }
    return change;
}

// A node's part of the raw HTML of a drawing that runs over several nodes: raw HTML as it is,
// text escaped, spaces and breaks as white space. False for anything else, which ends no drawing.
bool append_drawing_part(const Block& block, std::string& out) {
    const SmallString* raw = raw_html_text(block);
    if (raw == nullptr) return false;
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += raw->view();
    return true;
}

bool append_drawing_part(const Inline& item, std::string& out) {
    if (const SmallString* raw = raw_html_text(item)) {
        out += raw->view();
    } else if (const auto* text = item.get_if<Inline::Text>()) {
        escape_xml_text(text->text.view(), out);
    } else if (item.is<Inline::Space>()) {
        out += ' ';
    } else if (item.is<Inline::SoftBreak>() || item.is<Inline::LineBreak>()) {
        out += '\n';
    } else {
        return false;
    }
    return true;
}

// A reader that splits raw HTML at its tags (or at blank lines) cuts an SVG drawing, a script or a
// style into several nodes; as pieces, none of them is a drawing, and the text of a script or
// style would show. Each run of nodes from the start tag of one to its end tag becomes one raw
// HTML node, which is kept or dropped whole. A run that meets a node of another kind, or does not
// end, stays as it is.
template <class Node>
void join_split_drawings(NodeList<Node>& list) {
    NodeList<Node> out;
    std::size_t copied = 0;  // the nodes before this are in `out` (once it is used)
    std::size_t start = 0;   // the first node of the run, while `depth` > 0
    long depth = 0;
    std::string joined;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const SmallString* text = raw_html_text(list[i]);
        const long change = text != nullptr ? joined_depth_change(text->view()) : 0;
        if (depth == 0) {
            if (change <= 0) continue;
            start = i;
            depth = change;
            joined.assign(text->view());
            continue;
        }
        if (!append_drawing_part(list[i], joined)) {
            depth = 0;
            continue;
        }
        depth += change;
        if (depth > 0) continue;
        if (depth == 0) {
            if (copied == 0) out.reserve(list.size());
            for (; copied < start; ++copied) out.push_back(std::move(list[copied]));
            out.push_back(typename Node::Raw{SmallString("html"), SmallString(joined)});
            copied = i + 1;
        }
        depth = 0;
    }
    if (copied == 0) return;
    for (; copied < list.size(); ++copied) out.push_back(std::move(list[copied]));
    list = std::move(out);
}

using ContentMask = std::uint16_t;
constexpr ContentMask kAnywhere = (1u << kEpubContentKinds) - 1;

constexpr ContentMask content_bit(EpubContent content) {
    return static_cast<ContentMask>(1u << static_cast<unsigned>(content));
}

template <class Takes>
constexpr ContentMask content_taking(Takes takes) {
    ContentMask mask = 0;
    for (unsigned k = 0; k < kEpubContentKinds; ++k)
        if (takes(static_cast<EpubContent>(k))) mask |= static_cast<ContentMask>(1u << k);
    return mask;
}

// Where text may stand, and blocks of the tree other than plain text.
constexpr ContentMask kTextMask = content_taking(epub_content_takes_text);
constexpr ContentMask kBlocksMask = content_taking(epub_content_takes_blocks);

// Where an element may stand: the kinds of content, as EpubContent bits, whose elements may hold it.
ContentMask element_fits_mask(std::string_view name) {
    return content_taking([name](EpubContent k) { return epub_element_fits(name, k); });
}

// Where a node of the tree can stand among kept raw HTML: a paragraph's text where text may,
// other blocks where blocks may; an empty plain block anywhere.
ContentMask tree_node_fits(const Block& block) {
    if (const auto* plain = block.get_if<Block::Plain>()) return plain->content.empty() ? kAnywhere : kTextMask;
    return kBlocksMask;
}

ContentMask tree_node_fits(const Inline&) { return kTextMask; }

// Where raw HTML that is not kept can stand: it becomes its text.
ContentMask text_fits(std::string_view html) {
    const std::string text = html_text(html);
    return text.find_first_not_of(" \t\r\n\f") == std::string::npos ? kAnywhere : kTextMask;
}

// For each raw HTML node of a list, its XHTML piece when it may stay: a whole fragment, or a lone
// start tag and the end tag that closes it later in the same list, each standing where its
// elements may stand. The list lies in an element that holds `context`. A pair is kept when its
// element fits where it stands and what lies between its tags fits in it, the pairs inside it
// kept or, where they may not stand, reduced to what they hold; a piece that does not fit where it
// stands becomes its text. So an item stays only inside its list, a row only in its table, a
// paragraph holds only text. Empty when the list holds no raw HTML.
template <class Node>
std::vector<std::optional<EpubRawXhtml>> fitting_raw_html(const NodeList<Node>& list, bool epub3, bool block,
                                                          EpubContent context) {
    std::vector<std::optional<EpubRawXhtml>> pieces;
    std::vector<std::size_t> pair_end;  // for the start tag of a pair, the position of its end tag
    // For a pair: the kinds of content its element may stand in with all it holds (keep), and
    // those its contents may stand in when its tags go (flat). For a whole piece: where it may
    // stand kept, and where its text may. For any other node: where it may stand, both.
    std::vector<ContentMask> keep;
    std::vector<ContentMask> flat;
    std::vector<std::size_t> open;
    bool any = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const SmallString* text = raw_html_text(list[i]);
        if (text == nullptr) continue;
        if (!any) {
            any = true;
            pieces.resize(list.size());
            pair_end.resize(list.size());
            keep.resize(list.size());
            flat.resize(list.size());
            for (std::size_t j = 0; j < list.size(); ++j) keep[j] = flat[j] = tree_node_fits(list[j]);
        }
        EpubRawXhtml piece = parse_epub_raw_xhtml(text->view(), epub3, block);
        keep[i] = flat[i] = text_fits(text->view());
        switch (piece.shape) {
            case EpubRawXhtml::Shape::Unfit:
                break;
            case EpubRawXhtml::Shape::Whole: {
                ContentMask fits = piece.root_text ? kTextMask : kAnywhere;
                for (const std::string& root : piece.roots) fits &= element_fits_mask(root);
                keep[i] = fits;
                pieces[i] = std::move(piece);
                break;
            }
            case EpubRawXhtml::Shape::Open:
                // A lone tag that finds no partner becomes its text: nothing.
                keep[i] = flat[i] = kAnywhere;
                pieces[i] = std::move(piece);
                open.push_back(i);
                break;
            case EpubRawXhtml::Shape::Close: {
                keep[i] = flat[i] = kAnywhere;
                // Start tags left open inside the pair lose their place; they would cross it.
                std::size_t k = open.size();
                while (k > 0 && pieces[open[k - 1]]->name != piece.name) --k;
                if (k == 0) break;
                const std::size_t start = open[k - 1];
                for (std::size_t j = k - 1; j < open.size(); ++j) flat[open[j]] = kAnywhere;
                open.resize(k - 1);
                pair_end[start] = i;
                pieces[i] = std::move(piece);
                // What the pair holds, each node once: the pairs inside it are settled already.
                ContentMask held = kAnywhere;
                for (std::size_t j = start + 1; j < i; j = pair_end[j] != 0 ? pair_end[j] + 1 : j + 1)
                    held &= static_cast<ContentMask>(keep[j] | flat[j]);
                const std::string& name = pieces[start]->name;
                flat[start] = held;
                const bool holds = (held & content_bit(epub_element_content(name, epub3))) != 0;
                keep[start] = holds ? element_fits_mask(name) : ContentMask{0};
                break;
            }
        }
    }
    if (!any) return {};
    // From the outside in: what each kept node stands in. A pair whose tags go leaves its contents
    // where it stood.
    std::vector<bool> stays(list.size());
    std::vector<std::pair<std::size_t, EpubContent>> within;  // (end tag, what the pair holds)
    for (std::size_t i = 0; i < list.size(); ++i) {
        while (!within.empty() && within.back().first < i) within.pop_back();
        const EpubContent here = within.empty() ? context : within.back().second;
        if (!pieces[i] || (!within.empty() && within.back().first == i)) continue;
        const bool fits = (keep[i] & content_bit(here)) != 0;
        if (pair_end[i] != 0) {
            within.emplace_back(pair_end[i], fits ? epub_element_content(pieces[i]->name, epub3) : here);
            stays[i] = stays[pair_end[i]] = fits;
        } else {
            stays[i] = fits && pieces[i]->shape == EpubRawXhtml::Shape::Whole;
        }
    }
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!stays[i]) pieces[i].reset();
    return pieces;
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

    // Once every chapter is resolved: the links and the identifier references in kept raw HTML
    // of the chapter's blocks.
    void raw_links(EpubChapter& chapter, const EpubIdentifierMap& map, const EpubPackagedLinks& packaged,
                   std::size_t chapters) {
        links_ = &map;
        packaged_links_ = &packaged;
        chapters_ = chapters;
        page_ = &chapter;
        blocks(chapter.blocks);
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
            join_split_drawings(list);
            std::vector<std::optional<EpubRawXhtml>> kept = fitting_raw_html(list, epub3_, true, EpubContent::Flow);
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
                    } else if (auto* link = item.get_if<Inline::Link>();
                               link != nullptr &&
                               names_file_outside_book(link->target->url.view(), *packaged_links_, chapters_)) {
                        item = Inline(span_of_unreachable_link(*link));
                        inlines(*item.content());
                    } else if (auto* note = item.get_if<Inline::Note>()) {
                        blocks(note->blocks.mut());
                    } else if (Inlines* content = item.content()) {
                        inlines(*content);
                    }
                }
                return;
            }
            join_split_drawings(list);
            std::vector<std::optional<EpubRawXhtml>> kept =
                fitting_raw_html(list, epub3_, false, EpubContent::Phrasing);
            // Only raw HTML that cannot stay changes the number of items: without it the list is
            // resolved where it stands, with no second list as long as it.
            bool regrouped = false;
            for (std::size_t i = 0; i < list.size() && !regrouped; ++i)
                regrouped = (kept.empty() || !kept[i]) && dropped_raw_html(list[i]);
            if (!regrouped) {
                for (std::size_t i = 0; i < list.size(); ++i) {
                    if (!kept.empty() && kept[i])
                        list[i].as<Inline::Raw>().text = SmallString(page_xhtml(*kept[i]));
                    else
                        resolve_in_place(list[i]);
                }
                return;
            }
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

    // Raw HTML that does not stay as it is (see inline_).
    static bool dropped_raw_html(const Inline& item) {
        const auto* raw = item.get_if<Inline::Raw>();
        return raw != nullptr && is_html_raw_format(raw->format);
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
        if (auto* raw = item.get_if<Inline::Raw>()) {
            if (is_html_raw_format(raw->format)) {
                // Raw HTML that cannot stay: a line break stays, other tags go, and the text of a
                // piece that holds more than a tag (a drawing of several) stays.
                const std::string_view text = raw->text.view();
                if (text.starts_with("<br") || text.starts_with("<BR")) {
                    out.push_back(Inline::LineBreak{});
                } else {
                    for (Inline& word : text_words(html_text(text))) out.push_back(std::move(word));
                }
                return;
            }
        }
        resolve_in_place(item);
        out.push_back(std::move(item));
    }

    // An item other than raw HTML that cannot stay: it stays one item.
    void resolve_in_place(Inline& item) {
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
                item = std::move(span);
                return;
            }
        } else if (auto* note = item.get_if<Inline::Note>()) {
            blocks(note->blocks.mut());
        }
        if (Inlines* content = item.content()) inlines(*content);
    }

    // The kept XHTML read again: its links resolved as those of the tree are, and (EPUB 3) an
    // ARIA attribute that names an identifier the page does not have renamed with "data-".
    void rewrite_raw_links(SmallString& text, bool block) {
        const std::string_view kept = text.view();
        if (kept == "</a>") {
            // The end tag of an anchor whose start tag stood in a piece of its own.
            if (open_anchors_.empty()) return;
            if (open_anchors_.back()) text = SmallString("</span>");
            open_anchors_.pop_back();
            return;
        }
        const bool lone_anchor = kept.starts_with("<a") && kept.find("</a>") == std::string_view::npos &&
                                 !kept.ends_with("/>") && (kept.size() == 2 || kept[2] == ' ' || kept[2] == '>');
        if (lone_anchor) open_anchors_.push_back(false);
        if (kept.find(" href=\"") == std::string_view::npos && kept.find(" aria-") == std::string_view::npos) return;
        EpubRawXhtml piece = parse_epub_raw_xhtml(text.view(), epub3_, block);
        if (piece.links.empty() && piece.references.empty()) return;
        // Anchors to files the book does not carry become spans first; the places of what is
        // left are then read again.
        bool unlinked = false;
        for (std::size_t i = piece.links.size(); i-- > 0;) {
            const std::size_t at = piece.links[i];
            const std::string address =
                decode_xml_entities(std::string_view(piece.xhtml).substr(at, piece.xhtml.find('"', at) - at));
            if (!names_file_outside_book(address, *packaged_links_, chapters_)) continue;
            const bool end_tag_later = unlink_raw_anchor(piece.xhtml, at, address);
            if (end_tag_later && lone_anchor) open_anchors_.back() = true;
            unlinked = true;
        }
        if (unlinked) {
            text = SmallString(piece.xhtml);
            piece = parse_epub_raw_xhtml(text.view(), epub3_, block);
            if (piece.links.empty() && piece.references.empty()) return;
        }
        std::string& xhtml = piece.xhtml;
        // From the end, so that the places before stay where they are.
        std::size_t links = piece.links.size();
        std::size_t references = piece.references.size();
        while (links > 0 || references > 0) {
            if (references == 0 || (links > 0 && piece.links[links - 1] > piece.references[references - 1])) {
                const std::size_t at = piece.links[--links];
                const std::size_t end = xhtml.find('"', at);
                const std::string address = decode_xml_entities(std::string_view(xhtml).substr(at, end - at));
                SmallString url(address);
                resolve_link_address(url, *links_, *packaged_links_, !epub3_);
                url = epub_link_address(url.view());
                if (url.view() == address) continue;
                std::string escaped;
                escape_xml_attribute(url.view(), escaped);
                xhtml.replace(at, end - at, escaped);
            } else {
                const std::size_t at = piece.references[--references];
                const std::size_t open = xhtml.find('"', at) + 1;
                const std::string_view value = std::string_view(xhtml).substr(open, xhtml.find('"', open) - open);
                if (!on_page_) on_page_ = page_identifiers(page_->blocks, page_->raw_identifiers);
                if (!names_only(decode_xml_entities(value), *on_page_)) xhtml.insert(at, "data-");
            }
        }
        text = SmallString(xhtml);
    }

    const std::set<std::string, std::less<>>& packaged_;
    bool epub3_;
    bool svg_ = false;
    const EpubIdentifierMap* links_ = nullptr;
    const EpubPackagedLinks* packaged_links_ = nullptr;
    std::size_t chapters_ = 0;  // the chapters of the book, "ch001.xhtml" and on
    // Per anchor start tag that stands in a piece of its own, from the outermost: whether it
    // became a span, so that its end tag, in a later piece, does too.
    std::vector<bool> open_anchors_;
    EpubChapter* page_ = nullptr;
    std::optional<EpubIdentifierSet> on_page_;  // made at the first reference
    EpubIdentifierSet taken_;
    PageCounts counts_;
    std::vector<std::string>* raw_identifiers_ = nullptr;
};

}  // namespace

namespace {

// The value of an attribute of a start tag ("<img src=a.png alt='A'"), references decoded;
// nothing when the tag does not have it.
std::optional<std::string> tag_attribute(std::string_view tag, std::string_view wanted) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    std::size_t i = 1;
    while (i < tag.size() && !is_space(tag[i]) && tag[i] != '/') ++i;  // the element's name
    while (i < tag.size()) {
        if (is_space(tag[i]) || tag[i] == '/') {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < tag.size() && !is_space(tag[i]) && tag[i] != '=' && tag[i] != '/') ++i;
        const std::string_view name = tag.substr(start, i - start);
        while (i < tag.size() && is_space(tag[i])) ++i;
        std::string_view value;
        if (i < tag.size() && tag[i] == '=') {
            ++i;
            while (i < tag.size() && is_space(tag[i])) ++i;
            if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                const std::size_t close = tag.find(tag[i], i + 1);
                const std::size_t end = close == std::string_view::npos ? tag.size() : close;
                value = tag.substr(i + 1, end - i - 1);
                i = end + 1;
            } else {
                const std::size_t begin = i;
                while (i < tag.size() && !is_space(tag[i])) ++i;
                value = tag.substr(begin, i - begin);
            }
        }
        if (name.size() == wanted.size() &&
            std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) { return ascii_lower(a) == b; }))
            return html_text(value);
    }
    return std::nullopt;
}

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
            const std::string_view tag = html.substr(i, end - i);
            i = end + 1;
            if (name == "br" || name == "p" || name == "div" || name == "li" || name == "tr" || name == "td" ||
                name == "th")
                out += ' ';
            // A picture's text is its description, as the picture of the tree shows it in a package
            // that does not carry it.
            if (name == "img") {
                std::optional<std::string> description = tag_attribute(tag, "alt");
                if (!description || description->empty()) description = tag_attribute(tag, "src");
                if (description) out += *description;
            }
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

void resolve_link_address(SmallString& url, const EpubIdentifierMap& map, const EpubPackagedLinks& packaged,
                          bool xml_names) {
    if (url.view().starts_with('#')) {
        rewrite_internal_link(url, map, xml_names);
    } else if (const auto found = packaged.find(url.view()); found != packaged.end()) {
        url = SmallString(found->second);
    }
}

void resolve_raw_links(EpubChapter& chapter, const EpubIdentifierMap& map, const EpubPackagedLinks& packaged,
                       std::size_t chapters, bool epub3) {
    const EpubPackagedPaths none;
    ReferenceResolver resolver(none, epub3);
    resolver.raw_links(chapter, map, packaged, chapters);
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
