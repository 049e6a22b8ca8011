// The Org reader's entry and its line-oriented block parser: keywords, begin blocks, drawers,
// comments, rules, fixed-width lines, paragraphs, affiliated keywords and footnote definitions.
#include <algorithm>
#include <string>

#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-readers/org/org_reader.h"
#include "varne-readers/readers.h"

namespace varne::org {

using unicode::trim_white_space;
using unicode::trim_white_space_end;
using unicode::trim_white_space_start;

// Counts bytes, not columns: a tab is one, a multi-byte space is two or more. A blank line gives
// its full size, which is what is_blank_line tests.
std::size_t leading_white_space(std::string_view line) noexcept {
    const std::size_t indent = line.size() - trim_white_space_start(line).size();
    count_work(indent + 1);
    return indent;
}

bool is_blank_line(std::string_view line) noexcept { return leading_white_space(line) == line.size(); }

// Gives the same length as the overload above, but a long indentation is looked up instead of
// walked, so asking again about suffixes of one deeply indented line stays cheap. Only about the
// first kShortIndent bytes are decoded before the lookup.
std::size_t leading_white_space(const OrgState& state, std::string_view line) noexcept {
    std::size_t begin = 0;
    bool looked_up = false;
    while (begin < line.size()) {
        if (begin >= OrgState::kShortIndent && !looked_up) {
            looked_up = true;
            // A suffix of an input line that starts inside its indentation (on a character, as
            // the bytes before show) ends where that line ends, after the same white space.
            const char* end = line.data() + line.size();
            const auto& indents = state.long_indents;
            const auto it = std::lower_bound(indents.begin(), indents.end(), end,
                                             [](const auto& entry, const char* key) { return entry.first < key; });
            count_work(begin + 1);
            // The entry counts only if the white space it records reaches at least to the current
            // position; otherwise the walk goes on. For a line with 1000 leading spaces, the
            // suffix from byte 400 gives 600.
            if (it != indents.end() && it->first == end && it->second >= line.data() + begin)
                return static_cast<std::size_t>(it->second - line.data());
        }
        const unicode::Decoded decoded = unicode::decode_utf8(line, begin);
        if (!unicode::is_white_space(decoded.code_point)) break;
        begin += decoded.length;
    }
    count_work(begin < OrgState::kShortIndent ? 1 : begin - OrgState::kShortIndent);
    return begin;
}

bool is_blank_line(const OrgState& state, std::string_view line) noexcept {
    return leading_white_space(state, line) == line.size();
}

// The lines have to come in input order and from one buffer: the entries are then sorted by end
// address, as the binary search needs. The stored pointers lead into that buffer, so it has to
// outlive the state.
void index_long_indents(OrgState& state, LineSpan lines) {
    for (const std::string_view line : lines) {
        const std::size_t indent = leading_white_space(line);
        if (indent > OrgState::kShortIndent)
            state.long_indents.emplace_back(line.data() + line.size(), line.data() + indent);
    }
}

namespace {

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_continuation_byte(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// A match that would end in the middle of a multi-byte character is refused, so callers can cut
// the text right after the prefix.
bool has_prefix_ignore_case(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size() || !equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix)) return false;
    return text.size() == prefix.size() || !is_continuation_byte(text[prefix.size()]);
}

// A cut at or past the end, or inside a multi-byte character, gives an empty view, so the result
// does not start with half a character.
std::string_view cut_line(std::string_view line, std::size_t cut) noexcept {
    if (cut >= line.size()) return {};
    if (is_continuation_byte(line[cut])) return {};
    return line.substr(cut);
}

// Changes only the blocks of this list; paragraphs inside nested blocks stay paragraphs.
void paragraphs_to_plain(Blocks& blocks) {
    for (Block& b : blocks) {
        if (auto* p = b.get_if<Block::Paragraph>()) b = Block::Plain{std::move(p->content)};
    }
}

// Each call starts with "section" already marked as used. read_org takes a new registry for each
// footnote and another for the main text, so identifiers in a note do not affect those of the
// document.
HeadingIdRegistry new_org_identifier_registry() {
    HeadingIdRegistry registry;
    registry.used_identifiers.insert(SmallString("section"));
    return registry;
}

namespace {

// The stars have to start the line and be followed by a space: "** a" gives 2, while " * a" and
// "*a*" are no headlines. `stars` is written only on success.
bool is_headline(std::string_view line, std::size_t& stars) noexcept {
    std::size_t n = 0;
    while (n < line.size() && line[n] == '*') ++n;
    if (n == 0 || n >= line.size() || line[n] != ' ') return false;
    stars = n;
    return true;
}

// "#+" lines fail this test because a space has to follow the "#", so keywords and begin lines are
// not lost as comments.
bool is_comment(std::string_view line) noexcept {
    const std::string_view t = trim_white_space_start(line);
    return t == "#" || t.starts_with("# ");
}

// Five hyphens are the least: "-----" is a rule, "----" is not.
bool is_horizontal_rule(std::string_view line) noexcept {
    const std::string_view t = trim_white_space(line);
    return t.size() >= 5 && t.find_first_not_of('-') == std::string_view::npos;
}

// The colon has to stand alone or before a space, which leaves ":name:" lines to the drawer test.
bool is_fixed_width(std::string_view line) noexcept {
    const std::string_view t = trim_white_space_start(line);
    return t == ":" || t.starts_with(": ");
}

bool is_table_line(std::string_view line) noexcept { return trim_white_space_start(line).starts_with('|'); }

bool is_keyword_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

struct KeywordLine {
    std::string_view key;
    std::string_view value;
};

// "#+TITLE: My text" gives the key "TITLE" and the value "My text", both views into the line. A
// key with other characters, such as the space in "#+my key: x", is refused. Keys that start with
// "begin_" or "end_" are refused as well, so a block's borders are not read as keywords.
std::optional<KeywordLine> parse_org_keyword_line(std::string_view line) {
    const std::string_view t = trim_white_space_start(line);
    if (!t.starts_with("#+")) return std::nullopt;
    const std::size_t colon = t.find(':', 2);
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view key = t.substr(2, colon - 2);
    if (key.empty() || !std::all_of(key.begin(), key.end(), is_keyword_char)) return std::nullopt;
    if (has_prefix_ignore_case(key, "begin_") || has_prefix_ignore_case(key, "end_")) return std::nullopt;
    return KeywordLine{key, trim_white_space_start(t.substr(colon + 1))};
}

struct BeginLine {
    std::string_view name;
    std::string_view parameters;
};

// The prefix is 8 bytes long, so a longer line is needed for a name to follow. "#+BEGIN_SRC python
// -n" gives the name "SRC", case kept, and the parameters "python -n"; white space right after the
// underscore means there is no name.
std::optional<BeginLine> parse_org_begin_line(std::string_view line) {
    const std::string_view t = trim_white_space_start(line);
    if (t.size() <= 8 || !has_prefix_ignore_case(t, "#+begin_")) return std::nullopt;
    const std::string_view rest = t.substr(8);
    std::size_t end = 0;
    while (end < rest.size()) {
        const unicode::Decoded d = unicode::decode_utf8(rest, end);
        if (unicode::is_white_space(d.code_point)) break;
        end += d.length;
    }
    if (end == 0) return std::nullopt;
    return BeginLine{rest.substr(0, end), trim_white_space(rest.substr(end))};
}

bool is_drawer_name_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '%' ||
           c == '-' || c == '@' || c == '_';
}

// Three bytes are the least, so the name holds at least one character and "::" is refused. ":end:"
// is refused because it closes a drawer.
std::optional<std::string_view> parse_org_drawer_start(std::string_view line) {
    const std::string_view t = trim_white_space(line);
    if (t.size() < 3 || t.front() != ':' || t.back() != ':') return std::nullopt;
    const std::string_view name = t.substr(1, t.size() - 2);
    if (!std::all_of(name.begin(), name.end(), is_drawer_name_char) || equals_ignoring_ascii_case(name, "end")) {
        return std::nullopt;
    }
    return name;
}

bool is_end_line(std::string_view line) noexcept { return equals_ignoring_ascii_case(trim_white_space(line), ":end:"); }

// Text that starts with white space gives an empty word, so callers pass trimmed parameters.
std::string_view first_word(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size()) {
        const unicode::Decoded d = unicode::decode_utf8(text, end);
        if (unicode::is_white_space(d.code_point)) break;
        end += d.length;
    }
    return text.substr(0, end);
}

// A code line as Org reads it: a line whose first non-blank characters are commas followed by
// "*" or "#+" loses one of those commas, the one a writer adds so that the line is not taken for
// a heading, a keyword or the block's end.
void append_unescaped_code_line(std::string& out, std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t commas = i;
    while (commas < line.size() && line[commas] == ',') ++commas;
    const std::string_view rest = line.substr(commas);
    // For "  ,,* a", i is 2 and commas is 4: the comma at byte 2 goes and "  ,* a" is left. A line
    // such as ",x" keeps its comma.
    if (commas > i && (rest.starts_with('*') || rest.starts_with("#+"))) {
        out.append(line.substr(0, i));
        out.append(line.substr(i + 1));
    } else {
        out.append(line);
    }
}

// The lines of a source, example or export block without their common indentation, joined by line
// feeds: the code's text, which ends with its last line rather than a line feed after it.
std::string dedent_lines(LineSpan lines) {
    // The largest value stands for "no line with text seen yet". Blank lines are left out of the
    // minimum, since an empty line between indented ones would bring it down to 0.
    std::size_t common = std::string_view::npos;
    for (std::string_view l : lines) {
        if (!is_blank_line(l)) common = std::min(common, leading_white_space(l));
    }
    if (common == std::string_view::npos) common = 0;
    std::string out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k > 0) out.push_back('\n');
        const std::string_view l = lines[k];
        // A blank line can be shorter than the common indentation, so it is copied as it stands.
        // The lines "    a", "" and "      b" share 4 bytes and become "a", "" and "  b".
        if (is_blank_line(l)) out.append(l);
        else append_unescaped_code_line(out, cut_line(l, common));
    }
    return out;
}

// Hands the waiting name and caption to the block that follows them. A paragraph that holds just
// one image becomes a figure with both, a code block takes the name only, and other blocks are
// returned unchanged. The keywords are used up in each case, so they cannot end up on a later
// block.
Block apply_affiliated_keywords(Block block, OrgAffiliated& pending) {
    if (pending.empty()) return block;
    OrgAffiliated taken = std::move(pending);
    // A moved-from object need not be empty, so it is cleared explicitly.
    pending.clear();
    if (auto* p = block.get_if<Block::Paragraph>(); p && p->content.size() == 1 && p->content[0].is<Inline::Image>()) {
        Attr attr;
        if (taken.name) attr.identifier = *taken.name;
        Caption caption;
        if (taken.caption) caption.blocks.push_back(Block::Plain{std::move(*taken.caption)});
        Blocks body;
        body.push_back(Block::Plain{std::move(p->content)});
        return Block::Figure{std::move(attr), std::move(caption), std::move(body)};
    }
    if (auto* code = block.get_if<Block::CodeBlock>(); code && taken.name) code->attr.get().identifier = *taken.name;
    return block;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The first ":end:" line at or after an index, found with scans that never cover a line twice:
// a later question is answered from the last scan whenever that scan's answer still lies ahead.
class EndLineFinder {
public:
    explicit EndLineFinder(LineSpan lines) : lines_(lines) {}

    std::size_t next_from(std::size_t from) {
        // After a scan from 3 that found 10, a question from 7 is answered with 10, while one from
        // 11 scans again. If that scan found nothing, no later start can find anything either.
        // Without this, a run of unclosed drawers would scan to the end of the lines again and
        // again.
        if (scanned_ && from >= from_ && (found_ == kNone || found_ >= from)) return found_;
        std::size_t k = from;
        while (k < lines_.size() && !is_end_line(lines_[k])) ++k;
        count_work(k - from);
        scanned_ = true;
        from_ = from;
        found_ = k < lines_.size() ? k : kNone;
        return found_;
    }

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

private:
    LineSpan lines_;
    bool scanned_ = false;
    std::size_t from_ = 0;
    std::size_t found_ = kNone;
};

// Parses one span of lines. Each handler gets the index of the line its construct starts on and
// returns the index of the first line it did not use; that index has to be larger, or run() does
// not end. The body of a quote, drawer or other container goes to a new parser that shares the
// state, registry and metadata, so a "#+TITLE:" inside a quote still sets the document's title.
// Waiting keywords and the output belong to one parser alone.
class BlockParser {
public:
    BlockParser(LineSpan lines, OrgState& state, HeadingIdRegistry& registry, Metadata& meta)
        : lines_(lines), state_(state), registry_(registry), meta_(meta), ends_(lines),
          nest_(state.can_nest()) {}

    // `text_first`: the first line is the text after an item's marker, which Org reads as the
    // start of a paragraph whatever it holds.
    Blocks run(bool text_first) {
        std::size_t i = 0;
        // Going straight to paragraph() skips the tests in step() for this line only; the lines
        // after it can still end the paragraph.
        if (text_first && !lines_.empty() && !is_blank_line(lines_[0])) i = paragraph(0);
        while (i < lines_.size()) i = step(i);
        // Moves the result out, so a parser is good for one run.
        return std::move(out_);
    }

private:
    // Whether a line ends a paragraph: it starts some other construct.
    bool ends_paragraph(std::string_view line) const {
        // Has to agree with the tests in step(): a construct missing here would be swallowed by
        // the paragraph above it, and a line that step() reads as plain text would split the
        // paragraph in two.
        std::size_t stars = 0;
        if (is_blank_line(line) || is_headline(line, stars) || parse_org_keyword_line(line) || is_comment(line) ||
            is_horizontal_rule(line) || is_fixed_width(line) || is_table_line(line)) {
            return true;
        }
        // With nesting used up, step() does not open these constructs either, so their lines stay
        // in the paragraph.
        if (!nest_) return false;
        return parse_org_begin_line(line) || parse_org_drawer_start(line) || parse_org_list_marker(line);
    }

    Blocks nested(LineSpan body) {
        // The level has to exist before the inner parser is built, because that parser asks
        // can_nest() once, in its constructor. It is held until the inner blocks are complete.
        NestingLevel level(state_);
        return parse_org_blocks(body, state_, registry_, meta_);
    }

    // For blocks that may take a waiting name or caption. Rules, fixed-width text, lists,
    // headlines and drawers go to out_ directly and clear pending_ themselves.
    void append(Block block) { out_.push_back(apply_affiliated_keywords(std::move(block), pending_)); }

    std::size_t step(std::size_t i);
    std::size_t headline(std::size_t i, std::size_t stars);
    std::size_t begin_block(std::size_t i, const BeginLine& begin);
    void keyword(std::string_view line, const KeywordLine& kw);
    std::size_t drawer(std::size_t i, std::string_view name);
    std::size_t table(std::size_t i);
    std::size_t paragraph(std::size_t i);

    LineSpan lines_;
    OrgState& state_;
    HeadingIdRegistry& registry_;
    Metadata& meta_;
    EndLineFinder ends_;
    // Set once per parser. When false, begin blocks, drawers and lists are not opened, which
    // bounds the recursion through nested().
    const bool nest_;
    OrgAffiliated pending_;
    Blocks out_;
};

// Tries the constructs in turn, and a line that none of them claims starts a paragraph. Blank
// lines and comments give no block and leave pending_ alone, so a name still reaches a block that
// stands after them.
std::size_t BlockParser::step(std::size_t i) {
    count_work(1);
    const std::string_view line = lines_[i];
    if (is_blank_line(line)) return i + 1;
    std::size_t stars = 0;
    if (is_headline(line, stars)) return headline(i, stars);
    if (nest_) {
        if (auto begin = parse_org_begin_line(line)) return begin_block(i, *begin);
    }
    if (auto kw = parse_org_keyword_line(line)) {
        keyword(line, *kw);
        return i + 1;
    }
    if (is_comment(line)) return i + 1;
    if (is_horizontal_rule(line)) {
        pending_.clear();
        out_.push_back(Block::HorizontalRule{});
        return i + 1;
    }
    if (is_fixed_width(line)) {
        std::string text;
        std::size_t j = i;
        for (; j < lines_.size() && is_fixed_width(lines_[j]); ++j) {
            if (j > i) text.push_back('\n');
            const std::string_view t = trim_white_space_start(lines_[j]);
            // Drops the colon and one space, so further spaces stay as the code's indentation: ":
            // x" gives "  x". A lone ":" has just one byte to drop and gives an empty line.
            text.append(t.substr(t.size() == 1 ? 1 : 2));
        }
        pending_.clear();
        out_.push_back(Block::CodeBlock{Attr{}, SmallString(text)});
        return j;
    }
    if (nest_) {
        if (auto name = parse_org_drawer_start(line)) return drawer(i, *name);
    }
    if (is_table_line(line)) return table(i);
    if (nest_) {
        if (auto marker = parse_org_list_marker(line)) {
            auto [list, next] = collect_org_list(lines_, i, *marker, state_, registry_, meta_);
            pending_.clear();
            out_.push_back(std::move(list));
            return next;
        }
    }
    return paragraph(i);
}

std::size_t BlockParser::headline(std::size_t i, std::size_t stars) {
    std::optional<std::string> custom_id;
    std::size_t next = i + 1;
    // The property drawer counts only on the line right after the headline, and at least one more
    // line has to follow for its end. Without an ":end:" line nothing is consumed here, and step()
    // reads these lines as usual.
    if (i + 2 < lines_.size() && equals_ignoring_ascii_case(trim_white_space(lines_[i + 1]), ":properties:")) {
        const std::size_t end = ends_.next_from(i + 2);
        if (end != EndLineFinder::kNone) {
            for (std::size_t k = i + 2; k < end; ++k) {
                const std::string_view t = trim_white_space(lines_[k]);
                if (!t.starts_with(':')) continue;
                // In ":CUSTOM_ID: intro" the second colon is at 10, so the 9 bytes between the
                // colons are the key and "intro" is the value. If the key occurs twice, the last
                // one wins.
                const std::size_t second = t.find(':', 1);
                if (second == std::string_view::npos || !equals_ignoring_ascii_case(t.substr(1, second - 1), "custom_id")) {
                    continue;
                }
                custom_id = std::string(trim_white_space(t.substr(second + 1)));
            }
            next = end + 1;
        }
    }
    // Keywords before a headline are dropped, so they do not move on to the first block below it.
    pending_.clear();
    out_.push_back(parse_org_headline(lines_[i], stars,
                                      custom_id ? std::optional<std::string_view>(*custom_id) : std::nullopt, state_,
                                      registry_));
    return next;
}

// Collects the lines up to the matching end line and then chooses the block by its lower-case
// name. A block that is not closed takes all the remaining lines of the span.
std::size_t BlockParser::begin_block(std::size_t i, const BeginLine& begin) {
    std::string end_line = "#+end_";
    for (char c : begin.name) end_line.push_back(ascii_lower(c));
    int depth = 1;
    std::size_t j = i + 1;
    for (; j < lines_.size(); ++j) {
        count_work(1);
        const std::string_view line = lines_[j];
        if (equals_ignoring_ascii_case(trim_white_space_start(line), end_line)) {
            if (--depth == 0) break;
            continue;
        }
        // Only begin lines of the same name raise the depth. In a quote inside a quote the first
        // end line brings 2 down to 1 and the second ends the outer block; begin and end lines of
        // other names are just body lines here.
        if (auto inner = parse_org_begin_line(line); inner && equals_ignoring_ascii_case(inner->name, begin.name)) ++depth;
    }
    const LineSpan body = lines_.subspan(i + 1, j - (i + 1));
    const std::size_t next = j < lines_.size() ? j + 1 : j;
    std::string name;
    for (char c : begin.name) name.push_back(ascii_lower(c));
    if (name == "src") {
        Attr attr;
        // Only the first parameter is kept, as the language: "python -n" gives the class "python".
        if (!begin.parameters.empty()) attr.classes.push_back(SmallString(first_word(begin.parameters)));
        append(Block::CodeBlock{std::move(attr), SmallString(dedent_lines(body))});
    } else if (name == "example") {
        append(Block::CodeBlock{Attr{}, SmallString(dedent_lines(body))});
    } else if (name == "export") {
        // Exported as Org exports it: without the lines' common indentation.
        std::string text = dedent_lines(body);
        // dedent_lines leaves out the line feed after the last line, so raw text gets it back; an
        // empty body stays empty.
        if (!body.empty()) text.push_back('\n');
        append(Block::Raw{SmallString(first_word(begin.parameters)), SmallString(text)});
    } else if (name == "quote") {
        append(Block::BlockQuote{nested(body)});
    } else if (name == "verse") {
        std::vector<Inlines> verse;
        // Each line is parsed on its own, so markup cannot run from one verse line into the next.
        for (std::string_view l : body) verse.push_back(parse_org_inlines(trim_white_space(l), state_));
        append(Block::LineBlock{std::move(verse)});
    } else if (name != "comment") {
        // Any other name gives a div with the name, in its original case, as its class. A comment
        // block falls through the whole chain: its body is dropped and pending_ is kept.
        Attr attr;
        attr.classes.push_back(SmallString(begin.name));
        append(Block::Div{std::move(attr), nested(body)});
    }
    return next;
}

void BlockParser::keyword(std::string_view line, const KeywordLine& kw) {
    const std::string key = ascii_upper(kw.key);
    // Keys are compared in upper case and stored in lower case, so "#+Title:" sets "title". A
    // later line with the same key replaces the earlier value.
    for (std::string_view meta_key : {"TITLE", "AUTHOR", "DATE", "SUBTITLE", "KEYWORDS", "DESCRIPTION"}) {
        if (key == meta_key) {
            std::string lower;
            for (char c : key) lower.push_back(ascii_lower(c));
            meta_.insert_or_assign(SmallString(lower), MetaValue::Inlines{parse_org_inlines(kw.value, state_)});
            return;
        }
    }
    if (key == "LANGUAGE") {
        meta_.insert_or_assign(SmallString("lang"), MetaValue::Text{SmallString(kw.value)});
        return;
    }
    // The name waits in pending_ for a following block; a second name before that block replaces
    // the first.
    if (key == "NAME" || key == "LABEL") {
        pending_.name = SmallString(kw.value);
        return;
    }
    if (key == "CAPTION") {
        pending_.caption = parse_org_inlines(kw.value, state_);
        return;
    }
    // The prefix test also takes longer keys such as LATEX_HEADER_EXTRA and HTML_HEAD_EXTRA.
    const bool latex = key.starts_with("LATEX_HEADER");
    if (latex || key.starts_with("HTML_HEAD")) {
        MetaValue include = MetaValue::Inlines{
            Inlines{Inline::Raw{SmallString(latex ? "latex" : "html"), SmallString(kw.value)}}};
        auto it = meta_.find(std::string_view("header-includes"));
        if (it != meta_.end()) {
            // Header lines add up in their order, unlike the keys above, where the last one wins.
            // Without an existing list a new one is stored.
            if (auto* list = it->second.get_if<MetaValue::List>()) {
                list->value.push_back(std::move(include));
                return;
            }
        }
        std::vector<MetaValue> items;
        items.push_back(std::move(include));
        meta_.insert_or_assign(SmallString("header-includes"), MetaValue::List{std::move(items)});
        return;
    }
    for (std::string_view ignored : {"TODO", "TAGS", "PLOT", "MACRO", "HEADER", "OPTIONS", "COLUMNS", "DRAWERS",
                                     "ARCHIVE", "RESULTS", "SEQ_TODO", "TYP_TODO", "SETUPFILE", "CONSTANTS",
                                     "PRIORITIES"}) {
        if (key == ignored) return;
    }
    if (key.starts_with("ATTR_")) return;
    // An unknown keyword is kept as a raw "org" block with the whole line, less its trailing white
    // space. It does not go through append(), so a name or caption that is waiting stays for the
    // next block.
    out_.push_back(Block::Raw{SmallString("org"), SmallString(trim_white_space_end(line))});
}

// The first ":end:" line closes the drawer, whatever stands between, so drawers do not nest. An
// unclosed drawer reaches to the end of the span.
std::size_t BlockParser::drawer(std::size_t i, std::string_view name) {
    const std::size_t end = ends_.next_from(i + 1);
    const std::size_t stop = end == EndLineFinder::kNone ? lines_.size() : end;
    const std::size_t next = end == EndLineFinder::kNone ? lines_.size() : end + 1;
    pending_.clear();
    // The contents of these two are dropped without being parsed.
    if (equals_ignoring_ascii_case(name, "properties") || equals_ignoring_ascii_case(name, "logbook")) return next;
    Attr attr;
    attr.classes.push_back(SmallString(name));
    attr.classes.push_back(SmallString("drawer"));
    out_.push_back(Block::Div{std::move(attr), nested(lines_.subspan(i + 1, stop - (i + 1)))});
    return next;
}

std::size_t BlockParser::table(std::size_t i) {
    std::vector<OrgTableRow> rows;
    std::size_t j = i;
    for (; j < lines_.size() && is_table_line(lines_[j]); ++j) {
        std::string_view t = trim_white_space(lines_[j]);
        // is_table_line has shown that the trimmed line starts with "|", so there is a byte to
        // remove.
        t.remove_prefix(1);
        if (t.ends_with('|')) t.remove_suffix(1);
        OrgTableRow row;
        // A rule is drawn with hyphens; a row of blank cells is a row (as Org reads it).
        if (t.find('-') != std::string_view::npos && t.find_first_not_of("-+:| ") == std::string_view::npos) {
            row.rule = true;
        } else {
            std::size_t from = 0;
            // "| a | b |" has become " a | b " by now and gives the cells "a" and "b". The part
            // after the last bar is a cell too, so even a lone "|" makes a row with one empty
            // cell.
            while (true) {
                const std::size_t bar = t.find('|', from);
                row.cells.push_back(trim_white_space(t.substr(from, bar == std::string_view::npos ? bar : bar - from)));
                if (bar == std::string_view::npos) break;
                from = bar + 1;
            }
        }
        rows.push_back(std::move(row));
    }
    // The builder gets pending_ itself, because tables do not pass through
    // apply_affiliated_keywords.
    out_.push_back(build_org_table(rows, state_, pending_));
    return j;
}

// Takes the first line without testing it, which lets run() force a paragraph and makes sure that
// step() moves on. The trimmed lines are joined and parsed together, so markup can span line
// breaks.
std::size_t BlockParser::paragraph(std::size_t i) {
    std::string text(trim_white_space(lines_[i]));
    std::size_t j = i + 1;
    for (; j < lines_.size() && !ends_paragraph(lines_[j]); ++j) {
        count_work(1);
        text.push_back('\n');
        text.append(trim_white_space(lines_[j]));
    }
    append(Block::Paragraph{parse_org_inlines(text, state_)});
    return j;
}

// The first body line is the text after the label and may be empty; the others are whole input
// lines.
struct FootnoteDefinition {
    std::string_view label;
    Lines body;
};

// "[fn:1] Text" gives the label "1" and "Text". The bracket has to start the line, and the label
// cannot be empty. A colon is not a label character, so "[fn:a:text]" at the start of a line is
// left to the main text.
std::optional<std::pair<std::string_view, std::string_view>> parse_org_footnote_definition(std::string_view line) {
    if (line.size() < 4 || !line.starts_with("[fn:")) return std::nullopt;
    const std::size_t close = line.find(']', 4);
    if (close == std::string_view::npos || close == 4) return std::nullopt;
    const std::string_view label = line.substr(4, close - 4);
    if (!std::all_of(label.begin(), label.end(), is_keyword_char)) return std::nullopt;
    return std::pair{label, trim_white_space_start(line.substr(close + 1))};
}

}  // namespace

Blocks parse_org_blocks(LineSpan lines, OrgState& state, HeadingIdRegistry& registry, Metadata& meta,
                        bool item_text_first) {
    return BlockParser(lines, state, registry, meta).run(item_text_first);
}

}  // namespace varne::org

namespace varne {

Result<Document> read_org(std::string_view text, const ReaderOptions& options) {
    using namespace org;
    // The lines and the footnote labels are views into this text, so it has to live until parsing
    // is done.
    const NormalizedText normalized = normalize_input_text(text);
    const std::string_view input = normalized.view();

    Lines lines;
    std::uint64_t characters = 0;
    // A final line feed gives one more, empty line, and an empty input gives a single empty line.
    for (std::size_t from = 0;;) {
        const std::size_t lf = input.find('\n', from);
        lines.push_back(input.substr(from, lf == std::string_view::npos ? lf : lf - from));
        if (lf == std::string_view::npos) break;
        from = lf + 1;
    }
    // Counts the bytes that are not UTF-8 continuation bytes, so a two-byte letter counts as one
    // character.
    for (char c : input) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;

    OrgState state(options);
    // The limit is divided instead of multiplying the count first, so the test itself cannot
    // overflow; a count too large for the formula gets the largest budget.
    state.scan_budget = characters > (UINT64_MAX - kOrgScanStepsBase) / kOrgScanStepsPerCharacter
                            ? UINT64_MAX
                            : characters * kOrgScanStepsPerCharacter + kOrgScanStepsBase;
    state.table_padding = TablePaddingAllowance(input.size());
    // Has to run while `lines` still holds the whole input: the loop below takes the definitions'
    // lines out, and those are parsed with the same state.
    index_long_indents(state, lines);

    // Footnote definitions come out of the main text before it is parsed: the lines of the main
    // text move up over theirs, the first `kept` lines being the main text's so far.
    std::vector<FootnoteDefinition> definitions;
    std::size_t headline_stars = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < lines.size();) {
        const auto start = parse_org_footnote_definition(lines[i]);
        if (!start) {
            // `kept` is at most `i`, so a line is not overwritten before it has been read.
            lines[kept++] = lines[i++];
            continue;
        }
        FootnoteDefinition def{start->first, {start->second}};
        std::size_t j = i + 1;
        for (; j < lines.size(); ++j) {
            const std::string_view l = lines[j];
            if (parse_org_footnote_definition(l) || is_headline(l, headline_stars)) break;
            // One blank line between paragraphs stays in the note; two in a row, or one at the
            // very end, close it. For "[fn:1] a", "", "b", "", "", "c" the body is "a", "", "b",
            // and the rest goes back to the main text.
            if (is_blank_line(l) && (j + 1 == lines.size() || is_blank_line(lines[j + 1]))) break;
            def.body.push_back(l);
        }
        definitions.push_back(std::move(def));
        i = j;
    }
    lines.resize(kept);
    const Lines& main_lines = lines;

    OrgNoteMap notes;
    for (const FootnoteDefinition& def : definitions) {
        // A new registry and a metadata object that is thrown away keep headings and keywords in a
        // note from changing the document's own.
        HeadingIdRegistry registry = new_org_identifier_registry();
        Metadata discarded;
        // The map is withheld while definitions are read, so a note cannot pull in another note,
        // or itself, through it.
        state.notes = nullptr;
        Blocks blocks = parse_org_blocks(def.body, state, registry, discarded);
        // Counted first, because the next line moves the blocks away. When two definitions share a
        // label, the later one replaces the earlier.
        const std::uint64_t nodes = count_nodes(blocks);
        notes.insert_or_assign(std::string(def.label), OrgNote{SharedBlocks(std::move(blocks)), nodes});
    }

    Document doc;
    HeadingIdRegistry registry = new_org_identifier_registry();
    // The map has to be complete before the main text is parsed, since references can stand before
    // their definitions in the input.
    state.notes = &notes;
    doc.blocks = parse_org_blocks(main_lines, state, registry, doc.meta);
    // Checked once the main text is parsed: a budget that ran out on the way fails the whole read
    // instead of returning a partial document.
    if (state.note_budget.exhausted()) return NoteCopyBudget::error();
    return doc;
}

}  // namespace varne
