// Peak memory and CPU time of adversarial shapes: each shape is generated at about the given size,
// written to a file and converted once by a fresh child process. Most shapes are Markdown (read
// with --from); the others name their own input format: packages whose parts expand far beyond
// their size (docx-flat, docx-nested, odt-flat, odt-code-spaces, epub-flat: the size is that of
// the expanded part, which the reader refuses past its expansion budget), tbl tables and delimited
// files that padding would multiply, and nested or repeated constructs of MediaWiki and LaTeX.
//
//   bench_shapes [--megabytes 10] [--from markdown] [--to html] [--only NAME,...]
//                [--cpu-limit SECONDS] [--memory-limit MEGABYTES] [--list]
//
// Prints the child's peak resident set as a multiple of input plus output bytes and its CPU per
// MB of input plus output, and flags every shape whose cost beyond that of an empty conversion is
// above 30x or above 0.5 s/MB (for a package, input counts the package and the parts it expands
// to; so does output, for a package written).
// Children over the CPU limit (default 120 s) or over the address-space limit (default none) are
// stopped and reported; a package refused with a container error is reported as such.
//
// One-letter lines in every reader and into every writer, where the tree and the writers' pieces
// cost most per byte:
//   bench_shapes --from rst --to gfm --only lines
//   bench_shapes --to typst --only lines,paragraphs,rtf-lines,opml-lines,ipynb-lines,docx-flat
//
// The shape wide-csv is meant for --from csv (or tsv with its commas read as text):
//   bench_shapes --from csv --to plain --only wide-csv --megabytes 0.4
// The wide tables of short rows name their formats; run them into each writer:
//   bench_shapes --to odt --megabytes 0.1 --only csv-wide-header,wiki-colspan,html-colspan,tbl-wide-format
// and so the cells spanning rows:
//   bench_shapes --to rtf --megabytes 1 --only html-rowspan,html-rowspan-beside,html-rowspans
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ostrelvarne.h"

namespace {

constexpr double kMemoryBound = 30;  // peak resident set per byte of input plus output
constexpr double kCpuBound = 0.5;    // CPU seconds per MB of input plus output
constexpr double kCpuResolution = 0.01;  // below this, CPU times differ by the clock's steps

std::string repeat(const std::string& unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// Shapes of about `size` bytes: lines "a\n", words "a ", "^[a " nested, one note of 10 KB referenced
// 8,000 times, "*" (after an "a") / "[" / "<" repeated, "e" plus runs of 1, 2, 3... backticks, "> " and "- "
// nested, one link definition referenced throughout, a table of one column, and a delimiter or
// bracket before every letter ("*a", "_a ", "'a", "[a"): one pending item per byte or two.
struct Shape {
    const char* name;
    std::function<std::string(std::size_t size)> make;
    const char* from = nullptr;  // nullptr: the format given with --from
};

// ---- Packages -------------------------------------------------------------------------------------

void put16(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::string raw_deflate(const std::string& data) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// A zip archive of the entries, each deflated except "mimetype".
std::string zip_package(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out;
    std::string directory;
    for (const auto& [name, data] : entries) {
        const bool stored = name == "mimetype";
        const std::string body = stored ? data : raw_deflate(data);
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        const auto offset = static_cast<std::uint32_t>(out.size());
        // Clang before 16 lets no lambda capture a structured binding.
        const std::size_t data_size = data.size(), name_size = name.size();
        auto fields = [&](std::string& to) {
            put16(to, 20);
            put16(to, 0);
            put16(to, stored ? 0 : 8);
            put32(to, 0);  // time and date
            put32(to, crc);
            put32(to, static_cast<std::uint32_t>(body.size()));
            put32(to, static_cast<std::uint32_t>(data_size));
            put16(to, static_cast<unsigned>(name_size));
            put16(to, 0);
        };
        put32(out, 0x04034b50);
        fields(out);
        out += name;
        out += body;
        put32(directory, 0x02014b50);
        put16(directory, 20);
        fields(directory);
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, offset);
        directory += name;
    }
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put32(out, 0);
    put16(out, static_cast<unsigned>(entries.size()));
    put16(out, static_cast<unsigned>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    return out;
}

// A DOCX package whose body is `body`.
std::string docx_package(const std::string& body) {
    const std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
        "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
    const std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"word/document.xml\"/></Relationships>";
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
        body + "</w:body></w:document>";
    return zip_package({{"[Content_Types].xml", types}, {"_rels/.rels", rels}, {"word/document.xml", document}});
}

std::string odt_package(const std::string& body, const std::string& automatic_styles = "") {
    const std::string manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest "
        "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.2\">"
        "<manifest:file-entry manifest:full-path=\"/\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/><manifest:file-entry "
        "manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/></manifest:manifest>";
    const std::string content =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" office:version=\"1.2\">"
        "<office:automatic-styles>" +
        automatic_styles + "</office:automatic-styles><office:body><office:text>" + body +
        "</office:text></office:body></office:document-content>";
    return zip_package({{"mimetype", "application/vnd.oasis.opendocument.text"},
                        {"META-INF/manifest.xml", manifest},
                        {"content.xml", content}});
}

std::string epub_package(const std::string& body, std::size_t spine_repeats = 1) {
    const std::string container =
        "<?xml version=\"1.0\"?><container version=\"1.0\" "
        "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
        "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>";
    const std::string opf =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
        "version=\"3.0\" unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<dc:identifier id=\"id\">x</dc:identifier><dc:title>t</dc:title><dc:language>en</dc:language></metadata>"
        "<manifest><item id=\"c1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/></manifest><spine>") +
        repeat("<itemref idref=\"c1\"/>", spine_repeats) + "</spine></package>";
    const std::string chapter =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
        "<title>t</title></head><body>" +
        body + "</body></html>";
    return zip_package({{"mimetype", "application/epub+zip"},
                        {"META-INF/container.xml", container},
                        {"OEBPS/content.opf", opf},
                        {"OEBPS/ch1.xhtml", chapter}});
}

std::string nested_inline_notes(std::size_t size) {
    const std::size_t depth = size / 5;
    return repeat("^[a ", depth) + repeat("]", depth) + "\n";
}

// One note of about 10 KB referenced 8,000 times (the size argument is not used).
std::string shared_note(std::size_t) {
    std::string doc;
    for (int i = 0; i < 8000; ++i) doc += (i % 16 == 15) ? "see[^n].\n" : "see[^n] ";
    doc += "\n\n[^n]: ";
    for (int paragraph = 0; paragraph < 10; ++paragraph) {
        if (paragraph > 0) doc += "\n\n    ";
        for (int word = 0; word < 170; ++word) doc += (word % 12 == 11) ? "word\n    " : "word ";
    }
    return doc + "\n";
}

std::string backtick_ladder(std::size_t size) {
    std::string doc;
    for (std::size_t run = 1; doc.size() < size; ++run) {
        doc += 'e';
        doc.append(run, '`');
    }
    return doc + "\n";
}

std::string link_references(std::size_t size) {
    return "[a]: /url \"title\"\n\n" + repeat("[a] ", size / 4) + "\n";
}

std::string one_column_table(std::size_t size) {
    return "| a |\n|---|\n" + repeat("| b |\n", size / 6);
}

// A first record of size/4 fields and as many records of one field after it: as CSV, a table as
// wide as its first row whose other rows hold one cell each, which a text table would pad.
std::string wide_first_record(std::size_t size) {
    const std::size_t fields = size / 4;
    return repeat("a,", fields) + "\n" + repeat("x\n", fields);
}

// Tables whose short rows padding or a writer would multiply: a first row (or a cell spanning
// the table) many columns wide over many rows of one cell, in each reader's markup, in the
// proportions of the reported files (a CSV header of 100,000 fields over 1,000 lines at 100 KB; a
// span of 5,000 columns over 5,000 rows; a tbl format of 3,000 columns over 3,000 rows; a pipe
// table, an Org table and a list-table ten times as wide as they are long).
std::string wide_csv_header(std::size_t size) {
    const std::size_t rows = size / 100;
    return std::string(size - 2 * rows, ',') + "\n" + repeat("a\n", rows);
}

std::string wiki_colspan(std::size_t size) {
    const std::size_t rows = size / 6;
    return "{|\n|colspan=" + std::to_string(rows) + "|x\n" + repeat("|-\n|a\n", rows) + "|}\n";
}

std::string html_colspan(std::size_t size) {
    return "<table><tr><td colspan=10000>x</td></tr>" + repeat("<tr><td>a</td></tr>", size / 19) + "</table>\n";
}

// Cells spanning rows over many rows (the HTML reader lets a span reach 1,000 columns and 65,534
// rows): one cell over the whole table, over empty rows or beside a one-cell row each (which the
// span pushes past the columns); a row of cells each spanning every row below it.
std::string html_rowspan(std::size_t size, bool beside) {
    const std::size_t rows = size / (beside ? 19 : 9);
    return "<table><tr><td colspan=1000 rowspan=65534>x</td></tr>" +
           repeat(beside ? "<tr><td>a</td></tr>" : "<tr></tr>", rows) + "</table>\n";
}

std::string html_rowspans(std::size_t size) {
    return "<table><tr>" + repeat("<td rowspan=65534>x</td>", size / 50) + "</tr>" + repeat("<tr></tr>", size / 18) +
           "</table>\n";
}

std::string tbl_wide_format(std::size_t size) {
    const std::size_t rows = size / 4;
    return ".TS\n" + repeat("l ", rows) + ".\n" + repeat("a\n", rows) + ".TE\n";
}

std::string pipe_wide_header(std::size_t size) {
    const std::size_t rows = size / 44;
    return "|" + repeat("a|", 10 * rows) + "\n|" + repeat("-|", 10 * rows) + "\n" + repeat("|b|\n", rows);
}

std::string org_wide_header(std::size_t size) {
    const std::size_t rows = size / 24;
    return "|" + repeat("a|", 10 * rows) + "\n" + repeat("|b|\n", rows);
}

std::string list_table_wide_header(std::size_t size) {
    const std::size_t rows = size / 110;
    return ".. list-table::\n\n   * - " + repeat("a\n     - ", 10 * rows) + "a\n" + repeat("   * - b\n", rows);
}

std::string nested(const std::string& open, const std::string& middle, const std::string& close, std::size_t size) {
    const std::size_t depth = size / (open.size() + close.size());
    return repeat(open, depth) + middle + repeat(close, depth);
}

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {
        {"lines", [](std::size_t n) { return repeat("a\n", n / 2); }},
        {"words", [](std::size_t n) { return repeat("a ", n / 2) + "\n"; }},
        {"nested-notes", nested_inline_notes},
        {"shared-note", shared_note},
        {"stars", [](std::size_t n) { return "a" + std::string(n, '*') + "\n"; }},  // "a": not a rule
        {"brackets", [](std::size_t n) { return std::string(n, '[') + "\n"; }},
        {"angles", [](std::size_t n) { return std::string(n, '<') + "\n"; }},
        {"backticks", backtick_ladder},
        {"quotes", [](std::size_t n) { return repeat("> ", n / 2) + "a\n"; }},
        {"lists", [](std::size_t n) { return repeat("- ", n / 2) + "a\n"; }},
        {"link-refs", link_references},
        {"table", one_column_table},
        {"wide-csv", wide_first_record},
        {"star-letters", [](std::size_t n) { return repeat("*a", n / 2) + "\n"; }},
        {"underscore-words", [](std::size_t n) { return repeat("_a ", n / 3) + "\n"; }},
        {"apostrophes", [](std::size_t n) { return repeat("'a", n / 2) + "\n"; }},
        {"bracket-letters", [](std::size_t n) { return repeat("[a", n / 2) + "\n"; }},
        // Packages: the size is that of the expanded part.
        {"docx-flat", [](std::size_t n) { return docx_package(repeat("<w:p><w:r><w:t>a</w:t></w:r></w:p>", n / 34)); },
         "docx"},
        {"docx-nested", [](std::size_t n) { return docx_package(nested("<w:tbl><w:tr><w:tc>", "<w:p/>",
                                                                        "</w:tc></w:tr></w:tbl>", n)); },
         "docx"},
        {"odt-flat", [](std::size_t n) { return odt_package(repeat("<text:p>a</text:p>", n / 18)); }, "odt"},
        {"epub-flat", [](std::size_t n) { return epub_package(repeat("<p>a</p>", n / 8)); }, "epub"},
        {"man-tbl", [](std::size_t n) { return ".TS\nl l l l l l l l l l .\n" + repeat("a\tb\tc\n", n / 6) + ".TE\n"; },
         "man"},
        // A macro that calls itself through a conditional, after comment lines: it goes round until
        // the page's expansion budget is spent.
        {"man-macro-loop", [](std::size_t n) { return repeat(".\\\" c\n", n / 6) + ".de A\n.if n .A\n..\n.A\n"; },
         "man"},
        {"csv-rows", [](std::size_t n) { return repeat("a,b\n", n / 4); }, "csv"},
        {"csv-commas", [](std::size_t n) { return std::string(n, ',') + "\n"; }, "csv"},
        {"tsv-wide-row", [](std::size_t n) { return repeat("a\t", n / 2) + "\n"; }, "tsv"},
        {"csv-wide-first", wide_first_record, "csv"},
        {"wiki-nested-tables", [](std::size_t n) { return nested("{|\n|\n", "x", "\n|}\n", n); }, "mediawiki"},
        {"wiki-quotes", [](std::size_t n) { return repeat("'''''a", n / 6); }, "mediawiki"},
        {"latex-nested-tabular",
         [](std::size_t n) { return nested("\\begin{tabular}{l}", "x", "\\end{tabular}", n); }, "latex"},
        // "*a _" then "_ a*", each size/8 times: runs that open and close only far apart.
        {"unclosed-emphasis", [](std::size_t n) { return repeat("*a _", n / 8) + "b" + repeat("_ a*", n / 8) + "\n"; }},
        // One chapter that the spine lists 8,000 times (the size argument is not used).
        {"epub-repeated-spine", [](std::size_t) { return epub_package("<p>a</p>", 8000); }, "epub"},
        // Ten space elements of two billion spaces each (the size argument is not used).
        {"odt-spaces", [](std::size_t) { return odt_package("<text:p>" + repeat("<text:s text:c=\"2000000000\"/>", 10) + "</text:p>"); },
         "odt"},
        // Preformatted paragraphs of space elements of two billion spaces each, whose spaces are
        // characters of the code's text (the size is that of the expanded part).
        {"odt-code-spaces",
         [](std::size_t n) {
             return odt_package("<text:p text:style-name=\"Preformatted_20_Text\">" +
                                    repeat("<text:s text:c=\"2000000000\"/>", n / 28) + "</text:p>",
                                "<style:style style:name=\"Preformatted_20_Text\" style:family=\"paragraph\"/>");
         },
         "odt"},
        // Wide tables of short rows (every writer: --to html, docx, odt, rtf, latex, typst...).
        {"csv-wide-header", wide_csv_header, "csv"},
        {"wiki-colspan", wiki_colspan, "mediawiki"},
        {"html-colspan", html_colspan, "html"},
        {"html-rowspan", [](std::size_t n) { return html_rowspan(n, false); }, "html"},
        {"html-rowspan-beside", [](std::size_t n) { return html_rowspan(n, true); }, "html"},
        {"html-rowspans", html_rowspans, "html"},
        {"tbl-wide-format", tbl_wide_format, "man"},
        {"pipe-wide-header", pipe_wide_header},
        {"org-wide-header", org_wide_header, "org"},
        {"list-table-wide", list_table_wide_header, "rst"},
        // One-letter lines and paragraphs: a node or two per line, what the tree and a writer's
        // pieces cost per line. "lines" reads with --from (Markdown, reStructuredText, Org,
        // MediaWiki, LaTeX, man, HTML, CSV...); the others are the same lines in the formats
        // where "a\n" is not a line of text.
        {"paragraphs", [](std::size_t n) { return repeat("a\n\n", n / 3); }},
        {"rtf-lines", [](std::size_t n) { return "{\\rtf1 " + repeat("a\\par\n", n / 6) + "}"; }, "rtf"},
        {"opml-lines",
         [](std::size_t n) {
             return "<opml version=\"2.0\"><body><outline text=\"a\" _note=\"" + repeat("a&#10;", n / 6) +
                    "\"/></body></opml>\n";
         },
         "opml"},
        {"ipynb-lines",
         [](std::size_t n) {
             return "{\"cells\":[{\"cell_type\":\"markdown\",\"metadata\":{},\"source\":\"" + repeat("a\\n", n / 3) +
                    "\"}],\"metadata\":{},\"nbformat\":4,\"nbformat_minor\":5}\n";
         },
         "ipynb"},
        // The man macro loop repeated to the size (man-macro-loop has it once, after comments).
        {"man-macro-loops", [](std::size_t n) { return repeat(".de A\n.if n .A\n..\n.A\n", n / 21); }, "man"},
    };
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows when redirected to a file
    double megabytes = 10;
    std::string from = "markdown";
    std::string to = "html";
    std::vector<std::string> only;
    int cpu_limit = 120;
    std::size_t memory_limit = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool value = i + 1 < argc;
        if (arg == "--megabytes" && value) {
            megabytes = std::atof(argv[++i]);
        } else if (arg == "--from" && value) {
            from = argv[++i];
        } else if (arg == "--to" && value) {
            to = argv[++i];
        } else if (arg == "--only" && value) {
            only = bench::split(argv[++i], ',');
        } else if (arg == "--cpu-limit" && value) {
            cpu_limit = std::atoi(argv[++i]);
        } else if (arg == "--memory-limit" && value) {
            memory_limit = static_cast<std::size_t>(std::atoll(argv[++i]));
        } else if (arg == "--list") {
            for (const Shape& shape : shapes()) std::printf("%s\n", shape.name);
            return 0;
        } else {
            std::fprintf(stderr, "unknown argument %s (see the head of bench_shapes.cpp)\n", arg.c_str());
            return 2;
        }
    }
    bench::set_child_cpu_limit(cpu_limit);
    bench::set_child_memory_limit(memory_limit);
    bench::start_spawner();  // first, while this process is small

    const bench::ChildResult empty = bench::measure_empty();
    // What a conversion of a document of one paragraph "a" costs in the input format (loading the
    // library, a first call, the first chunk of the tree's memory, a package's fixed parts): the
    // limits apply to what a shape costs beyond it.
    std::map<std::string, bench::ChildResult> floors;
    auto floor_of = [&](const std::string& format) -> const bench::ChildResult& {
        auto found = floors.find(format);
        if (found != floors.end()) return found->second;
        const std::string path = bench::temp_path("floor") + "." + format;
        bench::write_file(path, format == "docx"   ? docx_package("<w:p><w:r><w:t>a</w:t></w:r></w:p>")
                                : format == "odt"  ? odt_package("<text:p>a</text:p>")
                                : format == "epub" ? epub_package("<p>a</p>")
                                                   : std::string("a\n"));
        bench::ChildResult r = bench::measure_varne(path, format, to);
        std::remove(path.c_str());
        return floors.emplace(format, r).first->second;
    };
    std::printf("%s -> %s, shapes of about %g MB; empty child %.1f MB resident, a one-letter document %.1f MB "
                "(flags count what a shape costs beyond such a document of its format)\n",
                from.c_str(), to.c_str(), megabytes, bench::megabytes(empty.maxrss_bytes),
                bench::megabytes(floor_of(from).maxrss_bytes));
    std::printf("  %-20s %9s %9s %9s %8s %14s %9s\n", "shape", "input MB", "output MB", "peak MB", "CPU s",
                "x (in+out)", "s/MB");
    int over = 0;
    for (const Shape& shape : shapes()) {
        if (!only.empty() && std::find(only.begin(), only.end(), shape.name) == only.end()) continue;
        const std::string input = shape.make(static_cast<std::size_t>(megabytes * 1e6));
        const std::string shape_from = shape.from != nullptr ? shape.from : from;
        const std::string path = bench::temp_path("shape") + "." + shape_from;
        bench::write_file(path, input);
        const bench::ChildResult r = bench::measure_varne(path, shape_from, to);
        std::remove(path.c_str());
        // A package counts with the parts it expands to.
        const bool package = shape_from == "docx" || shape_from == "odt" || shape_from == "epub";
        const double in = static_cast<double>(input.size()) + (package ? bench::expanded_zip_size(input) : 0);
        if (!r.ok) {
            const bool refused = package && r.exit_code == VARNE_STATUS_READ_ERROR;  // a container error
            std::printf("  %-20s %9.2f %9s %9.1f %8.2f   %s\n", shape.name, bench::megabytes(in), "-",
                        bench::megabytes(r.maxrss_bytes), r.cpu,
                        refused ? "refused (container error)" : "failed or over a limit");
            over += refused ? 0 : 1;
            continue;
        }
        const double out = static_cast<double>(r.output_bytes);
        const double ratio = r.maxrss_bytes / (in + out);
        const double per_mb = r.cpu / bench::megabytes(in + out);
        const bench::ChildResult& floor = floor_of(shape_from);
        const bool memory_over = r.maxrss_bytes - floor.maxrss_bytes > kMemoryBound * (in + out);
        const bool cpu_over = r.cpu - floor.cpu > kCpuBound * bench::megabytes(in + out) + kCpuResolution;
        over += memory_over || cpu_over ? 1 : 0;
        std::printf("  %-20s %9.2f %9.2f %9.1f %8.2f %12.1fx %9.3f%s%s\n", shape.name, bench::megabytes(in),
                    bench::megabytes(out), bench::megabytes(r.maxrss_bytes), r.cpu, ratio, per_mb,
                    memory_over ? "  ABOVE 30x" : "", cpu_over ? "  ABOVE 0.5 s/MB" : "");
    }
    bench::stop_spawner();
    std::printf("%d shape(s) above %gx, above %g s/MB or failed\n", over, kMemoryBound, kCpuBound);
    return 0;
}
