// Writes the format and extension lists of the varne command as a C header, from the library's
// own tables: the command talks to the library only through the C interface, which has no
// listing calls, and lists written out by hand would drift from the tables.
//
// Usage: varne_format_lists OUTPUT.h
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varne-core/extensions.h"
#include "varne/format_spec.h"
#include "varne/registry.h"

namespace {

using varne::Extensions;

std::vector<std::string_view> sorted_unique(std::vector<std::string_view> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

void append_string_array(std::string& out, const char* name, const std::vector<std::string_view>& items) {
    out += "static const char *const ";
    out += name;
    out += "[] = {\n";
    for (std::string_view item : items) {
        out += "    \"";
        out += item;
        out += "\",\n";
    }
    out += "    NULL,\n};\n\n";
}

// The extension lines of one format: every extension a modifier may name, alphabetically, with
// "+" when the format has it by default and "-" when not. A format that reads input shows its
// input defaults; an output-only format its output defaults.
std::string extension_lines(std::string_view format) {
    const Extensions defaults = varne::is_known_input_format(format) ? varne::default_input_extensions_for(format)
                                                                     : varne::default_extensions_for(format);
    const std::optional<Extensions> supported = varne::supported_extensions_for(format);
    std::vector<std::pair<std::string_view, bool>> lines;
    for (unsigned bit = 0; bit < varne::kExtensionCount; ++bit) {
        if (supported && !supported->has_bit(bit)) continue;
        lines.emplace_back(varne::kExtensionNames[bit], defaults.has_bit(bit));
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& [name, on] : lines) {
        text += on ? '+' : '-';
        text += name;
        text += "\\n";
    }
    return text;
}

// The Markdown dialects go by these names, with or without a suffix ("commonmark_x").
bool is_markdown_dialect(std::string_view name) {
    for (std::string_view family : {"markdown", "commonmark", "gfm"})
        if (name.substr(0, family.size()) == family) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: varne_format_lists OUTPUT.h\n", stderr);
        return 1;
    }
    std::vector<std::string_view> readable, writable, markdown_outputs, unwritten_markdown, binary_outputs;
    for (std::string_view name : varne::known_input_formats())
        if (varne::reader_for_name(name)) readable.push_back(name);
    for (std::string_view name : varne::known_output_formats()) {
        auto writer = varne::writer_for_name(name);
        if (!writer) {
            if (is_markdown_dialect(name)) unwritten_markdown.push_back(name);
            continue;
        }
        writable.push_back(name);
        if (is_markdown_dialect(name)) markdown_outputs.push_back(name);
        if (writer->kind == varne::WriterEntry::Kind::Package) binary_outputs.push_back(name);
    }

    std::vector<std::string_view> every = varne::known_input_formats();
    for (std::string_view name : varne::known_output_formats()) every.push_back(name);

    std::string out =
        "/* The format and extension lists of the varne command, written at build time from the\n"
        " * library's tables by varne_format_lists. Do not edit. */\n\n";
    append_string_array(out, "varne_input_formats", sorted_unique(readable));
    append_string_array(out, "varne_output_formats", sorted_unique(writable));
    append_string_array(out, "varne_markdown_outputs", sorted_unique(markdown_outputs));
    append_string_array(out, "varne_unwritten_markdown_dialects", sorted_unique(unwritten_markdown));
    append_string_array(out, "varne_binary_outputs", sorted_unique(binary_outputs));
    out += "struct varne_extension_list {\n    const char *format;\n    const char *lines;\n};\n\n";
    out += "static const struct varne_extension_list varne_extension_lists[] = {\n";
    for (std::string_view name : sorted_unique(every)) {
        out += "    {\"";
        out += name;
        out += "\", \"";
        out += extension_lines(name);
        out += "\"},\n";
    }
    out += "    {NULL, NULL},\n};\n";

    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0 || !written) {
        std::perror(argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
