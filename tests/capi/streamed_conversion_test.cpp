// Markdown to an HTML fragment or to DOCX builds each top-level block just before it is written.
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

// The parts of a package but the one that records when it was written.
std::vector<varne::ZipEntry> timeless_parts(const std::string& package) {
    varne::Result<std::vector<varne::ZipEntry>> parts =
        varne::parse_zip_archive(package, [](std::string_view name) { return name != "docProps/core.xml"; });
    EXPECT_TRUE(parts.ok());
    return parts.ok() ? std::move(parts).value() : std::vector<varne::ZipEntry>{};
}

std::string repeated(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(StreamedConversion, BlockByBlockMatchesTheWholeTree) {
    const std::string root = ::testing::TempDir();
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
        {"deep nesting", repeated(">", 3000) + " deep\n\n" + repeated("- ", 2000) + "item\n"},
        {"long document",
         repeated("Paragraph with `code`, *emphasis* and a [link](/u).\n\n```python\nx = 1\n```\n\n", 300)},
        {"empty", ""},
        {"invalid UTF-8", "ok \xff\n"},
        {"bad YAML", "---\nkey: [unclosed\n---\n\nText\n"},
        {"neighbours parted by blocks that write nothing",
         "- a\n- b\n\n```{=latex}\n\\relax\n```\n\n* c\n\n```{=latex}\n\\relax\n```\n\n    code\n\n"
         "```{=latex}\n\\relax\n```\n\n    more\n"},
    };
    for (const char* to : {"html", "docx", "gfm", "commonmark", "plain"}) {
        for (const char* from : {"markdown", "commonmark", "gfm", "markdown+smart-auto_identifiers"}) {
            for (const auto& [name, text] : documents) {
                SCOPED_TRACE(std::string(from) + " -> " + to + ": " + name);
                ConvertOptions streamed{};
                streamed.from = from;
                streamed.to = to;
                ConvertOptions whole = streamed;
                whole.resource_root = root.c_str();
                const auto a = convert_with(text, streamed);
                const auto b = convert_with(text, whole);
                EXPECT_EQ(a.status, b.status);
                EXPECT_EQ(a.error, b.error);
                if (std::string_view(to) == "docx" && a.status == VARNE_STATUS_OK && b.status == VARNE_STATUS_OK)
                    EXPECT_EQ(timeless_parts(a.text), timeless_parts(b.text));
                else
                    EXPECT_EQ(a.text, b.text);
            }
        }
    }
}

}  // namespace
