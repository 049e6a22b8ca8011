// The three exported functions: argument checks, the internal-failure guard, output ownership
// and the per-thread last-error text.
#include "ostrelvarne.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "capi/last_error.h"
#include "varne-core/output_buffer.h"
#include "varne-core/utf8.h"
#include "varne/pipeline.h"

namespace {

using varne::ConvertStatus;
using varne::set_last_error;

int32_t fail(ConvertStatus status, std::string_view message) {
    set_last_error(message);
    return static_cast<int32_t>(status);
}

// A text argument: absent when null; otherwise its bytes, and whether they are UTF-8.
struct TextArgument {
    bool present = false;
    bool valid = false;
    std::string_view text;
};

TextArgument text_argument(const char* p) {
    TextArgument arg;
    if (p == nullptr) return arg;
    arg.present = true;
    arg.text = std::string_view(p, std::strlen(p));
    arg.valid = varne::is_valid_utf8(arg.text);
    return arg;
}

// The address handed out for an empty output: never read and never freed (varne_free ignores
// length 0), so nothing is allocated for it.
uint8_t empty_output_sentinel = 0;

int32_t convert_checked(const uint8_t* input, size_t input_len, const ConvertOptions* options,
                        uint8_t** out_ptr, size_t* out_len) {
    set_last_error({});
    if (out_ptr == nullptr || out_len == nullptr)
        return fail(ConvertStatus::InvalidArgument, "output pointers must not be null");
    *out_ptr = nullptr;
    *out_len = 0;
    if (options == nullptr) return fail(ConvertStatus::InvalidArgument, "options pointer is null");
    if (input == nullptr && input_len != 0)
        return fail(ConvertStatus::InvalidArgument, "input pointer is null but length is non-zero");

    const TextArgument from = text_argument(options->from);
    const TextArgument to = text_argument(options->to);
    if (!from.valid || !to.valid)
        return fail(ConvertStatus::InvalidArgument, "from/to must be non-null UTF-8 format names");
    const TextArgument root = text_argument(options->resource_root);
    if (root.present && !root.valid)
        return fail(ConvertStatus::InvalidArgument, "resource_root is not valid UTF-8");
    const TextArgument name = text_argument(options->source_name);
    if (name.present && !name.valid)
        return fail(ConvertStatus::InvalidArgument, "source_name is not valid UTF-8");

    varne::ConversionRequest request;
    request.input = input_len == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(input), input_len);
    request.from = from.text;
    request.to = to.text;
    request.standalone = options->standalone != 0;
    request.no_wrap = options->no_wrap != 0;
    request.embed_resources = options->embed_resources != 0;
    if (root.present) request.resource_root = root.text;
    if (name.present) request.source_name = name.text;

    varne::ConversionOutcome outcome = varne::run_conversion(request);
    if (outcome.failure) return fail(outcome.failure->status, outcome.failure->message);

    if (!outcome.buffer.empty()) {
        // Written straight into memory from malloc: handed over without a copy.
        *out_len = outcome.buffer.size();
        *out_ptr = reinterpret_cast<uint8_t*>(outcome.buffer.release());
        return static_cast<int32_t>(ConvertStatus::Ok);
    }
    const std::string& output = outcome.output;
    if (output.empty()) {
        *out_ptr = &empty_output_sentinel;
        return static_cast<int32_t>(ConvertStatus::Ok);
    }
    // Copied into an output buffer, so that varne_free can tell its memory by the length.
    varne::OutputBuffer buffer;
    buffer.reserve(output.size());
    buffer.append(output);
    *out_len = buffer.size();
    *out_ptr = reinterpret_cast<uint8_t*>(buffer.release());
    return static_cast<int32_t>(ConvertStatus::Ok);
}

}  // namespace

extern "C" {

VARNE_API int32_t varne_convert(const uint8_t* input, size_t input_len, const ConvertOptions* options,
                                uint8_t** out_ptr, size_t* out_len) {
    try {
        return convert_checked(input, input_len, options, out_ptr, out_len);
    } catch (...) {
        // Every internal failure, allocation failures included, ends here; the output pointers
        // keep null and 0 and the library stays usable.
        try {
            if (out_ptr != nullptr && out_len != nullptr) {
                *out_ptr = nullptr;
                *out_len = 0;
            }
            set_last_error("internal error: conversion panicked");
        } catch (...) {
        }
        return static_cast<int32_t>(ConvertStatus::Panic);
    }
}

VARNE_API void varne_free(uint8_t* ptr, size_t len) {
    if (ptr == nullptr || len == 0) return;
    varne::OutputBuffer::free_released(reinterpret_cast<char*>(ptr), len);
}

VARNE_API const char* varne_last_error(void) { return varne::last_error_text(); }

}  // extern "C"
