// Footnote references share the one body built from the definition; the tree still reads and
// compares as if each reference held its own copy.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "varne-readers/readers.h"

namespace varne {
namespace {

TEST(NoteSharing, ReferencesShareTheDefinitionsBody) {
    ReaderOptions options;
    options.extensions = extensions_of({Extension::footnotes});
    options.markdown_family = true;
    Result<Document> doc = read_markdown("a[^n] b[^n] c[^n]\n\n[^n]: The *body*.\n", options);
    ASSERT_TRUE(doc.ok());
    const Inlines& para = std::as_const(doc.value()).blocks.at(0).as<Block::Paragraph>().content;
    std::vector<const Inline::Note*> notes;
    for (const Inline& i : para)
        if (const auto* note = i.get_if<Inline::Note>()) notes.push_back(note);
    ASSERT_EQ(notes.size(), 3u);
    for (const Inline::Note* note : notes) {
        EXPECT_EQ(&note->blocks.get(), &notes[0]->blocks.get());
        ASSERT_EQ(note->blocks.size(), 1u);
        EXPECT_TRUE(note->blocks[0].is<Block::Paragraph>());
    }

    // Changing one reference's body leaves the others as read.
    Document copy = doc.value();
    Inlines& copied = copy.blocks[0].as<Block::Paragraph>().content;
    for (Inline& i : copied)
        if (auto* note = i.get_if<Inline::Note>()) {
            note->blocks.mut().clear();
            break;
        }
    EXPECT_NE(copy, doc.value());
    for (const Inline::Note* note : notes) EXPECT_EQ(note->blocks.size(), 1u);
}

}  // namespace
}  // namespace varne
