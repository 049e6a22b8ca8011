// A fuzz target for the writers: the first byte picks the output format and whether the output is
// standalone; the rest is Markdown, whose extensions reach every kind of node. Any result code but
// a panic is fine; a panic, a crash, a sanitizer report, a hang or a leak is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ostrelvarne.h"

namespace {

const char* const kOutputs[] = {"asciidoc", "commonmark", "docx", "epub",  "epub2", "epub3",     "gfm",
                                "html",     "html5",      "ipynb", "latex", "man",   "mediawiki", "odt",
                                "opml",     "org",        "plain", "rst",   "rtf",   "typst"};
constexpr std::size_t kOutputCount = sizeof kOutputs / sizeof kOutputs[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    ConvertOptions options{};
    options.from = "markdown";
    options.to = kOutputs[data[0] % kOutputCount];
    options.standalone = (data[0] / kOutputCount) & 1;
    options.no_wrap = (data[0] / kOutputCount / 2) & 1;
    std::uint8_t* out = nullptr;
    std::size_t len = 0;
    const int status = varne_convert(data + 1, size - 1, &options, &out, &len);
    if (status == VARNE_STATUS_OK) varne_free(out, len);
    if (status == VARNE_STATUS_PANIC) std::abort();
    return 0;
}
