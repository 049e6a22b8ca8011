// Tables of inline-parser cases: a text, its dialect and extensions, and the dump of the inlines
// it must give.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "tests/varne-readers/inline_dump.h"
#include "varne-readers/markdown/inline_parser.h"

namespace varne::inline_cases {

// What one document puts in scope for its inline parses.
struct Scope {
    LinkDefinitionMap references;
    NoteLabelSet labels;
    NoteContentMap notes;
    ExampleLabelMap examples;
    std::int32_t counter = 0;
    bool in_note_definition = false;

    InlineContext context(bool markdown_family) {
        InlineContext c;
        c.note_labels = &labels;
        c.note_contents = &notes;
        c.example_numbers = &examples;
        c.citation_counter = &counter;
        c.in_note_definition = in_note_definition ? 1 : 0;
        c.markdown_family = markdown_family ? 1 : 0;
        return c;
    }
};

enum Dialect : bool { CM = false, MD = true };

struct Case {
    std::string_view text;
    Dialect dialect;
    std::initializer_list<Extension> extensions;
    std::string_view want;
};

inline std::string parse(std::string_view text, Dialect dialect, std::initializer_list<Extension> extensions,
                         Scope& scope) {
    return inline_dump::dump(
        parse_markdown_inlines(text, scope.references, scope.context(dialect), extensions_of(extensions)));
}

inline void check_case(const Case& c, Scope& scope) {
    SCOPED_TRACE(testing::Message() << (c.dialect == MD ? "markdown: " : "commonmark: ") << c.text);
    EXPECT_EQ(parse(c.text, c.dialect, c.extensions, scope), c.want);
}

}  // namespace varne::inline_cases
