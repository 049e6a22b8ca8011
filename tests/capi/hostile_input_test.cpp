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

// The cells of an HTML table.
std::size_t html_cells(std::string_view html) {
    std::size_t cells = 0;
    for (std::size_t at = html.find("<t"); at != std::string_view::npos; at = html.find("<t", at + 2)) {
        const std::string_view tag = html.substr(at + 1, 3);
        if (tag == "td>" || tag == "td " || tag == "th>" || tag == "th ") ++cells;
    }
    return cells;
}

std::size_t occurrences(std::string_view text, std::string_view piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// A table whose first row has `wide` cells "h" over `rows` rows of one cell "a", in each reader's
// markup. Padding every short row to the full width would make megabytes from kilobytes.
struct WideTable {
    const char* from;
    std::string (*make)(std::size_t wide, std::size_t rows);
};

const WideTable kWideTables[] = {
    {"markdown", [](std::size_t w, std::size_t r) { return "|" + repeat("h|", w) + "\n|" + repeat("-|", w) + "\n" + repeat("|a|\n", r); }},
    {"gfm", [](std::size_t w, std::size_t r) { return "|" + repeat("h|", w) + "\n|" + repeat("-|", w) + "\n" + repeat("|a|\n", r); }},
    {"commonmark_x", [](std::size_t w, std::size_t r) { return "|" + repeat("h|", w) + "\n|" + repeat("-|", w) + "\n" + repeat("|a|\n", r); }},
    {"markdown_phpextra", [](std::size_t w, std::size_t r) { return "|" + repeat("h|", w) + "\n|" + repeat("-|", w) + "\n" + repeat("|a|\n", r); }},
    {"markdown", [](std::size_t w, std::size_t r) { return repeat("h ", w) + "\n" + repeat("- ", w) + "\n" + repeat("a\n", r) + "\n"; }},
    {"markdown", [](std::size_t w, std::size_t r) {
         return repeat("-- ", w) + "\n" + repeat("h  ", w) + "\n" + repeat("-- ", w) + "\n" + repeat("a\n\n", r - 1) + "a\n" +
                repeat("-", 3 * w) + "\n";
     }},
    {"org", [](std::size_t w, std::size_t r) { return "|" + repeat("h|", w) + "\n" + repeat("|a|\n", r); }},
    {"rst", [](std::size_t w, std::size_t r) { return ".. list-table::\n\n   * - " + repeat("h\n     - ", w - 1) + "h\n" + repeat("   * - a\n", r); }},
    {"rst", [](std::size_t w, std::size_t r) { return ".. csv-table::\n\n   " + repeat("h,", w - 1) + "h\n" + repeat("   a\n", r); }},
    {"rst", [](std::size_t w, std::size_t r) { return repeat("= ", w) + "\n" + repeat("h ", w) + "\n" + repeat("= ", w) + "\n" + repeat("a\n", r) + repeat("= ", w) + "\n"; }},
    {"latex", [](std::size_t w, std::size_t r) { return "\\begin{tabular}{" + repeat("l", w) + "}" + repeat("h&", w - 1) + "h\\\\" + repeat("a\\\\", r) + "\\end{tabular}"; }},
    {"man", [](std::size_t w, std::size_t r) { return ".TS\n" + repeat("l", w) + ".\n" + repeat("h\t", w - 1) + "h\n" + repeat("a\n", r) + ".TE\n"; }},
    {"mediawiki", [](std::size_t w, std::size_t r) { return "{|\n|" + repeat("h||", w - 1) + "h\n" + repeat("|-\n|a\n", r) + "|}\n"; }},
    {"csv", [](std::size_t w, std::size_t r) { return repeat("h,", w - 1) + "h\n" + repeat("a\n", r); }},
    {"tsv", [](std::size_t w, std::size_t r) { return repeat("h\t", w - 1) + "h\n" + repeat("a\n", r); }},
    {"rtf", [](std::size_t w, std::size_t r) {
         return "{\\rtf1 \\trowd" + repeat("\\cellx100", w) + "\\intbl " + repeat("h\\cell ", w) + "\\row " +
                repeat("\\trowd\\cellx100\\intbl a\\cell\\row ", r) + "}";
     }},
};

TEST(HostileInput, PaddedTablesStayInProportionToTheInput) {
    for (const WideTable& t : kWideTables) {
        // A small table is padded in full.
        const std::string small = t.make(4, 3);
        const auto padded = convert(small, t.from, "html");
        ASSERT_EQ(padded.status, VARNE_STATUS_OK) << t.from << ": " << padded.error;
        EXPECT_EQ(html_cells(padded.text), 16u) << t.from << "\n" << small;

        // A wide one adds at most its own cells plus as many as the input has bytes; the rows past
        // that stay short, and every row keeps its cell.
        const std::size_t wide = 300;
        const std::size_t rows = 600;
        const std::string input = t.make(wide, rows);
        const auto html = convert(input, t.from, "html");
        ASSERT_EQ(html.status, VARNE_STATUS_OK) << t.from << ": " << html.error;
        const std::size_t own = wide + rows;
        const std::size_t cells = html_cells(html.text);
        EXPECT_LE(cells, own + own + input.size()) << t.from << "\n" << input.substr(0, 200);
        EXPECT_GT(cells, own + own) << t.from;  // the allowance is used
        EXPECT_EQ(occurrences(html.text, ">a<"), rows) << t.from;
    }
}

const char* const kTableWriters[] = {"html", "docx", "odt", "epub", "rtf", "latex", "typst", "plain", "gfm",
                                     "commonmark", "rst", "org", "asciidoc", "man", "mediawiki", "ipynb", "opml"};

// The text of an output: of a package, its parts one after the other.
std::string expanded(const std::string& output, std::string_view to) {
    if (to != "docx" && to != "odt" && to != "epub") return output;
    Result<std::vector<ZipEntry>> entries = parse_zip_archive(output);
    EXPECT_TRUE(entries.ok());
    std::string text;
    if (entries.ok())
        for (const ZipEntry& entry : *entries) text.append(entry.data.begin(), entry.data.end());
    return text;
}

// The same shapes read by every writer: a wide first row (or a cell spanning the table) over many
// one-cell rows, and cells spanning many rows, over empty rows or beside one-cell rows. Four times
// the rows and columns must give about four times the output (of a package, the parts it
// expands to), never the sixteen times of writing every row to the width or every cell that a
// span covers.
TEST(HostileInput, WritersOfWideTablesOfShortRowsStayLinear) {
    struct Shape {
        const char* from;
        std::string (*make)(std::size_t wide, std::size_t rows);
    };
    const Shape shapes[] = {
        {"csv", [](std::size_t w, std::size_t r) { return repeat(",", w - 1) + "\n" + repeat("a\n", r); }},
        {"mediawiki", [](std::size_t w, std::size_t r) { return "{|\n|colspan=" + std::to_string(w) + "|x\n" + repeat("|-\n|a\n", r) + "|}\n"; }},
        {"html", [](std::size_t w, std::size_t r) { return "<table><tr><td colspan=" + std::to_string(w) + ">x</td></tr>" + repeat("<tr><td>a</td></tr>", r) + "</table>"; }},
        {"man", [](std::size_t w, std::size_t r) { return ".TS\n" + repeat("l ", w) + ".\n" + repeat("a\n", r) + ".TE\n"; }},
        // One cell over the whole table, then empty rows.
        {"html", [](std::size_t w, std::size_t r) {
             return "<table><tr><td colspan=" + std::to_string(w) + " rowspan=" + std::to_string(r) + ">x</td></tr>" +
                    repeat("<tr></tr>", r) + "</table>";
         }},
        // The same beside a one-cell row each: every cell pushed past the columns.
        {"html", [](std::size_t w, std::size_t r) {
             return "<table><tr><td colspan=" + std::to_string(w) + " rowspan=" + std::to_string(r) + ">x</td></tr>" +
                    repeat("<tr><td>a</td></tr>", r) + "</table>";
         }},
        // A row of cells each spanning every row below it.
        {"html", [](std::size_t w, std::size_t r) {
             return "<table><tr>" + repeat("<td rowspan=" + std::to_string(r + 1) + ">x</td>", w) + "</tr>" +
                    repeat("<tr></tr>", r) + "</table>";
         }},
        {"mediawiki", [](std::size_t w, std::size_t r) {
             return "{|\n|" + repeat("rowspan=" + std::to_string(r + 1) + "|x||", w - 1) + "x\n" + repeat("|-\n|a\n", r) +
                    "|}\n";
         }},
    };
    for (const Shape& shape : shapes) {
        for (const char* to : kTableWriters) {
            SCOPED_TRACE(std::string(shape.from) + " -> " + to + ": " + shape.make(2, 2));
            const auto small = convert(shape.make(50, 100), shape.from, to);
            const auto large = convert(shape.make(200, 400), shape.from, to);
            ASSERT_EQ(small.status, VARNE_STATUS_OK) << small.error;
            ASSERT_EQ(large.status, VARNE_STATUS_OK) << large.error;
            const std::size_t a = expanded(small.text, to).size();
            const std::size_t b = expanded(large.text, to).size();
            EXPECT_LT(b, 6 * a) << a << " -> " << b;
        }
    }
}

// Cells beside a cell that spans rows and columns, or below cells that span rows past empty
// rows, are pushed past the table's columns: every reader and writer keeps them all.
TEST(HostileInput, CellsBesideRowSpansAreKeptByEveryWriter) {
    struct Shape {
        const char* from;
        const char* input;
    };
    const Shape shapes[] = {
        {"html", "<table><tr><td colspan=3 rowspan=3>alpha</td></tr><tr><td>bravo</td></tr>"
                 "<tr><td>charlie</td></tr><tr><td>delta</td></tr></table>"},
        {"html", "<table><tr><td rowspan=4>alpha</td><td rowspan=4>bravo</td></tr><tr></tr><tr></tr>"
                 "<tr><td>charlie</td></tr><tr><td>delta</td></tr></table>"},
        {"html", "<table><tr><td>alpha</td><td rowspan=2>bravo</td></tr><tr><td>charlie</td><td>delta</td></tr></table>"},
        {"mediawiki", "{|\n|colspan=2 rowspan=2|alpha\n|-\n|bravo\n|-\n|charlie||delta\n|}\n"},
    };
    for (const Shape& shape : shapes) {
        for (const char* to : kTableWriters) {
            SCOPED_TRACE(std::string(shape.from) + " -> " + to + ": " + shape.input);
            const auto out = convert(shape.input, shape.from, to);
            ASSERT_EQ(out.status, VARNE_STATUS_OK) << out.error;
            const std::string text = expanded(out.text, to);
            for (const char* word : {"alpha", "bravo", "charlie", "delta"}) EXPECT_NE(text.find(word), std::string::npos) << word;
        }
    }
}

}  // namespace
}  // namespace varne
