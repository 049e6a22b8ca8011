/*
 * Builds the labels and note texts that stand for notes in CommonMark output, along with helpers
 * the Markdown templates use too. A slot in the notes list is reserved first, then the note's
 * blocks are rendered and joined, and the finished text is stored in that slot while the label
 * goes back to the caller. Notes nested in those blocks append to the same list in the meantime,
 * so a note is found by its number.
 */
#include "varne-writers/common/notes.h"

#include "varne-writers/commonmark/commonmark_writer.h"

namespace varne {

std::size_t reserve_note(std::vector<std::string>& notes) {
    notes.emplace_back();
    return notes.size();
}

std::string note_label(std::size_t number) {
    std::string out = "[";
    out += std::to_string(number);
    out += ']';
    return out;
}

std::string footnote_reference(std::size_t number) {
    std::string out = "[^";
    out += std::to_string(number);
    out += ']';
    return out;
}

std::uint64_t note_label_width(std::size_t number) noexcept {
    // For 120 the loop runs twice, giving 3 digits and a width of 5.
    std::uint64_t digits = 1;
    for (std::size_t n = number; n >= 10; n /= 10) ++digits;
    return digits + 2;
}

bool interrupts_paragraph(std::string_view text) noexcept {
    if (text.empty()) return false;
    if (text[0] == '>') return true;
    if (text[0] == '#') {
        std::size_t hashes = 0;
        while (hashes < text.size() && text[hashes] == '#') ++hashes;
        // Seven hashes, or "#tag" without a space, do not make a heading and count as plain text.
        return hashes <= 6 && (hashes == text.size() || text[hashes] == ' ' || text[hashes] == '\t' ||
                               text[hashes] == '\n');
    }
    return text.starts_with("```") || text.starts_with("~~~");
}

bool is_paragraph_block(const Block& block) noexcept {
    return block.is<Block::Plain>() || block.is<Block::Paragraph>();
}

std::string assemble_note_text(std::string_view label, std::string_view body, bool first_is_paragraph) {
    std::string out;
    out.reserve(label.size() + 2 + body.size());
    out += label;
    if (body.empty()) return out;
    if (first_is_paragraph) {
        out.push_back(' ');
    } else {
        out += interrupts_paragraph(body) ? "\n" : "\n\n";
    }
    out += body;
    return out;
}

std::string fill_note_paragraph_commonmark(CommonMarkState& state, const Inlines& inlines, std::uint64_t width,
                                           std::uint64_t start_column) {
    // Spans are index ranges into one piece list, so those of the surrounding text must not mix
    // with the ones collected for this paragraph.
    std::vector<UnbreakableSpan> saved = std::move(state.spans);
    state.spans.clear();
    FillPieces pieces;
    commonmark_inlines_to_pieces(state, inlines, pieces, true);
    std::vector<UnbreakableSpan> spans = std::move(state.spans);
    state.spans = std::move(saved);
    const FillSettings settings = fill_settings(width, state.wrap);
    std::string out;
    LineSink sink(out);
    fill_pieces(sink, pieces, settings.width, start_column, settings.preserve_soft_breaks, false, spans);
    return out;
}

std::string render_commonmark_note(CommonMarkState& state, const Blocks& blocks) {
    RenderedNote note = render_note_parts(
        state.notes, blocks,
        [&](const Inlines& content, std::uint64_t start) {
            return fill_note_paragraph_commonmark(state, content, state.columns, start);
        },
        [&](const Block& block) { return render_commonmark_block(state, block, state.columns, false); });
    // The slot is looked up only now: nested notes may have grown the list and moved its elements,
    // which would leave an earlier reference dangling.
    state.notes[note.number - 1] = assemble_note_text(note.label, note.body, note.first_is_paragraph);
    return note.label;
}

}  // namespace varne
