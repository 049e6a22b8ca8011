// The chapter passes of the EPUB reader: table-of-contents navigation dropped, note divisions
// moved to their references, chapter sections unwrapped, title pages dropped, "epub:type" values
// turned into classes and every identifier prefixed with the chapter's name.
#include <utility>

#include "varne-core/stack_runner.h"
#include "varne-core/unicode.h"
#include "varne-core/white_space_words.h"
#include "varne-core/work_meter.h"
#include "varne-readers/epub/epub_reader.h"

namespace varne {

namespace {

using AttrList = std::vector<std::pair<SmallString, SmallString>>;

// Gives the value of the first "epub:type" attribute, or null when there is none, so an absent
// attribute can be told from an empty one. The pointer leads into the list and holds only until
// the list changes, as when convert_epub_attr erases that attribute.
const SmallString* epub_type(const AttrList& attributes) {
    for (const auto& [name, value] : attributes) {
        if (name == "epub:type") return &value;
    }
    return nullptr;
}

// The view borrows from the attribute's class list. convert_block reads it before
// convert_epub_attr appends classes, because appending could move the storage or give a classless
// element a new first class.
std::string_view first_class(const Attr& attr) { return attr.classes.empty() ? std::string_view() : attr.classes.front().view(); }

// The character after the four-character tag name must be white space or the closing bracket, so a
// longer element name beginning with "nav" is not taken. The length test comes first because it
// makes reading index 4 valid.
bool is_nav_start(std::string_view text) {
    if (!text.starts_with("<nav") || text.size() < 5) return false;
    const char c = text[4];
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '>';
}

// The value must be exactly "toc" in double quotes; a list such as "toc landmarks" does not match.
// The 11 added to the match position is the length of the searched text including its opening
// quote: with the attribute at index 5 the value starts at 16, its closing quote is at 19, and the
// three characters between are compared.
bool is_toc_nav_opener(std::string_view text) {
    if (!is_nav_start(text)) return false;
    const std::size_t at = text.find("epub:type=\"");
    if (at == std::string_view::npos) return false;
    const std::size_t start = at + 11;
    const std::size_t end = text.find('"', start);
    return end != std::string_view::npos && text.substr(start, end - start) == "toc";
}

// Only a closing tag standing alone in its raw block counts, apart from white space around it. The
// length test turns away longer raw text before the lower-case copy is built.
bool is_nav_end(std::string_view text) {
    const std::string_view t = unicode::trim_white_space(text);
    if (t.size() != 6) return false;
    std::string lower;
    for (char c : t) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return lower == "</nav>";
}

// Null stands both for a block that is not raw and for raw text of another format, so callers need
// one test. The pointer borrows from the block and must not be used after the block is moved.
const Block::Raw* raw_html(const Block& b) {
    const Block::Raw* raw = b.get_if<Block::Raw>();
    return raw != nullptr && raw->format == "html" ? raw : nullptr;
}

// Declared ahead because the conversions call each other: blocks hold inlines, and an inline note
// holds blocks again.
Inlines convert_noterefs(Inlines inlines, const EpubChapterContext& context);
void convert_block(Block block, const EpubChapterContext& context, Blocks& out);

void convert_inlines_in_place(Inlines& inlines, const EpubChapterContext& context) {
    inlines = convert_noterefs(std::move(inlines), context);
}

// The note's content converted once, shared by every reference, and charged to the budget at
// every insertion.
std::optional<Inline> note_for(std::string_view id, const EpubChapterContext& context) {
    EpubNotes& notes = *context.notes;
    auto found = notes.converted.find(id);
    if (found == notes.converted.end()) {
        Blocks body;
        // The raw note is copied, not moved, so the collected map stays intact. A reference to an
        // identifier that was not collected converts an empty body, and that result is kept under
        // the identifier too.
        if (auto raw = notes.raw.find(id); raw != notes.raw.end()) body = raw->second;
        EpubChapterContext inner = context;
        // References inside a note must not open notes themselves: two notes citing each other
        // would otherwise convert one another without end. With the flag off, convert_inline
        // writes a raw "noteref" inline instead.
        inner.convert_noterefs = false;
        Blocks converted = convert_epub_blocks(std::move(body), inner);
        const std::uint64_t nodes = count_nodes(converted);
        found = notes.converted.emplace(SmallString(id), std::make_pair(SharedBlocks(std::move(converted)), nodes)).first;
    }
    // The node count is stored beside the content, so repeated references need no recount. A note
    // of 9 nodes cited three times is charged 10 each time, 30 in all. When the budget refuses,
    // the reference is left out, and convert_epub_entries then fails the book once it sees the
    // budget exhausted.
    if (!context.budget->charge(found->second.second + 1)) return std::nullopt;
    return Inline(Inline::Note{found->second.first});
}

// Appends to the output instead of returning a value because one inline may become itself, a note,
// a raw marker or nothing.
void convert_inline(Inline& i, const EpubChapterContext& context, Inlines& out) {
    count_work(1);
    switch (i.kind()) {
        case Inline::Kind::Citations: {
            auto& c = i.as<Inline::Citations>();
            for (Citation& citation : c.citations) {
                convert_inlines_in_place(citation.prefix, context);
                convert_inlines_in_place(citation.suffix, context);
            }
            convert_inlines_in_place(c.content, context);
            break;
        }
        case Inline::Kind::Code: convert_epub_attr(*i.as<Inline::Code>().attr, context); break;
        case Inline::Kind::Link: {
            auto& link = i.as<Inline::Link>();
            // Only a reference into the same chapter becomes a note; one that names a file stays
            // an ordinary link. The fragment is compared with the identifiers as the chapter wrote
            // them, so this has to run before rewrite_link changes the addresses, and the notes
            // must have been collected already.
            if (has_epub_type(link.attr->attributes, {"noteref"}) && link.target->url.starts_with("#")) {
                const std::string_view id = link.target->url.view().substr(1);
                if (context.convert_noterefs) {
                    if (std::optional<Inline> note = note_for(id, context)) out.push_back(std::move(*note));
                } else {
                    out.push_back(Inline::Raw{"noteref", SmallString(id)});
                }
                return;
            }
            convert_epub_attr(*link.attr, context);
            convert_inlines_in_place(link.content, context);
            break;
        }
        case Inline::Kind::Image: {
            auto& image = i.as<Inline::Image>();
            convert_epub_attr(*image.attr, context);
            convert_inlines_in_place(image.content, context);
            break;
        }
        case Inline::Kind::Span: {
            auto& span = i.as<Inline::Span>();
            convert_epub_attr(*span.attr, context);
            convert_inlines_in_place(span.content, context);
            break;
        }
        case Inline::Kind::Note: {
            auto& note = i.as<Inline::Note>();
            EpubChapterContext inner = context;
            // A note already in the tree follows the same rule as one built by note_for:
            // references within it stay raw markers.
            inner.convert_noterefs = false;
            Blocks blocks = std::move(note.blocks.mut());
            note.blocks = convert_epub_blocks(std::move(blocks), inner);
            break;
        }
        default:
            if (Inlines* content = i.content()) convert_inlines_in_place(*content, context);
            break;
    }
    out.push_back(std::move(i));
}

Inlines convert_noterefs(Inlines inlines, const EpubChapterContext& context) {
    Inlines out;
    out.reserve(inlines.size());
    // The depth of this recursion follows the nesting of the input, which is why the loop runs
    // under the stack guard.
    with_stack_guard([&] {
        for (Inline& i : inlines) convert_inline(i, context, out);
    });
    return out;
}

void convert_blocks_in_place(Blocks& blocks, const EpubChapterContext& context) {
    blocks = convert_epub_blocks(std::move(blocks), context);
}

void convert_cells(std::vector<Row>& rows, const EpubChapterContext& context) {
    for (Row& row : rows) {
        for (Cell& cell : row.cells) convert_blocks_in_place(cell.blocks, context);
    }
}

// An empty span carrying an identifier, so that links to a dissolved element still land.
Block anchor_paragraph(SmallString identifier) {
    Attr attr;
    attr.identifier = std::move(identifier);
    Inlines content;
    content.push_back(Inline::Span{Box<Attr>(std::move(attr)), Inlines{}});
    return Block::Paragraph{std::move(content)};
}

// Changes the block in place and appends it, but a dissolved section appends its children instead
// and a dropped block appends nothing, hence the output parameter.
void convert_block(Block block, const EpubChapterContext& context, Blocks& out) {
    count_work(1);
    switch (block.kind()) {
        case Block::Kind::Plain: convert_inlines_in_place(block.as<Block::Plain>().content, context); break;
        case Block::Kind::Paragraph: convert_inlines_in_place(block.as<Block::Paragraph>().content, context); break;
        case Block::Kind::LineBlock:
            for (Inlines& line : block.as<Block::LineBlock>().lines) convert_inlines_in_place(line, context);
            break;
        case Block::Kind::CodeBlock: convert_epub_attr(*block.as<Block::CodeBlock>().attr, context); break;
        case Block::Kind::Raw:
        case Block::Kind::HorizontalRule: break;
        case Block::Kind::BlockQuote: convert_blocks_in_place(block.as<Block::BlockQuote>().blocks, context); break;
        case Block::Kind::OrderedList:
            for (Blocks& item : block.as<Block::OrderedList>().items) convert_blocks_in_place(item, context);
            break;
        case Block::Kind::BulletList:
            for (Blocks& item : block.as<Block::BulletList>().items) convert_blocks_in_place(item, context);
            break;
        case Block::Kind::DefinitionList:
            for (DefinitionItem& item : block.as<Block::DefinitionList>().items) {
                convert_inlines_in_place(item.term, context);
                for (Blocks& definition : item.definitions) convert_blocks_in_place(definition, context);
            }
            break;
        case Block::Kind::Header: {
            auto& h = block.as<Block::Header>();
            // An empty unnumbered header stands for a title the book does not have: it heads the
            // content before a chapter's first header and says nothing itself.
            if (h.content.empty() && h.attr->identifier.empty() && h.attr->classes.size() == 1 &&
                h.attr->classes.front() == "unnumbered")
                return;
            convert_epub_attr(*h.attr, context);
            convert_inlines_in_place(h.content, context);
            break;
        }
        case Block::Kind::Table: {
            Table& t = *block.as<Block::Table>().table;
            convert_epub_attr(t.attr, context);
            convert_cells(t.head.rows, context);
            for (TableBody& body : t.bodies) {
                convert_cells(body.head_rows, context);
                convert_cells(body.body_rows, context);
            }
            convert_cells(t.foot.rows, context);
            break;
        }
        case Block::Kind::Figure: {
            auto& f = block.as<Block::Figure>();
            convert_epub_attr(*f.attr, context);
            convert_blocks_in_place(f.caption->blocks, context);
            if (f.caption->short_caption) convert_inlines_in_place(*f.caption->short_caption, context);
            convert_blocks_in_place(f.blocks, context);
            break;
        }
        case Block::Kind::Div: {
            auto& d = block.as<Block::Div>();
            const std::string_view first = first_class(*d.attr);
            // These tests need the "epub:type" attribute, so they must come before
            // convert_epub_attr, which removes it. Children of a dissolved section go straight
            // into the same output list and pass through convert_block themselves, so chapter
            // sections nested in them dissolve too. The section's classes and other attributes go
            // with it.
            if (has_epub_type(d.attr->attributes, {"chapter", "subchapter"}) && (first == "section" || first == "aside")) {
                // The section dissolves into the chapter; its identifier stays a link target.
                if (!d.attr->identifier.empty()) {
                    SmallString id = epub_joined_identifier(d.attr->identifier.view(), context);
                    // convert_epub_attr does not run for a dissolved section, so its identifier is
                    // recorded here, before the move below gives the text away.
                    if (context.identifiers != nullptr) context.identifiers->insert(std::string(id.view()));
                    out.push_back(anchor_paragraph(std::move(id)));
                }
                for (Block& inner : d.blocks) convert_block(std::move(inner), context, out);
                return;
            }
            // A chapter or subchapter division that did not dissolve is kept even if it also
            // carries one of the types below. Identifiers inside a dropped division are not
            // recorded, which lets convert_epub_entries send links to them to the chapter's
            // anchor.
            if (!has_epub_type(d.attr->attributes, {"chapter", "subchapter"})) {
                if (has_epub_type(d.attr->attributes, {"toc"})) return;
                if (has_epub_type(d.attr->attributes, {"titlepage", "halftitlepage"}) && first != "aside") return;
            }
            convert_epub_attr(*d.attr, context);
            convert_blocks_in_place(d.blocks, context);
            break;
        }
    }
    // Reached only by blocks that stay; the cases that drop or dissolve a block have returned
    // already.
    out.push_back(std::move(block));
}

void collect_in_place(Blocks& blocks, EpubNoteMap& notes) { blocks = collect_epub_notes(std::move(blocks), notes); }

void collect_cells(std::vector<Row>& rows, EpubNoteMap& notes) {
    for (Row& row : rows) {
        for (Cell& cell : row.cells) collect_in_place(cell.blocks, notes);
    }
}

void drop_navs_in_place(Blocks& blocks) { blocks = drop_epub_toc_navs(std::move(blocks)); }

}  // namespace

// True when at least one of the words stands in the value as a whole word, compared with its case.
// "bodymatter chapter" matches a search for "chapter" or "subchapter", while "chapters" matches
// neither. Without the attribute the answer is false.
bool has_epub_type(const AttrList& attributes, std::initializer_list<std::string_view> words) {
    const SmallString* value = epub_type(attributes);
    if (value == nullptr) return false;
    bool found = false;
    unicode::for_each_white_space_word(value->view(), [&](std::string_view token) {
        for (std::string_view w : words) found = found || token == w;
    });
    return found;
}

// Must run once per attribute set: a second pass would prefix an identifier again, making "ch1_a"
// into "ch1_ch1_a". The type words are added after the existing classes, so "section" with the
// type "bodymatter part" gives section, bodymatter, part.
void convert_epub_attr(Attr& attr, const EpubChapterContext& context) {
    for (auto it = attr.attributes.begin(); it != attr.attributes.end(); ++it) {
        if (it->first != "epub:type") continue;
        // The value is moved out before its entry is erased, and the loop ends after the erase
        // because the iterator is no longer valid.
        const SmallString value = std::move(it->second);
        attr.attributes.erase(it);
        unicode::for_each_white_space_word(value.view(), [&](std::string_view token) { attr.classes.emplace_back(token); });
        break;
    }
    // An empty identifier stays empty, so no bare chapter prefix is made. The set receives the
    // final form, the one that link fragments are checked against after all chapters are joined.
    if (!attr.identifier.empty()) {
        attr.identifier = epub_joined_identifier(attr.identifier.view(), context);
        if (context.identifiers != nullptr) context.identifiers->insert(std::string(attr.identifier.view()));
    }
}

// An identifier listed as unique keeps its own form; another gets the chapter name and "_", so
// "s1" in "text/ch1.xhtml" becomes "text/ch1.xhtml_s1". rewrite_link builds its fragments by the
// same rule, and the two must change together or links miss their targets.
SmallString epub_joined_identifier(std::string_view identifier, const EpubChapterContext& context) {
    if (context.unique_identifiers != nullptr && context.unique_identifiers->contains(identifier))
        return SmallString(identifier);
    std::string id(context.chapter_name);
    id += '_';
    id += identifier;
    return SmallString(id);
}

// Scans the text without parsing it. The set holds an identifier once however often the chapter
// writes it, so find_unique_ids, adding up over the chapters, counts chapters and not occurrences.
void collect_xhtml_ids(std::string_view text, std::set<std::string, std::less<>>& ids) {
    for (std::size_t at = text.find("id="); at != std::string_view::npos; at = text.find("id=", at + 3)) {
        count_work(1);
        const char before = at > 0 ? text[at - 1] : '\0';
        // White space must come before the name, which keeps out attributes that merely end in
        // "id", such as "data-id". The second test makes sure there is a character to read as the
        // quote.
        if (!(before == ' ' || before == '\t' || before == '\n' || before == '\r') || at + 3 >= text.size()) continue;
        const char quote = text[at + 3];
        if (quote != '"' && quote != '\'') continue;
        const std::size_t end = text.find(quote, at + 4);
        if (end == std::string_view::npos) return;
        // With the name at index 10 the opening quote is at 13 and the value starts at 14; a
        // closing quote at 16 gives a length of 16 - 10 - 4 = 2.
        ids.emplace(text.substr(at + 4, end - at - 4));
        at = end;
    }
}

// A navigation element shows up here as raw opening and closing blocks with its content as
// siblings between them, so it is dropped as a run of the list and not as one subtree. Outside
// such a run the pass goes down into nested lists, each counting its own depth.
Blocks drop_epub_toc_navs(Blocks blocks) {
    Blocks out;
    out.reserve(blocks.size());
    std::size_t depth = 0;
    for (Block& b : blocks) {
        count_work(1);
        const Block::Raw* raw = raw_html(b);
        if (depth == 0) {
            if (raw != nullptr && is_toc_nav_opener(raw->text.view())) {
                depth = 1;
                continue;
            }
            with_stack_guard([&] {
                switch (b.kind()) {
                    case Block::Kind::BlockQuote: drop_navs_in_place(b.as<Block::BlockQuote>().blocks); break;
                    case Block::Kind::OrderedList:
                        for (Blocks& item : b.as<Block::OrderedList>().items) drop_navs_in_place(item);
                        break;
                    case Block::Kind::BulletList:
                        for (Blocks& item : b.as<Block::BulletList>().items) drop_navs_in_place(item);
                        break;
                    case Block::Kind::Figure: drop_navs_in_place(b.as<Block::Figure>().blocks); break;
                    case Block::Kind::Div: drop_navs_in_place(b.as<Block::Div>().blocks); break;
                    default: break;
                }
            });
            out.push_back(std::move(b));
            continue;
        }
        // Any nested navigation raises the depth, whatever its type, so its end does not close the
        // outer one. For an opener, a list, an inner opener and two ends, the depth goes 1, 1, 2,
        // 1, 0, and the block after the last end is kept.
        if (raw != nullptr && is_nav_start(raw->text.view())) ++depth;
        if (raw != nullptr && is_nav_end(raw->text.view())) --depth;
    }
    return out;
}

// Takes footnote and rearnote divisions out of the text and stores their content under the
// identifier as written. It must run before convert_epub_blocks, which turns the types into
// classes and may prefix the identifiers. Content is stored unconverted, and a note division
// inside another stays part of the outer one.
Blocks collect_epub_notes(Blocks blocks, EpubNoteMap& notes) {
    Blocks out;
    out.reserve(blocks.size());
    for (Block& b : blocks) {
        count_work(1);
        if (auto* d = b.get_if<Block::Div>(); d != nullptr && has_epub_type(d->attr->attributes, {"footnote", "rearnote"})) {
            // The first division with a given identifier provides the note. A later one with the
            // same identifier, or one without any, leaves the text without being stored.
            if (!d->attr->identifier.empty() && !notes.contains(d->attr->identifier.view()))
                notes.emplace(d->attr->identifier, std::move(d->blocks));
            continue;
        }
        with_stack_guard([&] {
            switch (b.kind()) {
                case Block::Kind::Div: collect_in_place(b.as<Block::Div>().blocks, notes); break;
                case Block::Kind::BlockQuote: collect_in_place(b.as<Block::BlockQuote>().blocks, notes); break;
                case Block::Kind::OrderedList:
                    for (Blocks& item : b.as<Block::OrderedList>().items) collect_in_place(item, notes);
                    break;
                case Block::Kind::BulletList:
                    for (Blocks& item : b.as<Block::BulletList>().items) collect_in_place(item, notes);
                    break;
                case Block::Kind::DefinitionList:
                    for (DefinitionItem& item : b.as<Block::DefinitionList>().items) {
                        for (Blocks& definition : item.definitions) collect_in_place(definition, notes);
                    }
                    break;
                case Block::Kind::Table: {
                    Table& t = *b.as<Block::Table>().table;
                    collect_cells(t.head.rows, notes);
                    for (TableBody& body : t.bodies) {
                        collect_cells(body.head_rows, notes);
                        collect_cells(body.body_rows, notes);
                    }
                    collect_cells(t.foot.rows, notes);
                    break;
                }
                case Block::Kind::Figure: collect_in_place(b.as<Block::Figure>().blocks, notes); break;
                default: break;
            }
        });
        out.push_back(std::move(b));
    }
    return out;
}

// Entry point for a chapter and for every nested block list. The result may be shorter or longer
// than the input, since blocks can vanish or dissolve into several, so the reserved size is only
// an estimate.
Blocks convert_epub_blocks(Blocks blocks, const EpubChapterContext& context) {
    Blocks out;
    out.reserve(blocks.size());
    with_stack_guard([&] {
        for (Block& b : blocks) convert_block(std::move(b), context, out);
    });
    return out;
}

}  // namespace varne
