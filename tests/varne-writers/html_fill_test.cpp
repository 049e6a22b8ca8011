// HtmlOutput, the HTML writer's output: line filling in the three wrap modes, measure stops,
// document characters that are markers of the working-text form, rewinding, and the characters
// XML refuses. The filling is checked against a reference that fills the working-text form in a
// pass of its own, over random sequences of writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "markdown_test_support.h"
#include "varne-core/unicode.h"
#include "varne-writers/html/html_writer.h"

namespace varne {
namespace {

// --- Reference: filling the working-text form in a separate pass ---

// Bytes that end a word of the working text: the break, soft-break and measure-stop markers
// and the line feed.
constexpr bool ends_word(unsigned char c) noexcept {
    return c == 0x00 || c == 0x02 || c == 0x03 || c == '\n';
}

// A word of the working text: its end and the columns it takes.
struct Word {
    std::size_t end;
    std::uint64_t width;
};

// The word that starts at `begin`: up to the next marker or line feed. It may hold escape
// pairs, whose prefix takes no column.
Word measure_word(std::string_view text, std::size_t begin) noexcept {
    std::uint64_t width = 0;
    std::size_t i = begin;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (ends_word(c)) break;
            width += (c >= 0x20 && c != 0x7F) ? 1 : 0;
            ++i;
            continue;
        }
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        width += html_char_width(d.code_point);
        i += d.length;
    }
    return Word{i, width};
}


std::string reference_fill(std::string_view working, WrapMode wrap, std::uint64_t columns) {
    std::string out;
    out.reserve(working.size());
    std::uint64_t column = 0;
    std::size_t i = 0;
    const std::size_t n = working.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(working[i]);
        if (c == '\n') {
            out.push_back('\n');
            column = 0;
            ++i;
        } else if (c == 0x03) {
            ++i;
        } else if (c == 0x00 || c == 0x02) {
            if (wrap == WrapMode::Preserve) {
                if (c == 0x02) {
                    out.push_back('\n');
                    column = 0;
                } else {
                    out.push_back(' ');
                    ++column;
                }
                ++i;
                continue;
            }
            while (i < n && (working[i] == '\x00' || working[i] == '\x02')) ++i;
            if (wrap == WrapMode::None) {
                out.push_back(' ');
                ++column;
                continue;
            }
            // The word after the breaks is measured and copied here, so it is read only once.
            const Word word = measure_word(working, i);
            if (column + 1 + word.width > columns) {
                out.push_back('\n');
                column = 0;
            } else {
                out.push_back(' ');
                ++column;
            }
            out.append(working, i, word.end - i);
            column += word.width;
            i = word.end;
        } else {
            const Word word = measure_word(working, i);
            out.append(working, i, word.end - i);
            column += word.width;
            i = word.end;
        }
    }
    return out;
}

std::string reference_unescape(std::string text) {
    std::size_t i = text.find('\x01');
    if (i == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    out.append(text, 0, i);
    while (i < text.size()) {
        const char c = text[i];
        if (c != '\x01' || i + 1 >= text.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        switch (text[i + 1]) {
            case '0':
                out.push_back('\x00');
                break;
            case '\x01':
                out.push_back('\x01');
                break;
            case '2':
                out.push_back('\x02');
                break;
            case '3':
                out.push_back('\x03');
                break;
            default:
                out.push_back(c);
                out.push_back(text[i + 1]);
                break;
        }
        i += 2;
    }
    return out;
}

// The working text filled and unescaped by the reference.
std::string reference(std::string_view working, WrapMode wrap, std::uint64_t columns) {
    return reference_unescape(reference_fill(working, wrap, columns));
}

// --- Playing writes ---

// Writes a readable form: "|" is a break, "~" a source line break, "^" a measure stop, every
// other character markup.
void play(HtmlOutput& out, std::string_view readable) {
    for (char c : readable) {
        if (c == '|') {
            out.brk();
        } else if (c == '~') {
            out.soft_break();
        } else if (c == '^') {
            out.measure_stop();
        } else {
            out.push_back(c);
        }
    }
}

std::string filled(std::string_view readable, WrapMode wrap, std::uint64_t columns = 72) {
    HtmlOutput out(wrap, columns);
    play(out, readable);
    return out.finish(false).to_string();
}

TEST(HtmlFill, BreakRunsPerMode) {
    EXPECT_EQ(filled("a|~|b", WrapMode::None), "a b");
    EXPECT_EQ(filled("a|~|b", WrapMode::Auto), "a b");
    EXPECT_EQ(filled("a|~|b", WrapMode::Preserve), "a \n b");
    EXPECT_EQ(filled("x^y", WrapMode::Auto), "xy");
    // A measure stop ends a run.
    EXPECT_EQ(filled("a|^|b", WrapMode::None), "a  b");
    HtmlOutput working = HtmlOutput::working();
    play(working, "a|~^b");
    EXPECT_EQ(working.view(), std::string("a\x00\x02\x03" "b", 5));
}

TEST(HtmlFill, AutoFillsToTheWidth) {
    std::string text;
    for (int i = 0; i < 60; ++i) text += (i ? "|" : "") + std::string("word") + std::to_string(i);
    const std::string out = filled(text, WrapMode::Auto);
    std::istringstream stream(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    ASSERT_GT(lines.size(), 5u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 72u) << lines[i];
        // Every line but the last is full: the next word would not have fitted.
        if (i + 1 < lines.size()) {
            EXPECT_GT(lines[i].size() + 1 + std::min(lines[i + 1].find(' '), lines[i + 1].size()), 72u)
                << lines[i];
        }
    }
    // A word wider than the line stands on a line of its own, also at the start of a line.
    const std::string wide(100, 'w');
    EXPECT_EQ(filled("0123456789|" + wide + "|x", WrapMode::Auto), "0123456789\n" + wide + "\nx");
    EXPECT_EQ(filled("|" + wide, WrapMode::Auto), "\n" + wide);
    // The last break is settled when the output is finished; trailing line feeds go then.
    HtmlOutput last(WrapMode::Auto, 5);
    play(last, "abcd|efgh\n\n");
    EXPECT_EQ(last.finish(true).view(), "abcd\nefgh");
}

TEST(HtmlFill, WidthsAndMeasureStops) {
    // The first line of code after the measure stop does not count towards the attribute word.
    const std::string pre = filled("<pre|class=\"c\"><code>^" + std::string(80, 'x') + "</code></pre>", WrapMode::Auto);
    EXPECT_EQ(pre.substr(0, 15), "<pre class=\"c\">");
    // Wide and zero-width characters.
    EXPECT_EQ(html_char_width(U'\u4E00'), 2u);
    EXPECT_EQ(html_char_width(U'\U0001F600'), 2u);
    EXPECT_EQ(html_char_width(U'\u0301'), 0u);
    EXPECT_EQ(html_char_width(U'\u00AD'), 0u);
    EXPECT_EQ(html_char_width(U'\u200B'), 0u);
    EXPECT_EQ(html_char_width(U'\u00E9'), 1u);
    // Ten CJK characters take 20 columns: the next word does not fit in 22.
    std::string cjk;
    for (int i = 0; i < 10; ++i) cjk += "\u4E00";
    EXPECT_EQ(filled(cjk + "|ab", WrapMode::Auto, 22), cjk + "\nab");
    EXPECT_EQ(filled(cjk + "|a", WrapMode::Auto, 22), cjk + " a");
    // Document characters U+0000, U+0002, U+0003 take a column each, U+0001 none.
    for (const auto& [text, fits] : {std::pair{std::string_view("\x00\x02\x03", 3), false},
                                     std::pair{std::string_view("\x01\x01\x01", 3), true}}) {
        HtmlOutput out(WrapMode::Auto, 4);
        out.escaped("ab", false, false);
        out.brk();
        out.escaped(text, false, false);
        EXPECT_EQ(out.finish(false).view(), std::string("ab") + (fits ? ' ' : '\n') + std::string(text)) << fits;
    }
}

TEST(HtmlFill, RewindRestoresTheBreak) {
    // The line feed after "dxxxx" turns the break before it into a line feed; going back makes
    // it a space that is still open, so the word it ends up before decides.
    HtmlOutput out(WrapMode::Auto, 6);
    play(out, "abc|d");
    const HtmlOutput::Mark mark = out.mark();
    play(out, "xxxx\n");
    EXPECT_EQ(out.view(), "abc\ndxxxx\n");
    out.rewind(mark);
    EXPECT_EQ(out.position(), 5u);
    play(out, "|e");
    EXPECT_EQ(out.finish(false).view(), "abc d\ne");
}

TEST(HtmlFill, XmlCharacters) {
    EXPECT_EQ(strip_invalid_xml_chars(std::string("a\x00\x0B\tb\xEF\xBF\xBE\n", 9)), "a\tb\n");
    EXPECT_EQ(strip_invalid_xml_chars("caf\xC3\xA9 \xF0\x9F\x98\x80"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
}

// --- Against the reference ---

// One random sequence of writes, done the same way on every output given.
class RandomWrites {
public:
    explicit RandomWrites(std::uint32_t seed) : random_(seed) {}

    void run(std::vector<HtmlOutput*> outs, int steps, int depth = 0) {
        std::vector<HtmlOutput::Mark> marks;
        for (int i = 0; i < steps; ++i) {
            const unsigned op = pick(21);
            if (op < 4) {
                for (HtmlOutput* out : outs) out->brk();
            } else if (op < 5) {
                for (HtmlOutput* out : outs) out->soft_break();
            } else if (op < 6) {
                for (HtmlOutput* out : outs) out->measure_stop();
            } else if (op < 11) {
                const std::string text = bytes();
                const unsigned how = pick(3);
                if (how == 0) {
                    // A word of the tree: a short one is checked and copied in one step.
                    const SmallString word(text);
                    for (HtmlOutput* out : outs) out->word(word);
                } else {
                    const bool quotes = how == 1;
                    for (HtmlOutput* out : outs) out->escaped(text, quotes, !quotes);
                }
            } else if (op < 13) {
                const std::string text = bytes();
                for (HtmlOutput* out : outs) out->raw(text);
            } else if (op < 16) {
                const std::string markup = pick(4) == 0 ? "\n</p>" : pick(2) ? "<em>" : "\xE2\x80\x9C";
                for (HtmlOutput* out : outs) out->append(markup);
            } else if (op < 17) {
                marks.clear();
                for (HtmlOutput* out : outs) marks.push_back(out->mark());
            } else if (op < 18) {
                if (marks.empty()) continue;
                for (std::size_t k = 0; k < outs.size(); ++k) outs[k]->rewind(marks[k]);
                marks.clear();
            } else if (op < 19 && depth == 0) {
                // A note entry: filled on its own and placed on lines of its own.
                std::vector<HtmlOutput> entries;
                for (HtmlOutput* out : outs) entries.push_back(out->sibling());
                std::vector<HtmlOutput*> entry_pointers;
                for (HtmlOutput& entry : entries) entry_pointers.push_back(&entry);
                run(entry_pointers, 30, depth + 1);
                for (std::size_t k = 0; k < outs.size(); ++k) {
                    outs[k]->push_back('\n');
                    outs[k]->filled(entries[k].finish(false).view());
                    outs[k]->push_back('\n');
                }
                marks.clear();
            } else if (op == 20) {
                // Words and spaces of a text, written in runs where the output takes them so.
                Inlines text;
                for (unsigned k = pick(12); k > 0; --k) {
                    if (pick(3) == 0) {
                        text.push_back(Inline::Space{});
                    } else {
                        text.push_back(Inline::Text{SmallString(pick(3) == 0 ? bytes() : std::string(1 + pick(20), 'w'))});
                    }
                }
                const Inline* const last = text.data() + text.size();
                for (HtmlOutput* out : outs) {
                    for (const Inline* at = text.data(); at != last; ++at) {
                        at = out->text_run(at, last);
                        if (at == last) break;
                        if (const auto* word = at->get_if<Inline::Text>()) {
                            out->word(word->text);
                        } else {
                            out->brk();
                        }
                    }
                }
            } else {
                for (HtmlOutput* out : outs) out->push_back('\n');
            }
        }
    }

private:
    unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }

    // Text with wide, zero-width and control characters, ill-formed and split UTF-8, entities,
    // line feeds, and now and then a long word.
    std::string bytes() {
        static const char* const kPieces[] = {
            "a", "word", "&", "<", ">", "\"", "'", " ", "\n", "\t", "\x7F", "\xC3\xA9", "\xE4\xB8\x80",
            "\xF0\x9F\x98\x80", "\xCC\x81", "\xE2\x80\x8B", "\xC2\xAD", "\xFF", "\xE4\xB8", "\x80", "\xF0\x9F",
        };
        std::string text;
        const unsigned n = pick(10) == 0 ? 40 + pick(60) : pick(6);
        for (unsigned i = 0; i < n; ++i) {
            const unsigned k = pick(28);
            if (k < 21) {
                text += kPieces[k];
            } else {
                text.push_back(static_cast<char>(k - 21 < 4 ? k - 21 : 'x'));  // U+0000..U+0003
            }
        }
        return text;
    }

    std::mt19937 random_;
};

TEST(HtmlFill, EveryModeMatchesTheReference) {
    const WrapMode modes[] = {WrapMode::Auto, WrapMode::None, WrapMode::Preserve};
    for (std::uint32_t seed = 0; seed < 600; ++seed) {
        const std::uint64_t columns = seed % 7 == 0 ? 0 : 1 + seed % 40;
        HtmlOutput working = HtmlOutput::working();
        std::vector<HtmlOutput> outs;
        for (WrapMode mode : modes) outs.emplace_back(mode, columns);
        std::vector<HtmlOutput*> all = {&working};
        for (HtmlOutput& out : outs) all.push_back(&out);
        RandomWrites(seed).run(all, 80);
        const std::string text = working.finish(false).to_string();
        for (std::size_t m = 0; m < 3; ++m) {
            const std::uint64_t position = outs[m].position();
            ASSERT_EQ(outs[m].finish(false).view(), reference(text, modes[m], columns))
                << "seed " << seed << " mode " << m;
            EXPECT_EQ(position == 0, text.empty());
        }
    }
}

// The renderers' output in each mode is the reference's filling of their working-text form.
TEST(HtmlFill, RenderedDocumentMatchesTheReference) {
    Blocks blocks;
    std::string long_text;
    for (int i = 0; i < 40; ++i) long_text += "w\xC3\xA9rd" + std::to_string(i) + (i % 7 ? " " : " \xE4\xB8\x80\xE4\xB8\x80 ");
    blocks.push_back(mdtest::para(long_text));
    Inlines with_note = mdtest::words("see the note");
    Blocks note_body;
    note_body.push_back(mdtest::para(long_text));
    with_note.push_back(Inline::Note{std::move(note_body)});
    blocks.push_back(mdtest::para(std::move(with_note)));
    blocks.push_back(mdtest::code(std::string_view("x\x00y\x01", 4), mdtest::attr("id", {"c"}, {{"k", "v w"}})));
    blocks.push_back(Block::Raw{SmallString("html"), SmallString(std::string_view("<b>\x02</b>", 8))});
    for (WrapMode mode : {WrapMode::Auto, WrapMode::None, WrapMode::Preserve}) {
        for (std::uint64_t columns : {1u, 30u, 72u}) {
            HtmlOutput working = HtmlOutput::working();
            HtmlNoteNumbering numbering;
            render_html_document(working, blocks, HtmlFlavor::Html5, false, nullptr, numbering);
            std::string expected = reference(working.finish(false).view(), mode, columns);
            while (!expected.empty() && expected.back() == '\n') expected.pop_back();
            EXPECT_EQ(render_html_blocks(blocks, HtmlFlavor::Html5, mode, columns, false, nullptr), expected);
            // The writer's own entry takes the document apart as it writes, to the same text.
            WriterOptions options;
            options.wrap = mode;
            options.columns = static_cast<std::uint32_t>(columns);
            options.output_size_hint = 16;
            Document document;
            document.blocks = blocks;
            Result<OutputBuffer> owned = write_html_owned(std::move(document), options);
            ASSERT_TRUE(owned);
            EXPECT_EQ(owned->view(), expected);
        }
    }
}

}  // namespace
}  // namespace varne
