// Local resources and self-contained HTML through the C interface: what the resource root lets
// in, what embedding makes of it, and where it does not apply.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ostrelvarne.h"
#include "tests/capi/convert_support.h"
#include "tests/varne/resource_dir.h"
#include "varne-core/base64.h"

namespace {

using varne::testing_support::ResourceDir;

using varne::testing_support::Converted;

// The root is passed on as a bare pointer and has to stay valid until the call returns; nullptr
// means no root at all.
Converted convert(std::string_view input, const char* to, const char* root, bool embed,
                  bool standalone = false) {
    ConvertOptions o{};
    o.from = "markdown";
    o.to = to;
    o.resource_root = root;
    o.embed_resources = embed;
    o.standalone = standalone;
    return varne::testing_support::convert_with(input, o);
}

// Takes a view with its length, so bytes after a NUL are encoded too.
std::string png_uri(std::string_view bytes) {
    return "data:image/png;base64," + varne::base64_encode(bytes);
}

class Embedding : public ::testing::Test {
protected:
    // Lays out files inside the root and one outside it. leak.png is inside but links to the
    // outside file, and pipe.png is a FIFO, where a plain open for reading would wait for a
    // writer.
    void SetUp() override {
        // The space in the name is there for the input's "a%20b.png", which matches only once the
        // escape is decoded.
        dir.write("img/a b.png", png);
        dir.write("pic.png", std::string("\x89PNG\r\n\x1a\n", 8));
        dir.write("site.css", "body{background:url(pic.png)}");
        ResourceDir::write_at(dir.outside("secret.png"), "secret");
        dir.symlink("leak.png", dir.outside("secret.png"));
        dir.fifo("pipe.png");
    }

    ResourceDir dir;
    // The explicit length keeps the bytes from the NUL on; without it the string would end after 4
    // bytes. As a member it is set before SetUp writes it to a file.
    const std::string png = std::string("\x89PNG\0\x01\xff", 7);
};

TEST_F(Embedding, HtmlOutputInlinesLocalImagesAndStylesheets) {
    const char* input =
        "![Logo](img/a%20b.png)\n\n"
        "![q](pic.png?v=2)\n\n"
        "<link rel=\"stylesheet\" href=\"site.css\">\n\n"
        "![leak](leak.png) ![up](../outside/secret.png) ![pipe](pipe.png) "
        "![web](https://example.com/x.png)\n";
    for (const char* to : {"html", "html5", "html+smart"}) {
        Converted r = convert(input, to, dir.root().c_str(), true);
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << to << ": " << r.error;
        EXPECT_NE(r.text.find("<img role=\"img\" aria-label=\"Logo\" src=\"" + png_uri(png) + "\""),
                  std::string::npos)
            << r.text;
        // The input asks for "pic.png?v=2", so the query must be dropped to find the file. The
        // same URI is expected again inside the stylesheet, whose url() has to be embedded as
        // well.
        const std::string pic = png_uri(std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_NE(r.text.find("src=\"" + pic + "\""), std::string::npos) << r.text;
        EXPECT_NE(r.text.find("<style type=\"text/css\">body{background:url(" + pic + ")}</style>"),
                  std::string::npos)
            << r.text;
        for (std::string_view kept : {"src=\"leak.png\"", "src=\"../outside/secret.png\"", "src=\"pipe.png\"",
                                      "src=\"https://example.com/x.png\""})
            EXPECT_NE(r.text.find(kept), std::string::npos) << kept;
        EXPECT_EQ(r.text.find("c2VjcmV0"), std::string::npos);  // "secret" in base64
        EXPECT_TRUE(r.text.ends_with("\n") && !r.text.ends_with("\n\n"));
    }
}

TEST_F(Embedding, NothingIsEmbeddedWithoutTheFlagARootOrAnHtmlOutput) {
    const char* input = "![Logo](pic.png)\n";
    // An empty root stands for the fixture's own directory, nullptr for no root, and other text is
    // used as the path. Only the last row expects a data: URI.
    struct {
        const char* to;
        const char* root;
        bool embed;
    } cases[] = {
        {"html", nullptr, true},
        {"html", "/nonexistent/varne/root", true},
        {"html", nullptr, false},
        {"html", "", true},
    };
    for (const auto& c : cases) {
        // Kept in a named string because the call below takes a pointer into it. A null root
        // becomes "" here, since a std::string must not be built from a null pointer.
        const std::string root = c.root && *c.root == '\0' ? dir.root() : std::string(c.root ? c.root : "");
        Converted r = convert(input, c.to, c.root ? root.c_str() : nullptr, c.embed);
        ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
        const bool embedded = r.text.find("data:") != std::string::npos;
        // Only a readable root together with the flag embeds the file.
        EXPECT_EQ(embedded, c.embed && c.root && *c.root == '\0') << (c.root ? c.root : "(no root)");
    }
    // Embedding is an HTML step only: other outputs keep their references.
    Converted gfm =
        convert("See ![Logo](pic.png) and <img src=\"pic.png\">.\n", "gfm", dir.root().c_str(), true);
    ASSERT_EQ(gfm.status, VARNE_STATUS_OK) << gfm.error;
    EXPECT_EQ(gfm.text, "See ![Logo](pic.png) and <img src=\"pic.png\">.\n");
}

TEST_F(Embedding, StandaloneOutputKeepsItsEnding) {
    Converted r = convert("![Logo](pic.png)\n", "html", dir.root().c_str(), true, true);
    ASSERT_EQ(r.status, VARNE_STATUS_OK) << r.error;
    EXPECT_NE(r.text.find("data:image/png;base64,"), std::string::npos);
    // The message shows the last 40 characters. For shorter output the subtraction would wrap
    // around and substr would throw, hence the size check.
    EXPECT_TRUE(r.text.ends_with("</html>\n")) << r.text.substr(r.text.size() > 40 ? r.text.size() - 40 : 0);
}

}  // namespace
