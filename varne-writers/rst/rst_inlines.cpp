// reStructuredText inlines: escaping, styled runs, roles, literals, links, image substitutions,
// footnote references, and the separation of pieces by escaped spaces.
#include <algorithm>
#include <charconv>
#include <span>

#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-writers/common/dimensions.h"
#include "varne-writers/common/writer_text.h"
#include "varne-writers/rst/rst_writer.h"

namespace varne {

namespace {

bool is_space(char32_t c) noexcept { return unicode::is_white_space(c); }

bool can_precede_markup_start(char32_t c) noexcept {
    if (is_space(c)) return true;
    switch (c) {
        case '"': case '\'': case '(': case '-': case '/': case ':': case '<': case '[': case '{':
            return true;
        default:
            return false;
    }
}

bool can_follow_markup_end(char32_t c) noexcept {
    if (is_space(c)) return true;
    switch (c) {
        case '"': case '!': case '\'': case ')': case ',': case '-': case '.': case '/': case ':': case ';':
        case '>': case '?': case '\\': case ']': case '}':
            return true;
        default:
            return false;
    }
}

bool is_ascii_alnum(char32_t c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_word_character(char32_t c) noexcept {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return c >= 0xAA && (unicode::is_alphabetic(c) || unicode::is_numeric(c));
}

char32_t first_code_point(std::string_view text) noexcept {
    return text.empty() ? 0 : unicode::decode_utf8(text, 0).code_point;
}

char32_t last_code_point(std::string_view text) noexcept {
    if (text.empty()) return 0;
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return unicode::decode_utf8(text, start).code_point;
}

bool is_break_inline(const Inline& x) noexcept {
    return x.is<Inline::Space>() || x.is<Inline::SoftBreak>() || x.is<Inline::LineBreak>();
}

// The plain text of a run of inlines, as stringify_inlines gives it for a list.
std::string span_text(std::span<const Inline> inlines) {
    SmallString buffer;
    for (const Inline& x : inlines) {
        switch (x.kind()) {
            case Inline::Kind::Text: buffer.append(x.as<Inline::Text>().text); break;
            case Inline::Kind::Code: buffer.append(x.as<Inline::Code>().text); break;
            case Inline::Kind::Math: buffer.append(x.as<Inline::Math>().text); break;
            case Inline::Kind::Space:
            case Inline::Kind::SoftBreak:
            case Inline::Kind::LineBreak: buffer.push_back(' '); break;
            case Inline::Kind::Raw:
            case Inline::Kind::Note: break;
            default:
                if (const Inlines* content = x.content()) append_inlines_text(*content, buffer);
                break;
        }
    }
    return std::string(buffer.view());
}

// The first (or, with `last`, the last) code point of the text span_text gives for the inlines;
// 0 when that text is empty. The walk stops at the first text it meets from that end, so it
// passes over the containers on the way there and nothing beyond, and keeps its place in a list
// of frames: the nesting is as deep as the input's.
char32_t plain_text_edge(std::span<const Inline> inlines, bool last) {
    std::vector<std::span<const Inline>> frames;
    std::span<const Inline> list = inlines;
    for (;;) {
        if (list.empty()) {
            if (frames.empty()) return 0;
            list = frames.back();
            frames.pop_back();
            continue;
        }
        const Inline& x = last ? list.back() : list.front();
        list = last ? list.first(list.size() - 1) : list.subspan(1);
        count_work(1);
        std::string_view text;
        switch (x.kind()) {
            case Inline::Kind::Text: text = x.as<Inline::Text>().text.view(); break;
            case Inline::Kind::Code: text = x.as<Inline::Code>().text.view(); break;
            case Inline::Kind::Math: text = x.as<Inline::Math>().text.view(); break;
            case Inline::Kind::Space:
            case Inline::Kind::SoftBreak:
            case Inline::Kind::LineBreak: return ' ';
            case Inline::Kind::Raw:
            case Inline::Kind::Note: break;
            default:
                if (const Inlines* content = x.content(); content != nullptr && !content->empty()) {
                    frames.push_back(list);
                    list = std::span<const Inline>(content->data(), content->size());
                }
                break;
        }
        if (!text.empty()) return last ? last_code_point(text) : first_code_point(text);
    }
}

bool has_visible_content(std::span<const Inline> inlines) noexcept {
    for (const Inline& x : inlines) {
        switch (x.kind()) {
            case Inline::Kind::Text:
                if (!x.as<Inline::Text>().text.empty()) return true;
                break;
            case Inline::Kind::Space:
            case Inline::Kind::SoftBreak: break;
            case Inline::Kind::Emphasis:
            case Inline::Kind::Underline:
            case Inline::Kind::Strong:
            case Inline::Kind::SmallCaps:
            case Inline::Kind::Citations:
            case Inline::Kind::Span:
                if (has_visible_content(*x.content())) return true;
                break;
            default: return true;
        }
    }
    return false;
}

// Pieces rendered at the end of a list that already holds others, as into a list of their own:
// while it lives, the list's pieces before `from` count as none (see opens_piece_list).
class PieceListFloor {
public:
    PieceListFloor(RstState& state, const RstPieces& out) noexcept
        : state_(state), list_(state.floor_list), at_(state.floor_at), from_(out.size()) {
        state.floor_list = &out;
        state.floor_at = from_;
    }
    ~PieceListFloor() {
        state_.floor_list = list_;
        state_.floor_at = at_;
    }
    PieceListFloor(const PieceListFloor&) = delete;
    PieceListFloor& operator=(const PieceListFloor&) = delete;
    std::size_t from() const noexcept { return from_; }

private:
    RstState& state_;
    const void* list_;
    std::size_t at_;
    std::size_t from_;
};

// Whether nothing has been rendered yet into the list that `out` stands for.
bool opens_piece_list(const RstState& state, const RstPieces& out) noexcept {
    return out.size() == (state.floor_list == &out ? state.floor_at : 0);
}

// The text with `what` put in at byte `at`.
void insert_text(SmallString& text, std::size_t at, std::string_view what) {
    if (what.empty()) return;
    std::string joined;
    joined.reserve(text.size() + what.size());
    joined.append(text.view().substr(0, at));
    joined.append(what);
    joined.append(text.view().substr(at));
    text = joined;
}

// Puts the opening text before the first word of out[from...] and the closing text after the
// last; without a word, those pieces become one word of the opening text, their text and the
// closing text. The pieces stay where they are: wrapping a level costs its first and last
// words, not the pieces of the levels inside it.
void wrap_rst_pieces(RstPieces& out, std::size_t from, std::string_view open, std::string_view close, bool markup) {
    std::size_t first = from;
    while (first < out.size() && out[first].kind != RstPiece::Kind::Word) ++first;
    count_work(1 + first - from);
    if (first == out.size()) {
        const std::span<const RstPiece> pieces = std::span<const RstPiece>(out).subspan(from);
        // Markup around nothing would read as other markup ("**"): nothing is written. The pieces
        // are then all empty ones, which separate as one does: one is kept, so that levels of
        // markup around nothing do not pile them up.
        std::string joined = rst_pieces_to_text(pieces);
        if (markup && joined.empty()) {
            if (out.size() > from) out.resize(from + 1);
            return;
        }
        std::string text(open);
        text += joined;
        text += close;
        out.resize(from);
        out.push_back(RstPiece::word(std::move(text), markup, markup));
        return;
    }
    std::size_t last = out.size() - 1;
    while (out[last].kind != RstPiece::Kind::Word) --last;
    count_work(out.size() - last);
    // Markup cannot start before white space nor end after it: white space that a word begins or
    // ends with (a no-break space) stands outside the markup.
    std::size_t lead = 0;
    std::size_t trail = 0;
    if (markup) {
        const std::string_view a = out[first].text;
        while (lead < a.size()) {
            const unicode::Decoded d = unicode::decode_utf8(a, lead);
            if (!is_space(d.code_point)) break;
            lead += std::max<std::size_t>(d.length, 1);
        }
        const std::string_view b = out[last].text;
        const std::size_t floor = first == last ? lead : 0;
        std::size_t end = b.size();
        while (end > floor) {
            std::size_t start = end - 1;
            while (start > floor && (static_cast<unsigned char>(b[start]) & 0xC0) == 0x80) --start;
            if (!is_space(unicode::decode_utf8(b, start).code_point)) break;
            end = start;
        }
        trail = b.size() - end;
        // A word of white space alone keeps the markup around it.
        if (first == last && lead == b.size()) lead = trail = 0;
    }
    insert_text(out[first].text, lead, open);
    out[first].starts_markup = markup && lead == 0;
    if (!open.empty() && lead == 0) out[first].first_char = first_code_point(open);
    if (first != last) out[first].ends_markup = false;
    insert_text(out[last].text, out[last].text.size() - trail, close);
    out[last].ends_markup = markup && trail == 0;
    if (first != last) out[last].starts_markup = false;
}

// Where the run's core lies: its first and last inline that is not a space or a break; the first
// is the run's size when every inline is one.
std::pair<std::size_t, std::size_t> core_bounds(std::span<const Inline> run) noexcept {
    std::size_t first = run.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (is_break_inline(run[i])) continue;
        if (first == run.size()) first = i;
        last = i;
    }
    return {first, last};
}

// Whether styled text, inside other markup, is written as its content with nothing split out of
// it: emphasis (and underline) without links or strong text in it, strong text without links.
bool styled_without_split(const Inline& x) noexcept {
    const bool strong = x.is<Inline::Strong>();
    if (!strong && !x.is<Inline::Emphasis>() && !x.is<Inline::Underline>()) return false;
    const Inlines& content = *x.content();
    return std::none_of(content.begin(), content.end(), [&](const Inline& c) {
        return c.is<Inline::Link>() || (!strong && c.is<Inline::Strong>());
    });
}

// The inlines, one after another. Styled text inside other markup is written as its content
// between pieces that mark where markup starts and ends; it nests as deep as the input has it, so
// its content is read with a list of frames, each the list a level up and what is left of it,
// and not with a call per level.
void render_span(RstState& state, std::span<const Inline> inlines, bool nested, RstPieces& out) {
    struct Frame {
        std::span<const Inline> rest;      // of the list a level up
        std::span<const Inline> trailing;  // the breaks after the styled content
        std::size_t from;                  // where the styled content's pieces begin
        const void* floor_list;
        std::size_t floor_at;
    };
    std::vector<Frame> frames;
    std::span<const Inline> list = inlines;
    for (;;) {
        if (list.empty()) {
            if (frames.empty()) return;
            const Frame frame = frames.back();
            frames.pop_back();
            wrap_rst_pieces(out, frame.from, {}, {}, true);
            state.floor_list = frame.floor_list;
            state.floor_at = frame.floor_at;
            for (const Inline& x : frame.trailing) render_rst_inline(state, x, true, out);
            list = frame.rest;
            continue;
        }
        const Inline& x = list.front();
        list = list.subspan(1);
        count_work(1);
        if (!nested || !styled_without_split(x)) {
            render_rst_inline(state, x, nested, out);
            continue;
        }
        const Inlines& content = *x.content();
        const std::span<const Inline> all(content.data(), content.size());
        const auto [first, last] = core_bounds(all);
        if (first == all.size()) {
            for (const Inline& b : all) render_rst_inline(state, b, true, out);
            continue;
        }
        for (const Inline& b : all.first(first)) render_rst_inline(state, b, true, out);
        frames.push_back({list, all.subspan(last + 1), out.size(), state.floor_list, state.floor_at});
        state.floor_list = &out;
        state.floor_at = out.size();
        list = all.subspan(first, last - first + 1);
    }
}

// White space between a styled run and a split-out inline: a line end there becomes a space, so
// the words on both sides stay apart.
void render_breaks(RstState& state, std::span<const Inline> inlines, bool as_spaces, RstPieces& out) {
    for (const Inline& x : inlines) {
        if (as_spaces && !x.is<Inline::Space>()) {
            if (opens_piece_list(state, out) || out.back().kind != RstPiece::Kind::Space)
                out.push_back(RstPiece::of(RstPiece::Kind::Space));
            continue;
        }
        render_rst_inline(state, x, true, out);
    }
}

void render_styled_segment(RstState& state, std::span<const Inline> run, std::string_view open,
                           std::string_view close, bool not_first, bool not_last, RstPieces& out) {
    const auto [first, last] = core_bounds(run);
    if (first == run.size()) {
        if (run.empty() && not_first && not_last) {
            std::string text(open);
            text += "\\ ";
            text += close;
            out.push_back(RstPiece::word(std::move(text), true, true));
        } else {
            render_span(state, run, true, out);
        }
        return;
    }
    const std::span<const Inline> core = run.subspan(first, last - first + 1);
    // Only the first and last characters of the core's text matter, and only next to a split.
    std::string_view prefix;
    std::string_view suffix;
    if (not_first && first == 0) {
        const char32_t c = plain_text_edge(core, false);
        if (c != 0 && !can_follow_markup_end(c)) prefix = "\\ ";
    }
    if (not_last && last + 1 == run.size()) {
        const char32_t c = plain_text_edge(core, true);
        if (c != 0 && !can_precede_markup_start(c)) suffix = "\\ ";
    }
    render_breaks(state, run.subspan(0, first), not_first, out);
    {
        const PieceListFloor floor(state, out);
        render_span(state, core, true, out);
        std::string o(open);
        o += prefix;
        std::string c(suffix);
        c += close;
        wrap_rst_pieces(out, floor.from(), o, c, true);
    }
    render_breaks(state, run.subspan(last + 1), not_last, out);
}

// A substitution name from a text (an image's alternative text, a link's text): characters that
// cannot stand between the bars of a reference removed, white space runs as one space, trimmed.
std::string substitution_candidate(std::string_view text) {
    std::string out;
    bool pending_space = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unicode::Decoded d = unicode::decode_utf8(text, pos);
        const std::string_view raw = text.substr(pos, d.length);
        pos += d.length;
        const char32_t c = d.code_point;
        if (is_space(c)) {
            pending_space = !out.empty();
            continue;
        }
        if (c == '|' || c == '\\' || c == '`' || c < 0x20 || c == 0x7F) continue;
        if (pending_space) out.push_back(' ');
        pending_space = false;
        out.append(raw);
    }
    return out;
}

// A substitution name from the candidate text or, when that is empty or taken, the prefix and the
// counter's next number (generated names are checked too: a text may already have taken one).
// A name that will also name a target must be free as a target name too.
std::string choose_name(RstState& state, std::string_view candidate_text, std::string_view prefix,
                        std::uint64_t& counter, bool as_target) {
    const auto taken = [&](const std::string& n) {
        const std::string key = rst_name_key(n);
        return state.name_keys.count(key) != 0 || (as_target && state.target_keys.count(key) != 0);
    };
    std::string name = substitution_candidate(candidate_text);
    if (name.empty() || taken(name)) {
        do {
            ++counter;
            char digits[24];
            auto [end, ec] = std::to_chars(digits, digits + sizeof digits, counter);
            (void)ec;
            name = prefix;
            name.append(digits, end);
        } while (taken(name));
    }
    state.name_keys.insert(rst_name_key(name));
    state.substitution_names.push_back(name);
    return name;
}

std::string choose_substitution_name(RstState& state, std::string_view candidate_text) {
    return choose_name(state, candidate_text, "image", state.image_counter, false);
}

// Whether a link stands anywhere in the inlines (notes aside), without recursion: inlines nest as
// deep as the input.
bool holds_link(const Inlines& inlines) {
    std::vector<const Inlines*> pending{&inlines};
    while (!pending.empty()) {
        const Inlines* list = pending.back();
        pending.pop_back();
        for (const Inline& x : *list) {
            if (x.is<Inline::Link>()) return true;
            if (const Inlines* content = x.content(); content != nullptr && !x.is<Inline::Note>()) pending.push_back(content);
        }
    }
    return false;
}

// Styled text that is one link, written the one way reStructuredText holds markup around a
// reference: a substitution whose text is the styled link text, referenced as a hyperlink to a
// target of the same name ("|name|_", ".. |name| replace:: **text**", ".. _name: URL"). False
// when the link has no text or address to hold, or its text is a picture (a picture link has a
// form of its own).
bool render_styled_link(RstState& state, const Inline::Link& link, std::string_view marker, RstPieces& out) {
    const std::string_view url = link.target->url.view();
    if (!state.keep_substitutions || url.empty() || (link.content.size() == 1 && link.content[0].is<Inline::Image>()))
        return false;
    RstPieces inner;
    render_rst_inlines(state, link.content, true, inner);
    const std::string text(unicode::trim_white_space(rst_line_value(rst_pieces_to_text(inner))));
    if (text.empty()) return false;
    // One name serves as substitution and as target.
    const std::string name = choose_name(state, stringify_inlines(link.content).view(), "link", state.link_counter, true);
    claim_rst_target(state, name);
    std::string def = ".. |";
    def += name;
    def += "| replace:: ";
    def += marker;
    def += text;
    def += marker;
    def += "\n.. _";
    def += rst_target_name(name);
    def += ": ";
    def += rst_reference_url(url);
    state.substitution_definitions.push_back(std::move(def));
    out.push_back(RstPiece::word("|" + name + "|_", true, true));
    return true;
}

void render_styled(RstState& state, const Inlines& content, std::string_view marker, bool split_strong, bool nested,
                   RstPieces& out) {
    const std::string_view open = nested ? std::string_view() : marker;
    const std::span<const Inline> all(content.data(), content.size());
    if (!nested) {
        const auto [first, last] = core_bounds(all);
        if (first < all.size() && first == last) {
            const Inline& only = all[first];
            if (only.is<Inline::Link>()) {
                RstPieces styled;
                if (render_styled_link(state, only.as<Inline::Link>(), marker, styled)) {
                    render_breaks(state, all.subspan(0, first), false, out);
                    for (RstPiece& p : styled) out.push_back(std::move(p));
                    render_breaks(state, all.subspan(last + 1), false, out);
                    return;
                }
            } else if (split_strong && only.is<Inline::Strong>() && !holds_link(only.as<Inline::Strong>().content)) {
                // Emphasis that is strong text as a whole stays emphasis, as strong text that is
                // emphasis as a whole stays strong: the outer markup is the one kept.
                render_styled_segment(state, all, open, open, false, false, out);
                return;
            }
        }
    }
    std::size_t run_start = 0;
    bool not_first = false;
    for (std::size_t i = 0; i <= all.size(); ++i) {
        const bool split = i < all.size() && (all[i].is<Inline::Link>() || (split_strong && all[i].is<Inline::Strong>()));
        if (i < all.size() && !split) continue;
        const bool not_last = i < all.size();
        render_styled_segment(state, all.subspan(run_start, i - run_start), open, open, not_first, not_last, out);
        if (i < all.size()) render_rst_inline(state, all[i], nested, out);
        not_first = true;
        run_start = i + 1;
    }
}

std::string literal_role(std::string_view code) {
    std::string out = ":literal:`";
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '`') {
            // Every backtick is escaped: one followed by punctuation would end the role early.
            out += "\\`";
        } else {
            out.push_back(c);
        }
    }
    out.push_back('`');
    return out;
}

bool is_standalone_uri(std::string_view url) noexcept {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view scheme = url.substr(0, colon);
    if (!is_uri_scheme_syntax(scheme) || !is_known_output_uri_scheme(scheme) || !is_known_uri_scheme(scheme)) return false;
    // A reader finds a bare URI by its scheme, two slashes and at least one character after.
    if (url.substr(colon + 1, 2) != "//" || url.size() <= colon + 3) return false;
    constexpr std::string_view allowed = "-._~:/?#@!$&'()*+,;=%";
    return std::all_of(url.begin(), url.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               allowed.find(c) != std::string_view::npos;
    });
}

void emit_image_substitution(RstState& state, const Attr& attr, const std::string& name, std::string_view alt,
                             std::string_view url, const std::string* link_target, RstPieces& out) {
    std::string def = ".. |";
    def += name;
    def += "| image:: ";
    def += rst_url(url);
    // The name stands for the alternative text unless it had to be made up or changed.
    const std::string alt_line = rst_line_value(alt);
    if (!alt_line.empty() && alt_line != name) {
        def += "\n   :alt: ";
        def += alt_line;
    }
    for (const std::string& option : rst_image_size_options(attr)) {
        def += "\n   ";
        def += option;
    }
    if (link_target != nullptr) {
        def += "\n   :target: ";
        def += rst_reference_url(*link_target);
    }
    state.substitution_definitions.push_back(std::move(def));
    out.push_back(RstPiece::word("|" + name + "|", true, true));
}

void render_image(RstState& state, const Inline::Image& image, const std::string* link_target, RstPieces& out) {
    const Inlines& alt = image.content;
    if (link_target == nullptr && image.target->url.empty() && image.target->title.empty() &&
        !has_visible_content(std::span<const Inline>(alt.data(), alt.size()))) {
        return;
    }
    const bool has_link = std::any_of(alt.begin(), alt.end(), [](const Inline& x) { return x.is<Inline::Link>(); });
    if (!has_link) {
        const SmallString alt_text = stringify_inlines(alt);
        const std::string name = choose_substitution_name(state, alt_text.view());
        emit_image_substitution(state, *image.attr, name, alt_text.view(), image.target->url.view(), link_target, out);
        return;
    }
    const std::span<const Inline> all(alt.data(), alt.size());
    std::size_t run_start = 0;
    for (std::size_t i = 0; i <= all.size(); ++i) {
        if (i < all.size() && !all[i].is<Inline::Link>()) continue;
        const std::span<const Inline> run = all.subspan(run_start, i - run_start);
        const auto [first, last] = core_bounds(run);
        if (first == run.size()) {
            render_span(state, run, false, out);
        } else {
            render_span(state, run.subspan(0, first), false, out);
            const std::string alt_text = span_text(run.subspan(first, last - first + 1));
            const std::string name = choose_substitution_name(state, alt_text);
            emit_image_substitution(state, *image.attr, name, alt_text, image.target->url.view(), nullptr, out);
            render_span(state, run.subspan(last + 1), false, out);
        }
        if (i < all.size()) render_rst_inline(state, all[i], false, out);
        run_start = i + 1;
    }
}

void render_link_segment(RstState& state, std::span<const Inline> run, const std::string& url, RstPieces& out) {
    const PieceListFloor floor(state, out);
    render_span(state, run, true, out);
    const auto word = std::find_if(out.begin() + static_cast<std::ptrdiff_t>(floor.from()), out.end(),
                                   [](const RstPiece& p) { return p.kind == RstPiece::Kind::Word; });
    if (word == out.end()) {
        out.resize(floor.from());
        return;
    }
    wrap_rst_pieces(out, floor.from(), "`", " <" + url + ">`__", true);
}

void render_link(RstState& state, const Inline::Link& link, bool nested, RstPieces& out) {
    const Inlines& content = link.content;
    const std::string_view url = link.target->url.view();
    if (url.empty() && link.target->title.empty() &&
        !has_visible_content(std::span<const Inline>(content.data(), content.size()))) {
        return;
    }
    // A reference needs a target: a link to nowhere is its text.
    if (url.empty()) {
        render_span(state, std::span<const Inline>(content.data(), content.size()), nested, out);
        return;
    }
    if (content.size() == 1 && content[0].is<Inline::Image>()) {
        const std::string target(url);
        render_image(state, content[0].as<Inline::Image>(), &target, out);
        return;
    }
    const SmallString text = stringify_inlines(content);
    if (url.size() == 7 + text.size() && url.substr(0, 7) == "mailto:" && url.substr(7) == text.view()) {
        out.push_back(RstPiece::word(rst_line_value(text.view()), true, true));
        out.back().bare = RstPiece::Bare::Email;
        return;
    }
    if (text_matches_url(text.view(), url) && is_standalone_uri(url)) {
        out.push_back(RstPiece::word(std::string(url), true, true));
        out.back().bare = RstPiece::Bare::Uri;
        return;
    }
    // The contents are written once, in pieces: the runs between the links nested in them, each
    // a reference of its own, and those links. Without a word among all of them the link is a
    // reference with an empty text. (Writing them once more only to look for a word took twice
    // the work at every level of links nested in links, and registered their notes twice.)
    const std::string safe = rst_reference_url(url);
    const std::size_t start = out.size();
    const std::span<const Inline> all(content.data(), content.size());
    std::size_t run_start = 0;
    for (std::size_t i = 0; i <= all.size(); ++i) {
        if (i < all.size() && !all[i].is<Inline::Link>()) continue;
        render_link_segment(state, all.subspan(run_start, i - run_start), safe, out);
        if (i < all.size()) render_rst_inline(state, all[i], true, out);
        run_start = i + 1;
    }
    const auto word = std::find_if(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
                                   [](const RstPiece& p) { return p.kind == RstPiece::Kind::Word; });
    count_work(1 + static_cast<std::size_t>(word - out.begin()) - start);
    if (word == out.end()) {
        out.resize(start);
        out.push_back(RstPiece::word("` <" + safe + ">`__", true, true));
    }
}

void render_note(RstState& state, const Blocks& blocks, RstPieces& out) {
    const std::size_t index = state.notes.size();
    state.notes.emplace_back();
    const std::uint64_t width = state.columns > 3 ? state.columns - 3 : 0;
    const bool in_cell = state.in_table_cell;
    state.in_table_cell = false;
    const std::string text = render_rst_block_list(state, blocks, width, false, false);
    state.in_table_cell = in_cell;
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index + 1);
    (void)ec;
    const std::string number(digits, end);
    std::string entry = ".. [" + number + "]";
    if (!text.empty()) {
        entry.push_back('\n');
        entry += indent_lines(text, "   ", "   ");
    }
    state.notes[index] = std::move(entry);
    RstPiece ref = RstPiece::word(" [" + number + "]_", false, false);
    ref.first_char = ' ';
    out.push_back(std::move(ref));
}

// A role or literal's content on one line: line ends would let it start a line of its own.
std::string one_line(std::string_view text) { return rst_line_value(text); }

// An interpreted-text role around a text on one line. A role's content may neither begin nor end
// with white space, so white space at either end is written as a space beside the role; content
// that is nothing but white space leaves only that space. Whether the role was written.
bool push_role(std::string_view role, std::string_view text, RstPieces& out) {
    const std::string line = one_line(text);
    const std::string_view core = unicode::trim_white_space(line);
    if (core.empty()) {
        out.push_back(RstPiece::of(line.empty() ? RstPiece::Kind::Empty : RstPiece::Kind::Space));
        return false;
    }
    if (core.data() != line.data()) out.push_back(RstPiece::of(RstPiece::Kind::Space));
    std::string word;
    word.reserve(role.size() + core.size() + 1);
    word.append(role).append(core).push_back('`');
    out.push_back(RstPiece::word(std::move(word), true, true));
    if (core.data() + core.size() != line.data() + line.size()) out.push_back(RstPiece::of(RstPiece::Kind::Space));
    return true;
}

}  // namespace

RstPiece RstPiece::word(std::string_view text, bool starts, bool ends) {
    RstPiece p;
    p.kind = Kind::Word;
    p.first_char = first_code_point(text);
    p.text = text;
    p.starts_markup = starts;
    p.ends_markup = ends;
    return p;
}

std::string escape_rst_text(std::string_view text, bool smart) {
    std::u32string cps;
    cps.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const unicode::Decoded d = unicode::decode_utf8(text, pos);
        pos += d.length;
        cps.push_back(d.code_point);
    }
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        const char32_t prev = i > 0 ? cps[i - 1] : 0;
        const char32_t next = i + 1 < cps.size() ? cps[i + 1] : 0;
        switch (c) {
            case '\\': out += "\\\\"; continue;
            case '\n':
            case '\r': out.push_back(' '); continue;  // a line of its own could start a directive
            case '_':
                if (!(next != 0 && is_word_character(next) && prev != 0 && !can_precede_markup_start(prev))) {
                    out.push_back('\\');
                }
                out.push_back('_');
                continue;
            case '@':
                // An address a reader would link by itself.
                if (next != 0 && is_ascii_alnum(next) && prev != 0 &&
                    (is_ascii_alnum(prev) || std::u32string_view(U"!#$%&'*+-./=?^_`{|}~").find(prev) !=
                                                 std::u32string_view::npos)) {
                    out.push_back('\\');
                }
                out.push_back('@');
                continue;
            case ':':
                // A URI a reader would link by itself: a scheme, a colon and two slashes.
                if (prev != 0 && (is_ascii_alnum(prev) || prev == '+' || prev == '-' || prev == '.') && next == '/' &&
                    i + 2 < cps.size() && cps[i + 2] == '/') {
                    out.push_back('\\');
                }
                out.push_back(':');
                continue;
            case '*':
            case '`':
            case '|': {
                bool escape = false;
                // A bar followed by a character other than white space could open a
                // substitution reference wherever it stands.
                if (c == '|' && next != 0 && !is_space(next)) escape = true;
                if ((prev == 0 || is_space(prev)) && (next == 0 || !is_space(next))) {
                    escape = true;
                } else if (prev != 0 && !is_space(prev) &&
                           std::u32string_view(U"\"'(-/:<[{").find(prev) != std::u32string_view::npos) {
                    escape = true;
                } else if (prev != 0 && !is_space(prev) &&
                           (next == 0 || is_space(next) ||
                            std::u32string_view(U"\"!'),-.:;>?]}").find(next) != std::u32string_view::npos)) {
                    escape = true;
                }
                if (escape) out.push_back('\\');
                out.push_back(static_cast<char>(c));
                continue;
            }
            default: break;
        }
        if (smart) {
            switch (c) {
                case 0x2013: out += "--"; continue;
                case 0x2014: out += "---"; continue;
                case 0x2018:
                case 0x2019: out += "'"; continue;
                case 0x201C:
                case 0x201D: out += "\""; continue;
                case 0x2026: out += "..."; continue;
                default: break;
            }
        }
        unicode::append_utf8(out, c);
    }
    return out;
}

std::string rst_url(std::string_view url) {
    std::string out = percent_encode_url(url, "<>`");
    // A reader resolves backslash escapes in an address: a backslash of the address is doubled.
    for (std::size_t at = out.find('\\'); at != std::string::npos; at = out.find('\\', at + 2)) out.insert(at, 1, '\\');
    return out;
}

std::string rst_line_value(std::string_view text) { return single_line_text(text); }

std::string rst_name_key(std::string_view name) {
    std::string collapsed;
    bool pending_space = false;
    for (std::size_t pos = 0; pos < name.size();) {
        const unicode::Decoded d = unicode::decode_utf8(name, pos);
        const std::size_t next = pos + std::max<std::size_t>(d.length, 1);
        if (is_space(d.code_point)) {
            pending_space = !collapsed.empty();
        } else {
            if (pending_space) collapsed.push_back(' ');
            pending_space = false;
            collapsed.append(name, pos, next - pos);
        }
        pos = next;
    }
    std::string key;
    unicode::append_lowercase_text(key, collapsed);
    return key;
}

std::string rst_reference_url(std::string_view url) {
    std::string out = rst_url(url);
    // A target ending in "_" would name another target: its underscore is escaped.
    if (out.ends_with('_')) out.insert(out.size() - 1, 1, '\\');
    return out;
}

std::vector<std::string> rst_image_size_options(const Attr& attr) {
    std::vector<std::string> out;
    for (const char* key : {"width", "height"}) {
        for (const auto& [k, v] : attr.attributes) {
            if (k.view() != key) continue;
            if (const std::optional<Dimension> d = parse_dimension(v.view())) {
                std::string text;
                if (const auto* px = std::get_if<Dimension::Pixels>(&d->value)) {
                    char digits[24];
                    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, px->count);
                    (void)ec;
                    text.assign(digits, end);
                    text += "px";
                } else if (const auto* pc = std::get_if<Dimension::Percent>(&d->value)) {
                    char digits[64];
                    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, pc->value);
                    (void)ec;
                    text.assign(digits, end);
                    text += "%";
                } else {
                    const auto& len = std::get<Dimension::Length>(d->value);
                    text = format_dimension(len.unit, len.value);
                }
                out.push_back(":" + std::string(key) + ": " + text);
            }
            break;
        }
    }
    return out;
}

void render_rst_inlines(RstState& state, const Inlines& inlines, bool nested, RstPieces& out) {
    render_span(state, std::span<const Inline>(inlines.data(), inlines.size()), nested, out);
}

namespace {

void render_rst_inline_here(RstState& state, const Inline& x, bool nested, RstPieces& out);

}  // namespace

// Inlines that are split out of styled text, links and notes are written by a call each, and
// nest as deep as the input has them: each level runs on a stack with room left.
void render_rst_inline(RstState& state, const Inline& x, bool nested, RstPieces& out) {
    with_stack_guard([&] { render_rst_inline_here(state, x, nested, out); }, kRstStackRedZone);
}

namespace {

void render_rst_inline_here(RstState& state, const Inline& x, bool nested, RstPieces& out) {
    switch (x.kind()) {
        case Inline::Kind::Text: {
            const std::string_view text = x.as<Inline::Text>().text.view();
            RstPiece p = RstPiece::word(escape_rst_text(text, state.smart), false, false);
            p.first_char = first_code_point(text);
            out.push_back(std::move(p));
            break;
        }
        case Inline::Kind::Emphasis:
            render_styled(state, x.as<Inline::Emphasis>().content, "*", true, nested, out);
            break;
        case Inline::Kind::Underline:
            render_styled(state, x.as<Inline::Underline>().content, "*", true, nested, out);
            break;
        case Inline::Kind::Strong:
            render_styled(state, x.as<Inline::Strong>().content, "**", false, nested, out);
            break;
        case Inline::Kind::Superscript:
        case Inline::Kind::Subscript: {
            // A role holds no reference: raised text with a link in it is written as it is.
            const Inlines& content = *x.content();
            if (std::any_of(content.begin(), content.end(), [](const Inline& c) { return c.is<Inline::Link>(); })) {
                render_rst_inlines(state, content, nested, out);
                break;
            }
            RstPieces inner;
            render_rst_inlines(state, *x.content(), true, inner);
            std::string text = rst_pieces_to_text(inner);
            if (!nested) {
                text = (x.is<Inline::Superscript>() ? ":sup:`" : ":sub:`") + text + "`";
            }
            out.push_back(RstPiece::word(std::move(text), true, true));
            break;
        }
        case Inline::Kind::Strikeout: {
            const PieceListFloor floor(state, out);
            render_rst_inlines(state, x.as<Inline::Strikeout>().content, true, out);
            wrap_rst_pieces(out, floor.from(), nested ? "" : "[STRIKEOUT:", nested ? "" : "]", true);
            break;
        }
        case Inline::Kind::SmallCaps: {
            if (nested) {
                render_rst_inlines(state, x.as<Inline::SmallCaps>().content, true, out);
            } else {
                RstPieces inner;
                render_rst_inlines(state, x.as<Inline::SmallCaps>().content, false, inner);
                out.push_back(RstPiece::word(rst_pieces_to_text(inner), true, true));
            }
            break;
        }
        case Inline::Kind::Quoted: {
            const Inline::Quoted& q = x.as<Inline::Quoted>();
            const PieceListFloor floor(state, out);
            render_rst_inlines(state, q.content, nested, out);
            const bool dbl = q.kind == QuoteKind::Double;
            const char* open = state.smart ? (dbl ? "\"" : "'") : (dbl ? "\u201C" : "\u2018");
            const char* close = state.smart ? (dbl ? "\"" : "'") : (dbl ? "\u201D" : "\u2019");
            wrap_rst_pieces(out, floor.from(), open, close, false);
            break;
        }
        case Inline::Kind::Citations:
            render_rst_inlines(state, x.as<Inline::Citations>().content, nested, out);
            break;
        case Inline::Kind::Span:
            render_rst_inlines(state, x.as<Inline::Span>().content, nested, out);
            break;
        case Inline::Kind::Code: {
            std::string_view code = x.as<Inline::Code>().text.view();
            if (nested) {
                // Markup cannot nest: inside a link or another span the code is its text.
                out.push_back(RstPiece::word(escape_rst_text(code, false), false, false));
                out.back().first_char = first_code_point(code);
                break;
            }
            const bool had_text = !code.empty();
            while (!code.empty() && code.front() == ' ') code.remove_prefix(1);
            while (!code.empty() && code.back() == ' ') code.remove_suffix(1);
            const std::string line = one_line(code);
            if (line.empty()) {
                // A literal cannot be empty or blank ("````" opens a literal that never ends), so
                // blank code stays as the space it holds and empty code writes nothing.
                if (had_text) out.push_back(RstPiece::of(RstPiece::Kind::Space));
                break;
            }
            std::string text;
            // Backquotes inside an inline literal need no escape unless two of them would end it
            // early, or the last would run into its end; only then is the literal role used.
            if (line.find("``") != std::string::npos || line.back() == '`') {
                text = literal_role(line);
            } else {
                text = "``" + line + "``";
            }
            out.push_back(RstPiece::word(std::move(text), true, true));
            break;
        }
        case Inline::Kind::Space: out.push_back(RstPiece::of(RstPiece::Kind::Space)); break;
        case Inline::Kind::SoftBreak: out.push_back(RstPiece::of(RstPiece::Kind::SoftBreak)); break;
        case Inline::Kind::LineBreak: out.push_back(RstPiece::of(RstPiece::Kind::LineBreak)); break;
        case Inline::Kind::Math:
            if (nested) {
                out.push_back(RstPiece::word(escape_rst_text(x.as<Inline::Math>().text.view(), false), false, false));
                out.back().first_char = first_code_point(x.as<Inline::Math>().text.view());
            } else {
                push_role(":math:`", x.as<Inline::Math>().text.view(), out);
            }
            break;
        case Inline::Kind::Raw: {
            const Inline::Raw& raw = x.as<Inline::Raw>();
            const std::string_view format = raw.format.view();
            if (equals_ignoring_ascii_case(format, "rst")) {
                out.push_back(RstPiece::word(std::string(raw.text.view()), false, false));
            } else if (equals_ignoring_ascii_case(format, "latex") || equals_ignoring_ascii_case(format, "tex")) {
                if (push_role(":raw-latex:`", raw.text.view(), out)) state.raw_latex_role = true;
            } else {
                out.push_back(RstPiece::of(RstPiece::Kind::Empty));
            }
            break;
        }
        case Inline::Kind::Link: render_link(state, x.as<Inline::Link>(), nested, out); break;
        case Inline::Kind::Image:
            if (nested) {
                render_rst_inlines(state, x.as<Inline::Image>().content, true, out);
            } else {
                render_image(state, x.as<Inline::Image>(), nullptr, out);
            }
            break;
        case Inline::Kind::Note: render_note(state, x.as<Inline::Note>().blocks.get(), out); break;
    }
}

// Where a reader ends a bare URI: it drops trailing punctuation, and a closing bracket that has
// no opening one after the scheme's slashes (`from` is the position just after them).
std::size_t trimmed_uri_end(std::string_view s, std::size_t from) noexcept {
    std::size_t end = s.size();
    while (end > from) {
        const char c = s[end - 1];
        if (std::string_view("!*,.:?_~\"'").find(c) != std::string_view::npos) {
            --end;
        } else if (c == ')' || c == ']' || c == '}') {
            const char open = c == ')' ? '(' : c == ']' ? '[' : '{';
            const std::string_view part = s.substr(from, end - from);
            if (std::count(part.begin(), part.end(), c) <= std::count(part.begin(), part.end(), open)) break;
            --end;
        } else if (c == ';') {
            std::size_t k = end - 1;
            while (k > from && (s[k - 1] == '#' || is_ascii_alnum(static_cast<unsigned char>(s[k - 1])))) --k;
            end = k > from && s[k - 1] == '&' ? k - 1 : end - 1;
        } else {
            break;
        }
    }
    return end;
}

// Whether a reader links the whole address by itself: a local part, "@" and a domain of at
// least two labels.
bool is_readable_email(std::string_view address) noexcept {
    const std::size_t at = address.find('@');
    if (at == 0 || at == std::string_view::npos) return false;
    for (const char c : address.substr(0, at)) {
        if (!is_ascii_alnum(static_cast<unsigned char>(c)) &&
            std::string_view("'`!#$%&*+-./=?^_{|}~").find(c) == std::string_view::npos)
            return false;
    }
    std::string_view domain = address.substr(at + 1);
    std::size_t labels = 0;
    while (true) {
        const std::size_t dot = domain.find('.');
        const std::string_view label = domain.substr(0, dot);
        if (label.empty() || !is_ascii_alnum(static_cast<unsigned char>(label.front())) || label.back() == '-') return false;
        for (const char c : label)
            if (!is_ascii_alnum(static_cast<unsigned char>(c)) && c != '-') return false;
        ++labels;
        if (dot == std::string_view::npos) break;
        domain.remove_prefix(dot + 1);
    }
    return labels >= 2;
}

// Whether the bare link at `index` reads back as that link with the pieces around it: a reader
// finds one only after white space or an opening bracket, and it must end where the link ends.
bool bare_link_fits(std::span<const RstPiece> pieces, std::size_t index, bool has_last, char32_t last) {
    const RstPiece& p = pieces[index];
    if (has_last && !(is_space(last) || last == '(' || last == '[' || last == '{')) return false;
    if (p.bare == RstPiece::Bare::Email && !is_readable_email(p.text)) return false;
    std::size_t j = index + 1;
    while (j < pieces.size() && pieces[j].kind == RstPiece::Kind::Word && pieces[j].text.empty()) ++j;
    if (j >= pieces.size() || pieces[j].kind != RstPiece::Kind::Word) {
        return j >= pieces.size() || pieces[j].kind != RstPiece::Kind::Empty;
    }
    const RstPiece& next = pieces[j];
    if (next.starts_markup || !can_follow_markup_end(next.first_char)) return false;
    const std::string_view after = next.text;
    const std::size_t space = after.find_first_of(" \t\n");
    // The reader's scan runs on to the next white space, which may lie in a later piece.
    if (space == std::string_view::npos && j + 1 < pieces.size() && pieces[j + 1].kind == RstPiece::Kind::Word) return false;
    const std::string_view suffix = after.substr(0, space);
    if (p.bare == RstPiece::Bare::Email) {
        const char c = suffix.front();
        return !(is_ascii_alnum(static_cast<unsigned char>(c)) || c == '-' ||
                 (c == '.' && suffix.size() > 1 && is_ascii_alnum(static_cast<unsigned char>(suffix[1]))));
    }
    if (suffix.find_first_of("<>") != std::string_view::npos) {
        // The scan also stops at angle brackets.
        const std::string_view before = suffix.substr(0, suffix.find_first_of("<>"));
        std::string candidate = p.text.str() + std::string(before);
        return trimmed_uri_end(candidate, p.text.view().find("//") + 2) == p.text.size();
    }
    const std::string candidate = p.text.str() + std::string(suffix);
    return trimmed_uri_end(candidate, p.text.view().find("//") + 2) == p.text.size();
}

bool encloses(char32_t before, char32_t after) noexcept {
    return (before == '<' && after == '>') || (before == '\'' && after == '\'') || (before == '"' && after == '"');
}

// What separation carries from one piece to the next.
struct Separation {
    char32_t last = 0;
    bool has_last = false;
    bool ended_markup = false;
    // A raw inline of another format left out after markup: the escaped space it stands for is
    // written only when a word follows directly (before white space or at the end it would
    // leave a lone backslash).
    bool pending_escape = false;
    // The character before the markup that is open (or that ended last), when quotes or angle
    // brackets around it would keep a reader from taking it as markup.
    char32_t open_before = 0;
    char32_t ended_before = 0;
};

// separate_rst_pieces into `out`, a FillPieces or a StreamingFill, from where `at` stands. A
// list may be separated a part at a time, each part but the last ending with a space or a break:
// a word looks ahead no further than that.
template <class Out>
void separate_rst_pieces_into(std::span<const RstPiece> pieces, Separation& at, Out& out) {
    char32_t& last = at.last;
    bool& has_last = at.has_last;
    bool& ended_markup = at.ended_markup;
    bool& pending_escape = at.pending_escape;
    char32_t& open_before = at.open_before;
    char32_t& ended_before = at.ended_before;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        const RstPiece& p = pieces[index];
        switch (p.kind) {
            case RstPiece::Kind::Space: out.push_back(FillPiece::space()); has_last = false; pending_escape = false; continue;
            case RstPiece::Kind::SoftBreak:
                out.push_back(FillPiece::soft_break());
                has_last = false;
                pending_escape = false;
                continue;
            case RstPiece::Kind::LineBreak:
                out.push_back(FillPiece::line_break());
                has_last = false;
                pending_escape = false;
                continue;
            case RstPiece::Kind::Empty:
                if (has_last && ended_markup) pending_escape = true;
                has_last = true;
                last = 0;
                ended_markup = false;
                continue;
            case RstPiece::Kind::Word: break;
        }
        if (p.text.empty()) continue;
        std::string text = p.text.str();
        char32_t first_char = p.first_char;
        if (p.bare != RstPiece::Bare::None && !bare_link_fits(pieces, index, has_last, last)) {
            // Written as a reference with the address as its text.
            const std::string url = p.bare == RstPiece::Bare::Email ? "mailto:" + p.text.str() : p.text.str();
            text = "`" + escape_rst_text(p.text, false) + " <" + rst_url(url) + ">`__";
            first_char = '`';
        }
        bool escape = pending_escape;
        pending_escape = false;
        if (!escape && has_last) {
            if (ended_markup) {
                escape = p.starts_markup ? !(can_follow_markup_end(first_char) && can_precede_markup_start(last))
                                         : !can_follow_markup_end(first_char);
                if (encloses(ended_before, first_char)) escape = true;
            } else {
                escape = p.starts_markup && !can_precede_markup_start(last);
            }
        }
        if (escape) out.push_back(FillPiece::fixed_word("\\ "));
        if (p.starts_markup) {
            // Emphasis, strong and references are refused between a matching pair of quotes or
            // angle brackets; literals and roles written before their text are not.
            const bool enclosable = (text[0] == '*' || text[0] == '`') && !text.starts_with("``");
            open_before = enclosable && has_last && !escape ? last : 0;
        }
        if (p.ends_markup) ended_before = open_before;
        out.push_back(FillPiece::word(text));
        has_last = true;
        last = last_code_point(text);
        ended_markup = p.ends_markup;
    }
}

}  // namespace

FillPieces separate_rst_pieces(std::span<const RstPiece> pieces) {
    FillPieces out;
    out.reserve(pieces.size() + 4);
    Separation at;
    separate_rst_pieces_into(pieces, at, out);
    return out;
}

std::string rst_pieces_to_text(std::span<const RstPiece> pieces) {
    std::string out;
    for (const FillPiece& p : separate_rst_pieces(pieces)) {
        if (p.is_word()) {
            out += p.text();
        } else {
            out.push_back(' ');
        }
    }
    return out;
}

std::string fill_rst_inlines(RstState& state, const Inlines& inlines, std::uint64_t width, bool keep_leading) {
    const bool unlimited = state.in_table_cell ? state.wrap == WrapMode::None : state.wrap != WrapMode::Auto;
    const std::uint64_t w = unlimited ? kUnlimitedWidth : std::max<std::uint64_t>(width, 1);
    const bool preserve = state.wrap == WrapMode::Preserve;
    std::string out;
    LineSink sink(out);
    RstPieces pieces;
    if (state.measuring_grid_cell) {
        render_rst_inlines(state, inlines, false, pieces);
        FillPieces fill = separate_rst_pieces(pieces);
        mark_unbreakable_spaces(fill);
        fill_pieces(sink, fill, w, 0, preserve, keep_leading, {});
        mark_break_spaces(out);
        return out;
    }
    // A long paragraph is rendered, separated and placed a few inlines at a time, so that its
    // pieces are never all held: a part ends with a space or a break.
    constexpr std::size_t kHeldPieces = 4096;
    StreamingFill fill(sink, w, 0, preserve, keep_leading);
    Separation at;
    for (const Inline& x : inlines) {
        count_work(1);
        render_rst_inline(state, x, false, pieces);
        if (pieces.size() < kHeldPieces) continue;
        const RstPiece::Kind kind = pieces.back().kind;
        if (kind != RstPiece::Kind::Space && kind != RstPiece::Kind::SoftBreak && kind != RstPiece::Kind::LineBreak)
            continue;
        separate_rst_pieces_into(pieces, at, fill);
        pieces.clear();
    }
    separate_rst_pieces_into(pieces, at, fill);
    fill.finish();
    return out;
}

void mark_unbreakable_spaces(FillPieces& pieces) {
    for (FillPiece& p : pieces) {
        if (!p.is_word() || p.text().find(' ') == std::string_view::npos) continue;
        std::string text(p.text());
        std::replace(text.begin(), text.end(), ' ', kUnbreakableSpaceMark);
        p = FillPiece::word(std::move(text));
    }
}

void mark_break_spaces(std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == ' ') {
            out += kBreakSpaceMark;
        } else {
            out.push_back(c);
        }
    }
    text = std::move(out);
}

std::string unbreakable_for_measure(std::string text, bool nested) {
    std::replace(text.begin(), text.end(), ' ', kUnbreakableSpaceMark);
    std::string out;
    out.reserve(text.size());
    const std::string_view mark = kBreakSpaceMark;
    for (std::size_t i = 0; i < text.size();) {
        if (std::string_view(text).substr(i, mark.size()) == mark) {
            if (nested) {
                out.push_back(kUnbreakableSpaceMark);
            } else {
                out.push_back(' ');
            }
            i += mark.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

}  // namespace varne
