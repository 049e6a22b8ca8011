// Markdown through one of our writers and back through our reader of that format, through the C
// interface: what the format can hold comes back as the same document; where it cannot, the
// expected text says what is kept.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"

namespace {

using varne::testing_support::Converted;
using varne::testing_support::convert_with;

std::string run(std::string_view input, const char* from, const char* to) {
    ConvertOptions o{};
    o.from = from;
    o.to = to;
    // OPML and LaTeX are read as the whole documents their readers meet.
    const std::string_view format(to);
    o.standalone = format == "opml" || format == "latex";
    const Converted c = convert_with(input, o);
    EXPECT_EQ(c.status, VARNE_STATUS_OK) << from << " -> " << to << ": " << c.error;
    return c.text;
}

// A notebook comes back as cell divisions: their start and end lines are left out.
std::string without_cell_lines(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(start, end - start);
        if (!line.starts_with("<div id=") && !line.starts_with("</div>")) out.append(line);
        start = end;
    }
    while (out.starts_with("\n")) out.erase(0, 1);
    while (out.ends_with("\n\n")) out.pop_back();
    return out;
}

struct Trip {
    const char* markdown;
    const char* expected;  // null: the same as gfm -> gfm
};

void expect_round_trips(const char* format, std::span<const Trip> trips) {
    for (const Trip& t : trips) {
        const std::string written = run(t.markdown, "gfm", format);
        std::string back = run(written, format, "gfm");
        if (std::string_view(format) == "ipynb") back = without_cell_lines(back);
        const std::string expected = t.expected != nullptr ? std::string(t.expected) : run(t.markdown, "gfm", "gfm");
        EXPECT_EQ(back, expected) << format << ":\n" << t.markdown << "\nwritten:\n" << written;
    }
}

TEST(RoundTrip, ReStructuredText) {
    const Trip trips[] = {
        // Backquotes inside code, which the literal role holds escaped.
        {"and ``` a``b ``` c and `` `z` `` d, ``x\\y`` and `` ` ``\n", nullptr},
        // Styled text that is one link keeps its markup; the code inside a link is its text.
        {"**[CVE-1](https://e.org/1)**: x and _[`fs`](http://f.org)_ y\n",
         "**[CVE-1](https://e.org/1)**: x and *[fs](http://f.org)* y\n"},
        {"**[a](https://e.org/1)** and **[a](https://e.org/2)**\n", nullptr},
        // Markup cannot nest: the outer markup is kept, and emphasis around strong text in part
        // is cut around it.
        {"_**Revert**_ \"**build**: y\", **_z_** and _a **b** c_\n",
         "*Revert* \"**build**: y\", **z** and *a* **b** *c*\n"},
        {"[![Build](https://e.org/b.svg)](https://e.org/ci) ![plain](p.png)\n", nullptr},
        // Addresses with a backslash or a final underscore.
        {"[a](https://e.org/x_) and [b](C:\\dir\\x) and <https://e.org/y>\n", nullptr},
        // Lists have no tight and loose forms.
        {"- a\n- b\n\n  > q\n\n1. x\n2. y\n", "- a\n- b\n  > q\n\n1.  x\n2.  y\n"},
    };
    expect_round_trips("rst", trips);
}

TEST(RoundTrip, Opml) {
    const Trip trips[] = {
        // What stands before the first heading comes back without a heading above it, and the
        // headings keep their levels.
        {"Intro.\n\n## A\n\ntext\n", nullptr},
        {"Intro.\n\n## A\n\ntext\n\n### A1\n\n## B\n\n# C\n", nullptr},
        {"Intro.\n\n# A\n\ntext\n", nullptr},
        {"# A\n\n> q\n\n## B\n\n- x\n- y\n\n``` c\ncode\n```\n", nullptr},
    };
    expect_round_trips("opml", trips);
}

TEST(RoundTrip, Notebook) {
    const Trip trips[] = {
        // A fence whose information string is in braces stays a code block.
        {"Run:\n\n```{pip-cli}\n$ pip --version\n```\n", nullptr},
        // A version after an at sign is no e-mail address.
        {"Bumped vfile-reporter@7.0.4; write to a@b.org.\n", nullptr},
        {"- a\n- b\n\n| x | y |\n|---|---|\n| 1 | 2 |\n\n> *q* **r** `c` [l](https://e.org)\n", nullptr},
    };
    expect_round_trips("ipynb", trips);
}

TEST(RoundTrip, Latex) {
    const Trip trips[] = {
        // A linked picture that LaTeX cannot place is its description, linked to the outer
        // address.
        {"[![Build](https://e.org/b.svg)](https://e.org/ci)\n", "[Build](https://e.org/ci)\n"},
        {"*e* **s** `c` [l](https://e.org/l)\n\n1. a\n2. b\n\n> q\n\n# H\n", nullptr},
    };
    expect_round_trips("latex", trips);
}

}  // namespace
