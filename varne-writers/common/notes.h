// Notes of the CommonMark and Markdown writers: an Inline::Note cannot stand where it occurs, so
// the writer puts a numbered label there, renders the note's blocks into a note text, and writes
// every note text after the body (join_rendered_blocks).
//
// Numbering: a note reserves its slot (an empty text) before anything of it is rendered, so a
// note met inside a note's blocks takes a higher number and its text comes after the outer one.
// Numbers are 1-based and count the notes of one writer call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/ast.h"
#include "varne-core/extensions.h"
#include "varne-writers/common/text_layout.h"
#include "varne-writers/common/writer_text.h"

namespace varne {

struct CommonMarkState;  // varne-writers/commonmark/commonmark_writer.h

// --- Building blocks shared by every note form ---

// Appends an empty text for a new note and returns its number (the new length of the list).
std::size_t reserve_note(std::vector<std::string>& notes);

// "[n]", and the footnote reference "[^n]".
std::string note_label(std::size_t number);
std::string footnote_reference(std::size_t number);

// Display width of "[n]": the digits of n plus 2. A note's first paragraph starts one column
// further, after the label and a space.
std::uint64_t note_label_width(std::size_t number) noexcept;

// True when a block's first line can follow a paragraph line directly and still start a block
// of its own: an ATX heading, a block quote or a code fence. Everything else (an indented code
// block, a rule read as a setext underline, a list that may not interrupt, plain text) would be
// read as part of the label's paragraph, so the label is followed by a blank line instead.
bool interrupts_paragraph(std::string_view block_text) noexcept;

// The note text: the label alone for an empty body; the label, a space and the body when the
// first block is a paragraph (a Plain or Paragraph block); else the label, a line feed (a blank
// line when the body would not stand on its own after it, see interrupts_paragraph) and the body.
std::string assemble_note_text(std::string_view label, std::string_view body, bool first_is_paragraph);

// True for Block::Plain and Block::Paragraph: the blocks whose text follows the label on its line.
bool is_paragraph_block(const Block& block) noexcept;

// A note's number (its slot reserved before its blocks are rendered), label and body: the blocks
// joined, a first paragraph filled by `fill_paragraph`(inlines, start column) to start after
// the label and its space, every other block by `render_block`(block).
struct RenderedNote {
    std::size_t number;
    std::string label;
    std::string body;
    bool first_is_paragraph;
};

template <class FillParagraph, class RenderBlock>
RenderedNote render_note_parts(std::vector<std::string>& notes, const Blocks& blocks, FillParagraph fill_paragraph,
                               RenderBlock render_block) {
    RenderedNote note{reserve_note(notes), {}, {}, !blocks.empty() && is_paragraph_block(blocks.front())};
    note.label = note_label(note.number);
    std::vector<BlockText> texts;
    texts.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block& block = blocks[i];
        if (i == 0 && note.first_is_paragraph) {
            const Inlines& content = block.is<Block::Plain>() ? block.as<Block::Plain>().content
                                                               : block.as<Block::Paragraph>().content;
            texts.emplace_back(block.is<Block::Plain>(), fill_paragraph(content, note_label_width(note.number) + 1));
        } else {
            texts.emplace_back(block.is<Block::Plain>(), render_block(block));
        }
    }
    note.body = join_block_texts(std::move(texts));
    return note;
}

// --- CommonMark ---

// Reserves a note, renders its blocks at CommonMarkState.columns (the document's width, whatever
// the width where the reference stands), stores its text and returns the label "[n]".
std::string render_commonmark_note(CommonMarkState& state, const Blocks& blocks);

// A note's first paragraph: the inlines filled with the wrap settings of the state at `width`,
// the first line starting at `start_column` (after the label and its space), the following lines
// at column 0 with no indentation. The state's span list is set aside for the conversion.
std::string fill_note_paragraph_commonmark(CommonMarkState& state, const Inlines& inlines, std::uint64_t width,
                                           std::uint64_t start_column);

// --- Markdown ---
//
// The Markdown writer's state type is its own; these templates need of it:
//   state.notes       std::vector<std::string>
//   state.extensions  Extensions (the `footnotes` bit selects "[^n]" references)
//   state.columns     std::uint64_t, the document's width
//   state.wrap        WrapMode
// and, found by argument-dependent lookup in namespace varne:
//   std::string render_markdown_block(State&, const Block&, std::uint64_t width);
//   void markdown_inlines_to_pieces(State&, const Inlines&, FillPieces&);

// The blocks of a footnote ("[^n]:" form): each rendered at the document's width, every block
// after the first indented by four spaces so that it belongs to the footnote. The first block
// is also indented when it is not a paragraph (render_markdown_note does that).
template <class State>
std::vector<BlockText> render_footnote_blocks(State& state, const Blocks& blocks) {
    std::vector<BlockText> out;
    out.reserve(blocks.size());
    bool first = true;
    for (const Block& block : blocks) {
        std::string text = render_markdown_block(state, block, state.columns);
        if (!first && !text.empty()) text = indent_lines(text, "    ", "    ");
        out.emplace_back(block.is<Block::Plain>(), std::move(text));
        first = false;
    }
    return out;
}

// Reserves a note, renders it and stores its text; returns what stands in the running text:
// "[^n]" with the `footnotes` extension (note text "[^n]: ..."), else "[n]" (note text "[n] ...").
template <class State>
std::string render_markdown_note(State& state, const Blocks& blocks) {
    const std::size_t number = reserve_note(state.notes);
    const bool first_is_paragraph = !blocks.empty() && is_paragraph_block(blocks.front());
    if (state.extensions.has(Extension::footnotes)) {
        std::string reference = footnote_reference(number);
        std::vector<BlockText> texts = render_footnote_blocks(state, blocks);
        if (!texts.empty() && !first_is_paragraph && !texts.front().second.empty()) {
            texts.front().second = indent_lines(texts.front().second, "    ", "    ");
        }
        std::string body = join_block_texts(std::move(texts));
        std::string note;
        if (body.empty()) {
            note = reference + ":";
        } else {
            // Every block after the label stands four spaces in, so a line feed is enough.
            note.reserve(reference.size() + 2 + body.size());
            note += reference;
            note += first_is_paragraph ? ": " : ":\n";
            note += body;
        }
        state.notes[number - 1] = std::move(note);
        return reference;
    }
    std::string label = note_label(number);
    std::vector<BlockText> texts;
    texts.reserve(blocks.size());
    bool first = true;
    for (const Block& block : blocks) {
        if (first && first_is_paragraph) {
            const Inlines& content = block.is<Block::Plain>() ? block.as<Block::Plain>().content
                                                               : block.as<Block::Paragraph>().content;
            FillPieces pieces;
            markdown_inlines_to_pieces(state, content, pieces);
            const FillSettings settings = fill_settings(state.columns, state.wrap);
            std::string text;
            LineSink sink(text);
            fill_pieces(sink, pieces, settings.width, note_label_width(number) + 1, settings.preserve_soft_breaks,
                        false, {});
            texts.emplace_back(block.is<Block::Plain>(), std::move(text));
        } else {
            texts.emplace_back(block.is<Block::Plain>(), render_markdown_block(state, block, state.columns));
        }
        first = false;
    }
    state.notes[number - 1] = assemble_note_text(label, join_block_texts(std::move(texts)), first_is_paragraph);
    return label;
}

}  // namespace varne
