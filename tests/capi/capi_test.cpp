// The C interface: argument checks in order, result codes, output pointers, last-error texts.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "capi/last_error.h"
#include "ostrelvarne.h"

namespace {

// The result of one call, with the error text copied into a string so that it outlives the next
// call, which replaces the library's own text.
struct Call {
    int32_t status;
    std::string error;
    uint8_t* out;
    size_t len;
};

// Frees nothing: after a successful conversion the caller has to hand out and len to varne_free.
Call convert(const uint8_t* input, size_t len, const ConvertOptions* options) {
    // Neither 0x1 nor 99 is a value the tests expect, so a refused call that left the outputs
    // alone would fail the checks for nullptr and 0.
    uint8_t* out = reinterpret_cast<uint8_t*>(0x1);  // must be overwritten
    size_t out_len = 99;
    int32_t status = varne_convert(input, len, options, &out, &out_len);
    return {status, varne_last_error(), out, out_len};
}

// Keeps the two pointers as given, so the strings must outlive the options. All other fields are
// zero, which leaves resource_root and source_name null, and null is accepted for both.
ConvertOptions options_for(const char* from, const char* to) {
    ConvertOptions o{};
    o.from = from;
    o.to = to;
    return o;
}

// Two bytes with no terminator, so every call has to pass the length 2 itself.
const uint8_t kText[] = {'h', 'i'};

// Calls varne_convert directly because convert always passes valid output addresses. The second
// call also has null options and a null input of length 5, yet the output pointers are what it
// reports.
TEST(CInterface, NullOutputPointersAreRefusedFirst) {
    ConvertOptions o = options_for("markdown", "html");
    size_t len = 7;
    uint8_t* out = nullptr;
    EXPECT_EQ(varne_convert(kText, 2, &o, nullptr, &len), VARNE_STATUS_INVALID_ARGUMENT);
    EXPECT_STREQ(varne_last_error(), "output pointers must not be null");
    EXPECT_EQ(len, 7u);  // nothing written
    EXPECT_EQ(varne_convert(nullptr, 5, nullptr, &out, nullptr), VARNE_STATUS_INVALID_ARGUMENT);
    EXPECT_STREQ(varne_last_error(), "output pointers must not be null");
}

// Rows with two faults expect the message of the earlier check, which fixes the order: options,
// input, from/to, resource_root, source_name.
TEST(CInterface, ArgumentChecksInOrder) {
    // The byte 0xFF occurs nowhere in valid UTF-8. The final 0 ends the string, as a braced array
    // gets no terminator of its own.
    const char bad_utf8[] = {'h', 't', 'm', 'l', static_cast<char>(0xFF), 0};
    ConvertOptions ok = options_for("markdown", "html");
    ConvertOptions null_to = options_for("markdown", nullptr);
    ConvertOptions null_from = options_for(nullptr, "html");
    ConvertOptions bad_to = options_for("markdown", bad_utf8);
    ConvertOptions bad_from_and_root = options_for(bad_utf8, "html");
    bad_from_and_root.resource_root = bad_utf8;
    ConvertOptions bad_root_and_name = ok;
    bad_root_and_name.resource_root = bad_utf8;
    bad_root_and_name.source_name = bad_utf8;
    ConvertOptions bad_name = ok;
    bad_name.source_name = bad_utf8;

    struct Case {
        const char* what;
        const uint8_t* input;
        size_t len;
        const ConvertOptions* options;
        const char* message;
    } cases[] = {
        {"null options", kText, 2, nullptr, "options pointer is null"},
        {"null options before null input", nullptr, 3, nullptr, "options pointer is null"},
        {"null input with length", nullptr, 3, &ok, "input pointer is null but length is non-zero"},
        {"null to", kText, 2, &null_to, "from/to must be non-null UTF-8 format names"},
        {"null from", kText, 2, &null_from, "from/to must be non-null UTF-8 format names"},
        {"to not UTF-8", kText, 2, &bad_to, "from/to must be non-null UTF-8 format names"},
        {"from before root", kText, 2, &bad_from_and_root, "from/to must be non-null UTF-8 format names"},
        {"root before name", kText, 2, &bad_root_and_name, "resource_root is not valid UTF-8"},
        {"name", kText, 2, &bad_name, "source_name is not valid UTF-8"},
    };
    // Once both output pointers are valid, a refusal also resets them to null and 0.
    for (const Case& c : cases) {
        Call r = convert(c.input, c.len, c.options);
        EXPECT_EQ(r.status, VARNE_STATUS_INVALID_ARGUMENT) << c.what;
        EXPECT_EQ(r.error, c.message) << c.what;
        EXPECT_EQ(r.out, nullptr) << c.what;
        EXPECT_EQ(r.len, 0u) << c.what;
    }
}

// The arguments pass their checks here and the format name fails. Names are case-sensitive, an
// empty name counts as unknown rather than missing, and for "nosuch-foo" the extension is reported
// before the format.
TEST(CInterface, FormatErrorsOfTheReadStage) {
    struct Case {
        const char* from;
        const char* to;
        const char* message;
    } cases[] = {
        {"HTML", "html", "unsupported format: HTML"},
        {"json", "html", "format 'json' is recognized but not enabled in this build"},
        {"gfm+mark", "html",
         "The extension 'mark' is not supported for gfm.\nUse --list-extensions=gfm to list supported extensions."},
        {"nosuch-foo", "html", "unknown extension: foo"},
        {"", "html", "unsupported format: "},
    };
    for (const Case& c : cases) {
        ConvertOptions o = options_for(c.from, c.to);
        Call r = convert(kText, 2, &o);
        EXPECT_EQ(r.status, VARNE_STATUS_FORMAT_ERROR) << c.from;
        EXPECT_EQ(r.error, c.message) << c.from;
        EXPECT_EQ(r.out, nullptr);
    }
}

TEST(CInterface, NullInputWithZeroLengthIsTheEmptyInput) {
    // A format that is refused later shows how far the call got: a rejected pointer would give
    // VARNE_STATUS_INVALID_ARGUMENT instead.
    ConvertOptions o = options_for("json", "html");
    Call r = convert(nullptr, 0, &o);
    // Refused for its format, not for its input pointer.
    EXPECT_EQ(r.status, VARNE_STATUS_FORMAT_ERROR);
    EXPECT_EQ(r.error, "format 'json' is recognized but not enabled in this build");
}

TEST(CInterface, LastErrorIsClearedByTheNextCallAndKeptPerThread) {
    ConvertOptions bad = options_for("HTML", "html");
    convert(kText, 2, &bad);
    EXPECT_STREQ(varne_last_error(), "unsupported format: HTML");

    std::string other_thread_text = "unset";
    // The join ends the thread before its text is compared. A new thread starts with an empty
    // error, and reading it there leaves this thread's text in place.
    std::thread([&] { other_thread_text = varne_last_error(); }).join();
    EXPECT_EQ(other_thread_text, "");
    EXPECT_STREQ(varne_last_error(), "unsupported format: HTML");

    uint8_t* out;
    size_t len;
    varne_convert(kText, 2, nullptr, &out, &len);
    EXPECT_STREQ(varne_last_error(), "options pointer is null");
}

TEST(CInterface, ASuccessfulConversionClearsTheLastError) {
    ConvertOptions bad = options_for("HTML", "html");
    // Without a stored error first, the empty text after the good call would prove nothing.
    ASSERT_EQ(convert(kText, 2, &bad).status, VARNE_STATUS_FORMAT_ERROR);
    ASSERT_STRNE(varne_last_error(), "");

    ConvertOptions good = options_for("markdown", "html");
    Call r = convert(kText, 2, &good);
    ASSERT_EQ(r.status, VARNE_STATUS_OK);
    EXPECT_EQ(r.error, "");
    varne_free(r.out, r.len);
}

TEST(CInterface, StoredMessagesHaveNulBytesAsSpaces) {
    // The explicit length 3 carries the NUL into the view; a plain literal would end at "a".
    varne::set_last_error(std::string_view("a\0b", 3));
    EXPECT_EQ(std::string(varne_last_error()), "a b");
}

TEST(CInterface, FreeIgnoresNullAndZeroLength) {
    varne_free(nullptr, 10);
    // A local variable never came from the library's allocator, so actually releasing it would be
    // undefined behaviour.
    uint8_t byte = 0;
    varne_free(&byte, 0);  // must not touch the pointer
}

}  // namespace
