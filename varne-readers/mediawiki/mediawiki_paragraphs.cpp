// MediaWiki paragraphs: the lines of one paragraph (kept open while a note in it is open), split
// at block-class tags and embedded block tags, and figures for paragraphs that hold one image.
#include <algorithm>

#include "varne-core/text_utils.h"
#include "varne-core/work_meter.h"
#include "varne-readers/mediawiki/mediawiki_reader.h"

namespace varne::mediawiki {

namespace {

// The open notes of a paragraph from its start up to a position. The walk only moves forward:
// asking for a later position continues where the last question stopped, so a paragraph of many
// lines is walked once.
class NoteWalker {
public:
    NoteWalker(CharIndex& index, std::size_t start) : index_(index), i_(start) {}

    // Walks up to and including e. It may stop further on, since a tag or protected element that
    // starts before e is jumped as a whole.
    void advance_to(std::size_t e) {
        const CharView chars = index_.chars();
        const std::size_t n = chars.size();
        while (i_ <= e && i_ < n) {
            count_work(1);
            if (chars[i_] != '<') {
                ++i_;
                continue;
            }
            // Tested before the note tags, so that a "<ref>" inside nowiki or pre neither opens
            // nor closes a note.
            if (const std::optional<std::size_t> end = skip_protected_element(index_, i_)) {
                i_ = std::max(*end, i_ + 1);
                continue;
            }
            if (i_ + 1 < n && chars[i_ + 1] == '/' && wiki_tag_name_matches(chars, i_ + 2, "ref")) {
                // A closing tag with no open note is ignored.
                if (!open_.empty()) open_.pop_back();
                ++i_;
                continue;
            }
            if (wiki_tag_name_matches(chars, i_ + 1, "ref")) {
                if (const std::optional<WikiTag> tag = parse_wiki_tag(index_, i_)) {
                    // A self-closing note has no content to wait for, so it opens nothing.
                    if (!tag->self_closing) open_.push_back(rest_of_line_blank(chars, tag->end));
                    i_ = tag->end;
                    continue;
                }
            }
            ++i_;
        }
    }

    bool note_open() const noexcept { return !open_.empty(); }
    // Whether the innermost open note's opening tag ended its line.
    bool innermost_ends_its_line() const noexcept { return !open_.empty() && open_.back(); }

private:
    static bool rest_of_line_blank(CharView chars, std::size_t from) noexcept {
        while (from < chars.size() && (chars[from] == ' ' || chars[from] == '\t')) ++from;
        // The end of the text counts as the end of the line.
        return from >= chars.size() || chars[from] == '\n';
    }

    CharIndex& index_;
    std::size_t i_;
    // One entry for each open note, innermost last; true if nothing but spaces and tabs followed
    // its opening tag on that line.
    std::vector<bool> open_;
};

// Turns the gathered tokens into one block, or none if nothing is left. Emphasis is resolved
// first, because the later steps work on finished inlines, and the figure test comes last so that
// it sees the final list.
void flush_paragraph(InlineTokens& pending, Blocks& blocks, bool smart, bool east_asian) {
    if (pending.empty()) return;
    Inlines inlines = normalize_mediawiki_inlines(trim_inline_spaces(resolve_mediawiki_emphasis(std::move(pending))));
    // A moved-from list has no promised content; clearing it lets the caller gather the next run
    // in it.
    pending.clear();
    if (east_asian) inlines = drop_east_asian_soft_breaks(std::move(inlines));
    if (smart) inlines = apply_mediawiki_smart_quotes(std::move(inlines));
    if (inlines.empty()) return;
    if (std::optional<Block> figure = make_implicit_figure(inlines)) {
        blocks.push_back(std::move(*figure));
    } else {
        blocks.push_back(Block::Paragraph{std::move(inlines)});
    }
}

bool is_break(const Inline& x) noexcept {
    return x.is<Inline::Space>() || x.is<Inline::SoftBreak>() || x.is<Inline::LineBreak>();
}

}  // namespace

// Returns the position after an element whose content is not read as wiki text, or nothing if none
// of the five starts at i. An element that is never closed reaches to the end of the input, so
// everything behind it counts as protected.
std::optional<std::size_t> skip_protected_element(CharIndex& index, std::size_t i) {
    const std::optional<WikiTag> tag = parse_wiki_tag(index, i);
    if (!tag) return std::nullopt;
    const std::string& name = tag->name;
    if (name != "pre" && name != "math" && name != "nowiki" && name != "source" && name != "syntaxhighlight") {
        return std::nullopt;
    }
    if (tag->self_closing) return tag->end;
    if (auto closing = find_wiki_closing_tag(index, tag->end, name)) return closing->second;
    return index.size();
}

// Succeeds only if the list holds exactly one image with nothing but spaces and breaks around it.
// The list is copied from, not moved, so on failure the caller can still make a paragraph of it.
std::optional<Block> make_implicit_figure(const Inlines& inlines) {
    std::size_t k = 0;
    while (k < inlines.size() && is_break(inlines[k])) ++k;
    if (k >= inlines.size() || !inlines[k].is<Inline::Image>()) return std::nullopt;
    for (std::size_t m = k + 1; m < inlines.size(); ++m) {
        if (!is_break(inlines[m])) return std::nullopt;
    }
    const auto& image = inlines[k].as<Inline::Image>();
    Caption caption;
    caption.blocks.push_back(Block::Plain{image.content});
    Inlines body;
    // The image's text has become the caption, so the image itself keeps only its attributes and
    // target; the text would otherwise appear twice.
    body.push_back(Inline::Image{image.attr, Inlines{}, image.target});
    Blocks blocks;
    blocks.push_back(Block::Plain{std::move(body)});
    return Block(Block::Figure{Box<Attr>{}, Box<Caption>(std::move(caption)), std::move(blocks)});
}

// First finds the last line of the paragraph, then parses all its lines together. Returns the
// blocks and the position where the caller goes on.
std::pair<Blocks, std::size_t> parse_mediawiki_paragraph(MediaWikiParser& parser, CharIndex& index, std::size_t start,
                                                          BlockScanCaches& caches) {
    const CharView chars = index.chars();
    const std::size_t n = chars.size();
    NoteWalker notes(index, start);
    std::size_t p = start;
    std::size_t last_end = start;
    std::size_t next = n;
    while (true) {
        count_work(1);
        const std::size_t le = line_end(chars, p);
        last_end = le;
        if (le >= n || le + 1 >= n) {
            next = n;
            break;
        }
        // The notes must be brought up to this line's end before the next line is judged, since
        // both tests below ask whether one is still open.
        notes.advance_to(le);
        const std::size_t fs = le + 1;
        const std::size_t fe = line_end(chars, fs);
        count_work(fe - fs);
        if (is_blank(chars.substr(fs, fe - fs))) {
            if (!notes.note_open()) {
                // The blank line that ends the paragraph is consumed with it, whereas a line that
                // starts a block is left for the caller to read.
                next = fe < n ? fe + 1 : n;
                break;
            }
            p = fs;
            continue;
        }
        // A line that would start a block still belongs to the paragraph if the innermost open
        // note's tag ended its line. After "a<ref>" the next line is note content; after "a<ref>x"
        // a block start ends the paragraph.
        if (!starts_mediawiki_block(index, fs, caches) || (notes.note_open() && notes.innermost_ends_its_line())) {
            p = fs;
            continue;
        }
        next = fs;
        break;
    }

    Blocks blocks;
    const CharView text = trim(chars.substr(start, last_end - start));
    // Even without any block the position has moved on, so the caller does not meet the same lines
    // again.
    if (text.empty()) return {std::move(blocks), next};
    const bool smart = parser.extensions.has(Extension::smart);
    const bool east_asian = parser.extensions.has(Extension::east_asian_line_breaks);
    InlineTokens tokens = parse_mediawiki_inlines(parser, text, false, true);
    const bool one_paragraph = std::none_of(tokens.begin(), tokens.end(), [](const InlineToken& token) {
        return std::holds_alternative<InlineToken::RawTag>(token.value) ||
               std::holds_alternative<InlineToken::ParagraphTag>(token.value) ||
               std::holds_alternative<InlineToken::BlockToken>(token.value);
    });
    if (one_paragraph) {
        // The tokens go to the matcher as they are, without a second list of them beside it.
        flush_paragraph(tokens, blocks, smart, east_asian);
        return {std::move(blocks), next};
    }
    // Tokens gathered since the last block-level token. Emphasis is resolved for each run by
    // itself, so it cannot reach across a block.
    InlineTokens pending;
    for (InlineToken& token : tokens) {
        if (auto* raw = std::get_if<InlineToken::RawTag>(&token.value)) {
            // The text before the tag must be flushed first to keep the blocks in source order.
            flush_paragraph(pending, blocks, smart, east_asian);
            blocks.push_back(Block::Raw{"html", std::move(raw->text)});
        } else if (std::holds_alternative<InlineToken::ParagraphTag>(token.value)) {
            // A paragraph tag only splits the text and leaves no block of its own.
            flush_paragraph(pending, blocks, smart, east_asian);
        } else if (auto* block = std::get_if<InlineToken::BlockToken>(&token.value)) {
            flush_paragraph(pending, blocks, smart, east_asian);
            blocks.push_back(std::move(*block->block));
        } else {
            pending.push_back(std::move(token));
        }
    }
    // Writes the text after the last block-level token; with none pending it does nothing.
    flush_paragraph(pending, blocks, smart, east_asian);
    return {std::move(blocks), next};
}

}  // namespace varne::mediawiki
