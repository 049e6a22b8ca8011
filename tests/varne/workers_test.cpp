// The worker thread of the packaged readers: results, failures inside the worker, threads that
// cannot start, and the zip step that comes before the thread.
#include "varne/workers.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "varne-core/zip/zip_writer.h"

namespace varne {
namespace {

// Stack sizes no thread can be started with: below the minimum, and beyond any address space.
constexpr std::size_t kImpossibleStacks[] = {1, std::numeric_limits<std::size_t>::max() / 2};

// Checks the kind and the full message together. `text` is given without the "container error: "
// prefix, because convert_error_message puts that in front.
void expect_container_error(const ConvertError& error, std::string_view text) {
    EXPECT_EQ(error.kind(), ConvertError::Container);
    EXPECT_EQ(convert_error_message(error), "container error: " + std::string(text));
}

TEST(PackageWorker, ReturnsTheBodysResultFromALargeStack) {
    int borrowed = 0;
    Result<std::size_t> r = run_package_worker([&]() -> Result<std::size_t> {
        // The write goes through a reference to a local of the test, so run_package_worker must
        // not return before the body has ended; the check of `borrowed` below relies on that.
        borrowed = 7;  // the caller's data may be written by the worker
        // An unknown stack size becomes 0, which fails the lower bound below instead of passing
        // unnoticed.
        return remaining_stack().value_or(0);
    });
    ASSERT_TRUE(r.ok());
    // One MiB of slack covers what the thread has already used when the body measures its stack.
    EXPECT_GE(r.value(), kWorkerStackSize - kMiB);
    EXPECT_EQ(borrowed, 7);

    // An error the body returns itself must arrive unchanged, with its own text and not
    // kWorkerFailedText.
    Result<int> error = run_package_worker([]() -> Result<int> {
        return ConvertError(ConvertError::Container, "corrupt zip archive: truncated field");
    });
    ASSERT_FALSE(error.ok());
    expect_container_error(error.error(), "corrupt zip archive: truncated field");
}

TEST(PackageWorker, AFailureInsideTheWorkerIsAnError) {
    Result<int> logic = run_package_worker([]() -> Result<int> { throw std::logic_error("invariant"); });
    ASSERT_FALSE(logic.ok());
    expect_container_error(logic.error(), kWorkerFailedText);

    // An int does not derive from std::exception, so a handler for that type alone would miss it.
    // The expected text is the same as for the logic_error.
    Result<int> anything = run_package_worker([]() -> Result<int> { throw 42; });
    ASSERT_FALSE(anything.ok());
    expect_container_error(anything.error(), kWorkerFailedText);
}

TEST(PackageWorker, AThreadThatCannotStartFailsWithoutRunningTheBody) {
    for (std::size_t stack : kImpossibleStacks) {
        bool ran = false;
        Result<int> r = run_package_worker(
            [&]() -> Result<int> {
                ran = true;
                return 1;
            },
            stack);
        // The assertion has to come before r.error() is read; the streamed size tells which of the
        // two stacks failed.
        ASSERT_FALSE(r.ok()) << stack;
        expect_container_error(r.error(), kWorkerNotSpawnedText);
        EXPECT_FALSE(ran) << stack;
    }
}

// Builds an archive with one stored and one deflated entry, so that both ways of reading an entry
// are used. The checks are EXPECT because a fatal ASSERT cannot be used in a function that returns
// a value.
Bytes small_package() {
    ZipWriter writer;
    EXPECT_TRUE(zip_add_stored(writer, "content.xml", "<doc>hello</doc>").ok());
    EXPECT_TRUE(zip_add_deflated(writer, "media/a.png", std::string(200, 'p')).ok());
    Result<Bytes> archive = zip_finish(std::move(writer));
    EXPECT_TRUE(archive.ok());
    // After a failed finish the result is empty bytes, so value() is not called on an error.
    return archive.ok() ? archive.value() : Bytes{};
}

// The view owns nothing: `b` must outlive it, which is why the tests keep the package in a named
// local.
std::string_view view_of(const Bytes& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

TEST(ZipPackageWorker, ConvertsTheEntriesOnTheWorkerAndReturnsTheBag) {
    const Bytes package = small_package();
    ReaderOptions options;
    options.markdown_family = true;
    Result<ReadResult> r = read_zip_package_on_worker(
        view_of(package), options,
        [&](const ZipEntries& entries, const ReaderOptions& o, MediaBag& media) -> Result<Document> {
            // Comparing addresses shows that the body gets the caller's own options object, not a
            // copy.
            EXPECT_EQ(&o, &options);
            EXPECT_GE(remaining_stack().value_or(0), kWorkerStackSize - kMiB);
            Document doc;
            // at() throws when the entry is missing; the worker turns that into an error, so the
            // test would stop at its r.ok() check.
            const Bytes& xml = entries.at("content.xml");
            doc.blocks.push_back(Block::Plain{Inlines{Inline::Text{SmallString(view_of(xml))}}});
            // What the body puts into this bag must come back as r->media.
            media.emplace("media/a.png", MediaItem{entries.at("media/a.png"), SmallString("image/png")});
            return doc;
        });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->document.api_version, document_api_version());
    ASSERT_EQ(r->document.blocks.size(), 1u);
    ASSERT_EQ(r->media.size(), 1u);
    // 200 is the unpacked size: the 200 'p' characters were deflated in the archive, so the entry
    // reached the body already inflated.
    EXPECT_EQ(r->media.at("media/a.png").data.size(), 200u);
}

TEST(ZipPackageWorker, ErrorsBeforeAndInsideTheWorker) {
    // Shared by the bad inputs and the unstarted thread at the end, it must stay false throughout;
    // the cases between use bodies of their own.
    bool ran = false;
    auto body = [&](const ZipEntries&, const ReaderOptions&, MediaBag&) -> Result<Document> {
        ran = true;
        return Document{};
    };
    // Not a zip archive: the zip reader's error, and no body run (no thread started).
    for (std::string_view input : {std::string_view(), std::string_view("not a zip")}) {
        Result<ReadResult> r = read_zip_package_on_worker(input, ReaderOptions{}, body);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), ConvertError::Container);
        // Only the start is compared, as the rest may differ between the empty and the non-zip
        // input.
        EXPECT_TRUE(r.error().text().starts_with("corrupt zip archive: ")) << r.error().text();
    }
    EXPECT_FALSE(ran);

    // A valid archive gets past the zip step, so the failures below come from the body or the
    // thread.
    const Bytes package = small_package();
    // A body that fails inside the worker never gives an empty document as a success.
    Result<ReadResult> thrown = read_zip_package_on_worker(
        view_of(package), ReaderOptions{},
        [](const ZipEntries&, const ReaderOptions&, MediaBag&) -> Result<Document> {
            throw std::out_of_range("missing part");
        });
    ASSERT_FALSE(thrown.ok());
    expect_container_error(thrown.error(), kWorkerFailedText);

    Result<ReadResult> reported = read_zip_package_on_worker(
        view_of(package), ReaderOptions{},
        [](const ZipEntries&, const ReaderOptions&, MediaBag&) -> Result<Document> {
            // A kind other than Container shows that the body's error is not rewrapped.
            return ConvertError(ConvertError::InvalidMetadata, "bad");
        });
    ASSERT_FALSE(reported.ok());
    EXPECT_EQ(reported.error(), ConvertError(ConvertError::InvalidMetadata, "bad"));

    // And a thread that cannot start fails rather than converting on the caller's stack.
    Result<ReadResult> unstarted = read_zip_package_on_worker(view_of(package), ReaderOptions{}, body, 1);
    ASSERT_FALSE(unstarted.ok());
    expect_container_error(unstarted.error(), kWorkerNotSpawnedText);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace varne
