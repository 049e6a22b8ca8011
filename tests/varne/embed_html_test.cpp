// Self-contained HTML: what is embedded, what stays as written, and what never leaves the
// resource root or breaks out of its attribute or element.
#include "varne/embed_html.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/varne/resource_dir.h"
#include "varne-core/base64.h"
#include "varne-core/media.h"

namespace varne {
namespace {

using testing_support::ResourceDir;

// As 31 is odd, any 256 bytes in a row take all 256 values, zero and non-ASCII ones included; seed
// 1 starts 1, 32, 63. Seeds below 256 differ from the first byte on, so mixed-up files show.
std::string binary_bytes(std::size_t n, unsigned seed = 0) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) % 256);
    return s;
}

std::string uri(std::string_view mime, std::string_view bytes) {
    return "data:" + std::string(mime) + ";base64," + base64_encode(bytes);
}

// Every "data:" address in the text, with "&amp;" read back, as written up to its delimiter.
std::vector<std::string> data_uris_in(std::string_view html) {
    std::vector<std::string> out;
    for (std::size_t pos = html.find("data:"); pos != std::string_view::npos;
         pos = html.find("data:", pos + 5)) {
        const std::size_t end = html.find_first_of("\"') >", pos);
        std::string address(html.substr(pos, end - pos));
        // Erasing "amp;" leaves the "&", and the search goes on behind it, so the text is
        // unescaped once: "&amp;amp;" becomes "&amp;", not "&".
        for (std::size_t amp = address.find("&amp;"); amp != std::string::npos;
             amp = address.find("&amp;", amp + 1))
            address.erase(amp + 1, 4);
        out.push_back(std::move(address));
    }
    return out;
}

class EmbedHtml : public ::testing::Test {
protected:
    std::string embed(std::string_view html, const ResourceLimits& limits = {}) {
        return embed_html_resources(html, media, std::string_view(dir.root()), limits);
    }

    ResourceDir dir;
    MediaBag media;
};

TEST_F(EmbedHtml, ImagesBecomeDataAddressesAndGetTheirRoleAndLabel) {
    const std::string png = binary_bytes(300);
    dir.write("a.png", png);
    dir.write("pic.gif", "GIF89a");
    const std::string a = uri("image/png", png);
    const std::string gif = uri("image/gif", "GIF89a");

    // The added role and label come before the element's own attributes, even when the file is
    // missing and src stays. A role already there is kept and no second one is added. A replaced
    // address keeps the quoting it had, none included, and "?v=2#x" is left off before the file is
    // looked up.
    struct {
        std::string_view html;
        std::string expected;
    } cases[] = {
        {R"(<p><img src="a.png" alt="Logo"></p>)",
         R"(<p><img role="img" aria-label="Logo" src=")" + a + R"(" alt="Logo"></p>)"},
        {R"(<img src="missing.png" alt="Logo">)",
         R"(<img role="img" aria-label="Logo" src="missing.png" alt="Logo">)"},
        {R"(<IMG SRC=pic.gif>)", "<IMG role=\"img\" SRC=" + gif + ">"},
        {R"(<img role="presentation" data-src='a.png'/>)",
         R"(<img role="presentation" data-src=')" + a + "'/>"},
        {R"(<img src=pic.gif alt>)", "<img role=\"img\" aria-label src=" + gif + " alt>"},
        {R"(<img src="a.png?v=2#x" poster="pic.gif">)",
         R"(<img role="img" src=")" + a + R"(" poster=")" + gif + R"(">)"},
        // Media other than img keep their own semantics: no role, no label.
        {R"(<video src="a.png" poster="pic.gif" alt="v"></video>)",
         R"(<video src=")" + a + R"(" poster=")" + gif + R"(" alt="v"></video>)"},
        {R"(<source src="a.png"><track src="a.png"><iframe src="a.png">)",
         R"(<source src=")" + a + R"("><track src=")" + a + R"("><iframe src=")" + a + R"(">)"},
        // Attributes outside the element's list, and elements without one, stay.
        {R"(<video data-src="a.png"><a href="a.png"><div src="a.png">)",
         R"(<video data-src="a.png"><a href="a.png"><div src="a.png">)"},
    };
    for (const auto& c : cases) EXPECT_EQ(embed(c.html), c.expected) << c.html;
}

TEST_F(EmbedHtml, TextThatIsNoTagStaysAsWritten) {
    dir.write("a.png", "png");
    for (std::string_view html : {
             "<!-- <img src=\"a.png\"> -->",
             "<!--><img src=\"a.png\" alt=x>",  // "<!-->" is a whole comment
             "<!DOCTYPE html><?xml version=\"1.0\"?>",
             "a < b and c <3 d <> e </p>",
             "<img src=\"a.png\"",  // the text ends inside the tag
             "<img src='a.png>",
             "<!-- unclosed <img src=a.png>",
         }) {
        std::string out = embed(html);
        if (std::string_view(html).starts_with("<!-->")) {
            // The image here follows a finished comment, so it is a live tag. Its unquoted alt
            // value is quoted in the label, while alt itself stays.
            EXPECT_EQ(out, "<!--><img role=\"img\" aria-label=\"x\" src=\"" + uri("image/png", "png") +
                               "\" alt=x>");
        } else {
            EXPECT_EQ(out, html);
        }
    }
}

TEST_F(EmbedHtml, StylesheetsAreInlinedWithTheirUrls) {
    dir.write("css/site.css",
              "body{background:url( 'bg.png' )}\n"
              "h1{background:URL(../bg.png)}\n"
              "i{background:url(#frag) url(data:image/png;base64,QUJD)}\n"
              "b{x:url(missing.png)} c{y:url(");
    dir.write("css/bg.png", "inner");
    // Same name as css/bg.png but other content, so the result shows which file a URL reached.
    // "bg.png" is relative to the stylesheet and gives "inner"; "../bg.png" becomes
    // "css/../bg.png" and is refused for its "..", so "outer" must not appear.
    dir.write("bg.png", "outer");
    const std::string expected_css =
        "body{background:"
        "url(" +
        uri("image/png", "inner") +
        ")}\n"
        "h1{background:URL(../bg.png)}\n"
        "i{background:url(#frag) url(data:image/png;base64,QUJD)}\n"
        "b{x:url(missing.png)} c{y:url(";

    // The rel value is matched as separate words in any case, so "alternate stylesheet" counts
    // below and "stylesheets" does not. The id is dropped with the link, while media is carried
    // over.
    EXPECT_EQ(embed(R"(<link rel="Stylesheet" href="css/site.css" id="s">)"),
              "<style type=\"text/css\">" + expected_css + "</style>");
    EXPECT_EQ(embed(R"(<link media="print" rel="alternate stylesheet" href="css/site.css">)"),
              "<style type=\"text/css\" media=\"print\">" + expected_css + "</style>");
    for (std::string_view unchanged :
         {R"(<link rel="icon" href="css/site.css">)", R"(<link rel="stylesheet" href="css/none.css">)",
          R"(<link rel="stylesheet" href="#x">)", R"(<link rel="stylesheet" href>)",
          R"(<link rel=stylesheets href="css/site.css">)"})
        EXPECT_EQ(embed(unchanged), unchanged);
}

TEST_F(EmbedHtml, StyleElementsHaveTheirUrlsEmbedded) {
    dir.write("bg.png", "bg");
    const std::string bg = uri("image/png", "bg");
    // The closing tag is found despite its case and the space before ">". The quotes around bg.png
    // go, as base64 text needs none inside url().
    EXPECT_EQ(embed("<STYLE>p{a:url(\"bg.png\")}</Style ><p>"), "<STYLE>p{a:url(" + bg + ")}</Style ><p>");
    // Without a closing tag the element runs to the end of the text.
    EXPECT_EQ(embed("<style>p{a:url(bg.png)} <img src=bg.png>"),
              "<style>p{a:url(" + bg + ")} <img src=bg.png>");
}

TEST_F(EmbedHtml, ScriptsAreInlinedWithoutTheirOtherAttributes) {
    dir.write("app.js", "let x = 1;");
    // Browsers ignore the text of a script that has src, so "old();" gives way to the file. The
    // type stays, as it decides how the text is run.
    EXPECT_EQ(embed(R"(<script src="app.js" async type="module">old();</script>after)"),
              R"(<script type="module">let x = 1;</script>after)");
    EXPECT_EQ(embed(R"(<script src=app.js defer></SCRIPT>)"), "<script>let x = 1;</script>");
    for (std::string_view unchanged :
         {R"(<script src="none.js">keep();</script>)", R"(<script>keep("a.png");</script>)",
          R"(<script src>keep();</script>)", "<script src=\"app.js\">never closed"}) {
        // The unclosed script runs to the end of the text, so "never closed" is replaced and a
        // closing tag is written. The other rows have nothing to load.
        if (std::string_view(unchanged).ends_with("never closed")) {
            EXPECT_EQ(embed(unchanged), "<script>let x = 1;</script>");
        } else {
            EXPECT_EQ(embed(unchanged), unchanged);
        }
    }
}

TEST_F(EmbedHtml, InlinedTextCannotCloseItsElementEarly) {
    // An HTML parser looks for "</script" without regard to string literals. Writing "<\/" breaks
    // that match, and in a JavaScript string "\/" still means "/". The name is matched in any case
    // and as a prefix, so "</scriptx" is changed as well.
    dir.write("evil.js", "var s = \"</script><img src=x onerror=alert(1)>\"; var t = '</SCRIPT '; </scriptx");
    dir.write("comment.js", "var s = '<!--<script>';");
    dir.write("evil.css", "/* </style><script>alert(1)</script> */ p{}");
    EXPECT_EQ(embed(R"(<script src="evil.js"></script>)"),
              "<script>var s = \"<\\/script><img src=x onerror=alert(1)>\"; var t = '<\\/SCRIPT '; "
              "<\\/scriptx</script>");
    // "<!--<script>" would make the parser read past the closing tag: left external.
    EXPECT_EQ(embed(R"(<script src="comment.js"></script>)"), R"(<script src="comment.js"></script>)");
    // Only the style element's own closing tag is changed: "<script>" and "</script>" are plain
    // text inside it and stay.
    EXPECT_EQ(embed(R"(<link rel=stylesheet href=evil.css>)"),
              "<style type=\"text/css\">/* <\\/style><script>alert(1)</script> */ p{}</style>");
}

TEST_F(EmbedHtml, WrittenValuesCannotLeaveTheirAttribute) {
    dir.write("app.js", "1;");
    dir.write("s.css", "p{}");
    dir.write("a.png", "png");
    // The label is written between double quotes whatever quoting alt had, so quotes and angle
    // brackets are escaped; "&amp;" is not escaped a second time.
    EXPECT_EQ(
        embed(R"(<img alt='say "hi" <b> &amp; more' src=none.png>)"),
        R"(<img role="img" aria-label="say &quot;hi&quot; &lt;b&gt; &amp; more" alt='say "hi" <b> &amp; more' src=none.png>)");
    // Single quotes let the value hold a double quote, which, copied unchanged into type="...",
    // would end the attribute and make onload a live one.
    EXPECT_EQ(embed(R"(<script type='a" onload="x' src=app.js></script>)"),
              R"(<script type="a&quot; onload=&quot;x">1;</script>)");
    EXPECT_EQ(embed(R"(<link rel=stylesheet media='a"b' href=s.css>)"),
              R"(<style type="text/css" media="a&quot;b">p{}</style>)");

    // MIME types from the bag are checked before they go into an address.
    media.emplace("bad.png", MediaItem{Bytes{'x'}, SmallString("image/png\" onerror=\"alert(1)")});
    // "&" passes the type check, so this case rests on escaping: the attribute gets
    // "image/a&amp;b", which reads back as the bag's type.
    media.emplace("amp.png", MediaItem{Bytes{'y'}, SmallString("image/a&b")});
    media.emplace("none.png", MediaItem{Bytes{'z'}, std::nullopt});
    EXPECT_EQ(embed(R"(<img src="bad.png" role=x>)"),
              "<img src=\"" + uri("application/octet-stream", "x") + "\" role=x>");
    EXPECT_EQ(embed(R"(<img src="amp.png" role=x>)"), "<img src=\"data:image/a&amp;b;base64,eQ==\" role=x>");
    EXPECT_EQ(embed(R"(<img src="none.png" role=x>)"),
              "<img src=\"" + uri("application/octet-stream", "z") + "\" role=x>");
}

TEST_F(EmbedHtml, TheBagComesFirstAndRemoteAddressesAreNeverFetched) {
    // The contents "disk" and "bag" tell which source was used for the name they share.
    dir.write("a.png", "disk");
    dir.write("file.xyz", "other");
    media.emplace("a.png", MediaItem{Bytes{'b', 'a', 'g'}, SmallString("image/png")});
    media.emplace("http://host/p.png", MediaItem{Bytes{'h'}, SmallString("image/png")});
    EXPECT_EQ(embed(R"(<img role=x src="a.png">)"), "<img role=x src=\"" + uri("image/png", "bag") + "\">");
    EXPECT_EQ(embed(R"(<img role=x src="http://host/p.png">)"),
              "<img role=x src=\"" + uri("image/png", "h") + "\">");
    EXPECT_EQ(embed(R"(<img role=x src="https://host/a.png">)"), R"(<img role=x src="https://host/a.png">)");
    EXPECT_EQ(embed(R"(<img role=x src="file.xyz">)"),
              "<img role=x src=\"" + uri("application/octet-stream", "other") + "\">");
    // Without a root only the bag is used.
    EXPECT_EQ(embed_html_resources(R"(<img role=x src="file.xyz">)", media, std::nullopt),
              R"(<img role=x src="file.xyz">)");
}

TEST_F(EmbedHtml, NothingOutsideTheRootOrUnreadableIsEmbedded) {
    ResourceDir::write_at(dir.outside("secret.png"), "secret");
    // The link's own path lies inside the root and its target outside, so checking the path's text
    // would not catch it. The next link does this with a directory.
    dir.symlink("x.png", dir.outside("secret.png"));
    dir.symlink("sub", dir.outside(""));
    // Opening a named pipe for reading normally blocks until a writer comes, so treating it as a
    // plain file could hang the test.
    dir.fifo("pipe.png");
    dir.sparse("huge.png", kMaxResourceFileBytes + 1);
    dir.write("css/a.css", "p{background:url(../inside.png)}");
    // This file is inside the root and "css/../inside.png" would reach it, yet the ".." alone is
    // enough to refuse the address.
    dir.write("inside.png", "in");
    for (std::string_view html : {
             "<img role=x src=\"x.png\">",
             "<img role=x src=\"sub/secret.png\">",
             "<img role=x src=\"../outside/secret.png\">",
             "<img role=x src=\"pipe.png\">",
             "<img role=x src=\"huge.png\">",
             "<img role=x src=\"/etc/passwd\">",
         })
        EXPECT_EQ(embed(html), html);
    // A ".." inside a stylesheet is refused like any other.
    EXPECT_EQ(embed("<link rel=stylesheet href=css/a.css>"),
              "<style type=\"text/css\">p{background:url(../inside.png)}</style>");
}

TEST_F(EmbedHtml, EveryDataAddressDecodesToTheOriginalBytes) {
    std::vector<std::string> files;
    std::string html = "<style>";
    for (unsigned n = 0; n < 40; ++n) {
        const std::string name = "f" + std::to_string(n) + ".png";
        // Sizes run 0, 37, 74, 111 and so on, wrapping at 500, which covers an empty file and the
        // three base64 endings: 37, 74 and 111 leave 1, 2 and 0 when divided by 3.
        files.push_back(binary_bytes(n * 37 % 500, n));
        dir.write(name, files.back());
        if (n % 4 == 0) html += "p" + std::to_string(n) + "{background:url(" + name + ")}";
    }
    html += "</style>";
    for (unsigned n = 0; n < 40; ++n) {
        if (n % 4 == 0) continue;
        // Odd numbers become 20 images, and the even ones left become 10 video posters; with the
        // 10 style URLs that makes 40. The style element stands first, so the multiples of 4 lead
        // in the expected order.
        html += n % 2 ? "<img alt=\"" + std::to_string(n) + "\" src=\"f" + std::to_string(n) + ".png\">"
                      : "<video poster=f" + std::to_string(n) + ".png></video>";
    }
    const std::string out = embed(html);
    std::vector<std::string> addresses = data_uris_in(out);
    ASSERT_EQ(addresses.size(), 40u);
    std::vector<std::string> expected;
    for (unsigned n = 0; n < 40; n += 4) expected.push_back(files[n]);
    for (unsigned n = 0; n < 40; ++n)
        if (n % 4 != 0) expected.push_back(files[n]);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        std::optional<DataUri> decoded = parse_data_uri(addresses[i]);
        ASSERT_TRUE(decoded) << addresses[i];
        EXPECT_EQ(decoded->mime_type, "image/png");
        EXPECT_EQ(std::string(byte_view(decoded->data)), expected[i]) << i;
    }
}

TEST_F(EmbedHtml, EmbeddedBytesAreCappedPerFileAndPerCall) {
    dir.write("a.png", std::string(100, 'a'));
    dir.write("big.png", std::string(101, 'b'));
    std::string html;
    for (int i = 0; i < 5; ++i) html += "<img role=x src=a.png>";
    html += "<img role=x src=big.png>";
    // The limits count the files' own bytes, not their base64 text: two copies are 200 bytes but
    // 272 encoded characters. A third would reach 300. A file of exactly 100 bytes still passes,
    // and a repeated file counts again.
    const std::string out = embed(html, ResourceLimits{100, 250});
    // Two copies fit in the call's 250 bytes; the rest, and the file over 100 bytes, stay.
    EXPECT_EQ(data_uris_in(out).size(), 2u);
    EXPECT_NE(
        out.find(
            "<img role=x src=a.png><img role=x src=a.png><img role=x src=a.png><img role=x src=big.png>"),
        std::string::npos);
}

TEST_F(EmbedHtml, UnclosedTagsDoNotMakeScanningQuadratic) {
    // Each "<" starts a tag that runs to the end of the text; a scanner that read to the end
    // for every one of them would not finish.
    for (std::string_view unit : {"<a ", "<a=", "<a b='", "<a b=\"x' ", "<i/", "<b c=d"}) {
        std::string html;
        // No unit holds a ">", so no tag is ever complete and the text must come back unchanged.
        // The longest text has 1.8 million characters; reading to its end from each of 200,000 "<"
        // would take about 180 billion steps.
        for (int i = 0; i < 200000; ++i) html += unit;
        EXPECT_EQ(embed(html), html) << unit;
    }
}

TEST(EmbedHtmlHelpers, ResolveRelativeUrl) {
    // The reference replaces what follows the base's last slash, so an empty one gives "css/". A
    // ".." is left in the result, where the file lookup can refuse it. A leading "/" keeps the
    // scheme and host of a URL base, while a reference with its own scheme or "//" ignores the
    // base.
    struct {
        std::string_view base, reference, expected;
    } cases[] = {
        {"", "a.png", "a.png"},
        {"css/site.css", "bg.png", "css/bg.png"},
        {"css/site.css", "../bg.png", "css/../bg.png"},
        {"site.css", "bg.png", "bg.png"},
        {"css/site.css", "http://x/y", "http://x/y"},
        {"css/site.css", "//cdn/y", "//cdn/y"},
        {"css/site.css", "/abs.png", "/abs.png"},
        {"https://h.example/css/site.css", "/img/a.png", "https://h.example/img/a.png"},
        {"https://h.example", "/a.png", "https://h.example/a.png"},
        {"https://h.example/css/site.css", "a.png", "https://h.example/css/a.png"},
        {"css/site.css", "", "css/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_relative_url(c.base, c.reference), c.expected) << c.base << " " << c.reference;
}

TEST(EmbedHtmlHelpers, MakeDataUriChecksTheMimeType) {
    EXPECT_EQ(make_data_uri("image/svg+xml", "<svg/>"),
              "data:image/svg+xml;base64," + base64_encode("<svg/>"));
    EXPECT_EQ(make_data_uri(std::nullopt, ""), "data:application/octet-stream;base64,");
    // Parameters, spaces, a second "/" or an empty half make a type unusable, as does ")", which
    // would end a CSS url() early. The type is then replaced, but the bytes are still written: "x"
    // gives "eA==".
    for (std::string_view bad :
         {"", "image", "image/", "/png", "image/png;x=1", "image/p ng", "a/b/c", "image/png)"})
        EXPECT_EQ(make_data_uri(bad, "x"), "data:application/octet-stream;base64,eA==") << bad;
}

}  // namespace
}  // namespace varne
