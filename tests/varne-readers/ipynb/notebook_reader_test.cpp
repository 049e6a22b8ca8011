// Notebooks into documents: cells, outputs, attachments and metadata.
#include <gtest/gtest.h>

#include <string>

#include "tests/varne-readers/inline_dump.h"
#include "varne/format_spec.h"
#include "varne-core/media.h"
#include "varne-readers/ipynb/notebook_reader.h"
#include "varne-readers/readers.h"

namespace varne {
namespace {

// Feeds small JSON notebooks to the reader and compares the printed block tree, the media bag and
// the metadata with fixed expectations. Tests of cells and outputs go through cells_of, which
// wraps a cells array into a whole notebook, reads it with read_ok and dumps the blocks. Tests
// that also need media or metadata call read_ok themselves and keep the ReadResult, since
// jupyter_of hands out a reference into its document. The last test skips notebooks and calls the
// helpers for JSON values and terminal escapes directly.
ReaderOptions ipynb_options() {
    ReaderOptions o;
    o.extensions = default_input_extensions_for("ipynb");
    return o;
}

// A failed read is recorded as a non-fatal failure with the converter's message, and the caller
// goes on with an empty ReadResult. The value is moved out of the result, so r is spent
// afterwards.
ReadResult read_ok(std::string_view text) {
    Result<ReadResult> r = read_ipynb_with_media(text, ipynb_options());
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : convert_error_message(r.error()));
    return r.ok() ? std::move(r).value() : ReadResult{};
}

// The text in top is pasted in raw just before the cells key, so unless it is empty it has to be
// complete members ending in a comma, such as "metadata":{...},. Without that comma the notebook
// is not valid JSON.
std::string cells_of(std::string_view cells_json, std::string_view top = "") {
    std::string text = "{\"nbformat\":4,\"nbformat_minor\":5,";
    text += top;
    text += "\"cells\":";
    text += cells_json;
    text += "}";
    return inline_dump::dump(read_ok(text).document.blocks);
}

// Requires a "jupyter" entry that holds a map. The reference points into doc, so doc has to be a
// variable that outlives its use, not a temporary.
const Metadata& jupyter_of(const Document& doc) {
    return *doc.meta.at("jupyter").as<MetaValue::Map>().value;
}

// The two markers keep a missing key and a value of another kind apart from an empty text, which
// matters because a JSON null is expected to read as "".
std::string meta_text(const Metadata& m, std::string_view key) {
    auto it = m.find(key);
    if (it == m.end()) return "<absent>";
    if (const auto* t = it->second.get_if<MetaValue::Text>()) return t->value.str();
    return "<not text>";
}

// In the division, execution_count comes first and the metadata keys follow in sorted order:
// collapsed, name, tags. The string "42" keeps its quotes so that it differs from the number 42.
// Cells of an unknown type or with no type vanish, while a markdown cell without a source leaves
// an empty division.
TEST(NotebookReader, CellsBecomeDivisions) {
    // For raw cells raw_mimetype takes precedence over format merely by being present: null beside
    // "text/html" gives ipynb, not html. A type with no known format name, such as text/plain, is
    // used as the format unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {R"([{"cell_type":"markdown","id":"m1","source":["# Hi\n","*there*"]}])",
         "Div{#m1 .cell .markdown}[H1{#hi}(\"Hi\") Para(em(\"there\"))]"},
        {R"([{"cell_type":"code","execution_count":7,"metadata":{"tags":["a","b"],"collapsed":false,"name":"42"},
             "source":"print 1","outputs":[]}])",
         "Div{.cell .code execution_count=\"7\" collapsed=\"false\" name=\"\\\"42\\\"\" tags=\"[\\\"a\\\",\\\"b\\\"]\"}"
         "[Code{.python}\"print 1\"]"},
        {R"([{"cell_type":"code","execution_count":null,"source":""}])", "Div{.cell .code}[Code{.python}\"\"]"},
        {R"([{"cell_type":"raw","metadata":{"raw_mimetype":"text/x-rst"},"source":"x"}])",
         "Div{.cell .raw raw_mimetype=\"text/x-rst\"}[Raw:rst\"x\"]"},
        {R"([{"cell_type":"raw","metadata":{"raw_mimetype":null,"format":"text/html"},"source":"x"}])",
         "Div{.cell .raw format=\"text/html\" raw_mimetype=\"null\"}[Raw:ipynb\"x\"]"},
        {R"([{"cell_type":"raw","metadata":{"format":"text/plain"},"source":"x"}])",
         "Div{.cell .raw format=\"text/plain\"}[Raw:text/plain\"x\"]"},
        {R"([{"cell_type":"raw","source":"x"}])", "Div{.cell .raw}[Raw:ipynb\"x\"]"},
        {R"([{"cell_type":"heading","source":"x"},{"source":"y"},{"cell_type":"markdown"}])", "Div{.cell .markdown}[]"},
        {R"([])", ""},
    };
    for (const auto& [cells, expected] : cases) {
        SCOPED_TRACE(cells);
        EXPECT_EQ(cells_of(cells), expected);
    }
    // The notebook language names the code class, also when empty.
    EXPECT_EQ(cells_of(R"([{"cell_type":"code","source":"x"}])", R"("metadata":{"kernelspec":{"language":""}},)"),
              "Div{.cell .code}[Code{.}\"x\"]");
    // The cases above have no kernelspec and get the class python; a language given here replaces
    // that default.
    EXPECT_EQ(cells_of(R"([{"cell_type":"code","source":"x"}])", R"("metadata":{"kernelspec":{"language":"julia"}},)"),
              "Div{.cell .code}[Code{.julia}\"x\"]");
}

// When an output offers several types, one is shown: plain text wins over HTML for the result 3,
// and an image wins over plain text further down. An output whose types cannot be shown still
// leaves its empty division.
TEST(NotebookReader, OutputsChooseOneRepresentation) {
    const std::string png = "iVBORw0KGgo=";  // the eight bytes of the PNG signature
    // The opening of a code cell with an empty source; a case supplies what stands between the
    // output brackets, which may be several outputs separated by commas.
    const std::string cell_start = R"([{"cell_type":"code","source":"","outputs":[)";
    const std::string cell_end = "]}]";
    // Traceback strings are joined with newlines and closed by one more, skipping other values:
    // ["line1",5,"line2"] gives "line1\nline2\n" and an empty list gives "\n". A traceback that is
    // a plain string gets no newline added. A stream without a name counts as stdout.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"output_type":"stream","name":"stderr","text":["a\n","b"]})",
         "Div{.output .stream .stderr}[Code\"a\\nb\"]"},
        {R"({"output_type":"stream","text":"\u001b[31mred\u001b[0m \u001bx"})", "Div{.output .stream .stdout}[Code\"red x\"]"},
        {R"({"output_type":"error","traceback":["line1",5,"line2"]})",
         "Div{.output .error ename=\"\" evalue=\"\"}[Code\"line1\\nline2\\n\"]"},
        {R"({"output_type":"error","ename":"E","traceback":[]})", "Div{.output .error ename=\"E\" evalue=\"\"}[Code\"\\n\"]"},
        {R"({"output_type":"error","traceback":"x"})", "Div{.output .error ename=\"\" evalue=\"\"}[Code\"x\"]"},
        {R"({"output_type":"execute_result","execution_count":3,"data":{"text/plain":"3","text/html":"<b>3</b>"}})",
         "Div{.output .execute_result execution_count=\"3\"}[Code\"3\"]"},
        {R"({"output_type":"display_data","data":{"application/vnd.custom+json":{"a":[1,2.5]}}})",
         "Div{.output .display_data}[Code{.json}\"{\\\"a\\\":[1,2.5]}\"]"},
        {R"({"output_type":"display_data","data":{"text/latex":"$x$"}})", "Div{.output .display_data}[Raw:latex\"$x$\"]"},
        {R"({"output_type":"display_data","data":{"application/javascript":"x"}})", "Div{.output .display_data}[]"},
        {R"({"output_type":"display_data"})", "Div{.output .display_data}[]"},
        {R"({"output_type":"other"},{"name":"x"})", ""},
    };
    for (const auto& [outputs, expected] : cases) {
        SCOPED_TRACE(outputs);
        // The empty source still gives a code block before the outputs. A dropped output must
        // leave no trace, not even the separating space, so the space is added only when something
        // is expected.
        const std::string want = "Div{.cell .code}[Code{.python}\"\"" + (expected.empty() ? "" : " " + expected) + "]";
        EXPECT_EQ(cells_of(cell_start + outputs + cell_end), want);
    }

    // An image output: stored under the SHA-1 name of its decoded bytes, its attributes from the
    // output's metadata; PNG sorts before SVG, so the PNG is shown.
    ReadResult r = read_ok(R"({"cells":[{"cell_type":"code","source":"","outputs":[{"output_type":"display_data",
        "metadata":{"image/png":{"width":400}},
        "data":{"image/svg+xml":"<svg/>","image/png":")" + png + R"(","text/plain":"<Figure>"}}]}]})");
    // Twelve base64 characters with one padding sign decode to 12 / 4 * 3 - 1 = 8 bytes, which
    // these are.
    const std::string bytes("\x89PNG\r\n\x1a\n", 8);
    // The name is computed with the same function the reader's result is held against, so no
    // digest has to be written into the test.
    const std::string name = media_file_name("image/png", bytes);
    // The width is found under the output metadata's entry for the chosen type, and the number 400
    // becomes the text "400". The plain text "<Figure>" is not used as the image's description,
    // which stays empty.
    EXPECT_EQ(inline_dump::dump(r.document.blocks),
              "Div{.cell .code}[Code{.python}\"\" Div{.output .display_data}[Para(img{width=\"400\"}<" + name + ">())]]");
    // Stops the test here if the item is missing, because the next line dereferences the iterator
    // that find returns.
    ASSERT_EQ(r.media.count(std::string_view(name)), 1u);
    EXPECT_EQ(std::string(r.media.find(std::string_view(name))->second.data.begin(), r.media.find(std::string_view(name))->second.data.end()), bytes);
    // The SVG that was passed over must not be stored either.
    EXPECT_EQ(r.media.size(), 1u);
}

TEST(NotebookReader, AttachmentsGoToTheMediaBagUnderTheCellPrefix) {
    const std::string png = "iVBORw0KGgo=";
    ReadResult r = read_ok(R"({"cells":[{"cell_type":"markdown","id":"a1","source":"![x](attachment:img.png)\n",
        "attachments":{"img.png":{"text/plain":"alt","image/png":")" + png + R"("}}},
        {"cell_type":"markdown","source":"![y](attachment:t.txt) ![z](other.png)\n",
        "attachments":{"t.txt":{"text/plain":"not base64!"},"empty":{}}}]})");
    // The cell id a1 turns img.png into a1-img.png both in the bag and in the image's target. A
    // cell without an id keeps the bare name, and other.png has no attachment: prefix, so it is
    // left alone.
    EXPECT_EQ(inline_dump::dump(r.document.blocks),
              "Div{#a1 .cell .markdown}[Para(img<a1-img.png>(\"x\"))] "
              "Div{.cell .markdown}[Para(img<t.txt>(\"y\") sp img<other.png>(\"z\"))]");
    // Two, not three: the attachment named "empty" offers no type and stores nothing.
    ASSERT_EQ(r.media.size(), 2u);
    EXPECT_EQ(r.media.at("a1-img.png").mime_type->view(), "image/png");
    // The image is picked over the "alt" text offered beside it, and its base64 is decoded to 8
    // bytes.
    EXPECT_EQ(r.media.at("a1-img.png").data.size(), 8u);
    const MediaItem& t = r.media.at("t.txt");
    EXPECT_EQ(t.mime_type->view(), "text/plain");
    // Text attachments are stored as written; decoding this one as base64 could not give the text
    // back.
    EXPECT_EQ(std::string(t.data.begin(), t.data.end()), "not base64!");
}

TEST(NotebookReader, AttachmentNamesThatReadAsPathsAreStoredByContent) {
    // The names are pasted into JSON strings and so are written with JSON escapes: the C++ literal
    // "a\\\\b.png" is a\\b.png in the notebook, which the JSON parser turns into a\b.png. The
    // control character arrives the same way.
    const std::pair<const char*, const char*> names[] = {
        {"../../etc/x.png", ""}, {"a/b.png", ""}, {"a\\\\b.png", ""}, {"a\\u0001.png", ""}};
    for (const auto& [name, unused] : names) {
        SCOPED_TRACE(name);
        (void)unused;
        // The same name goes into the link and into the attachment key, so the two still have to
        // find each other after the item is stored under another name.
        ReadResult r = read_ok(std::string(R"({"cells":[{"cell_type":"markdown","source":"![x](<attachment:)") + name +
                               R"(>)\n","attachments":{")" + name + R"(":{"image/png":"iVBORw0KGgo="}}}]})");
        const std::string stored = media_file_name("image/png", std::string("\x89PNG\r\n\x1a\n", 8));
        ASSERT_EQ(r.media.size(), 1u);
        EXPECT_EQ(r.media.begin()->first.view(), stored);
        EXPECT_EQ(inline_dump::dump(r.document.blocks), "Div{.cell .markdown}[Para(img<" + stored + ">(\"x\"))]");
    }
    // An unsafe cell id makes the key unsafe too.
    ReadResult r = read_ok(R"({"cells":[{"cell_type":"markdown","id":"..","source":"","attachments":{"a.png":{"image/png":"iVBORw0KGgo="}}}]})");
    ASSERT_EQ(r.media.size(), 1u);
    // Prefixing alone would give "..-a.png". Only the absence of ".." is required, so the
    // replacement name stays open.
    EXPECT_EQ(r.media.begin()->first.view().find(".."), std::string_view::npos);
}

TEST(NotebookReader, MetadataAndVersions) {
    ReadResult r = read_ok(R"({"nbformat":4,"nbformat_minor":2,"metadata":{"nbformat":"x","kernelspec":{"name":"p"},
        "n":null,"f":[1.5,3.0,1e21,-0.0,-2.0]},"cells":[]})");
    const Metadata& j = jupyter_of(r.document);
    // The version of the notebook itself replaces the "x" that its metadata holds under the same
    // key.
    EXPECT_EQ(meta_text(j, "nbformat"), "4");
    EXPECT_EQ(meta_text(j, "nbformat_minor"), "2");
    EXPECT_EQ(meta_text(j, "n"), "");
    const auto& f = j.at("f").as<MetaValue::List>().value;
    ASSERT_EQ(f.size(), 5u);
    // Whole numbers lose their fraction and exponent: 3.0 becomes "3", 1e21 a 1 with 21 zeros,
    // which no 64-bit integer could hold, and -0.0 becomes "0" without its sign.
    EXPECT_EQ(f[0].as<MetaValue::Text>().value.view(), "1.5");
    EXPECT_EQ(f[1].as<MetaValue::Text>().value.view(), "3");
    EXPECT_EQ(f[2].as<MetaValue::Text>().value.view(), "1000000000000000000000");
    EXPECT_EQ(f[3].as<MetaValue::Text>().value.view(), "0");
    EXPECT_EQ(f[4].as<MetaValue::Text>().value.view(), "-2");

    // Missing or non-integer versions read as 4.0; a top-level array is an empty notebook.
    for (const char* text : {"{}", R"({"nbformat":3.0})", "[1,2]", R"({"nbformat":18446744073709551615})"}) {
        SCOPED_TRACE(text);
        // Each of these must succeed. In particular 3.0 is not taken for version 3, which is
        // refused below, and 18446744073709551615, the largest unsigned 64-bit value, falls back
        // to 4 as well.
        ReadResult e = read_ok(text);
        EXPECT_TRUE(e.document.blocks.empty());
        EXPECT_EQ(meta_text(jupyter_of(e.document), "nbformat"), "4");
        EXPECT_EQ(meta_text(jupyter_of(e.document), "nbformat_minor"), "0");
    }

    // Calls the reader directly, because read_ok would report the expected error as a test
    // failure.
    Result<ReadResult> old = read_ipynb_with_media(R"({"nbformat":3,"cells":[]})", ipynb_options());
    ASSERT_FALSE(old.ok());
    EXPECT_EQ(convert_error_message(old.error()),
              "unsupported format: notebook format version 3 (only nbformat 4 and later are read)");
}

TEST(NotebookReader, ValueTexts) {
    // A string keeps its quotes where the bare text would read as another JSON value or as
    // nothing, as with "12", "true" and ""; "a b" is no JSON value and loses them. Object keys
    // come out sorted, and unlike in the metadata 3.0 stays "3.0".
    const std::pair<const char*, const char*> attribute_cases[] = {
        {"12", "12"}, {"\"12\"", "\"12\""}, {"true", "true"}, {"\"true\"", "\"true\""}, {"\"\"", "\"\""},
        {"\"a b\"", "a b"}, {"null", "null"}, {"[1,\"x\\n\\u0001\\b\\f\\\"\"]", "[1,\"x\\n\\u0001\\b\\f\\\"\"]"},
        {"{\"b\":1,\"a\":{}}", "{\"a\":{},\"b\":1}"}, {"3.0", "3.0"}, {"-7", "-7"},
    };
    for (const auto& [json, text] : attribute_cases) {
        SCOPED_TRACE(json);
        Result<JsonValue> v = parse_notebook_json(json);
        ASSERT_TRUE(v.ok());
        EXPECT_EQ(json_attribute_text(*v), text);
    }
    // Complete sequences go entirely, and so does the lone escape character at the end.
    EXPECT_EQ(strip_ansi_escapes("a\x1b[1;31mb\x1b[0mc\x1b"), "abc");
    // The first escape is followed by another, so it goes alone and the second starts a sequence
    // of its own. The unfinished "[12" at the end is dropped with its escape.
    EXPECT_EQ(strip_ansi_escapes("a\x1b\x1b[1mb\x1b[12"), "ab");
    // Only the escape character goes when no bracket follows it; the x is kept as text.
    EXPECT_EQ(strip_ansi_escapes("\x1bxy"), "xy");
}

}  // namespace
}  // namespace varne
