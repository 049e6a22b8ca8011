// Markdown to a format with a streamed path (HTML, DOCX and most others) builds each
// top-level block just before it is written; CSV and TSV to HTML and plain text build the rows
// of their table as they are written (plain text reading them twice: to lay them out, then, when
// they will not pad, to write them compact).
// With a resource root the same conversion reads the whole tree first (local images are looked up
// in it), so the two paths can be compared on documents without images: they must agree byte for
// byte (a package part for part, but for the time it was written), failures included.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "convert_support.h"
#include "varne-core/zip/zip_reader.h"

namespace {

using varne::testing_support::convert_with;

// The parts of a package but the one that records when it was written, and an EPUB's package
// document and an ODT's metadata without their times.
std::vector<varne::ZipEntry> timeless_parts(const std::string& package) {
    varne::Result<std::vector<varne::ZipEntry>> parts =
        varne::parse_zip_archive(package, [](std::string_view name) { return name != "docProps/core.xml"; });
    EXPECT_TRUE(parts.ok());
    if (!parts.ok()) return {};
    for (varne::ZipEntry& part : parts.value()) {
        if (!part.name.ends_with("content.opf") && part.name != "meta.xml") continue;
        std::string text(part.data.begin(), part.data.end());
        for (const std::string mark :
             {"\"epub-date\">", "\"dcterms:modified\">", "<meta:creation-date>", "<dc:date>"}) {
            if (const std::size_t at = text.find(mark); at != std::string::npos)
                text.erase(at + mark.size(), text.find('<', at) - at - mark.size());
        }
        part.data.assign(text.begin(), text.end());
    }
    return std::move(parts).value();
}

// The conversion on its streamed path and, with a resource root, on the whole tree's.
void expect_paths_agree(const std::string& text, const char* from, const char* to) {
    const std::string root = ::testing::TempDir();
    ConvertOptions streamed{};
    streamed.from = from;
    streamed.to = to;
    ConvertOptions whole = streamed;
    whole.resource_root = root.c_str();
    const auto a = convert_with(text, streamed);
    const auto b = convert_with(text, whole);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.error, b.error);
    const std::string_view format(to);
    const bool package = format == "docx" || format == "odt" || format == "epub";
    if (package && a.status == VARNE_STATUS_OK && b.status == VARNE_STATUS_OK)
        EXPECT_EQ(timeless_parts(a.text), timeless_parts(b.text));
    else
        EXPECT_EQ(a.text, b.text);
}

std::string repeated(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(StreamedConversion, BlockByBlockMatchesTheWholeTree) {
    const std::vector<std::pair<std::string, std::string>> documents = {
        {"notes and references",
         "Text[^late] and [^early], see [the ref].\n\n[^early]: Early note with [^late].\n\n"
         "- item[^late]\n  > quoted[^early]\n\n[the ref]: /url \"Title\"\n\n[^late]: Late note.\n"},
        {"heading identifiers and implicit references",
         "# Intro\n\nSee [Intro] and [Details].\n\n## Intro\n\n> # Details\n\n- # Intro\n\n# Intro "
         "{#custom}\n"},
        {"example lists and citations",
         "(@first) One.\n(@) Two.\n\nAs (@first) shows [@doe, p. 3]; also @roe.\n\n(@) Three.\n"},
        {"grid table with notes in cells",
         "+-----+-----+\n| a[^n] | b |\n+=====+=====+\n| - x | y |\n+-----+-----+\n\n[^n]: In a cell.\n"},
        {"front matter, CR LF and tabs",
         "---\r\ntitle: T\r\n---\r\n\r\n\tcode\r\n\r\nText\twith tab\r\n# H\r\n"},
        {"title block", "% Title\n% Author\n\nBody *text*.\n\n    code\n"},
        {"internal links to later blocks",
         "See [a](#later), [b](#code) and [c](#nowhere)[^1].\n\n[^1]: Note.\n\nMiddle[^2], [d](#later).\n\n"
         "[^2]: Second.\n\n```{#code}\nx\n```\n\n# Later\n\nAfter [e](#later)[^3].\n\n[^3]: Third.\n"},
        {"rules around headings", "Text\n\n---\n\n# H\n\n***\n\n***\n\nEnd\n\n* * *\n"},
        {"deep nesting", repeated(">", 3000) + " deep\n\n" + repeated("- ", 2000) + "item\n"},
        {"long document",
         repeated("Paragraph with `code`, *emphasis* and a [link](/u).\n\n```python\nx = 1\n```\n\n", 300)},
        {"lists, raw blocks and heading levels",
         "Lead.\n\n### Deep first\n\n<!-- raw -->\n\nAfter raw.\n\n# One\n\n1. a\n2. b\n   - c\n\n#### Four\n\n"
         "3) x\n\n## Two\n\n<div>\nhtml\n</div>\n\n# Three\n"},
        {"bibliography and links ahead",
         "---\nbibliography: refs.bib\n---\n\n# See [later](#later)\n\nText [@doe].\n\n# Later\n\n[back](#later)\n"},
        {"links to later chapters and made identifiers",
         "Before [two](#two), [made](#made) and [the other](#section-1).\n\n# One {#section}\n\n"
         "# Two {#two}\n\n## Made\n\n### Deeper\n\n## Later\n\n# Made\n\n[back](#section)\n"},
        {"anchors in raw HTML and links to them across chapters",
         "Before <a href=\"#late\">late</a>.\n\n# One\n\nSee [a](#raw), [b](#two) and <a href=\"#raw\">c</a>.\n\n"
         "# Two\n\n<a id=\"raw\"></a>\n\n<a id=\"two\">dup</a> <a name=\"one\"></a> <a id=\"raw\">again</a>\n\n"
         "# Three\n\n<div id=\"late\">\n\nx <a href=\"#one\">up</a>\n\n</div>\n"},
        {"identifier references within and across chapters",
         "# One\n\n[a]{aria-controls=\"here\"} [b]{aria-controls=\"two\"} [c]{aria-owns=\"here gone\"}\n\n"
         "[d]{#here} [d]{#here} <a id=\"raw\"></a>\n\n# Two {#two}\n\n[e]{aria-labelledby=\"raw\"} [f]{#here}\n"},
        {"links to files the book does not carry",
         "# One {#one}\n\n[lic](LICENSE) [doc](docs/a.md#x){#kept} [web](https://e.org/) "
         "<a href=\"NOTES\">n</a> [up](#kept) [two](ch002.xhtml) [none](ch003.xhtml)\n\n# Two\n\n"
         "[![b](pic.png)](pic.png) [back](#one) <a href=\"x.md\"><em>x</em></a>\n"},
        {"raw HTML in pieces, drawings and links to packaged pictures",
         "# One\n\n<dl><dt>T</dt><dd>D</dd></dl>\n\n<p>A <svg viewBox=\"0 0 2 2\"><script>x</script><rect "
         "width=\"1\"/></svg> <img src=\"p.png\" alt=\"P\"> <em aria-controls=\"two\" width=\"2\">e</em></p>\n\n"
         "[see](data:image/png;base64,iVBORw0KGgo=) <a href=\"data:image/png;base64,iVBORw0KGgo=\">raw</a>\n\n"
         "# Two {#two}\n\n![dot](data:image/png;base64,iVBORw0KGgo=)\n"},
        {"empty", ""},
        {"invalid UTF-8", "ok \xff\n"},
        {"bad YAML", "---\nkey: [unclosed\n---\n\nText\n"},
        {"notebook cells between runs of blocks",
         "---\njupyter:\n  kernelspec:\n    name: python3\n---\n\nLead[^a] text.\n\n- item\n\n"
         "::: {.cell .code execution_count=3}\n```python\nprint(1)\n```\n:::\n\n    code\n\n"
         "::: {.cell .markdown #same tags='[\"x\"]'}\nIn a cell[^a].\n:::\n\n::: {.cell .raw #same}\n"
         "```{=html}\n<b>raw</b>\n```\n:::\n\n::: {.cell .code}\n:::\n::: {.cell .code}\n:::\n\n"
         "1. after\n\n[^a]: A note.\n"},
        {"neighbours parted by blocks that write nothing",
         "- a\n- b\n\n```{=latex}\n\\relax\n```\n\n* c\n\n```{=latex}\n\\relax\n```\n\n    code\n\n"
         "```{=latex}\n\\relax\n```\n\n    more\n"},
    };
    for (const char* to : {"html", "docx", "odt", "epub", "gfm", "commonmark", "plain", "rst", "org", "mediawiki",
                           "asciidoc", "latex", "typst", "man", "rtf", "opml", "ipynb"}) {
        for (const char* from : {"markdown", "commonmark", "gfm", "markdown+smart-auto_identifiers"}) {
            for (const auto& [name, text] : documents) {
                SCOPED_TRACE(std::string(from) + " -> " + to + ": " + name);
                expect_paths_agree(text, from, to);
            }
        }
    }
}

// CSV and TSV come as one table whose rows the HTML and plain-text writers take in batches as
// they are read, each let go once written or measured; every other writer gets the table whole
// from the same stream.
TEST(StreamedConversion, DelimitedTableRowByRowMatchesTheWholeTable) {
    std::string many;
    for (int i = 0; i < 300; ++i) many += std::to_string(i) + (i % 3 == 0 ? ",x y\n" : i % 3 == 1 ? "\n" : ",a,b,c\n");
    // A wide first record over more one-field lines than the short input allows padding for:
    // the padding runs out part-way through the streamed rows.
    std::string wide(400, ',');
    wide += '\n';
    for (int i = 0; i < 200; ++i) wide += "v\n";
    const std::vector<std::pair<std::string, std::string>> documents = {
        {"ragged rows over several batches", "n,t\n" + many},
        {"padding that runs out", wide},
        {"quotes, line breaks and CR LF", "a,\"b\nc\"\r\n\"x \"\"y\"\"\",  z\r\n\n*m* `c`,[l](u)\n"},
        {"line breaks over several batches", "n,t\n" + many + "\"p\nq\",r\n"},
        {"line breaks in a table too large to pad", wide + "\"p\nq\"\n"},
        {"a wide record after narrow ones", "v\n\"p\nq\"\n" + wide.substr(0, 401)},
        {"head row only", "only,head\n"},
        {"byte order mark", "\xEF\xBB\xBF" "a\n1\n"},
        {"empty", ""},
        {"invalid UTF-8", "a\n\xff\n"},
    };
    for (const char* to : {"html", "docx", "odt", "epub", "gfm", "plain", "rst", "org", "mediawiki", "asciidoc",
                           "latex", "typst", "man", "rtf", "opml", "ipynb"}) {
        for (const char* from : {"csv", "tsv"}) {
            for (const auto& [name, text] : documents) {
                SCOPED_TRACE(std::string(from) + " -> " + to + ": " + name);
                expect_paths_agree(text, from, to);
            }
        }
    }
}

}  // namespace
