// The two tables of contents of an EPUB: the navigation document "nav.xhtml" and the NCX
// document "toc.ncx", from the section divisions.
#include <charconv>

#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/epub/epub_internal.h"
#include "varne-writers/html/html_writer.h"

namespace varne {

namespace {

// The first class "level" + optional "+" + digits that fits 64 bits; 1 without one.
std::uint64_t toc_section_level(const std::vector<SmallString>& classes) {
    // Classes are tried in order and the first one that parses to its end decides: "level12" gives
    // 12 and "level+3" gives 3, while a bare "level" or "level++3" is passed over and the next
    // class gets its turn.
    for (const SmallString& c : classes) {
        std::string_view rest = c.view();
        if (!rest.starts_with("level")) continue;
        rest.remove_prefix(5);
        if (rest.starts_with('+')) rest.remove_prefix(1);
        if (rest.empty() || rest.front() < '0' || rest.front() > '9') continue;
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        // from_chars reports success when it stops at the first non-digit, so the end position has
        // to be compared too: "level2x" parses as 2 but ends early and is rejected. A number above
        // 64 bits comes back with an error code instead.
        if (ec != std::errc() || end != rest.data() + rest.size()) continue;
        return value;
    }
    return 1;
}

// Rebuilds a heading's inlines in a form that may stand inside a link. It appends to out without
// clearing it, so unwrapped content (links, images) joins the caller's list directly, while
// wrappers that stay recurse into their own fresh list.
void append_label_inlines(const Inlines& inlines, Inlines& out) {
    with_stack_guard([&] {
        // Remembers, for one step, that the previous inline was a section number span. Each inline
        // reads and clears the flag, so a space counts as following the number when it comes
        // directly after it in the same list; a number inside a nested element does not affect its
        // parent.
        bool after_number = false;
        for (const Inline& inline_ : inlines) {
            const bool was_after_number = after_number;
            after_number = false;
            switch (inline_.kind()) {
                case Inline::Kind::Link:
                    append_label_inlines(inline_.as<Inline::Link>().content, out);
                    break;
                // The note goes with its whole body and nothing takes its place in the label.
                case Inline::Kind::Note:
                    break;
                case Inline::Kind::Span: {
                    const auto& span = inline_.as<Inline::Span>();
                    Inline::Span copy;
                    // The attributes are copied before the class is renamed, so the heading in the
                    // document keeps its own class. The identifier, the other classes and the
                    // key-value attributes travel along unchanged.
                    Attr attr = *span.attr;
                    for (SmallString& c : attr.classes) {
                        if (c == "header-section-number") {
                            c = "section-header-number";
                            after_number = true;
                        }
                    }
                    copy.attr = std::move(attr);
                    append_label_inlines(span.content, copy.content);
                    out.push_back(std::move(copy));
                    break;
                }
                case Inline::Kind::Space:
                    // The space after a section number stays with the number.
                    if (was_after_number)
                        out.push_back(Inline::Text{"\u00A0"});
                    else
                        out.push_back(inline_);
                    break;
                case Inline::Kind::Emphasis:
                case Inline::Kind::Underline:
                case Inline::Kind::Strong:
                case Inline::Kind::Strikeout:
                case Inline::Kind::Superscript:
                case Inline::Kind::Subscript:
                case Inline::Kind::SmallCaps:
                case Inline::Kind::Quoted: {
                    // Copying the whole inline keeps its kind and whatever else it stores, such as
                    // the quote type of Quoted. The copied children must then be emptied, because
                    // the recursive call appends and would otherwise leave them in twice.
                    // content() is dereferenced unchecked, so a kind added to this group must have
                    // a content list.
                    Inline copy = inline_;
                    Inlines& content = *copy.content();
                    content = Inlines{};
                    append_label_inlines(*inline_.content(), content);
                    out.push_back(std::move(copy));
                    break;
                }
                case Inline::Kind::Text:
                case Inline::Kind::Citations:
                case Inline::Kind::Code:
                case Inline::Kind::SoftBreak:
                case Inline::Kind::LineBreak:
                case Inline::Kind::Math:
                    out.push_back(inline_);
                    break;
                case Inline::Kind::Raw: {
                    // A label is the text of a link: raw HTML tags (an anchor, most often) would
                    // nest elements a link may not hold, so only their text stays.
                    const auto& raw = inline_.as<Inline::Raw>();
                    // Raw content of other formats is passed on for the renderer to decide about.
                    // HTML that leaves no text, such as a lone anchor tag, adds nothing to the
                    // label.
                    if (!is_html_raw_format(raw.format.view())) {
                        out.push_back(inline_);
                    } else if (std::string text = html_text(raw.text.view()); !text.empty()) {
                        out.push_back(Inline::Text{SmallString(text)});
                    }
                    break;
                }
                case Inline::Kind::Image:
                    // A label is text: the navigation document sits outside the chapters'
                    // folder, so a packaged picture's path would not resolve from it, and a
                    // remote one is a resource the package does not declare.
                    append_label_inlines(inline_.as<Inline::Image>().content, out);
                    break;
            }
        }
    });
}

std::string title_or_untitled(const EpubMetadata& metadata) {
    return metadata.title_text.empty() ? std::string("UNTITLED") : metadata.title_text;
}

XmlElement text_element(std::string_view name, std::string_view text) {
    return add_xml_text(create_xml_element(name), text);
}

// Builds the navPoint tree by mutual recursion: entry() works out the link and label, build()
// makes the element and calls entry() for the children. The counter runs through the whole tree,
// so ids are unique only as long as one builder makes every navPoint of the document.
class NavPointBuilder {
public:
    XmlElement build(std::string_view source, std::string_view label, const std::vector<EpubTocEntry>& children) {
        XmlElement point = create_xml_element("navPoint");
        // The number is taken before the children are built, so ids follow reading order: the
        // title page gets navPoint-0, the first section navPoint-1, and that section's first child
        // navPoint-2.
        point = add_xml_attribute(std::move(point), "id", "navPoint-" + std::to_string(counter_));
        ++counter_;
        point = add_xml_child(std::move(point),
                              add_xml_child(create_xml_element("navLabel"), text_element("text", label)));
        point = add_xml_child(std::move(point),
                              add_xml_attribute(create_xml_element("content"), "src", std::string(source)));
        // The NCX format wants the label and the content element ahead of nested navPoints, so
        // children are pushed last.
        for (const EpubTocEntry& child : children) push_xml_child(point, entry(child));
        return point;
    }

    XmlElement entry(const EpubTocEntry& entry) {
        return with_stack_guard([&] {
            // NCX labels hold plain text, so the title is flattened here instead of going through
            // toc_label_inlines.
            return build("text/" + entry.file + "#" + entry.id, stringify_inlines(entry.title).view(),
                         entry.children);
        });
    }

private:
    std::uint64_t counter_ = 0;
};

}  // namespace

// Walks the direct children of each section, so a section wrapped in some other div is not found.
// The map leads from a section identifier to the chapter file that holds it.
std::vector<EpubTocEntry> collect_epub_toc_entries(const Blocks& sections, const EpubIdentifierMap& map,
                                                   std::uint64_t depth) {
    std::vector<EpubTocEntry> entries;
    for (const Block& block : sections) {
        const auto* div = block.get_if<Block::Div>();
        if (div == nullptr || !has_class(div->attr->classes, "section")) continue;
        // Levels are absolute, read from the class, so depth is handed down unchanged. A section
        // that is too deep is skipped with its whole subtree: with depth 2, a level3 section hides
        // everything inside it. A section without a level class counts as level 1.
        if (toc_section_level(div->attr->classes) > depth) continue;
        EpubTocEntry entry;
        entry.id = div->attr->identifier.str();
        // The first header directly inside the section gives the title. Without one the title
        // stays empty, and the navigation list shows "UNTITLED" for it.
        for (const Block& child : div->blocks) {
            if (const auto* header = child.get_if<Block::Header>()) {
                entry.title = header->content;
                break;
            }
        }
        const auto found = map.find(entry.id);
        if (found != map.end()) entry.file = found->second;
        entry.children = with_stack_guard([&] { return collect_epub_toc_entries(div->blocks, map, depth); });
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Reduces the sections to nested divs that hold their first header and their subsections.
// Attributes are kept, so collect_epub_toc_entries finds the same identifiers, levels and titles
// in the outline as in the full text.
Blocks epub_toc_outline(const Blocks& sections) {
    Blocks outline;
    for (const Block& block : sections) {
        const auto* div = block.get_if<Block::Div>();
        if (div == nullptr || !has_class(div->attr->classes, "section")) continue;
        Blocks kept;
        bool header_kept = false;
        for (const Block& child : div->blocks) {
            if (!header_kept && child.is<Block::Header>()) {
                kept.push_back(child);
                header_kept = true;
            }
        }
        // The recursive call gets all the blocks and picks out the section divs itself. Its result
        // is a temporary that lives until the loop ends, so its blocks can be moved out.
        for (Block& sub : with_stack_guard([&] { return epub_toc_outline(div->blocks); })) kept.push_back(std::move(sub));
        outline.push_back(Block::Div{div->attr, std::move(kept)});
    }
    return outline;
}

Inlines toc_label_inlines(const Inlines& inlines) {
    Inlines out;
    append_label_inlines(inlines, out);
    return out;
}

// An empty list gives an empty string, so a leaf entry gets no empty ol element, which a
// navigation document may not contain.
std::string render_nav_toc_list(const std::vector<EpubTocEntry>& entries, bool epub3, std::uint64_t& counter) {
    if (entries.empty()) return {};
    std::string out = "<ol class=\"toc\">";
    for (const EpubTocEntry& entry : entries) {
        ++counter;
        // The recursion below advances the shared counter, so this entry's number is saved first.
        // With two entries, the first having two children, the ids run 1, then 2 and 3 for the
        // children, then 4.
        const std::uint64_t n = counter;
        // The label is already rendered XHTML and goes in as it is; escaping it again would show
        // its tags as text. The href is built from plain strings and does need escaping.
        std::string label = render_xhtml_inlines(toc_label_inlines(entry.title), epub3);
        if (label.empty()) label = "UNTITLED";
        const std::string children = with_stack_guard([&] { return render_nav_toc_list(entry.children, epub3, counter); });
        out += "<li id=\"toc-li-";
        out += std::to_string(n);
        out += "\"><a href=\"text/";
        escape_xml_attribute(entry.file + "#" + entry.id, out);
        out += "\">";
        out += label;
        out += "</a>";
        out += children;
        out += "</li>";
    }
    out += "</ol>";
    return out;
}

std::string build_nav_document(const EpubNavigationInput& input) {
    const std::string t = title_or_untitled(input.package);
    std::uint64_t counter = 0;
    std::string list = render_nav_toc_list(input.entries, input.epub3, counter);
    // A navigation list needs at least one item, so a book without sections gets a single link to
    // its title page. The fixed id cannot clash, as no other entry was written.
    if (list.empty()) {
        list = "<ol class=\"toc\"><li id=\"toc-li-1\"><a href=\"text/title_page.xhtml\">";
        escape_xml_text(t, list);
        list += "</a></li></ol>";
    }
    std::string heading = "<h1 id=\"toc-title\">";
    escape_xml_text(t, heading);
    heading += "</h1>";
    std::string body;
    // The nav element with epub:type and the landmarks belong to EPUB 3; EPUB 2 gets a plain div
    // with the same heading and list. Cover and contents landmarks are added only when the book
    // has those pages.
    if (input.epub3) {
        std::string items =
            "    <li>\n      <a href=\"text/title_page.xhtml\" epub:type=\"titlepage\">Title Page</a>\n    </li>\n";
        if (input.cover != nullptr)
            items += "    <li>\n      <a href=\"text/cover.xhtml\" epub:type=\"cover\">Cover</a>\n    </li>\n";
        if (input.toc)
            items += "    <li>\n      <a href=\"#toc\" epub:type=\"toc\">Table of Contents</a>\n    </li>\n";
        body = "<nav epub:type=\"toc\" role=\"doc-toc\" id=\"toc\">" + heading + list + "</nav>\n" +
               "<nav epub:type=\"landmarks\" id=\"landmarks\" hidden=\"hidden\">\n  <ol>\n" + items + "  </ol>\n</nav>";
    } else {
        body = "<div id=\"toc\">" + heading + list + "</div>";
    }
    std::string title;
    // The page's title element prefers the document's own title, then the source name unless it is
    // "-". The visible heading above uses the package title instead.
    if (!input.document.title_text.empty())
        title = input.document.title_text;
    else if (input.source_name && *input.source_name != "-")
        title = std::string(*input.source_name);
    else
        title = "UNTITLED";
    return wrap_xhtml_document(input.epub3, input.package.language, title, "", XhtmlPageKind::FrontMatter,
                               input.stylesheet_names, "", body);
}

std::string build_ncx_document(const EpubNavigationInput& input) {
    XmlElement head = create_xml_element("head");
    auto meta = [&](std::string_view name, std::string_view content) {
        XmlElement m = add_xml_attribute(create_xml_element("meta"), "name", name);
        push_xml_child(head, add_xml_attribute(std::move(m), "content", content));
    };
    // The uid must equal the package's unique identifier, which content.opf points at "epub-id-1",
    // the first in the list. Both sides therefore rely on the first identifier, and the list must
    // not be empty, since front() needs an element.
    meta("dtb:uid", input.package.identifiers.front().text);
    meta("dtb:depth", "1");
    meta("dtb:totalPageCount", "0");
    meta("dtb:maxPageNumber", "0");
    if (input.cover != nullptr) meta("cover", input.cover->id);

    XmlElement nav_map = create_xml_element("navMap");
    NavPointBuilder points;
    // The title page comes before the sections and goes through the same builder, so the numbering
    // continues from it.
    push_xml_child(nav_map, points.build("text/title_page.xhtml", input.document.title_text, {}));
    for (const EpubTocEntry& entry : input.entries) push_xml_child(nav_map, points.entry(entry));

    XmlElement ncx = create_xml_element("ncx");
    ncx = add_xml_attribute(std::move(ncx), "version", "2005-1");
    ncx = add_xml_attribute(std::move(ncx), "xmlns", "http://www.daisy.org/z3986/2005/ncx/");
    // The head is moved into the tree here, so every call of the meta lambda, which writes to head
    // by reference, has to come earlier. The NCX order is head, docTitle, navMap.
    ncx = add_xml_child(std::move(ncx), std::move(head));
    ncx = add_xml_child(std::move(ncx),
                        add_xml_child(create_xml_element("docTitle"), text_element("text", title_or_untitled(input.package))));
    ncx = add_xml_child(std::move(ncx), std::move(nav_map));
    return serialize_xml_document_pretty(ncx);
}

}  // namespace varne
