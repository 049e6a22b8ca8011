// Test-only: small ODT packages built in memory, read through the reader's entry point.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "tests/varne-readers/inline_dump.h"
#include "varne-core/zip/zip_writer.h"
#include "varne-readers/readers.h"

namespace varne::odt_testing {

// Builds the XML parts of a small OpenDocument text file as strings, zips them in memory and hands
// the archive to read_odt_with_media. The XML builders put their arguments between fixed tags
// without escaping, so a caller passes well-formed markup and may use the prefixes declared here.
// The two body helpers run the whole path from markup to archive to reader; one gives the blocks
// back as dump text, the other as values.
inline constexpr std::string_view kNamespaces =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
    " xmlns:math=\"http://www.w3.org/1998/Math/MathML\"";

// A content.xml with the given automatic styles and body text.
inline std::string content_xml(std::string_view body, std::string_view automatic_styles = "") {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content";
    // The namespace string begins with a space, so it can follow the element name directly, and
    // the closing bracket comes after it.
    out += kNamespaces;
    out += "><office:automatic-styles>";
    out += automatic_styles;
    out += "</office:automatic-styles><office:body><office:text>";
    out += body;
    out += "</office:text></office:body></office:document-content>";
    return out;
}

// A styles.xml with the given common styles.
inline std::string styles_xml(std::string_view styles) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles";
    out += kNamespaces;
    out += "><office:styles>";
    out += styles;
    out += "</office:styles></office:document-styles>";
    return out;
}

// A zip archive of the entries.
inline std::string package(const std::map<std::string, std::string>& entries) {
    ZipWriter writer;
    for (const auto& [name, data] : entries) EXPECT_TRUE(zip_add_deflated(writer, name, data).ok()) << name;
    Result<Bytes> bytes = zip_finish(std::move(writer));
    EXPECT_TRUE(bytes.ok());
    return std::string(bytes->begin(), bytes->end());
}

inline Result<ReadResult> read(std::string_view bytes) { return read_odt_with_media(bytes, ReaderOptions{}); }

// The blocks of a package holding this body (and styles), as an inline_dump text.
inline std::string body_dump(std::string_view body, std::string_view automatic_styles = "",
                             std::string_view common_styles = "") {
    std::map<std::string, std::string> entries{{"content.xml", content_xml(body, automatic_styles)}};
    // Without common styles the package holds content.xml alone, so the reader also runs on an
    // archive that has no styles.xml.
    if (!common_styles.empty()) entries["styles.xml"] = styles_xml(common_styles);
    Result<ReadResult> r = read(package(entries));
    if (!r) return "error: " + convert_error_message(r.error());
    return inline_dump::dump(r->document.blocks);
}

// The blocks themselves.
inline Blocks body_blocks(std::string_view body, std::string_view automatic_styles = "") {
    Result<ReadResult> r = read(package({{"content.xml", content_xml(body, automatic_styles)}}));
    // An ASSERT macro returns void and would not compile in a function that returns Blocks, so a
    // failed read is recorded here and an empty list is handed back below.
    EXPECT_TRUE(r.ok());
    return r ? r->document.blocks : Blocks{};
}

}  // namespace varne::odt_testing
