// The worker of the packaged readers: results, failures inside the worker, stacks that cannot be
// set up, the reuse of this thread's stack, and the zip step that comes before the worker.
#include "varne-core/package_worker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "varne-core/zip/zip_writer.h"

namespace varne {
namespace {

// A stack size beyond any address space: no segment holds it and no thread can have it.
constexpr std::size_t kImpossibleStack = std::numeric_limits<std::size_t>::max() / 2;

// Runs fn on a fresh thread with a small stack (no segment of its own yet) while new segments and
// threads are refused, as under a tight address-space limit.
template <class F>
void with_stacks_refused(F fn) {
    run_on_new_stack(512 * 1024, [&] {
        refuse_new_stacks_for_testing(true);
        fn();
        refuse_new_stacks_for_testing(false);
    });
}

void expect_container_error(const ConvertError& error, std::string_view text) {
    EXPECT_EQ(error.kind(), ConvertError::Container);
    EXPECT_EQ(convert_error_message(error), "container error: " + std::string(text));
}

TEST(PackageWorker, ReturnsTheBodysResultFromALargeStack) {
    int borrowed = 0;
    Result<std::size_t> r = run_package_worker([&]() -> Result<std::size_t> {
        borrowed = 7;  // the caller's data may be written by the worker
        return remaining_stack().value_or(0);
    });
    ASSERT_TRUE(r.ok());
    EXPECT_GE(r.value(), kWorkerStackSize - kMiB);
    EXPECT_EQ(borrowed, 7);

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

    Result<int> anything = run_package_worker([]() -> Result<int> { throw 42; });
    ASSERT_FALSE(anything.ok());
    expect_container_error(anything.error(), kWorkerFailedText);
}

TEST(PackageWorker, AStackThatCannotBeSetUpFailsWithoutRunningTheBody) {
    bool ran = false;
    auto body = [&]() -> Result<int> {
        ran = true;
        return 1;
    };
    Result<int> huge = run_package_worker(body, kImpossibleStack);
    ASSERT_FALSE(huge.ok());
    expect_container_error(huge.error(), kWorkerNotSpawnedText);

    std::optional<Result<int>> refused;
    with_stacks_refused([&] { refused.emplace(run_package_worker(body)); });
    ASSERT_TRUE(refused && !refused->ok());
    expect_container_error(refused->error(), kWorkerNotSpawnedText);
    EXPECT_FALSE(ran);
}

// The body runs on the calling thread, on a stack segment that the thread keeps: repeated reads
// start no thread, and the segment's memory is given back between them.
TEST(PackageWorker, RunsOnTheCallersThreadAndStartsNoThread) {
    const std::uint64_t threads_before = stack_threads_started_for_testing();
    const std::thread::id caller = std::this_thread::get_id();
    for (int i = 0; i < 5; ++i) {
        Result<bool> r = run_package_worker([&]() -> Result<bool> { return std::this_thread::get_id() == caller; });
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(r.value());
    }
    EXPECT_EQ(stack_threads_started_for_testing(), threads_before);

    // A body that itself needs the worker's stack again (a package inside a package) gets it.
    Result<std::size_t> nested = run_package_worker([]() -> Result<std::size_t> {
        return run_package_worker([]() -> Result<std::size_t> { return remaining_stack().value_or(0); });
    });
    ASSERT_TRUE(nested.ok());
    EXPECT_GE(nested.value(), kWorkerStackSize - kMiB);
}

Bytes small_package() {
    ZipWriter writer;
    EXPECT_TRUE(zip_add_stored(writer, "content.xml", "<doc>hello</doc>").ok());
    EXPECT_TRUE(zip_add_deflated(writer, "media/a.png", std::string(200, 'p')).ok());
    Result<Bytes> archive = zip_finish(std::move(writer));
    EXPECT_TRUE(archive.ok());
    return archive.ok() ? archive.value() : Bytes{};
}

std::string_view view_of(const Bytes& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

TEST(ZipPackageWorker, ConvertsTheEntriesOnTheWorkerAndReturnsTheBag) {
    const Bytes package = small_package();
    ReaderOptions options;
    options.markdown_family = true;
    Result<ReadResult> r = read_zip_package_on_worker(
        view_of(package), options,
        [&](const ZipParts& parts, const ReaderOptions& o, MediaBag& media) -> Result<Document> {
            EXPECT_EQ(&o, &options);
            EXPECT_GE(remaining_stack().value_or(0), kWorkerStackSize - kMiB);
            Document doc;
            const std::optional<std::string_view> xml = parts.find("content.xml");
            const std::optional<std::string_view> image = parts.find("media/a.png");
            if (!xml || !image) return ConvertError(ConvertError::Container, "missing part");
            doc.blocks.push_back(Block::Plain{Inlines{Inline::Text{SmallString(*xml)}}});
            media.emplace("media/a.png",
                          MediaItem{Bytes(image->begin(), image->end()), SmallString("image/png")});
            return doc;
        });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->document.api_version, document_api_version());
    ASSERT_EQ(r->document.blocks.size(), 1u);
    ASSERT_EQ(r->media.size(), 1u);
    EXPECT_EQ(r->media.at("media/a.png").data.size(), 200u);
}

TEST(ZipPackageWorker, ErrorsBeforeAndInsideTheWorker) {
    bool ran = false;
    auto body = [&](const ZipParts&, const ReaderOptions&, MediaBag&) -> Result<Document> {
        ran = true;
        return Document{};
    };
    // Not a zip archive: the zip reader's error, and no body run (no thread started).
    for (std::string_view input : {std::string_view(), std::string_view("not a zip")}) {
        Result<ReadResult> r = read_zip_package_on_worker(input, ReaderOptions{}, body);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), ConvertError::Container);
        EXPECT_TRUE(r.error().text().starts_with("corrupt zip archive: ")) << r.error().text();
    }
    EXPECT_FALSE(ran);

    const Bytes package = small_package();
    // A body that fails inside the worker never gives an empty document as a success.
    Result<ReadResult> thrown = read_zip_package_on_worker(
        view_of(package), ReaderOptions{},
        [](const ZipParts&, const ReaderOptions&, MediaBag&) -> Result<Document> {
            throw std::out_of_range("missing part");
        });
    ASSERT_FALSE(thrown.ok());
    expect_container_error(thrown.error(), kWorkerFailedText);

    Result<ReadResult> reported = read_zip_package_on_worker(
        view_of(package), ReaderOptions{},
        [](const ZipParts&, const ReaderOptions&, MediaBag&) -> Result<Document> {
            return ConvertError(ConvertError::InvalidMetadata, "bad");
        });
    ASSERT_FALSE(reported.ok());
    EXPECT_EQ(reported.error(), ConvertError(ConvertError::InvalidMetadata, "bad"));

    // And a stack that cannot be set up fails rather than converting on the caller's stack.
    Result<ReadResult> unstarted = read_zip_package_on_worker(view_of(package), ReaderOptions{}, body, kImpossibleStack);
    ASSERT_FALSE(unstarted.ok());
    expect_container_error(unstarted.error(), kWorkerNotSpawnedText);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace varne
