// The conversion pipeline: stage of each failure, result codes and the write step's stack.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "varne/pipeline.h"

namespace varne {
namespace {

// The lambda runs on the stack being tested, so remaining_stack reports what a writer would find
// there and not what the test's own thread has.
TEST(Pipeline, WriteStepHasAtLeast256MiBOfStack) {
    auto left = run_on_write_stack([] { return remaining_stack(); });
    ASSERT_TRUE(left.has_value());
    EXPECT_GE(*left, kLargeStackSize);
    // From a thread that already has little stack left, too.
    auto from_small = run_on_new_stack(kMiB, [] { return run_on_write_stack([] { return remaining_stack(); }); });
    ASSERT_TRUE(from_small.has_value());
    EXPECT_GE(*from_small, kLargeStackSize);
}

// The empty document gives a writer nothing to trip over, so the errors stem from the
// specification. Names are case-sensitive: "HTML" is unsupported, while "html4" is recognized and
// fails for a different reason.
TEST(Pipeline, WriteStageErrorsComeFromTheOutputSpecification) {
    struct Case {
        const char* to;
        ConvertError::Kind kind;
        const char* message;
    } cases[] = {
        {"HTML", ConvertError::UnsupportedFormat, "unsupported format: HTML"},
        {"html4", ConvertError::FormatNotEnabled, "format 'html4' is recognized but not enabled in this build"},
        {"beamer", ConvertError::FormatNotEnabled, "format 'beamer' is recognized but not enabled in this build"},
        {"markdown", ConvertError::FormatNotEnabled, "format 'markdown' is recognized but not enabled in this build"},
        {"html-nosuch", ConvertError::ExtensionNotSupported,
         "The extension 'nosuch' is not supported for html.\nUse --list-extensions=html to list supported extensions."},
    };
    for (const Case& c : cases) {
        Result<WriteOutput> r = write_document(c.to, Document{}, MediaBag{}, WriterOptions{});
        ASSERT_FALSE(r.ok()) << c.to;
        EXPECT_EQ(r.error().kind(), c.kind) << c.to;
        EXPECT_EQ(convert_error_message(r.error()), c.message) << c.to;
    }
}

TEST(Pipeline, ReadFailuresAreReportedBeforeTheOutputIsLookedAt) {
    ConversionRequest request;
    // Both names are unusable on purpose. The message about "HTML" then shows that the input side
    // failed first.
    request.from = "HTML";
    request.to = "nosuch";
    ConversionOutcome outcome = run_conversion(request);
    ASSERT_TRUE(outcome.failure.has_value());
    EXPECT_EQ(outcome.failure->status, ConvertStatus::FormatError);
    EXPECT_EQ(outcome.failure->message, "unsupported format: HTML");
    EXPECT_TRUE(outcome.output.empty());
}

TEST(Pipeline, ClockGivesSecondsSince1970) {
    auto now = current_timestamp();
    ASSERT_TRUE(now.has_value());
    // A lower bound is enough to reject a zero or a count that starts at boot.
    EXPECT_GT(*now, 1'700'000'000);
}

}  // namespace
}  // namespace varne

namespace varne {
namespace {

// Holds what the expected texts below rely on: a title with markup in the metadata, a level-1
// header whose identifier "intro" becomes the link target in the table of contents, and a
// paragraph. Words and the spaces between them are separate nodes.
Document small_document() {
    Document doc;
    Inlines title;
    title.emplace_back(Inline::Text{"A"});
    title.emplace_back(Inline::Space{});
    title.emplace_back(Inline::Emphasis{Inlines{Inline(Inline::Text{"title"})}});
    doc.meta.emplace("title", MetaValue::Inlines{std::move(title)});
    Inlines para;
    para.emplace_back(Inline::Text{"Some"});
    para.emplace_back(Inline::Space{});
    para.emplace_back(Inline::Strong{Inlines{Inline(Inline::Text{"text"})}});
    doc.blocks.emplace_back(Block::Header{1, Box<Attr>(Attr{"intro", {}, {}}), Inlines{Inline(Inline::Text{"Intro"})}});
    doc.blocks.emplace_back(Block::Paragraph{std::move(para)});
    return doc;
}

// Without standalone, the title is left out and the text has no final newline. With standalone and
// toc set, the gfm result gains a metadata block, a list linking to "#intro" and a final newline.
TEST(Pipeline, MarkdownWritersThroughTheWriteStep) {
    WriterOptions options;
    Result<WriteOutput> cm = write_document("commonmark", small_document(), MediaBag{}, options);
    ASSERT_TRUE(cm.ok());
    // The result sits in either buffer or text, depending on kind, so the kind is settled before
    // buffer is read.
    ASSERT_EQ(cm->kind, WriteOutput::Kind::Buffer);
    EXPECT_EQ(cm->buffer.view(), "# Intro\n\nSome **text**");

    options.standalone = true;
    options.toc = true;
    Result<WriteOutput> gfm = write_document("gfm", small_document(), MediaBag{}, options);
    ASSERT_TRUE(gfm.ok());
    EXPECT_EQ(gfm->text, "---\ntitle: A *title*\n---\n\n- [Intro](#intro)\n\n# Intro\n\nSome **text**\n");
}

// Past a writer's nesting cap the rest is written as flat text; the text of notes stays, a note's
// own notes included, each after the text that holds it.
TEST(Pipeline, FlatTextPastTheNestingCapKeepsNotes) {
    // Builds a paragraph of one word, followed by a note if given. The note sits inside an
    // Emphasis, so a flat-text writer has to look into nested inlines to find it.
    const auto paragraph = [](std::string_view word, std::optional<Blocks> note) {
        Inlines content;
        content.push_back(Inline::Text{SmallString(word)});
        if (note) content.push_back(Inline::Emphasis{{Inline::Note{SharedBlocks(std::move(*note))}}});
        return Block(Block::Paragraph{std::move(content)});
    };
    // Built from the inside out, because each note is moved into the paragraph that holds it.
    Blocks inner_note;
    inner_note.push_back(paragraph("innernote", std::nullopt));
    Blocks outer_note;
    outer_note.push_back(paragraph("outernote", std::move(inner_note)));
    Blocks blocks;
    blocks.push_back(paragraph("deepest", std::move(outer_note)));
    blocks.push_back(paragraph("after", std::nullopt));
    // Deeper than every cap; the tree is built by moving, never copying, each level.
    for (int level = 0; level < 12000; ++level) {
        // Each round wraps the previous tree in one more quote. At the end blocks holds a single
        // quote, with the two paragraphs 12000 levels down.
        Blocks outer;
        outer.emplace_back(Block::BlockQuote{std::move(blocks)});
        blocks = std::move(outer);
    }
    Document doc;
    doc.blocks = std::move(blocks);
    for (const char* to : {"html", "plain", "latex"}) {
        Result<WriteOutput> r = write_document(to, doc, MediaBag{}, WriterOptions{});
        ASSERT_TRUE(r.ok()) << to;
        // The view points into r, so it must not be used after this round of the loop.
        const std::string_view text = r->kind == WriteOutput::Kind::Buffer
                                          ? std::string_view(r->buffer.data(), r->buffer.size())
                                          : std::string_view(r->text);
        // Each search starts behind the previous hit, which checks the order as well as the
        // presence of the words: "after" must follow both notes.
        std::size_t at = 0;
        for (std::string_view word : {"deepest", "outernote", "innernote", "after"}) {
            const std::size_t found = text.find(word, at);
            ASSERT_NE(found, std::string::npos) << to << ": " << word;
            at = found + word.size();
        }
    }
}

}  // namespace
}  // namespace varne
