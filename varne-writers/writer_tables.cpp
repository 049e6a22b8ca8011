// Each text format's answers to the writer questions.
#include "varne-writers/writer_tables.h"

#include "varne-writers/default_templates.h"

namespace varne {

namespace {

// Keeps each text format's fixed answers as constants and finds them by output name. The rows are
// built by a constexpr helper whose arguments are passed on by position, so its parameters, the
// members of WriterAnswers and the column heads must keep one order: two of the six neighbouring
// bools could change places without a compile error. The header's templates read the constants by
// reference, while the lookup hands out a copy.
constexpr WriterAnswers answers(std::optional<std::string_view> (*tmpl)(), HighlightMarkup highlight,
                                bool uses_block_writer, bool blocks_separated, bool native_toc,
                                bool toc_entry_ids, bool numbers_in_template, bool numbers_in_body) {
    return WriterAnswers{tmpl,       highlight,     uses_block_writer,   blocks_separated,
                         native_toc, toc_entry_ids, numbers_in_template, numbers_in_body};
}

constexpr auto None = HighlightMarkup::None;

}  // namespace

// clang-format off
//                                     template                   highlight                     block  sep    ntoc   tocid  numtpl numbody
const WriterAnswers kRtfAnswers        = answers(rtf_default_template,      None,                         false, false, false, true,  false, false);
// A null template pointer stands for a format without a default template; the header's
// default_template tests it before calling and then answers nullopt.
const WriterAnswers kIpynbAnswers      = answers(nullptr,                   None,                         false, false, false, true,  false, false);
const WriterAnswers kOrgAnswers        = answers(org_default_template,      None,                         false, true,  false, true,  false, false);
const WriterAnswers kOpmlAnswers       = answers(opml_default_template,     None,                         false, false, false, true,  false, false);
const WriterAnswers kManAnswers        = answers(man_default_template,      HighlightMarkup::Man,         true,  false, false, true,  false, false);
const WriterAnswers kAsciidocAnswers   = answers(asciidoc_default_template, None,                         false, true,  true,  true,  false, false);
const WriterAnswers kTypstAnswers      = answers(typst_default_template,    HighlightMarkup::Typst,       false, true,  true,  true,  true,  false);
const WriterAnswers kMediawikiAnswers  = answers(nullptr,                   None,                         false, true,  false, true,  false, false);
const WriterAnswers kRstAnswers        = answers(rst_default_template,      None,                         false, true,  true,  true,  true,  false);
const WriterAnswers kGfmAnswers        = answers(markdown_default_template, None,                         false, true,  false, false, false, false);
const WriterAnswers kCommonmarkAnswers = answers(nullptr,                   None,                         false, true,  false, false, false, false);
const WriterAnswers kLatexAnswers      = answers(latex_default_template,    HighlightMarkup::LatexMacros, false, false, true,  true,  true,  false);
const WriterAnswers kPlainAnswers      = answers(plain_default_template,    None,                         false, true,  false, true,  false, false);
// The one row that numbers sections in the body; Typst, reStructuredText and LaTeX leave that to
// their templates, and no row sets both.
const WriterAnswers kHtmlAnswers       = answers(html_default_template,     HighlightMarkup::Css,         false, false, false, true,  false, true);
// clang-format on

std::optional<WriterAnswers> writer_answers_for(std::string_view name) {
    struct Row {
        std::string_view name;
        const WriterAnswers* answers;
    };
    // Holds addresses, so a row costs no copy of the answers and two names can share one constant.
    static constexpr Row rows[] = {
        {"rtf", &kRtfAnswers},         {"ipynb", &kIpynbAnswers},   {"org", &kOrgAnswers},
        {"opml", &kOpmlAnswers},       {"man", &kManAnswers},       {"asciidoc", &kAsciidocAnswers},
        {"typst", &kTypstAnswers},     {"mediawiki", &kMediawikiAnswers}, {"rst", &kRstAnswers},
        {"gfm", &kGfmAnswers},         {"commonmark", &kCommonmarkAnswers}, {"latex", &kLatexAnswers},
        {"plain", &kPlainAnswers},     {"html", &kHtmlAnswers},     {"html5", &kHtmlAnswers},
    };
    // The comparison is exact, case included: "html5" finds the HTML answers, "HTML" finds
    // nothing.
    for (const Row& r : rows)
        if (r.name == name) return *r.answers;
    return std::nullopt;
}

std::string strip_trailing_line_feeds(std::string text) {
    // Counts back to the length to keep; the test for zero comes first, so a text of line feeds
    // alone ends empty instead of reading before its start. "a\n\r\n\n" goes from 5 to 3 and keeps
    // "a\n\r".
    std::size_t n = text.size();
    while (n > 0 && text[n - 1] == '\n') --n;
    text.resize(n);
    return text;
}

}  // namespace varne
