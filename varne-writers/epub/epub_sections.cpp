// The body of an EPUB as section divisions cut into chapter files, and the XHTML page wrapper
// of every generated page.
#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-writers/epub/epub_internal.h"

namespace varne {

namespace {

// A header's level, or nothing for any other block.
std::optional<std::int32_t> header_level(const Block& block) {
    if (const auto* header = block.get_if<Block::Header>()) return header->level;
    return std::nullopt;
}

// A title whose text yields no identifier, such as an empty one, falls back to "section". The
// result is only a base and may still need a number to be unique.
std::string section_base_id(const Inlines& content) {
    const SmallString base = make_auto_identifier(stringify_inlines(content));
    return base.empty() ? std::string("section") : base.str();
}

// Whether a block is a section division at or above the chapter level.
bool qualifies_as_chapter_section(const Block& block, std::int32_t chapter_level) {
    // Needs a div with the class "section" and a readable level class. With chapter level 2,
    // "level1" and "level2" qualify and "level3" does not.
    const auto* div = block.get_if<Block::Div>();
    if (div == nullptr || !has_class(div->attr->classes, "section")) return false;
    const std::optional<std::int32_t> level = section_level_class(div->attr->classes);
    return level && *level <= chapter_level;
}

}  // namespace

// Returns the base itself when it is free, otherwise the first free numbered form: with "intro"
// and "intro-1" used, the result is "intro-2". The insert both tests and reserves the id, so a
// returned id is already in the set.
std::string unique_section_id(std::string_view base, EpubIdentifierSet& used) {
    if (used.insert(std::string(base)).second) return std::string(base);
    for (std::uint64_t n = 1;; ++n) {
        std::string candidate(base);
        candidate += '-';
        candidate += std::to_string(n);
        if (used.insert(candidate).second) return candidate;
    }
}

std::string EpubSectionIds::make(std::string_view base) {
    // Without a deferred list the id is settled at once. With one, used is not touched: the base
    // is queued, and the mark followed by its index in the list stands in for the id.
    if (deferred == nullptr) return unique_section_id(base, used);
    std::string placeholder(1, kDeferredSectionIdMark);
    // The size is read before the base is appended, so it equals that base's index: the third
    // deferred base gets the mark and "2".
    placeholder += std::to_string(deferred->size());
    deferred->emplace_back(base);
    return placeholder;
}

Block make_title_section(const Inlines& title, Blocks blocks, EpubIdentifierSet& used) {
    EpubSectionIds ids{used};
    return make_title_section(title, std::move(blocks), ids);
}

// The section div carries the identifier and the header inside has none, so the id occurs once in
// the output. The title is copied and the blocks are moved behind the header.
Block make_title_section(const Inlines& title, Blocks blocks, EpubSectionIds& ids) {
    Attr attr;
    attr.identifier = ids.make(section_base_id(title));
    attr.classes = {"section", "level1", "unnumbered"};
    Attr header_attr;
    header_attr.classes = {"unnumbered"};
    Blocks content;
    content.reserve(blocks.size() + 1);
    content.push_back(Block::Header{1, std::move(header_attr), title});
    for (Block& block : blocks) content.push_back(std::move(block));
    return Block::Div{std::move(attr), std::move(content)};
}

namespace {

// Builds the section divisions of one block list. Each header's section ends at the next header
// of the same or a lower level; those ends are found for all headers in one pass beforehand, so
// deeply nested sections cost neither repeated scans nor copies of the covered blocks. The blocks
// move into the sections.
class SectionBuilder {
public:
    // The parentheses make ends_ hold count entries that each start as count, so a header that no
    // later one closes runs to the end of the list. The builder keeps the raw pointer, so the
    // blocks must outlive it.
    SectionBuilder(Block* blocks, std::size_t count, EpubSectionIds& ids)
        : blocks_(blocks), ends_(count, count), ids_(ids) {
        std::vector<std::size_t> open;  // headers whose end is not found yet, levels increasing
        for (std::size_t i = 0; i < count; ++i) {
            const std::optional<std::int32_t> level = header_level(blocks[i]);
            if (!level) continue;
            // For headers of level 1, 2, 2, 1 at indices 0 to 3, the header at 2 closes the one at
            // 1, and the header at 3 closes those at 2 and 0; the last keeps the end 4. Each index
            // is pushed and popped at most once, so the pass is linear.
            while (!open.empty() && *header_level(blocks[open.back()]) >= *level) {
                ends_[open.back()] = i;
                open.pop_back();
            }
            open.push_back(i);
        }
    }

    // Handles the half-open range from first to last. Blocks outside a section are moved across as
    // they are, and a header takes its whole section with it, so the loop resumes at the section's
    // end. Every block is moved from, so a range can be built only once.
    Blocks build(std::size_t first, std::size_t last) {
        Blocks result;
        std::size_t i = first;
        while (i < last) {
            auto* header = blocks_[i].get_if<Block::Header>();
            if (header == nullptr) {
                result.push_back(std::move(blocks_[i]));
                ++i;
                continue;
            }
            const std::size_t end = std::min(ends_[i], last);
            result.push_back(section(*header, i + 1, end));
            i = end;
        }
        return result;
    }

private:
    Block section(Block::Header& header, std::size_t first, std::size_t last) {
        const Attr& a = *header.attr;
        std::string id;
        // An identifier set on the header is kept as written and entered in used, so that ids
        // generated later avoid it.
        if (!a.identifier.empty()) {
            id = a.identifier.str();
            ids_.used.insert(id);
        } else {
            // The id is made before the children are built, so an outer section gets the plain
            // base and a nested one with the same title gets the number. It also has to precede
            // the move of the header's content below.
            id = ids_.make(section_base_id(header.content));
        }
        // Sections nest once per deeper header level: deep enough input recurses far.
        Blocks children = with_stack_guard([&] { return build(first, last); });
        Attr div_attr;
        div_attr.identifier = std::move(id);
        div_attr.classes.reserve(a.classes.size() + 2);
        // "section" and the level class are what split_chapters later looks for. The header's own
        // classes follow them, so the generated level class is the first one section_level_class
        // meets.
        div_attr.classes.push_back("section");
        div_attr.classes.push_back("level" + std::to_string(header.level));
        for (const SmallString& c : a.classes) div_attr.classes.push_back(c);
        div_attr.attributes = a.attributes;
        // Classes and attributes go on both the div and the header, but the identifier only on the
        // div, as it must not occur twice.
        Attr header_attr;
        header_attr.classes = a.classes;
        header_attr.attributes = a.attributes;
        Blocks content;
        content.reserve(children.size() + 1);
        content.push_back(Block::Header{header.level, std::move(header_attr), std::move(header.content)});
        for (Block& child : children) content.push_back(std::move(child));
        return Block::Div{std::move(div_attr), std::move(content)};
    }

    Block* blocks_;
    std::vector<std::size_t> ends_;
    EpubSectionIds& ids_;
};

}  // namespace

Blocks make_section_divs(Blocks blocks, EpubIdentifierSet& used) {
    EpubSectionIds ids{used};
    return SectionBuilder(blocks.data(), blocks.size(), ids).build(0, blocks.size());
}

Blocks make_document_sections(const Inlines& title, Blocks blocks, EpubIdentifierSet& used) {
    EpubSectionIds ids{used};
    // Counts the blocks before the first header; they go under the document title, and the builder
    // gets only the rest, with its indices starting at 0 there. The title section is made first,
    // so its id has first claim on the base.
    std::size_t m = 0;
    while (m < blocks.size() && !blocks[m].is<Block::Header>()) ++m;
    Blocks sections;
    if (m > 0) {
        sections.push_back(make_title_section(
            title, Blocks(std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.begin() + m)), ids));
    }
    Blocks divs = SectionBuilder(blocks.data() + m, blocks.size() - m, ids).build(0, blocks.size() - m);
    for (Block& div : divs) sections.push_back(std::move(div));
    // A document with a title but no blocks still gets one section; with neither, the result is
    // empty.
    if (sections.empty() && !title.empty()) sections.push_back(make_title_section(title, Blocks{}, ids));
    return sections;
}

// Gives out sections as soon as they are complete. Once the first header has come, pending_ starts
// with a header of level level_ and any further header in it is deeper, so each flush yields one
// top-level section. Headers of level 2, 3, 1 thus flush the first two together when the third
// arrives.
void EpubSectionStream::add(Block block, Blocks& out) {
    const std::optional<std::int32_t> level = header_level(block);
    if (!level) {
        pending_.push_back(std::move(block));
        return;
    }
    if (!in_sections_) {
        // The blocks before the first header make the title section.
        if (!pending_.empty()) out.push_back(make_title_section(title_, std::exchange(pending_, Blocks{}), ids_));
        in_sections_ = true;
        level_ = *level;
    } else if (*level <= level_) {
        flush(out);
        level_ = *level;
    }
    pending_.push_back(std::move(block));
}

// Has to be called after the last block, since the final section is still waiting in pending_.
// Without any header, the waiting blocks, or a title alone, make the title section.
void EpubSectionStream::finish(Blocks& out) {
    if (in_sections_) {
        flush(out);
    } else if (!pending_.empty() || !title_.empty()) {
        out.push_back(make_title_section(title_, std::exchange(pending_, Blocks{}), ids_));
    }
}

void EpubSectionStream::flush(Blocks& out) {
    // The builder points into this local list, which therefore has to live until build returns;
    // pending_ is left empty for the next section.
    Blocks blocks = std::exchange(pending_, Blocks{});
    for (Block& div : SectionBuilder(blocks.data(), blocks.size(), ids_).build(0, blocks.size()))
        out.push_back(std::move(div));
}

// Returns the number of the first class that is "level" and a whole integer: "level2" and
// "level+2" give 2. Classes such as "level", "level2x" or a number too big for 32 bits are passed
// over, and the search goes on with the next.
std::optional<std::int32_t> section_level_class(const std::vector<SmallString>& classes) {
    for (const SmallString& c : classes) {
        std::string_view rest = c.view();
        if (!rest.starts_with("level")) continue;
        rest.remove_prefix(5);
        // One optional sign; from_chars takes a "-" itself.
        if (rest.starts_with('+')) rest.remove_prefix(1);
        if (rest.empty() || !(rest.front() == '-' || (rest.front() >= '0' && rest.front() <= '9'))) continue;
        // The "+" is already removed here, so "level+-1" would otherwise be read as -1.
        if (c.view()[5] == '+' && rest.front() == '-') continue;
        std::int32_t value = 0;
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        if (ec != std::errc() || end != rest.data() + rest.size()) continue;
        return value;
    }
    return std::nullopt;
}

// Cuts one section into chapters, appended parent first. With chapter level 2, a level 1 section
// holding a paragraph and two level 2 sections gives three chapters: the parent with its header
// and paragraph, then each subsection.
void split_chapters(Block section, std::int32_t chapter_level, std::vector<Blocks>& chapters) {
    auto* div = section.get_if<Block::Div>();
    const std::optional<std::int32_t> level = div != nullptr ? section_level_class(div->attr->classes) : std::nullopt;
    bool splits = false;
    if (level && *level < chapter_level) {
        for (const Block& block : div->blocks) {
            if (qualifies_as_chapter_section(block, chapter_level)) {
                splits = true;
                break;
            }
        }
    }
    // A block that is no div, has no level, is already at the chapter level or has no qualifying
    // direct child stays whole as one chapter.
    if (!splits) {
        Blocks chapter;
        chapter.push_back(std::move(section));
        chapters.push_back(std::move(chapter));
        return;
    }
    Blocks kept;
    std::vector<Block> subsections;
    for (Block& block : div->blocks) {
        if (qualifies_as_chapter_section(block, chapter_level))
            subsections.push_back(std::move(block));
        else
            kept.push_back(std::move(block));
    }
    Blocks chapter;
    // The parent's remainder keeps its attributes, and with them its id, so links to the section
    // still find a target.
    chapter.push_back(Block::Div{div->attr, std::move(kept)});
    chapters.push_back(std::move(chapter));
    for (Block& sub : subsections) {
        // A subsection above the chapter level may split again, so the recursion goes as deep as
        // the nesting.
        with_stack_guard([&] { split_chapters(std::move(sub), chapter_level, chapters); });
    }
}

// Pads to at least three digits: 7 gives "ch007.xhtml", and 1234 gives "ch1234.xhtml" uncut.
std::string chapter_file_name(std::size_t n) {
    std::string digits = std::to_string(n);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return "ch" + digits + ".xhtml";
}

// Only the language and the title are escaped here. The prefix, sheet names, style and body are
// inserted as they are, so they must already fit their place in the markup.
std::string wrap_xhtml_document(bool epub3, std::string_view language, std::string_view title,
                                std::string_view prefix, XhtmlPageKind kind,
                                const std::vector<std::string>& stylesheet_names, std::string_view style,
                                std::string_view body) {
    std::string lang;
    escape_xml_attribute(language, lang);
    std::string out;
    out.reserve(body.size() + style.size() + 600);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (epub3) {
        out += "<!DOCTYPE html>\n";
        out += "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" lang=\"";
        out += lang;
        out += "\" xml:lang=\"";
        out += lang;
        out += "\">\n<head>\n  <meta charset=\"utf-8\" />\n";
    } else {
        out += "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n";
        out += "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"";
        out += lang;
        out += "\" xml:lang=\"";
        out += lang;
        out += "\">\n<head>\n";
        out += "  <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n";
        out += "  <meta http-equiv=\"Content-Style-Type\" content=\"text/css\" />\n";
    }
    out += "  <meta name=\"generator\" content=\"varne\" />\n";
    out += "  <title>";
    escape_xml_text(title, out);
    out += "</title>\n";
    out += epub3 ? "  <style>\n" : "  <style type=\"text/css\">\n";
    out += style;
    out += "  </style>\n";
    // The links come after the inline style, so at equal specificity a rule in a linked sheet wins
    // over it.
    for (const std::string& name : stylesheet_names) {
        out += "  <link rel=\"stylesheet\" type=\"text/css\" href=\"";
        out += prefix;
        out += "styles/";
        out += name;
        out += "\" />\n";
    }
    out += "</head>\n";
    // The cover gets its id in either version. The epub:type attribute is written only for EPUB 3,
    // because only that branch declares the epub namespace, without which the page would not be
    // namespace-well-formed.
    if (kind == XhtmlPageKind::Cover)
        out += "<body id=\"cover\">\n";
    else if (!epub3)
        out += "<body>\n";
    else if (kind == XhtmlPageKind::FrontMatter)
        out += "<body epub:type=\"frontmatter\">\n";
    else
        out += "<body epub:type=\"bodymatter\">\n";
    if (!body.empty()) {
        out += body;
        out += '\n';
    }
    out += "</body>\n</html>\n";
    return out;
}

}  // namespace varne
