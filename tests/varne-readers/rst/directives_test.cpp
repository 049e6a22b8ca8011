// Directives, images and figures, includes and dates.
#include <filesystem>
#include <fstream>

#include "tests/varne-readers/rst/rst_test_support.h"
#include "varne-core/safe_file.h"
#include "varne-readers/rst/rst_internal.h"

namespace varne::rsttest {
namespace {

// Directive names match by exact case. "Note" with a capital is not the admonition, so it goes the
// way of unknown names: a Div whose class is the name as written, with no title added. An unknown
// directive keeps its argument as the first paragraph, and its class option follows the name.
TEST(RstDirectives, Admonitionsandcontainers) {
    check_cases({
        {".. note::\n", "Div{.note}[Div{.title}[Para(\"Note\")]]"},
        {".. warning:: Mind the gap\n   here\n",
         "Div{.warning}[Div{.title}[Para(\"Warning\")] Para(\"Mind\" sp \"the\" sp \"gap\" sb \"here\")]"},
        {".. note::\n   :class: special\n\n   body\n", "Div{.note .special}[Div{.title}[Para(\"Note\")] Para(\"body\")]"},
        {".. Note:: x\n", "Div{.Note}[Para(\"x\")]"},
        // One space may stand before the colons; with two the block is a comment.
        {".. warning :: x\n", "Div{.warning}[Div{.title}[Para(\"Warning\")] Para(\"x\")]"},
        {".. warning  :: x\n", ""},
        {".. admonition:: Title\n\n   body\n", "Div{.admonition}[Para(\"Title\") Para(\"body\")]"},
        {".. topic:: T\n\n   b\n", "Div{.topic}[Para(strong(\"T\")) Para(\"b\")]"},
        {".. sidebar:: Side\n   :subtitle: More\n\n   b\n",
         "Div{.sidebar subtitle=\"More\"}[Para(strong(\"Side:\" sp \"More\")) Para(\"b\")]"},
        {".. rubric::\n", "Para(strong())"},
        {".. epigraph:: dropped\n\n   kept\n", "Quote[Para(\"kept\")]"},
        {".. compound::\n\n   a\n\n   b\n", "Para(\"a\") Para(\"b\")"},
        {".. container:: x y\n\n   a\n", "Div{.container .x .y}[Para(\"a\")]"},
        {".. class:: c\n\n   a\n", "Div{.c}[Para(\"a\")]"},
        {".. title:: My Book\n", "Div{.title}[Para(\"My\" sp \"Book\")]"},
        {".. sample:: html\n   :class: extra\n   :name: n\n\n   body\n",
         "Div{#n .sample .extra}[Para(\"html\") Para(\"body\")]"},
    });
}

// Classes follow the order of the options: number-lines before class gives numberLines then small,
// and the reverse swaps them. A value such as 10 becomes startFrom, while an empty one adds only
// the class. Other options stay as attributes in the spelling used, so "Name" sets no identifier.
TEST(RstDirectives, CodeMathRawLineBlock) {
    check_cases({
        {".. code::\n\n   x = 1\n\n\n", "Code\"x = 1\""},
        {".. code-block:: python\n   :number-lines: 10\n   :class: small\n\n   a\n",
         "Code{.python .numberLines .small startFrom=\"10\"}\"a\""},
        {".. code:: c\n   :class: small\n   :number-lines:\n   :linenos:\n   :Name: x\n\n   a\n",
         "Code{.c .small .numberLines linenos=\"\" Name=\"x\"}\"a\""},
        {".. math::\n\n   a\n   b\n\n   c\n", "Para(dmath\"a\\nb\" dmath\"c\")"},
        {".. math:: x\n   :name: m\n", "Para(span{#m}(dmath\"x\"))"},
        {".. math::\n", "Para()"},
        {".. raw:: HTML\n\n   <b>x</b>\n", "Raw:HTML\"<b>x</b>\""},
        {".. line-block::\n\n   a *b*\n      c\n\n   d\n\n\n", "LineBlock[(\"a\" sp em(\"b\")) (\"c\") () (\"d\")]"},
        {".. line-block::\n", "LineBlock[]"},
    });
}

// A missing alt option gives the text "image", but an empty one gives empty text. The first of two
// equal options counts, so an empty align hides the later left. In a figure, class reaches figure
// and image, figclass only the figure, and target makes no link. A leading paragraph is the
// caption and also the image's text.
TEST(RstDirectives, ImagesAndFigures) {
    check_cases({
        {".. image:: pic.png\n", "Para(img<pic.png>(\"image\"))"},
        {".. image::\n   pic.png\n", "Para(img<pic.png>(\"image\"))"},
        {".. image:: pic.png\n   :alt:\n", "Para(img<pic.png>(\"\"))"},
        {".. image:: p.png\n   :class: a b\n   :align: center\n   :name: i\n",
         "Para(img{#i .a .b .align-center}<p.png>(\"image\"))"},
        {".. image:: p.png\n   :align:\n   :align: left\n", "Para(img<p.png>(\"image\"))"},
        {".. image:: p.png\n   :width: 200\n   :height: 10em\n   :scale: 50%\n",
         "Para(img{width=\"100px\" height=\"5em\"}<p.png>(\"image\"))"},
        {".. image:: p.png\n   :target: http://t\n", "Para(link<http://t>(img<p.png>(\"image\")))"},
        {".. figure:: f.png\n   :figclass: x\n   :class: y\n   :align: left\n   :target: http://t\n\n   Caption *here*\n\n   Legend.\n",
         "Figure{.x .y .align-left}cap[Plain(\"Caption\" sp em(\"here\")) Para(\"Legend.\")]"
         "[Plain(img{.y}<f.png>(\"Caption\" sp em(\"here\")))]"},
        {".. figure:: f.png\n\n   - item\n", "Figurecap[Bullets[[Plain(\"item\")]]][Plain(img<f.png>())]"},
    });
    struct Length {
        const char* value;
        const char* scale;  // nullptr: no scale option
        const char* expected;
    };
    // Pixel results drop their fraction: 101px at 50% is 50.5 and gives 50px. A bare number means
    // pixels. A scale without a percent sign is a plain factor, so 50% and 0.5 both halve. The
    // scale abc changes nothing, and a value that does not parse, such as 1.2.3px, comes back as
    // written.
    const Length lengths[] = {
        {"100", nullptr, "100px"}, {"100.7px", nullptr, "100px"}, {"50%", nullptr, "50.0%"},
        {"12.5%", nullptr, "12.5%"}, {"2.5in", nullptr, "2.5in"}, {"2in", "50%", "1in"},
        {"300px", "0.5", "150px"}, {"101px", "50%", "50px"}, {"auto", nullptr, "auto"},
        {"1.2.3px", nullptr, "1.2.3px"}, {"10", "2", "20px"}, {"10", "abc", "10px"},
    };
    for (const Length& l : lengths) {
        std::vector<rst::RstOption> options;
        if (l.scale != nullptr) options.push_back({"scale", l.scale});
        EXPECT_EQ(rst::convert_rst_length(l.value, options), l.expected) << l.value;
    }
    // Four hundred digits exceed the largest double, about 1.8e308, so the text must come back
    // unchanged, without px.
    const std::string huge(400, '9');
    EXPECT_EQ(rst::convert_rst_length(huge, {}), huge);
}

TEST(RstDirectives, Include) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("rst_include_" + std::to_string(::getpid()));
    fs::create_directories(dir / "sub");
    // The temporary stream dies at the end of the statement, which closes the file before a read
    // can start.
    auto write = [&](const fs::path& p, std::string_view text) { std::ofstream(p) << text; };
    write(dir / "part.rst", "Included *text*.\n");
    // A relative path starts at the including file's directory, here sub, and a leading slash
    // means the resource root. Both lines reach the same part.rst and give two equal paragraphs.
    write(dir / "sub" / "inner.rst", ".. include:: ../part.rst\n\n.. include:: /part.rst\n");
    write(dir / "self.rst", "self\n\n.. include:: self.rst\n\n.. include:: self.rst\n");
    write(dir / "bad.rst", "\xff\xfe\n");
    rst::RstEnvironment env;
    env.resource_root = canonical_directory(dir.string());
    ASSERT_TRUE(env.resource_root);
    EXPECT_EQ(read(".. include:: part.rst\n", {}, env), "Para(\"Included\" sp em(\"text\") \".\")");
    EXPECT_EQ(read(".. include:: sub/inner.rst\n", {}, env),
              "Para(\"Included\" sp em(\"text\") \".\") Para(\"Included\" sp em(\"text\") \".\")");
    // Relative to the document's directory when its path lies under the root.
    rst::RstEnvironment in_sub = env;
    in_sub.source_name = (dir / "sub" / "doc.rst").string();
    EXPECT_EQ(read(".. include:: ../part.rst\n", {}, in_sub), "Para(\"Included\" sp em(\"text\") \".\")");
    // A file never includes itself: one level of each self-include, then nothing.
    EXPECT_EQ(read(".. include:: self.rst\n", {}, env), "Para(\"self\")");
    rst::RstEnvironment as_self = env;
    // Under this name the very first include is already a self-include, so it gives nothing and
    // only the text passed in remains.
    as_self.source_name = (dir / "self.rst").string();
    EXPECT_EQ(read("top\n\n.. include:: self.rst\n", {}, as_self), "Para(\"top\")");
    for (const char* refused : {"../etc/passwd", "/etc/passwd", "../../../../../etc/passwd", "missing.rst", "bad.rst",
                                "sub", ""}) {
        EXPECT_EQ(read(std::string(".. include:: ") + refused + "\n", {}, env), "") << refused;
    }
    // Without a root nothing is read.
    EXPECT_EQ(read(".. include:: part.rst\n"), "");
    fs::remove_all(dir);
}

// The test time is Tuesday 2024-03-05 07:08:09, day 31 + 29 + 5 = 65. The year began on a Monday,
// so %W, with weeks from Monday, is at 10 while %U, with weeks from Sunday, is at 09.
TEST(RstDates, Conversions) {
    EXPECT_EQ(rst::format_rst_date("", kTestTime), "2024-03-05");
    EXPECT_EQ(rst::format_rst_date("%e|%j|%k|%l|%I|%p|%P|%r|%D|%F|%a|%b|%u|%w|%C|%U|%W", kTestTime),
              " 5|065| 7| 7|07|AM|am|07:08:09 AM|03/05/24|2024-03-05|Tue|Mar|2|2|20|09|10");
    EXPECT_EQ(rst::format_rst_date("%A %B %h %H:%M:%S %R %T %y %Y %n%t%%", kTestTime),
              "Tuesday March Mar 07:08:09 07:08 07:08:09 24 2024 \n\t%");
    EXPECT_EQ(rst::format_rst_date("%I %l %H", 1709598600), "12 12 00");  // 2024-03-05 00:30
    // ISO years differ from calendar years around New Year: Friday 1 January 2021 still lies in
    // week 53 of 2020, and Monday 30 December 2024 opens week 1 of 2025.
    EXPECT_EQ(rst::format_rst_date("%G %V %g", 1609459200), "2020 53 20");  // 2021-01-01
    EXPECT_EQ(rst::format_rst_date("%G %V", 1735516800), "2025 01");       // 2024-12-30
    EXPECT_EQ(rst::format_rst_date("a%", kTestTime), "a%");
    EXPECT_EQ(rst::format_rst_date("%Q %c \u00e9%\u00e9", kTestTime), "%Q %c \u00e9%\u00e9");
    // Five seconds before the epoch lies in 1969, yet the expected year is 1970: negative times do
    // not reach back past the epoch.
    EXPECT_EQ(rst::format_rst_date("%Y", -5), "1970");
}

}  // namespace
}  // namespace varne::rsttest
