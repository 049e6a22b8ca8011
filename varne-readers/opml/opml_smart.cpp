// Typographic punctuation for OPML outline texts: dashes and ellipses in every text, and
// straight quotes paired into quotation inlines or turned into curly marks. Code keeps its text.
#include <optional>
#include <utility>
#include <vector>

#include "varne-core/stack_runner.h"
#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-readers/opml/opml_reader.h"
#include "varne-readers/smart_fold.h"

namespace varne {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// One piece of a run after the quotes are resolved.
struct Piece {
    enum class Kind : std::uint8_t { Inline, Chars, Quote };
    Kind kind;

    explicit Piece(Kind k) : kind(k) {}
    std::size_t inline_index = kNone;  // Inline: the index in the run
    std::string chars;                 // Chars
    char quote = 0;                    // Quote: '\'' or '"'
    char32_t default_char = 0;
    bool can_open = false;
    bool can_close = false;
    std::size_t partner = kNone;  // set once paired
};

// One character of the run before resolution: a code point, or an inline (which counts as space).
struct RawPiece {
    char32_t c;
    std::size_t inline_index;  // kNone for a character
};

bool is_run_inline(const Inline& i) noexcept {
    return i.is<Inline::Text>() || i.is<Inline::Space>() || i.is<Inline::SoftBreak>() || i.is<Inline::LineBreak>();
}

bool opens_after(std::optional<char32_t> b) noexcept {
    if (!b) return true;
    const char32_t c = *b;
    return unicode::is_white_space(c) || c == '"' || c == '$' || c == '\'' || c == '-' || c == '.' || c == '\\' ||
           c == 0x2013 || c == 0x2014 || c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D || c == 0x2026;
}

bool quote_can_open(std::optional<char32_t> before, std::optional<char32_t> after) noexcept {
    return opens_after(before) && after && !unicode::is_white_space(*after);
}

std::vector<Piece> resolve_quote_pieces(const std::vector<RawPiece>& raw) {
    std::vector<Piece> out;
    auto char_at = [&](std::size_t k) -> std::optional<char32_t> {
        if (k >= raw.size()) return std::nullopt;
        return raw[k].inline_index != kNone ? char32_t{' '} : raw[k].c;
    };
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const RawPiece& r = raw[i];
        if (r.inline_index != kNone) {
            Piece p(Piece::Kind::Inline);
            p.inline_index = r.inline_index;
            out.push_back(std::move(p));
            continue;
        }
        if (r.c != '\'' && r.c != '"') {
            if (out.empty() || out.back().kind != Piece::Kind::Chars) out.emplace_back(Piece::Kind::Chars);
            unicode::append_utf8(out.back().chars, r.c);
            continue;
        }
        const std::optional<char32_t> before = i > 0 ? char_at(i - 1) : std::nullopt;
        const std::optional<char32_t> after = char_at(i + 1);
        Piece p(Piece::Kind::Quote);
        p.quote = static_cast<char>(r.c);
        p.can_open = quote_can_open(before, after);
        p.can_close = r.c == '"' || !(after && (unicode::is_alphabetic(*after) || unicode::is_numeric(*after)));
        p.default_char = r.c == '\'' ? 0x2019 : (p.can_open ? 0x201C : 0x201D);
        out.push_back(std::move(p));
    }
    return out;
}

// Pairs quotes with a stack of openers. Each entry knows the nearest entry of either quote
// character below it, so finding the topmost opener of a character takes one step.
void pair_quote_pieces(std::vector<Piece>& pieces) {
    struct Entry {
        std::size_t piece;
        std::size_t below_single;  // stack positions, kNone when there is none
        std::size_t below_double;
    };
    std::vector<Entry> stack;
    auto top_of = [&](char c) -> std::size_t {
        if (stack.empty()) return kNone;
        const Entry& top = stack.back();
        if (pieces[top.piece].quote == c) return stack.size() - 1;
        return c == '\'' ? top.below_single : top.below_double;
    };
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Piece& p = pieces[i];
        if (p.kind != Piece::Kind::Quote) continue;
        const std::size_t found = top_of(p.quote);
        if (found != kNone) {
            const std::size_t j = stack[found].piece;
            if (!p.can_close) continue;
            if (p.quote == '\'' && j + 1 == i) continue;
            p.partner = j;
            pieces[j].partner = i;
            stack.resize(found);
            continue;
        }
        if (!p.can_open) continue;
        stack.push_back(Entry{i, top_of('\''), top_of('"')});
    }
}

// Builds the inlines of the pieces; quotations nest through an explicit stack of frames.
void build_quoted_inlines(const std::vector<Piece>& pieces, Inlines& run, Inlines& out) {
    struct Frame {
        Inlines content;
        QuoteKind kind;
    };
    std::vector<Frame> frames;
    std::string buffer;
    auto target = [&]() -> Inlines& { return frames.empty() ? out : frames.back().content; };
    auto flush = [&] {
        if (buffer.empty()) return;
        target().push_back(Inline::Text{SmallString(buffer)});
        buffer.clear();
    };
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        switch (p.kind) {
            case Piece::Kind::Chars: buffer += p.chars; break;
            case Piece::Kind::Inline:
                flush();
                target().push_back(std::move(run[p.inline_index]));
                break;
            case Piece::Kind::Quote:
                if (p.partner == kNone) {
                    unicode::append_utf8(buffer, p.default_char);
                } else if (p.partner > i) {
                    flush();
                    frames.push_back(Frame{Inlines{}, p.quote == '\'' ? QuoteKind::Single : QuoteKind::Double});
                } else {
                    flush();
                    Frame frame = std::move(frames.back());
                    frames.pop_back();
                    target().push_back(Inline::Quoted{frame.kind, std::move(frame.content)});
                }
                break;
        }
    }
    flush();
}

void smarten_run(Inlines& run, Inlines& out) {
    std::vector<RawPiece> raw;
    for (std::size_t k = 0; k < run.size(); ++k) {
        const Inline::Text* t = run[k].get_if<Inline::Text>();
        if (t == nullptr) {
            raw.push_back(RawPiece{0, k});
            continue;
        }
        const std::string_view text = t->text.view();
        for (std::size_t i = 0; i < text.size();) {
            const unicode::Decoded d = unicode::decode_utf8(text, i);
            raw.push_back(RawPiece{d.code_point, kNone});
            i += d.length;
        }
    }
    count_work(raw.size());
    std::vector<Piece> pieces = resolve_quote_pieces(raw);
    pair_quote_pieces(pieces);
    build_quoted_inlines(pieces, run, out);
}

}  // namespace

Inlines smarten_inlines(Inlines inlines) {
    // Pass 1: dashes and ellipses in every text, and the content of every container.
    for (Inline& i : inlines) {
        count_work(1);
        if (auto* t = i.get_if<Inline::Text>()) {
            t->text = SmallString(smart_dashes_and_dots(t->text.view()));
        } else if (!i.is<Inline::Code>() && !i.is<Inline::Citations>()) {
            if (Inlines* content = i.content()) {
                with_stack_guard([&] { *content = smarten_inlines(std::move(*content)); });
            }
        }
    }
    // Pass 2: the quotes of each run of text and spaces.
    Inlines out;
    Inlines run;
    for (Inline& i : inlines) {
        if (is_run_inline(i)) {
            run.push_back(std::move(i));
            continue;
        }
        if (!run.empty()) {
            smarten_run(run, out);
            run = Inlines{};
        }
        out.push_back(std::move(i));
    }
    if (!run.empty()) smarten_run(run, out);
    return out;
}

}  // namespace varne
