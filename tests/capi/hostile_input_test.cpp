// Small inputs built to cost large work, through the C interface: packages whose parts expand
// far beyond their size are refused before anything is parsed while the packages our writers make
// stay well inside that budget, and tables that padding would multiply give output in proportion
// to their input.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/capi/convert_support.h"
#include "varne-core/zip/zip_reader.h"
#include "varne-core/zip/zip_writer.h"

namespace varne {
namespace {

using testing_support::convert;

std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.append(unit);
    return out;
}

std::string zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    ZipWriter writer;
    for (const auto& [name, data] : entries) {
        EXPECT_TRUE(name == "mimetype" ? zip_add_stored(writer, name, data) : zip_add_deflated(writer, name, data));
    }
    Result<Bytes> archive = zip_finish(std::move(writer));
    EXPECT_TRUE(archive.ok());
    return archive.ok() ? std::string(archive->begin(), archive->end()) : std::string();
}

std::string docx_of(const std::string& body) {
    return zip({{"[Content_Types].xml",
                 "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                 "content-types\"><Default Extension=\"rels\" ContentType=\"application/"
                 "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
                 "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
                 "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
                 "</Types>"},
                {"_rels/.rels",
                 "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                 "relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
                 "2006/relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
                {"word/document.xml",
                 "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/"
                 "2006/main\"><w:body>" +
                     body + "</w:body></w:document>"}});
}

std::string odt_of(const std::string& body) {
    return zip({{"mimetype", "application/vnd.oasis.opendocument.text"},
                {"META-INF/manifest.xml",
                 "<?xml version=\"1.0\"?><manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:"
                 "xmlns:manifest:1.0\"><manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\""
                 "application/vnd.oasis.opendocument.text\"/><manifest:file-entry manifest:full-path=\"content.xml\""
                 " manifest:media-type=\"text/xml\"/></manifest:manifest>"},
                {"content.xml",
                 "<?xml version=\"1.0\"?><office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:"
                 "xmlns:office:1.0\" xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body>"
                 "<office:text>" +
                     body + "</office:text></office:body></office:document-content>"}});
}

std::string epub_of(const std::string& body) {
    return zip({{"mimetype", "application/epub+zip"},
                {"META-INF/container.xml",
                 "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:"
                 "container\"><rootfiles><rootfile full-path=\"content.opf\" media-type=\"application/"
                 "oebps-package+xml\"/></rootfiles></container>"},
                {"content.opf",
                 "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
                 "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:identifier "
                 "id=\"id\">x</dc:identifier><dc:title>t</dc:title><dc:language>en</dc:language></metadata><manifest><item id=\"c\" "
                 "href=\"c.xhtml\" media-type=\"application/xhtml+xml\"/></manifest><spine><itemref idref=\"c\"/>"
                 "</spine></package>"},
                {"c.xhtml",
                 "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head>"
                 "<body>" +
                     body + "</body></html>"}});
}

TEST(HostileInput, PackagesExpandingFarPastTheirSizeAreRefusedUnparsed) {
    // One part of repeated paragraphs compresses about a thousandfold: within the first 8 MiB it
    // is read, past 8 MiB plus a hundred times the package it is refused.
    struct Case {
        const char* from;
        std::string (*package)(const std::string& body);
        const char* paragraph;
    };
    const Case cases[] = {
        {"docx", docx_of, "<w:p><w:r><w:t>a</w:t></w:r></w:p>"},
        {"odt", odt_of, "<text:p>a</text:p>"},
        {"epub", epub_of, "<p>a</p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        const std::size_t unit = std::string_view(c.paragraph).size();
        const std::string small = c.package(repeat(c.paragraph, (std::size_t{1} << 20) / unit));
        const auto read = convert(small, c.from, "plain");
        ASSERT_EQ(read.status, VARNE_STATUS_OK) << read.error;
        EXPECT_EQ(read.text.substr(0, 6), "a\n\na\n\n");

        const std::string bomb = c.package(repeat(c.paragraph, (std::size_t{12} << 20) / unit));
        ASSERT_LT(bomb.size() * kZipMaxExpansionRatio + kZipFreeExpansion, std::size_t{12} << 20);
        const auto refused = convert(bomb, c.from, "plain");
        EXPECT_EQ(refused.status, VARNE_STATUS_READ_ERROR);
        EXPECT_EQ(refused.error,
                  "container error: corrupt zip archive: entries expand to more than 8 MiB plus 100 times the "
                  "archive's size");
    }
}

// A Markdown document of about a megabyte: sections of paragraphs, lists and tables of words
// drawn from a fixed pseudo-random sequence.
std::string varied_markdown() {
    std::uint32_t x = 12345;
    auto word = [&] {
        std::string w;
        x = x * 1103515245u + 12345u;
        const std::size_t length = 2 + (x >> 16) % 8;
        for (std::size_t i = 0; i < length; ++i) {
            x = x * 1103515245u + 12345u;
            w.push_back(static_cast<char>('a' + (x >> 16) % 26));
        }
        return w;
    };
    std::string doc;
    for (int section = 0; doc.size() < 1'000'000; ++section) {
        doc += "# " + word() + " " + word() + "\n\n";
        for (int p = 0; p < 4; ++p) {
            for (int w = 0; w < 60; ++w) doc += (w % 9 == 4 ? "*" + word() + "*" : word()) + " ";
            doc += "\n\n";
        }
        for (int i = 0; i < 4; ++i) doc += "- " + word() + " " + word() + " **" + word() + "**\n";
        doc += "\n| " + word() + " | " + word() + " |\n|---|---|\n";
        for (int r = 0; r < 4; ++r) doc += "| " + word() + " | " + word() + " " + word() + " |\n";
        doc += "\n";
    }
    return doc;
}

TEST(HostileInput, PackagesOfOurWritersStayWellInsideTheExpansionBudget) {
    const std::string markdown = varied_markdown();
    for (const char* format : {"docx", "odt", "epub"}) {
        SCOPED_TRACE(format);
        const auto written = convert(markdown, "markdown", format);
        ASSERT_EQ(written.status, VARNE_STATUS_OK) << written.error;
        Result<std::vector<ZipEntry>> entries = parse_zip_archive(written.text);
        ASSERT_TRUE(entries.ok());
        std::size_t expanded = 0;
        for (const ZipEntry& entry : *entries) expanded += entry.data.size();
        // Past the first megabytes a package may expand a hundredfold: ours stay under a quarter.
        EXPECT_LT(expanded, 25 * written.text.size()) << expanded << " from " << written.text.size();
        const auto read = convert(written.text, format, "plain");
        EXPECT_EQ(read.status, VARNE_STATUS_OK) << read.error;
    }
}

TEST(HostileInput, PaddedTablesStayInProportionToTheInput) {
    // A wide format line, column specification or first row over a few thousand one-cell rows:
    // padding each row to the full width would make megabytes of output from kilobytes.
    const std::size_t wide = 1'000;
    const std::size_t rows = 2'000;
    struct Case {
        const char* from;
        std::string input;
    };
    const Case cases[] = {
        {"man", ".TS\n" + repeat("l", wide) + ".\n" + repeat("a\n", rows) + ".TE\n"},
        {"csv", repeat(",", wide - 1) + "\n" + repeat("a\n", rows)},
        {"tsv", repeat("\t", wide - 1) + "\n" + repeat("a\n", rows)},
        {"latex", "\\begin{tabular}{" + repeat("l", wide) + "}" + repeat("a\\\\", rows) + "\\end{tabular}"},
        {"mediawiki", "{|\n|" + repeat("a||", wide - 1) + "a\n" + repeat("|-\n|a\n", rows) + "|}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        const auto html = convert(c.input, c.from, "html");
        ASSERT_EQ(html.status, VARNE_STATUS_OK) << html.error;
        EXPECT_LT(html.text.size(), 200 * c.input.size()) << html.text.size() << " from " << c.input.size();
    }
}

}  // namespace
}  // namespace varne
