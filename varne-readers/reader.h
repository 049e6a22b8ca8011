// Reader: the operation table through which the driver calls a reader.
#pragma once

#include <string_view>

#include "varne-core/ast.h"
#include "varne-core/block_stream.h"
#include "varne-core/error.h"
#include "varne-core/options.h"

namespace varne {

// Text readers receive input already validated as UTF-8; binary readers receive the raw bytes.
// Both arrive as a byte view.
struct Reader {
    Result<Document> (*read)(std::string_view input, const ReaderOptions& options);
    Result<ReadResult> (*read_with_media)(std::string_view input, const ReaderOptions& options);
    // The same document with its blocks built as they are asked for, without media; null for
    // readers that only read whole documents. The stream reads the input as it goes: the input
    // must outlive it.
    Result<StreamedDocument> (*read_streamed)(std::string_view input, const ReaderOptions& options) = nullptr;
};

// Gives a text reader the operation that returns media: the document with an empty bag.
template <Result<Document> (*Read)(std::string_view, const ReaderOptions&)>
Result<ReadResult> read_with_empty_media(std::string_view input, const ReaderOptions& options) {
    Result<Document> doc = Read(input, options);
    if (!doc) return std::move(doc).error();
    return ReadResult{std::move(doc).value(), MediaBag{}};
}

// The reader of a format whose own operation returns media: reading alone drops the bag.
template <Result<ReadResult> (*ReadWithMedia)(std::string_view, const ReaderOptions&)>
Result<Document> read_dropping_media(std::string_view input, const ReaderOptions& options) {
    Result<ReadResult> r = ReadWithMedia(input, options);
    if (!r) return std::move(r).error();
    return std::move(std::move(r).value().document);
}

}  // namespace varne
