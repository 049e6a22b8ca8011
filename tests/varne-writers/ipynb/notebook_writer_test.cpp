// The notebook writer: cells from divisions and runs of blocks, outputs, attachments, ids.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/varne-writers/markdown_test_support.h"
#include "varne-writers/common/streamed_blocks.h"
#include "varne-writers/ipynb/notebook_writer.h"

namespace varne {
namespace {

using namespace mdtest;

// The notebook of the blocks; the same blocks handed over one at a time must give the same
// notebook, or the same error.
Result<std::string> notebook(const Blocks& blocks, MediaBag media = {}) {
    Document doc;
    // The const blocks are copied for the document and once more for the stream, so the two
    // conversions share nothing but the options, the media bag among them.
    doc.blocks = blocks;
    WriterOptions options;
    options.media = std::make_shared<const MediaBag>(std::move(media));
    Result<std::string> whole = write_ipynb(doc, options);
    GivenUpBlocks stream{Blocks(blocks)};
    Result<OutputBuffer> streamed = kIpynbWriterTable.write_streamed(stream, options);
    // Contents are compared only when both runs agree on success or failure, so a disagreement is
    // reported here without reading the value of a failed result. The whole-document result goes
    // back to the caller, which may expect a notebook or an error.
    EXPECT_EQ(streamed.ok(), whole.ok());
    if (streamed.ok() && whole.ok()) {
        EXPECT_EQ(streamed->view(), *whole);
    } else if (!streamed.ok() && !whole.ok()) {
        EXPECT_EQ(streamed.error(), whole.error());
    }
    return whole;
}

// Adds no class of its own: the attributes must carry "cell", plus "code" or "raw" for those
// kinds. A division with "cell" alone serves for the Markdown cells below.
Block cell(Blocks blocks, Attr a) { return div(std::move(blocks), std::move(a)); }

Block raw_block(std::string_view format, std::string_view text) {
    return Block::Raw{SmallString(format), SmallString(text)};
}

// The bytes need not form a real picture: the tests look at the declared type and at the encoded
// bytes.
MediaItem png(std::string_view bytes) {
    MediaItem item;
    item.data.assign(bytes.begin(), bytes.end());
    item.mime_type = SmallString("image/png");
    return item;
}

TEST(NotebookWriter, EmptyDocument) {
    // Even without blocks the result is a full notebook. No line feed follows the last brace.
    EXPECT_EQ(notebook({}).value(), "{\n \"cells\": [],\n \"nbformat\": 4,\n \"nbformat_minor\": 5,\n \"metadata\": {}\n}");
}

TEST(NotebookWriter, CodeCellWithOutputs) {
    // The division's first code block becomes the source, and each inner division classed "output"
    // one entry of "outputs". A stream goes to stdout unless "stderr" is among its classes; an
    // error without an evalue attribute gets an empty one. Execution counts leave the attributes
    // for fields of their own, and "+007" is written as 7, since JSON allows neither the sign nor
    // the zeros. The other attributes become metadata in key order, b before k, with k read as a
    // JSON array and b, which is not JSON, kept as a string.
    const Blocks blocks = {
        para("intro"),
        cell({code("print(1)\nx\n"),
              div({code("1\n")}, attr("", {"output", "stream"})),
              div({code("oops")}, attr("", {"output", "stream", "stderr"})),
              div({code("Trace\nline")}, attr("", {"output", "error"}, {{"ename", "E"}})),
              div({code("2")}, attr("", {"output", "execute_result"}, {{"execution_count", "+007"}}))},
             attr("c1", {"cell", "code"}, {{"execution_count", "3"}, {"k", "[\"a\"]"}, {"b", "x"}})),
        para("outro"),
    };
    const std::string out = notebook(blocks).value();
    // Indentation is part of the expectation: one space a level, so a cell starts at two. The
    // closing comma shows that another cell follows.
    const std::string code_cell = R"(  {
   "cell_type": "code",
   "execution_count": 3,
   "metadata": {
    "b": "x",
    "k": [
     "a"
    ]
   },
   "outputs": [
    {
     "output_type": "stream",
     "name": "stdout",
     "text": [
      "1\n"
     ]
    },
    {
     "output_type": "stream",
     "name": "stderr",
     "text": [
      "oops"
     ]
    },
    {
     "output_type": "error",
     "ename": "E",
     "evalue": "",
     "traceback": [
      "Trace\n",
      "line"
     ]
    },
    {
     "output_type": "execute_result",
     "execution_count": 7,
     "metadata": {},
     "data": {
      "text/plain": [
       "2"
      ]
     }
    }
   ],
   "source": [
    "print(1)\n",
    "x\n"
   ],
   "id": "c1"
  },)";
    // The cells of the two paragraphs carry generated ids, so fragments are searched for instead
    // of spelling out the whole notebook.
    EXPECT_NE(out.find(code_cell), std::string::npos) << out;
    EXPECT_NE(out.find("\"source\": [\n    \"intro\"\n   ],"), std::string::npos);
    EXPECT_NE(out.find("\"source\": [\n    \"outro\"\n   ],"), std::string::npos);
}

TEST(NotebookWriter, RawCellsAndExecutionCounts) {
    // The format rst is turned into its MIME type, while tex is passed on as given. Neither count
    // is usable: "x" is no number, and twenty nines exceed 64 bits, whose largest unsigned value
    // is about 1.8e19.
    const std::string out = notebook({cell({raw_block("rst", "a\n")}, attr("", {"cell", "raw"})),
                                      cell({raw_block("tex", "b")}, attr("", {"cell", "raw"})),
                                      cell({code("x")}, attr("", {"cell", "code"}, {{"execution_count", "x"}})),
                                      cell({}, attr("", {"cell", "code"}, {{"execution_count", "99999999999999999999"}}))})
                                .value();
    EXPECT_NE(out.find("\"raw_mimetype\": \"text/restructuredtext\""), std::string::npos);
    EXPECT_NE(out.find("\"raw_mimetype\": \"tex\""), std::string::npos);
    // A count clamped to the signed 64-bit maximum, 9223372036854775807, would be caught here too,
    // as would the digits copied unchanged.
    EXPECT_EQ(out.find("\"execution_count\": 9"), std::string::npos);
    EXPECT_NE(out.find("\"execution_count\": null"), std::string::npos);
}

TEST(NotebookWriter, CellIdsAreValidAndUnique) {
    // Equal texts give different ids; identifiers nbformat refuses, or that repeat, are replaced.
    const std::string out = notebook({para("same"), cell({para("same")}, attr("", {"cell"})),
                                      para("same"), cell({para("x")}, attr("sec:intro", {"cell"})),
                                      cell({para("y")}, attr("ok_id-1", {"cell"})),
                                      cell({para("z")}, attr("ok_id-1", {"cell"}))})
                                .value();
    std::vector<std::string> ids;
    // The pattern is seven characters long, so an id starts at at + 7 and runs to the next quote.
    for (std::size_t at = out.find("\"id\": \""); at != std::string::npos; at = out.find("\"id\": \"", at + 1)) {
        const std::size_t start = at + 7;
        ids.push_back(out.substr(start, out.find('"', start) - start));
    }
    // Stops the test on a wrong count, because the checks below index up to ids[5].
    ASSERT_EQ(ids.size(), 6u);
    std::set<std::string> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), 6u);
    // Of the two cells asking for ok_id-1 the first keeps it; the second, ids[5], gets a generated
    // one. The colon in sec:intro rules out ids[3].
    EXPECT_EQ(ids[4], "ok_id-1");
    for (std::size_t i : {0, 1, 2, 3, 5}) {
        // A UUID is 36 characters in groups of 8-4-4-4-12, so index 14 holds the version digit and
        // index 19 the variant digit, which is 8, 9, a or b.
        EXPECT_EQ(ids[i].size(), 36u);
        EXPECT_EQ(ids[i][14], '4');
        EXPECT_NE(std::string("89ab").find(ids[i][19]), std::string::npos);
    }
    // The same document gives the same ids.
    EXPECT_EQ(notebook({para("same"), para("x")}).value(), notebook({para("same"), para("x")}).value());
}

TEST(NotebookWriter, GeneratedIdFollowsItsRecipe) {
    CellIds ids;
    const std::string id = notebook_cell_id("", "", ids);
    // FNV-1a of "0\0", then of the same bytes from h1 ^ golden ratio, as a version-4 UUID.
    std::uint64_t h1 = 0xcbf29ce484222325ULL;
    // The explicit length 2 keeps the zero byte, which a plain C string would drop from the hash.
    for (unsigned char c : std::string("0\0", 2)) h1 = (h1 ^ c) * 0x100000001b3ULL;
    char expected[9];
    // The high 32 bits give the first eight digits, and the ninth char holds the terminator. This
    // group lies before the version and variant digits, so it shows the hash unaltered.
    std::snprintf(expected, sizeof expected, "%08llx", static_cast<unsigned long long>(h1 >> 32));
    EXPECT_EQ(id.substr(0, 8), expected);
    EXPECT_EQ(ids.counter, 1u);
}

TEST(NotebookWriter, AttachmentsAndImageOutputs) {
    MediaBag media;
    // Inserted as b, then a, yet the attachments are expected to begin with a.png: their order
    // follows the names, not the insertion or the use in the text.
    media.emplace("b.png", png("xy"));
    media.emplace("a.png", png(std::string(60, 'z')));
    MediaItem svg;
    // 0xff can never occur in UTF-8. SVG data is written as text lines and not as base64, so this
    // byte has to come out as U+FFFD for the notebook to stay valid text.
    svg.data = {'<', 's', '>', '\n', 0xff};
    svg.mime_type = SmallString("image/svg+xml");
    media.emplace("c.svg", svg);
    // none.png is not in the bag. In a Markdown cell that is no error: the image keeps its plain
    // target instead of an attachment: one.
    const Blocks md = {para({image(words("B"), "b.png"), image(words("A"), "a.png"), image(words("B"), "b.png"),
                             image(words("N"), "none.png")})};
    const std::string out = notebook(md, media).value();
    EXPECT_NE(out.find("![B](attachment:b.png)![A](attachment:a.png)![B](attachment:b.png)![N](none.png)"),
              std::string::npos)
        << out;
    // Three z bytes encode to enp6, and the two bytes xy to eHk= with one padding sign. The
    // encoded text ends in a line feed, checked on b.png.
    EXPECT_NE(out.find("\"attachments\": {\n    \"a.png\": {\n     \"image/png\": \"enp6"), std::string::npos) << out;
    EXPECT_NE(out.find("\"b.png\": {\n     \"image/png\": \"eHk=\\n\"\n    }"), std::string::npos);

    // The image's width attribute becomes output metadata, read as the number 3, while the image
    // and the code block give one data entry each under their own MIME types.
    const Blocks outputs = {cell({div({para({image({}, "c.svg", attr("", {}, {{"width", "3"}}))}), code("t")},
                                      attr("", {"output", "display_data"}))},
                                 attr("", {"cell", "code"}))};
    const std::string shown = notebook(outputs, media).value();
    EXPECT_NE(shown.find("\"metadata\": {\n      \"width\": 3\n     },\n     \"data\": {\n      \"image/svg+xml\": [\n"
                         "       \"<s>\\n\",\n       \"\xEF\xBF\xBD\"\n      ],\n      \"text/plain\""),
              std::string::npos)
        << shown;
}

TEST(NotebookWriter, RepeatedMimeTypesMerge) {
    // Both blocks are text/plain, and a JSON object can hold that key once. The text "a" gains a
    // line feed before "b" is appended, or the two would run together as "ab".
    const std::string out =
        notebook({cell({div({code("a"), code("b\n")}, attr("", {"output", "display_data"}))}, attr("", {"cell", "code"}))})
            .value();
    EXPECT_NE(out.find("\"text/plain\": [\n       \"a\\n\",\n       \"b\\n\"\n      ]"), std::string::npos) << out;
}

TEST(NotebookWriter, MissingImageBytesStopTheConversion) {
    // Unlike a Markdown cell, an output holds the bytes themselves and has no target to fall back
    // on.
    const Blocks blocks = {cell({div({para({image({}, "gone.png")})}, attr("", {"output", "execute_result"}))},
                                attr("", {"cell", "code"}))};
    const Result<std::string> r = notebook(blocks);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(convert_error_message(r.error()),
              "cannot represent this content in the target format: an image output references the file gone.png, "
              "whose bytes are not available");
    MediaBag media;
    // One byte is present but its type is not. An attachment is keyed by MIME type, so this fails
    // even in a Markdown cell.
    media.emplace("x.png", MediaItem{{1}, std::nullopt});
    const Result<std::string> untyped = notebook({para({image({}, "x.png")})}, media);
    ASSERT_FALSE(untyped.ok());
    EXPECT_NE(untyped.error().text().find("carries no MIME type"), std::string::npos);
}

TEST(NotebookWriter, SourceLines) {
    // A text kept whole prints as the array of its lines, at any indent.
    auto lines = [](std::string_view t) {
        std::string out;
        write_json_pretty(source_lines(t), out, 0);
        for (unsigned indent : {0U, 3U}) {
            std::string array;
            std::string whole;
            write_json_pretty(source_lines(t), array, indent);
            write_json_pretty(JsonValue::lines(std::string(t)), whole, indent);
            EXPECT_EQ(whole, array) << t;
        }
        return out;
    };
    // A line feed stays with the line it ends, so a final one adds no empty entry, and joining the
    // entries gives the text back.
    EXPECT_EQ(lines("a\nb\n"), "[\n \"a\\n\",\n \"b\\n\"\n]");
    EXPECT_EQ(lines("a\nb"), "[\n \"a\\n\",\n \"b\"\n]");
    EXPECT_EQ(lines(""), "[]");
    EXPECT_EQ(lines("\n\n\"q\""), "[\n \"\\n\",\n \"\\n\",\n \"\\\"q\\\"\"\n]");
}

TEST(NotebookWriter, NotebookMetadataFromJupyterEntry) {
    Metadata inner;
    // The writer sets the format version itself: this entry neither changes the 4 nor shows up
    // among the metadata.
    inner.emplace("nbformat", MetaValue::Text{"9"});
    inner.emplace("kernelspec", MetaValue::Map{Box<Metadata>(Metadata{{"name", MetaValue::Text{"python3"}}})});
    inner.emplace("flag", MetaValue::Bool{true});
    Document doc;
    doc.meta.emplace("jupyter", MetaValue::Map{Box<Metadata>(std::move(inner))});
    doc.meta.emplace("title", MetaValue::Text{"t"});
    // Called directly because notebook() takes no metadata. The expected text runs to the last
    // brace, so the title outside the jupyter entry is shown to be left out.
    const std::string out = write_ipynb(doc, WriterOptions{}).value();
    EXPECT_NE(out.find("\"nbformat\": 4,\n \"nbformat_minor\": 5,\n \"metadata\": {\n  \"flag\": true,\n  \"kernelspec\": {\n"
                       "   \"name\": \"python3\"\n  }\n }\n}"),
              std::string::npos)
        << out;
}

}  // namespace
}  // namespace varne
