// Message texts of the library's error values.
#include "varne-core/error.h"

#include <charconv>

namespace varne {

namespace {

// Both overloads append plain digits with no terminator. The largest 64-bit value has 20 digits,
// so 24 bytes are enough and the conversion status can be ignored.
void append_number(std::string& out, std::uint64_t n) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    (void)ec;
    out.append(buf, end);
}

// A 32-bit int takes at most 11 characters, sign included ("-2147483648"), so it fits the 16
// bytes.
void append_number(std::string& out, int n) {
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    (void)ec;
    out.append(buf, end);
}

}  // namespace

ConvertError::ConvertError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

// An absent code stays absent, and the message then leaves out its "(os error ...)" part.
ConvertError ConvertError::io(std::string description, std::optional<int> os_code) {
    ConvertError e(Io, std::move(description));
    e.os_code_ = os_code;
    return e;
}

// Starts from the private default constructor because this kind has no detail text: text() stays
// empty and the message is built from the two numbers.
ConvertError ConvertError::invalid_utf8(std::size_t index, std::optional<std::size_t> length) {
    ConvertError e;
    e.kind_ = InvalidUtf8;
    e.utf8_index_ = index;
    e.utf8_length_ = length;
    return e;
}

// The extension becomes text() and the format becomes format(); convert_error_message reads both
// back, so swapping them would swap the names in the message.
ConvertError ConvertError::extension_not_supported(std::string extension, std::string format) {
    ConvertError e(ExtensionNotSupported, std::move(extension));
    e.second_ = std::move(format);
    return e;
}

// The switch has no default case, so a kind added to the enum needs a case here; without one its
// message would be the empty text.
std::string convert_error_message(const ConvertError& error) {
    std::string out;
    const std::string& text = error.text();
    switch (error.kind()) {
    case ConvertError::Json:
        out = "JSON error: " + text;
        break;
    case ConvertError::Io:
        out = "I/O error: " + text;
        // Tests whether a code is present, not its value, so code 0 is printed too. Text "denied"
        // with code 13 gives "I/O error: denied (os error 13)".
        if (error.os_code()) {
            out += " (os error ";
            append_number(out, *error.os_code());
            out += ")";
        }
        break;
    case ConvertError::InvalidUtf8:
        out = "input is not valid UTF-8: ";
        // Length 1 at index 5 gives "invalid utf-8 sequence of 1 bytes from index 5" (the plural
        // is fixed); no length at index 5 gives "incomplete utf-8 byte sequence from index 5".
        if (auto len = error.utf8_length()) {
            out += "invalid utf-8 sequence of ";
            // The cast picks the 64-bit overload; where size_t is a different type from uint64_t,
            // the call would be ambiguous without it.
            append_number(out, static_cast<std::uint64_t>(*len));
            out += " bytes from index ";
        } else {
            out += "incomplete utf-8 byte sequence from index ";
        }
        append_number(out, static_cast<std::uint64_t>(error.utf8_index()));
        break;
    case ConvertError::BinaryFormat:
        out = "format '" + text + "' converts binary data; use the byte-capable API (convert)";
        break;
    case ConvertError::UnsupportedFormat:
        out = "unsupported format: " + text;
        break;
    case ConvertError::FormatNotEnabled:
        out = "format '" + text + "' is recognized but not enabled in this build";
        break;
    case ConvertError::UnknownExtension:
        out = "unknown extension: " + text;
        break;
    case ConvertError::ExtensionNotSupported:
        // The format name appears twice, in the sentence and in the suggested option.
        out = "The extension '" + text + "' is not supported for " + error.format() +
              ".\nUse --list-extensions=" + error.format() + " to list supported extensions.";
        break;
    case ConvertError::InvalidMetadata:
        out = "invalid document metadata: " + text;
        break;
    case ConvertError::Template:
        out = "template error: " + text;
        break;
    case ConvertError::CannotRepresent:
        out = "cannot represent this content in the target format: " + text;
        break;
    case ConvertError::Container:
        out = "container error: " + text;
        break;
    case ConvertError::Filter:
        out = "filter error: " + text;
        break;
    case ConvertError::Highlight:
        out = "syntax highlighting error: " + text;
        break;
    }
    return out;
}

}  // namespace varne
