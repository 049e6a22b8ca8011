// The DOCX reader's caps, each at and past its value, the note-copy budget, and work that stays
// linear on inputs built to make it grow faster.
#include <gtest/gtest.h>

#include <string>

#include "tests/varne-readers/docx/docx_test_support.h"
#include "tests/work_steps.h"
#include "varne-readers/docx/docx_limits.h"
#include "varne-readers/docx/docx_reader.h"

namespace varne {
namespace {

using docx_testing::body_dump;
using docx_testing::document_xml;
using docx_testing::package;
using docx_testing::para;
using docx_testing::part_xml;
using docx_testing::read;
using docx_testing::styles_xml;

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// A chain of n styles S1 based on S2 ... the last one a heading.
TEST(DocxLimits, StyleChain) {
    for (int n : {kDocxMaxStyleChain, kDocxMaxStyleChain + 1}) {
        std::map<std::string, std::string> styles;
        for (int i = 1; i < n; ++i)
            styles["S" + std::to_string(i)] = "<w:name w:val=\"s" + std::to_string(i) + "\"/><w:basedOn w:val=\"S" +
                                              std::to_string(i + 1) + "\"/>";
        styles["S" + std::to_string(n)] = "<w:name w:val=\"heading 1\"/>";
        const std::string dump = body_dump(docx_testing::styled("x", "S1"), {{"word/styles.xml", styles_xml(styles)}});
        EXPECT_EQ(dump, n == kDocxMaxStyleChain ? R"(H1{#x .s1}("x"))" : R"(Para("x"))") << n;
    }
}

TEST(DocxLimits, RunContainerDepth) {
    for (unsigned n : {kDocxMaxRunDepth, kDocxMaxRunDepth + 1}) {
        const std::string body = "<w:p>" + repeat("<w:ins>", n) + "<w:r><w:t>deep</w:t></w:r>" + repeat("</w:ins>", n) +
                                 "<w:r><w:t>shallow</w:t></w:r></w:p>";
        EXPECT_EQ(body_dump(body), n == kDocxMaxRunDepth ? R"(Para("deepshallow"))" : R"(Para("shallow"))") << n;
    }
}

std::size_t note_nesting(const Blocks& blocks) {
    std::size_t depth = 0;
    const Blocks* current = &blocks;
    while (!current->empty()) {
        const auto* p = current->front().get_if<Block::Paragraph>();
        if (p == nullptr) break;
        const Inline* note = nullptr;
        for (const Inline& i : p->content)
            if (i.is<Inline::Note>()) note = &i;
        if (note == nullptr) break;
        ++depth;
        current = &note->as<Inline::Note>().blocks.get();
    }
    return depth;
}

std::string self_citing_notes(int references) {
    return part_xml("w:footnotes", "<w:footnote w:id=\"1\"><w:p><w:r><w:t>n</w:t></w:r>" +
                                       repeat("<w:r><w:footnoteReference w:id=\"1\"/></w:r>", references) +
                                       "</w:p></w:footnote>");
}

const std::string kCiting = "<w:p><w:r><w:t>x</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>";

// A note that refers to itself nests eight notes deep and no deeper.
TEST(DocxLimits, NoteDepth) {
    Result<ReadResult> r = read(package({{"word/document.xml", document_xml(kCiting)},
                                         {"word/footnotes.xml", self_citing_notes(1)}}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(note_nesting(r->document.blocks), kDocxMaxNoteDepth);
}

// Copies of notes share the document's budget: a note citing itself three times fits, ten times
// would insert about 10^8 notes and ends the read with the budget's error at once.
TEST(DocxLimits, NoteCopyBudget) {
    Result<ReadResult> fits = read(package({{"word/document.xml", document_xml(kCiting)},
                                            {"word/footnotes.xml", self_citing_notes(3)}}));
    ASSERT_TRUE(fits.ok());
    Result<ReadResult> past = read(package({{"word/document.xml", document_xml(kCiting)},
                                            {"word/footnotes.xml", self_citing_notes(10)}}));
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error(), NoteCopyBudget::error());
}

// The steps of one read, taken on this thread.
std::uint64_t read_steps(const std::string& body) {
    ZipEntries entries;
    const std::string document = document_xml(body);
    entries["word/document.xml"] = Bytes(document.begin(), document.end());
    MediaBag media;
    return steps_of([&] {
        DocxReaderState state(entries, media, ReaderOptions{});
        EXPECT_TRUE(convert_docx_package(state).ok());
    });
}

TEST(DocxLimits, LinearWork) {
    // Formats that overlap in a staircase: every piece shares a layer with the next.
    const std::string stair = "<w:r><w:rPr><w:b/></w:rPr><w:t>a</w:t></w:r><w:r><w:rPr><w:b/><w:i/></w:rPr><w:t>b</w:t></w:r>"
                              "<w:r><w:rPr><w:i/><w:u/></w:rPr><w:t>c</w:t></w:r><w:r><w:rPr><w:u/></w:rPr><w:t>d</w:t></w:r>";
    EXPECT_TRUE(grows_linearly(read_steps("<w:p>" + repeat(stair, 500) + "</w:p>"),
                               read_steps("<w:p>" + repeat(stair, 2000) + "</w:p>")));
    // Link fields nested in the results of others.
    auto fields = [](std::size_t n) {
        const std::string open = "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>HYPERLINK u</w:instrText></w:r>"
                                 "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>x</w:t></w:r>";
        return "<w:p>" + repeat(open, n) + repeat("<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>", n) + "</w:p>";
    };
    EXPECT_TRUE(grows_linearly(read_steps(fields(100)), read_steps(fields(400))));
    // A column of vertical merges, each restarted below the last.
    auto merges = [](std::size_t n) {
        const std::string restart = "<w:tr><w:tc><w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr><w:p/></w:tc></w:tr>";
        const std::string next = "<w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc></w:tr>";
        return "<w:tbl>" + repeat(restart + next + next, n) + "</w:tbl>";
    };
    EXPECT_TRUE(grows_linearly(read_steps(merges(200)), read_steps(merges(800))));
}

// Structures nested nearly as deep as the XML parser keeps them (3072 elements) convert on the
// worker's stack.
TEST(DocxLimits, DeepNestingCompletes) {
    const std::size_t depth = 3000;
    const std::string sdt = repeat("<w:sdt><w:sdtContent>", depth / 2) + para("in") + repeat("</w:sdtContent></w:sdt>", depth / 2);
    EXPECT_EQ(body_dump(sdt), R"(Para("in"))");
    const std::string tables = repeat("<w:tbl><w:tr><w:tc>", depth / 3) + para("cell") + repeat("</w:tc></w:tr></w:tbl>", depth / 3);
    EXPECT_NE(body_dump(tables).find("cell"), std::string::npos);
    const std::string math = "<w:p><m:oMath>" + repeat("<m:f><m:num>", depth / 2) + "<m:r><m:t>x</m:t></m:r>" +
                             repeat("</m:num></m:f>", depth / 2) + "</m:oMath></w:p>";
    EXPECT_NE(body_dump(math).find("\\frac"), std::string::npos);
    const std::string boxes = repeat("<w:p><w:r><w:pict><v:textbox><w:txbxContent>", depth / 5) + para("boxed") +
                              repeat("</w:txbxContent></v:textbox></w:pict></w:r></w:p>", depth / 5);
    EXPECT_NE(body_dump(boxes).find("boxed"), std::string::npos);
}

}  // namespace
}  // namespace varne
