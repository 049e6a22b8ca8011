// Which chapter file holds each element identifier, and internal links rewritten to name it.
#include <algorithm>
#include <functional>
#include <optional>

#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-writers/epub/epub_internal.h"
#include "varne-writers/html/html_writer.h"

namespace varne {

namespace {

// Cell contents go back through collect_block_identifiers, so nested tables stay under its stack
// guard.
void collect_rows(const std::vector<Row>& rows, std::string_view file_name, EpubIdentifierMap& map) {
    for (const Row& row : rows)
        for (const Cell& cell : row.cells) collect_block_identifiers(cell.blocks, file_name, map);
}

// Records an element's own identifier before descending into its content. That order matters
// because record_identifier keeps the first entry for a name, so an outer element wins over an
// inner one with the same identifier.
void collect_block(const Block& block, std::string_view file_name, EpubIdentifierMap& map) {
    switch (block.kind()) {
        case Block::Kind::Plain:
            collect_inline_identifiers(block.as<Block::Plain>().content, file_name, map);
            return;
        case Block::Kind::Paragraph:
            collect_inline_identifiers(block.as<Block::Paragraph>().content, file_name, map);
            return;
        case Block::Kind::LineBlock:
            for (const Inlines& line : block.as<Block::LineBlock>().lines)
                collect_inline_identifiers(line, file_name, map);
            return;
        case Block::Kind::CodeBlock:
            record_identifier(*block.as<Block::CodeBlock>().attr, file_name, map);
            return;
        case Block::Kind::Raw:
        case Block::Kind::HorizontalRule:
            return;
        case Block::Kind::BlockQuote:
            collect_block_identifiers(block.as<Block::BlockQuote>().blocks, file_name, map);
            return;
        case Block::Kind::OrderedList:
            for (const Blocks& item : block.as<Block::OrderedList>().items)
                collect_block_identifiers(item, file_name, map);
            return;
        case Block::Kind::BulletList:
            for (const Blocks& item : block.as<Block::BulletList>().items)
                collect_block_identifiers(item, file_name, map);
            return;
        case Block::Kind::DefinitionList:
            for (const DefinitionItem& item : block.as<Block::DefinitionList>().items) {
                // The term goes before its definitions, matching the order in which
                // visit_block_attrs walks the same list.
                collect_inline_identifiers(item.term, file_name, map);
                for (const Blocks& definition : item.definitions)
                    collect_block_identifiers(definition, file_name, map);
            }
            return;
        case Block::Kind::Header: {
            const auto& header = block.as<Block::Header>();
            record_identifier(*header.attr, file_name, map);
            collect_inline_identifiers(header.content, file_name, map);
            return;
        }
        case Block::Kind::Table: {
            const Table& table = *block.as<Block::Table>().table;
            // The table's own identifier too: the HTML writer puts it on the table element, and a
            // link to it from another chapter must name the chapter.
            record_identifier(table.attr, file_name, map);
            collect_block_identifiers(table.caption.blocks, file_name, map);
            collect_rows(table.head.rows, file_name, map);
            for (const TableBody& body : table.bodies) {
                collect_rows(body.head_rows, file_name, map);
                collect_rows(body.body_rows, file_name, map);
            }
            collect_rows(table.foot.rows, file_name, map);
            return;
        }
        case Block::Kind::Figure: {
            const auto& figure = block.as<Block::Figure>();
            record_identifier(*figure.attr, file_name, map);
            if (figure.caption->short_caption) collect_inline_identifiers(*figure.caption->short_caption, file_name, map);
            collect_block_identifiers(figure.caption->blocks, file_name, map);
            collect_block_identifiers(figure.blocks, file_name, map);
            return;
        }
        case Block::Kind::Div: {
            const auto& div = block.as<Block::Div>();
            record_identifier(*div.attr, file_name, map);
            collect_block_identifiers(div.blocks, file_name, map);
            return;
        }
    }
}

// Kinds that return are finished: they hold no inline content to search, or, like a note, have
// already been walked. Kinds that break share the content walk after the switch, so a link or span
// records itself first and then its children.
void collect_inline(const Inline& inline_, std::string_view file_name, EpubIdentifierMap& map) {
    switch (inline_.kind()) {
        case Inline::Kind::Text:
        case Inline::Kind::Space:
        case Inline::Kind::SoftBreak:
        case Inline::Kind::LineBreak:
        case Inline::Kind::Math:
        case Inline::Kind::Raw:
            return;
        case Inline::Kind::Code:
            record_identifier(*inline_.as<Inline::Code>().attr, file_name, map);
            return;
        case Inline::Kind::Link:
            record_identifier(*inline_.as<Inline::Link>().attr, file_name, map);
            break;
        case Inline::Kind::Image:
            record_identifier(*inline_.as<Inline::Image>().attr, file_name, map);
            break;
        case Inline::Kind::Span:
            record_identifier(*inline_.as<Inline::Span>().attr, file_name, map);
            break;
        case Inline::Kind::Note:
            // A note belongs to the chapter that references it.
            collect_block_identifiers(inline_.as<Inline::Note>().blocks, file_name, map);
            return;
        case Inline::Kind::Citations:
        case Inline::Kind::Emphasis:
        case Inline::Kind::Underline:
        case Inline::Kind::Strong:
        case Inline::Kind::Strikeout:
        case Inline::Kind::Superscript:
        case Inline::Kind::Subscript:
        case Inline::Kind::SmallCaps:
        case Inline::Kind::Quoted:
            break;
    }
    // The pointer is tested because content() yields null for an inline without inline content.
    if (const Inlines* content = inline_.content()) collect_inline_identifiers(*content, file_name, map);
}

// Every attribute set of the tree that the HTML renderer can write, tables and their parts
// included.
using AttrVisitor = std::function<void(Attr&)>;

// Declared ahead because the walks call each other: a note inside inlines leads to blocks, and
// blocks lead to inlines, rows and captions.
void visit_inline_attrs(Inlines& inlines, const AttrVisitor& visit);
void visit_block_attrs(Blocks& blocks, const AttrVisitor& visit);

// Two overloads let the walks write the same call for an attribute set held in a Box, which may be
// empty and is then skipped, and for one held directly, as in the parts of a table.
void visit_attr(Box<Attr>& attr, const AttrVisitor& visit) {
    if (attr.has_value()) visit(*attr);
}

void visit_attr(Attr& attr, const AttrVisitor& visit) { visit(attr); }

// The row comes before its cells and each cell before its contents, which keeps the
// outer-before-inner order that set_repeated_identifiers_aside depends on.
void visit_rows(std::vector<Row>& rows, const AttrVisitor& visit) {
    for (Row& row : rows) {
        visit_attr(row.attr, visit);
        for (Cell& cell : row.cells) {
            visit_attr(cell.attr, visit);
            visit_block_attrs(cell.blocks, visit);
        }
    }
}

void visit_caption(Caption& caption, const AttrVisitor& visit) {
    if (caption.short_caption) visit_inline_attrs(*caption.short_caption, visit);
    visit_block_attrs(caption.blocks, visit);
}

// Hands each attribute set to the visitor by reference, an element before its content, so visitors
// can edit in place. A visitor must not add or remove nodes, since the range loops here and in
// visit_block_attrs are still iterating over the lists that hold them. The guard is entered once
// per nesting level.
void visit_inline_attrs(Inlines& inlines, const AttrVisitor& visit) {
    with_stack_guard([&] {
        for (Inline& node : inlines) {
            if (auto* code = node.get_if<Inline::Code>()) {
                visit_attr(code->attr, visit);
            } else if (auto* link = node.get_if<Inline::Link>()) {
                visit_attr(link->attr, visit);
                visit_inline_attrs(link->content, visit);
            } else if (auto* image = node.get_if<Inline::Image>()) {
                visit_attr(image->attr, visit);
                visit_inline_attrs(image->content, visit);
            } else if (auto* span = node.get_if<Inline::Span>()) {
                visit_attr(span->attr, visit);
                visit_inline_attrs(span->content, visit);
            } else if (auto* note = node.get_if<Inline::Note>()) {
                // Emptiness is tested through get(), so mut() is called only for a note that has
                // blocks to walk.
                if (!note->blocks.get().empty()) visit_block_attrs(note->blocks.mut(), visit);
            } else if (Inlines* content = node.content()) {
                visit_inline_attrs(*content, visit);
            }
        }
    });
}

void visit_block_attrs(Blocks& blocks, const AttrVisitor& visit) {
    with_stack_guard([&] {
        for (Block& block : blocks) {
            // The branch is picked at compile time from the alternative the variant holds. An
            // alternative that matches no branch compiles and is passed over silently, so a new
            // block kind with attributes or nested content needs its own branch here.
            std::visit(
                [&](auto& b) {
                    using T = std::decay_t<decltype(b)>;
                    if constexpr (std::is_same_v<T, Block::Plain> || std::is_same_v<T, Block::Paragraph>) {
                        visit_inline_attrs(b.content, visit);
                    } else if constexpr (std::is_same_v<T, Block::Header>) {
                        visit_attr(b.attr, visit);
                        visit_inline_attrs(b.content, visit);
                    } else if constexpr (std::is_same_v<T, Block::LineBlock>) {
                        for (Inlines& line : b.lines) visit_inline_attrs(line, visit);
                    } else if constexpr (std::is_same_v<T, Block::CodeBlock>) {
                        visit_attr(b.attr, visit);
                    } else if constexpr (std::is_same_v<T, Block::BlockQuote>) {
                        visit_block_attrs(b.blocks, visit);
                    } else if constexpr (std::is_same_v<T, Block::OrderedList> ||
                                         std::is_same_v<T, Block::BulletList>) {
                        for (Blocks& item : b.items) visit_block_attrs(item, visit);
                    } else if constexpr (std::is_same_v<T, Block::DefinitionList>) {
                        for (DefinitionItem& item : b.items) {
                            visit_inline_attrs(item.term, visit);
                            for (Blocks& definition : item.definitions) visit_block_attrs(definition, visit);
                        }
                    } else if constexpr (std::is_same_v<T, Block::Table>) {
                        // This return leaves only the lambda; the loop goes on with the next
                        // block.
                        if (!b.table.has_value()) return;
                        Table& table = *b.table;
                        visit_attr(table.attr, visit);
                        visit_caption(table.caption, visit);
                        visit_attr(table.head.attr, visit);
                        visit_rows(table.head.rows, visit);
                        for (TableBody& body : table.bodies) {
                            visit_attr(body.attr, visit);
                            visit_rows(body.head_rows, visit);
                            visit_rows(body.body_rows, visit);
                        }
                        visit_attr(table.foot.attr, visit);
                        visit_rows(table.foot.rows, visit);
                    } else if constexpr (std::is_same_v<T, Block::Figure>) {
                        visit_attr(b.attr, visit);
                        if (b.caption.has_value()) visit_caption(*b.caption, visit);
                        visit_block_attrs(b.blocks, visit);
                    } else if constexpr (std::is_same_v<T, Block::Div>) {
                        visit_attr(b.attr, visit);
                        visit_block_attrs(b.blocks, visit);
                    }
                    // Raw blocks and rules carry no identifier.
                },
                block.value);
        }
    });
}

// Every identifier of the tree that the HTML renderer can write.
using IdentifierVisitor = std::function<void(SmallString&)>;

// Narrows visit_block_attrs to identifiers that are not empty. The visitor gets the stored string
// itself, so assigning to it renames the element.
void visit_block_identifiers(Blocks& blocks, const IdentifierVisitor& visit) {
    visit_block_attrs(blocks, [&](Attr& attr) {
        if (!attr.identifier.empty()) visit(attr.identifier);
    });
}

}  // namespace

// An XML name made from the identifier: each character that a name may not hold becomes "_",
// and "_" goes in front when the first character may not start a name.
std::string xml_name_from_identifier(std::string_view identifier) {
    std::string name;
    name.reserve(identifier.size() + 1);
    for (std::size_t i = 0; i < identifier.size();) {
        const unicode::Decoded d = unicode::decode_utf8(identifier, i);
        // A byte that is not valid UTF-8 decodes to U+FFFD with length 1, while a real U+FFFD
        // takes three bytes. The length has to tell them apart because XML allows U+FFFD in names,
        // and the bad byte would otherwise be copied into the result.
        const bool ill_formed = d.code_point == 0xFFFD && d.length == 1 &&
                                static_cast<unsigned char>(identifier[i]) >= 0x80;
        if (!ill_formed && is_unprefixed_xml_name_char(d.code_point, false))
            name.append(identifier, i, d.length);
        else
            name.push_back('_');
        i += d.length;
    }
    // The test is on the converted name, since a replaced first character is already "_", which
    // may start a name. "1 a" first becomes "1_a" and then "_1_a". An empty identifier would leave
    // nothing to decode here, so callers must pass one with text.
    const unicode::Decoded first = unicode::decode_utf8(name, 0);
    if (!is_unprefixed_xml_name_char(first.code_point, true)) name.insert(name.begin(), '_');
    return name;
}

// Works in three walks: gather every identifier, rename the invalid ones, then repoint the links.
// The gathering must be complete before the first renaming, because a new name may collide with an
// identifier further on: with "1a" and a later "_1a", the name "_1a" is already in the set when
// "1a" is converted.
void make_identifiers_xml_names(Blocks& blocks) {
    EpubIdentifierSet taken;
    bool any_invalid = false;
    visit_block_identifiers(blocks, [&](SmallString& identifier) {
        taken.insert(identifier.str());
        if (!is_unprefixed_xml_name(identifier.view())) any_invalid = true;
    });
    // With nothing to rename, no link can need changing either, so both remaining walks are
    // skipped.
    if (!any_invalid) return;
    // One new name per old identifier, so that elements sharing an identifier keep sharing it.
    std::map<std::string, std::string, std::less<>> renamed;
    visit_block_identifiers(blocks, [&](SmallString& identifier) {
        if (is_unprefixed_xml_name(identifier.view())) return;
        // Keyed by the old identifier, so a second element with the same one gets the name already
        // made instead of a fresh unique one.
        auto found = renamed.find(identifier.view());
        if (found == renamed.end())
            found = renamed.emplace(identifier.str(), unique_section_id(xml_name_from_identifier(identifier.view()), taken))
                        .first;
        identifier = SmallString(found->second);
    });
    // Runs last because the renaming walk fills the table it reads. If "1a" became "_1a", the link
    // "#1a" becomes "#_1a"; fragments that were not renamed, and addresses that do not begin with
    // "#", stay as they are.
    for_each_link_target(blocks, [&](Target& target) {
        const std::string_view url = target.url.view();
        if (!url.starts_with('#')) return;
        const auto found = renamed.find(url.substr(1));
        if (found != renamed.end()) target.url = SmallString("#" + found->second);
    });
}

// Takes the blocks as mutable only because the shared walk does; nothing is changed. Repeated
// identifiers collapse into one entry.
EpubIdentifierSet written_identifiers(Blocks& blocks) {
    EpubIdentifierSet out;
    visit_block_identifiers(blocks, [&](SmallString& identifier) { out.insert(identifier.str()); });
    return out;
}

// The first element in walk order keeps the identifier, so a link to it still has exactly one
// element to reach. Later ones drop out of written_identifiers, which reads the identifier field
// and not the attributes.
void set_repeated_identifiers_aside(Blocks& blocks) {
    EpubIdentifierSet seen;
    visit_block_attrs(blocks, [&](Attr& attr) {
        // The empty test comes first so that empty identifiers never enter the set and are not
        // treated as repeats of each other.
        if (attr.identifier.empty() || seen.insert(attr.identifier.str()).second) return;
        attr.attributes.emplace_back(SmallString("data-id"), std::move(attr.identifier));
        // A moved-from string has no value to rely on, so the field is emptied explicitly; the
        // other walks take empty to mean that there is no identifier.
        attr.identifier = SmallString();
    });
}

// An exact, case-sensitive comparison: "ARIA-CONTROLS" does not match.
bool is_identifier_reference(std::string_view name) noexcept {
    static constexpr std::string_view kReferences[] = {
        "aria-activedescendant", "aria-controls", "aria-describedby", "aria-details",
        "aria-errormessage",     "aria-flowto",   "aria-labelledby",  "aria-owns"};
    return std::find(std::begin(kReferences), std::end(kReferences), name) != std::end(kReferences);
}

// Stops at the first name that is not in the set. A list that is empty or only white space names
// nothing and gives true, so such an attribute keeps its name in detach_references_out_of_page.
bool names_only(std::string_view list, const EpubIdentifierSet& identifiers) {
    const auto is_list_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    for (std::size_t i = 0; i < list.size();) {
        if (is_list_space(list[i])) {
            ++i;
            continue;
        }
        // Each name runs to the next white space or the end of the list, and the lookup takes a
        // view of it without building a string.
        std::size_t end = i;
        while (end < list.size() && !is_list_space(list[end])) ++end;
        if (identifiers.find(list.substr(i, end - i)) == identifiers.end()) return false;
        i = end;
    }
    return true;
}

// The union of both sources: an attribute on a tree element may name an element that exists only
// in kept raw HTML.
EpubIdentifierSet page_identifiers(Blocks& blocks, const std::vector<std::string>& raw_identifiers) {
    EpubIdentifierSet on_page = written_identifiers(blocks);
    on_page.insert(raw_identifiers.begin(), raw_identifiers.end());
    return on_page;
}

// Judges references against the identifiers as they stand at the call, so steps that rename
// identifiers or set them aside belong before it; a later change would not be seen here.
void detach_references_out_of_page(Blocks& blocks, const std::vector<std::string>& raw_identifiers) {
    std::optional<EpubIdentifierSet> on_page;  // made at the first reference
    visit_block_attrs(blocks, [&](Attr& attr) {
        for (auto& [key, value] : attr.attributes) {
            if (!is_identifier_reference(key.view())) continue;
            // This walks the same blocks inside the running walk, which works because the inner
            // one only reads. The set stays right for the rest of the loop, since only attribute
            // names are changed, not identifiers. A page without such attributes never pays for
            // it.
            if (!on_page) on_page = page_identifiers(blocks, raw_identifiers);
            // One missing name detaches the whole list: aria-controls="a b" with only "a" on the
            // page becomes data-aria-controls="a b". The new name is not on the reference list, so
            // running this again changes nothing.
            if (!names_only(value.view(), *on_page)) key = SmallString("data-" + key.str());
        }
    });
}

// An identifier already in the map keeps its file, so the order in which callers pass chapters
// decides which one a repeated identifier leads to.
void record_identifier(const Attr& attr, std::string_view file_name, EpubIdentifierMap& map) {
    if (attr.identifier.empty()) return;
    // Looking up by view first avoids building two strings for an identifier that is already
    // recorded.
    if (map.find(attr.identifier.view()) != map.end()) return;
    map.emplace(attr.identifier.str(), std::string(file_name));
}

// Both walks recurse once per nesting level of the tree; the guard moves a deep descent onto a
// new stack segment before this one runs out.
void collect_block_identifiers(const Blocks& blocks, std::string_view file_name, EpubIdentifierMap& map) {
    with_stack_guard([&] {
        for (const Block& block : blocks) collect_block(block, file_name, map);
    });
}

void collect_inline_identifiers(const Inlines& inlines, std::string_view file_name, EpubIdentifierMap& map) {
    with_stack_guard([&] {
        for (const Inline& inline_ : inlines) collect_inline(inline_, file_name, map);
    });
}

// Returns a pointer into the map, valid as long as the entry stays there. Callers need the whole
// entry because its key may differ from the fragment they asked for.
const EpubIdentifierMap::value_type* find_link_target(const EpubIdentifierMap& map, std::string_view fragment,
                                                      bool xml_names) {
    // The exact fragment has priority over the converted one. The second lookup is skipped for an
    // empty fragment, which xml_name_from_identifier does not take, and for a valid name, which
    // converts to itself and would miss again.
    auto found = map.find(fragment);
    if (found == map.end() && xml_names && !fragment.empty() && !is_unprefixed_xml_name(fragment))
        found = map.find(xml_name_from_identifier(fragment));
    return found == map.end() ? nullptr : &*found;
}

// A fragment that is in no chapter leaves the address untouched, as does any address that does not
// begin with "#".
void rewrite_internal_link(SmallString& url, const EpubIdentifierMap& map, bool xml_names) {
    const std::string_view u = url.view();
    if (!u.starts_with('#')) return;
    const auto* found = find_link_target(map, u.substr(1), xml_names);
    if (found == nullptr) return;
    // The key is written instead of the old fragment because the entry may have been found by its
    // converted name: "#1a" found as "_1a" in ch002.xhtml becomes "ch002.xhtml#_1a". The file name
    // is written even when the link stays within its own chapter. The view u points into url and
    // must not be used after this assignment.
    url = found->second + "#" + found->first;
}

}  // namespace varne
