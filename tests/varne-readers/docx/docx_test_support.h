// Test-only: small DOCX packages built in memory and read through the reader's entry point.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "tests/varne-readers/inline_dump.h"
#include "varne-core/zip/zip_writer.h"
#include "varne-readers/readers.h"

namespace varne::docx_testing {

inline constexpr std::string_view kNamespaces =
    " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\""
    " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\""
    " xmlns:v=\"urn:schemas-microsoft-com:vml\""
    " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
    " xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"";

inline std::string document_xml(std::string_view body) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document";
    out += kNamespaces;
    out += "><w:body>";
    out += body;
    out += "</w:body></w:document>";
    return out;
}

// A part whose root element is `root` holding `content`.
inline std::string part_xml(std::string_view root, std::string_view content) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><";
    out.append(root).append(kNamespaces).append(">").append(content).append("</").append(root).append(">");
    return out;
}

// A relationships part: each entry is (id, target), made external when the target holds "://".
inline std::string rels_xml(const std::map<std::string, std::string>& rels) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const auto& [id, target] : rels) {
        out += "<Relationship Id=\"" + id + "\" Type=\"t\" Target=\"" + target + "\"";
        if (target.find("://") != std::string::npos) out += " TargetMode=\"External\"";
        out += "/>";
    }
    return out + "</Relationships>";
}

// A paragraph with one run of text and optional paragraph properties.
inline std::string para(std::string_view text, std::string_view properties = "") {
    std::string out = "<w:p>";
    if (!properties.empty()) out.append("<w:pPr>").append(properties).append("</w:pPr>");
    if (!text.empty()) out.append("<w:r><w:t xml:space=\"preserve\">").append(text).append("</w:t></w:r>");
    return out + "</w:p>";
}

inline std::string styled(std::string_view text, std::string_view style_id) {
    return para(text, "<w:pStyle w:val=\"" + std::string(style_id) + "\"/>");
}

// A styles part of paragraph and character styles: each entry is (id, inner XML).
inline std::string styles_xml(const std::map<std::string, std::string>& styles) {
    std::string content;
    for (const auto& [id, inner] : styles) content += "<w:style w:styleId=\"" + id + "\">" + inner + "</w:style>";
    return part_xml("w:styles", content);
}

// A package of these entries, deflated, or stored as they are with `stored`.
inline std::string package(const std::map<std::string, std::string>& entries, bool stored = false) {
    ZipWriter writer;
    for (const auto& [name, data] : entries) {
        EXPECT_TRUE((stored ? zip_add_stored(writer, name, data) : zip_add_deflated(writer, name, data)).ok()) << name;
    }
    Result<Bytes> bytes = zip_finish(std::move(writer));
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

inline Result<ReadResult> read(std::string_view bytes, const ReaderOptions& options = {}) {
    return read_docx_with_media(bytes, options);
}

// The blocks of a package with this body and the other parts, as an inline_dump text.
inline std::string body_dump(std::string_view body, std::map<std::string, std::string> parts = {},
                             const ReaderOptions& options = {}) {
    parts["word/document.xml"] = document_xml(body);
    Result<ReadResult> r = read(package(parts), options);
    if (!r) return "error: " + convert_error_message(r.error());
    return inline_dump::dump(r->document.blocks);
}

}  // namespace varne::docx_testing
