// Shared by the build's generators: compressing data and writing it as C++ source.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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

// The table of stored syntax definitions as one C++ source: an entry per definition, in order,
// then the function that returns them.
class RecordTableWriter {
public:
    void add(std::string_view comment, std::string_view name, std::string_view id,
             const std::vector<std::string_view>& patterns, std::string_view compressed,
             std::int64_t priority, bool hidden) {
        body_ << "// " << comment << "\n";
        if (!patterns.empty()) {
            body_ << "constexpr std::string_view kPatterns" << count_ << "[] = {";
            for (std::size_t k = 0; k < patterns.size(); ++k) body_ << (k ? ", " : "") << quoted(patterns[k]);
            body_ << "};\n";
        }
        body_ << "constexpr char kDefinition" << count_ << "[] =\n";
        write_bytes_literal(body_, compressed);
        body_ << ";\n\n";

        table_ << "    {" << quoted(name) << ", " << quoted(id) << ", ";
        if (patterns.empty())
            table_ << "{}";
        else
            table_ << "kPatterns" << count_;
        table_ << ", {kDefinition" << count_ << ", sizeof kDefinition" << count_ << " - 1}, " << priority
               << ", " << (hidden ? "true" : "false") << "},\n";
        ++count_;
    }

    std::size_t count() const noexcept { return count_; }

    // `header`: the comment lines on top; `function`: the name of the function to define.
    std::string source(std::string_view header, std::string_view function) const {
        std::ostringstream out;
        out << header << "#include \"varne-highlight/syntax_records.h\"\n\n"
            << "namespace varne {\n\nnamespace {\n\n"
            << body_.str() << "constexpr SyntaxRecord kRecords[] = {\n"
            << table_.str() << "};\n\n}  // namespace\n\n"
            << "std::span<const SyntaxRecord> " << function << "() noexcept { return kRecords; }\n\n"
            << "}  // namespace varne\n";
        return out.str();
    }

private:
    std::ostringstream body_;
    std::ostringstream table_;
    std::size_t count_ = 0;
};

}  // namespace varne_tools
