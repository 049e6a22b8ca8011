// Shared by the build's generators: compressing data and writing it as C++ source.
#pragma once

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace varne_tools {

// `input` as one raw DEFLATE stream at the highest compression; nothing when zlib fails.
inline std::optional<std::string> deflate_raw(std::string_view input) {
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    std::string out(deflateBound(&zs, static_cast<uLong>(input.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zs.avail_in = static_cast<uInt>(input.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const bool done = deflate(&zs, Z_FINISH) == Z_STREAM_END;
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (!done) return std::nullopt;
    return out;
}

// A C++ string literal holding `bytes`, split over lines; octal escapes keep it unambiguous.
inline void write_bytes_literal(std::ostream& out, std::string_view bytes) {
    std::size_t column = 0;
    out << "    \"";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (column >= 100) {
            out << "\"\n    \"";
            column = 0;
        }
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            out << static_cast<char>(c);
            ++column;
        } else {
            out << '\\' << static_cast<char>('0' + (c >> 6)) << static_cast<char>('0' + ((c >> 3) & 7))
                << static_cast<char>('0' + (c & 7));
            column += 4;
        }
    }
    out << "\"";
}

// A short text as a one-line C++ string literal (names and file patterns: printable ASCII).
inline std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Writes `text` to `path` unless the file already holds exactly that, so that an unchanged
// table is not compiled again. False when the file cannot be written.
inline bool write_if_changed(const char* path, const std::string& text) {
    {
        std::ifstream existing(path, std::ios::binary);
        const std::string old((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
        if (existing && old == text) return true;
    }
    std::ofstream output(path, std::ios::binary | std::ios::trunc);
    output << text;
    return static_cast<bool>(output);
}

}  // namespace varne_tools
