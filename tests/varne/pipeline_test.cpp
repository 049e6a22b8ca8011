// The conversion pipeline: stage of each failure, result codes and the write step's stack.
#include <gtest/gtest.h>

#include "varne/pipeline.h"

namespace varne {
namespace {

TEST(Pipeline, WriteStepHasAtLeast256MiBOfStack) {
    auto left = run_on_write_stack([] { return remaining_stack(); });
    ASSERT_TRUE(left.has_value());
    EXPECT_GE(*left, kLargeStackSize);
    // From a thread that already has little stack left, too.
    auto from_small = run_on_new_stack(kMiB, [] { return run_on_write_stack([] { return remaining_stack(); }); });
    ASSERT_TRUE(from_small.has_value());
    EXPECT_GE(*from_small, kLargeStackSize);
}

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
    EXPECT_GT(*now, 1'700'000'000);
}

}  // namespace
}  // namespace varne

namespace varne {
namespace {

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

TEST(Pipeline, MarkdownWritersThroughTheWriteStep) {
    WriterOptions options;
    Result<WriteOutput> cm = write_document("commonmark", small_document(), MediaBag{}, options);
    ASSERT_TRUE(cm.ok());
    EXPECT_EQ(cm->text, "# Intro\n\nSome **text**");

    options.standalone = true;
    options.toc = true;
    Result<WriteOutput> gfm = write_document("gfm", small_document(), MediaBag{}, options);
    ASSERT_TRUE(gfm.ok());
    EXPECT_EQ(gfm->text, "---\ntitle: A *title*\n---\n\n- [Intro](#intro)\n\n# Intro\n\nSome **text**\n");
}

}  // namespace
}  // namespace varne
