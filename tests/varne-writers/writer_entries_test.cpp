// Placement of notes, substitutions and references after a writer's body.
#include <gtest/gtest.h>

#include "varne-writers/writer_entries.h"

namespace varne {
namespace {

TEST(WriterEntries, ManNotesSection) {
    EXPECT_EQ(assemble_man_output("body\n\n", {}), "body");
    // Notes are numbered by position, so the empty second one still gets its heading, and an empty
    // body leaves no line feed before ".SH NOTES".
    EXPECT_EQ(assemble_man_output("", {"first", ""}), ".SH NOTES\n.SS [1]\nfirst\n.SS [2]");
    EXPECT_EQ(assemble_man_output("text", {"n\n"}), "text\n.SH NOTES\n.SS [1]\nn");
}

TEST(WriterEntries, RstPartsJoinedByBlankLines) {
    EXPECT_EQ(assemble_rst_output("", {"", ".. [1] a"}, {}), ".. [1] a");
    // The empty entry is dropped instead of leaving an extra blank line; the substitutions stand
    // on adjacent lines and form one part of their own.
    EXPECT_EQ(assemble_rst_output("body", {".. [1] a", "", ".. [2] b"}, {".. |x| image:: x.png", ".. |y| image:: y.png"}),
              "body\n\n.. [1] a\n\n.. [2] b\n\n.. |x| image:: x.png\n.. |y| image:: y.png");
    EXPECT_EQ(assemble_rst_output("body\n", {}, {}), "body\n");  // nothing is stripped
}

TEST(WriterEntries, MediawikiReferencesLine) {
    EXPECT_EQ(assemble_mediawiki_output("text\n\n", false), "text");
    EXPECT_EQ(assemble_mediawiki_output("text\n", true), "text\n\n<references />");
}

}  // namespace
}  // namespace varne
