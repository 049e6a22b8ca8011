// The MediaWiki inline tokenizer: one forward pass over a piece of wiki text giving finished
// inlines and the markers later stages resolve (apostrophe runs, block-class tags, paragraph
// tags, block tags met inside a paragraph).
#include <algorithm>

#include "varne-core/text_utils.h"
#include "varne-core/work_meter.h"
#include "varne-readers/mediawiki/mediawiki_reader.h"

namespace varne::mediawiki {

namespace {

// Compared exactly, so names must arrive in lower case. Tags such as sub or kbd are absent because
// tag_with_rule handles their opening tags before the class is asked for.
constexpr std::string_view kInlineTags[] = {"b",   "i",   "q",    "s",    "u",    "em",   "rb",   "rt",
                                            "bdi", "bdo", "big",  "dfn",  "ins",  "rtc",  "wbr",  "abbr",
                                            "cite", "data", "font", "ruby", "span", "small", "strong"};
constexpr std::string_view kBlockTags[] = {"dd",  "dl",   "dt",    "h1",     "h2",      "h3",       "h4",
                                           "h5",  "h6",   "hr",    "li",     "ol",      "rp",       "td",
                                           "th",  "tr",   "ul",    "col",    "div",     "time",     "table",
                                           "center", "caption", "colgroup", "references"};

// Holds the state of one pass. Plain characters gather in pending_, and whatever is not text must
// flush it before going to out_, or the output order would break. The characters are a view, so
// the caller's buffer has to outlive the object, and run() moves the result out, so an instance
// serves one call.
class Tokenizer {
public:
    Tokenizer(MediaWikiParser& parser, CharView chars, bool keep_whitespace, bool allow_blocks)
        : parser_(parser), chars_(chars), index_(chars, parser.root_index), keep_whitespace_(keep_whitespace), allow_blocks_(allow_blocks) {}

    // Picks a handler by the current character. A handler takes the index where its construct
    // starts and returns the index to resume at; when it fails it falls back to literal(), which
    // moves one character on, so the loop makes progress.
    InlineTokens run() {
        const std::size_t n = chars_.size();
        std::size_t i = 0;
        while (i < n) {
            count_work(1);
            const char32_t c = chars_[i];
            if (is_space(c)) {
                // Here whitespace, line feeds included, becomes part of the text instead of
                // turning into Space or SoftBreak.
                if (keep_whitespace_) {
                    append(c);
                    ++i;
                    continue;
                }
                // A whole run of whitespace gives one inline: a SoftBreak if a line feed is in it
                // anywhere, otherwise a Space.
                bool line_feed = false;
                std::size_t j = i;
                for (; j < n && is_space(chars_[j]); ++j) line_feed = line_feed || chars_[j] == '\n';
                push(line_feed ? Inline(Inline::SoftBreak{}) : Inline(Inline::Space{}));
                i = j;
            } else if (c == '\'') {
                // One apostrophe is plain text. A longer run becomes a marker with its length,
                // since its meaning depends on the other runs around it, which this pass has not
                // seen yet.
                std::size_t k = i;
                while (k < n && chars_[k] == '\'') ++k;
                if (k - i == 1) {
                    append(c);
                } else {
                    flush();
                    out_.push_back(InlineToken{InlineToken::Apostrophes{k - i}});
                }
                i = k;
            } else if (c == '&') {
                // The decoded text goes straight to pending_ and is not scanned again, so
                // "&lt;b&gt;" yields the text "<b>" and not a tag.
                if (auto entity = parse_mediawiki_entity(chars_, i)) {
                    pending_.append(entity->first.view());
                    i = entity->second;
                } else {
                    append(c);
                    ++i;
                }
            } else if (c == '<') {
                i = tag(i);
            } else if (c == '[') {
                i = link(i);
            } else if (c == '{' && i + 1 < n && chars_[i + 1] == '{') {
                i = template_at(i);
            } else {
                // A bare URL is tried just where no text is pending, so one glued to the end of a
                // word stays text. With keep_whitespace_ a preceding space is pending text as well
                // and blocks the attempt.
                if (pending_.empty()) {
                    if (auto url = parse_bare_url(chars_, i)) {
                        push(std::move(url->first));
                        i = url->second;
                        continue;
                    }
                }
                append(c);
                ++i;
            }
        }
        flush();
        return std::move(out_);
    }

private:
    void append(char32_t c) {
        if (c < 0x80) {
            pending_.push_back(static_cast<char>(c));
        } else {
            unicode::append_utf8(pending_, c);
        }
    }

    void flush() {
        if (pending_.empty()) return;
        out_.push_back(InlineToken{Inline(Inline::Text{std::move(pending_)})});
        // A moved-from string has no promised content, so it is reset; the empty() test above
        // depends on that.
        pending_ = SmallString();
    }

    void push(Inline inl) {
        flush();
        out_.push_back(InlineToken{std::move(inl)});
    }

    SmallString source(std::size_t from, std::size_t to) const { return chars_to_text(chars_.substr(from, to - from)); }

    // Guards the recursion into nested content. At the limit, the handlers that would recurse emit
    // their first character as text and scanning goes on flat. parse_note_blocks raises the same
    // counter.
    bool can_nest() const noexcept { return parser_.inline_depth < kMaxInlineDepth; }

    std::size_t literal(std::size_t i) {
        append(chars_[i]);
        return i + 1;
    }

    // Inside nowiki, just whitespace and entities are interpreted, so "[[a]]" stays text.
    // Whitespace runs collapse here even when keep_whitespace_ is set.
    void push_nowiki(CharView body) {
        for (std::size_t k = 0; k < body.size();) {
            count_work(1);
            const char32_t c = body[k];
            if (is_space(c)) {
                bool line_feed = false;
                for (; k < body.size() && is_space(body[k]); ++k) line_feed = line_feed || body[k] == '\n';
                push(line_feed ? Inline(Inline::SoftBreak{}) : Inline(Inline::Space{}));
                // The inner loop has already moved k past the run.
                continue;
            }
            if (c == '&') {
                if (auto entity = parse_mediawiki_entity(body, k)) {
                    pending_.append(entity->first.view());
                    k = entity->second;
                    continue;
                }
            }
            append(c);
            ++k;
        }
    }

    // The attempts run from specific to general: tags with their own rule, inline tags, block tags
    // parsed whole, then markers for leftover block and paragraph tags. What matches none of these
    // keeps its "<" as text, and the rest is scanned again.
    std::size_t tag(std::size_t i) {
        const std::size_t n = chars_.size();
        const bool closing = i + 1 < n && chars_[i + 1] == '/';
        if (closing) {
            // The closing tag of a matched pair is consumed together with its opening tag below,
            // so one met here stands alone and passes through as raw HTML.
            if (auto t = parse_wiki_closing_tag(index_, i); t && classify_mediawiki_tag(t->name) == TagClass::Inline) {
                push(raw_html_inline(source(t->start, t->end).view()));
                return t->end;
            }
        } else if (i + 1 < n && is_ascii_letter(chars_[i + 1])) {
            if (auto t = parse_wiki_tag(index_, i)) {
                if (std::optional<std::size_t> end = tag_with_rule(*t)) return *end;
                if (classify_mediawiki_tag(t->name) == TagClass::Inline) {
                    const SmallString open = source(t->start, t->end);
                    // A self-closing tag, or one with no closing tag after it, is emitted alone,
                    // and the text behind it is tokenized as usual.
                    const auto close = t->self_closing ? std::nullopt : find_wiki_closing_tag(index_, t->end, t->name);
                    if (!close) {
                        push(raw_html_inline(open.view()));
                        return t->end;
                    }
                    if (!can_nest()) return literal(i);
                    push(raw_html_inline(open.view()));
                    // The content comes back as finished inlines, set flat between the two raw
                    // tags. An apostrophe run inside the tag therefore cannot pair with one
                    // outside it.
                    push_all(parse_mediawiki_inline_text(parser_, chars_.substr(t->end, close->first - t->end)));
                    push(raw_html_inline(source(close->first, close->second).view()));
                    return close->second;
                }
            }
        }
        // If the block parser gives nothing, the same tag falls through to the marker cases below.
        if (allow_blocks_ && is_wiki_block_tag_start(chars_, i)) {
            if (auto block = parse_mediawiki_block_tag(parser_, index_, i)) {
                flush();
                out_.push_back(InlineToken{InlineToken::BlockToken{std::move(block->first)}});
                return block->second;
            }
        }
        // Inline tags that parse have returned by now, so the classes left to tell apart are
        // Block, Paragraph and Unknown.
        const std::optional<WikiTag> t = closing ? parse_wiki_closing_tag(index_, i) : parse_wiki_tag(index_, i);
        if (t) {
            const TagClass cls = classify_mediawiki_tag(t->name);
            if (cls == TagClass::Block) {
                flush();
                out_.push_back(InlineToken{InlineToken::RawTag{sanitize_raw_tag(source(t->start, t->end).view())}});
                return t->end;
            }
            if (cls == TagClass::Paragraph) {
                flush();
                // The marker holds neither the name nor the direction, so <p>, </p> and <gallery>
                // look alike to later stages.
                out_.push_back(InlineToken{InlineToken::ParagraphTag{}});
                return t->end;
            }
        }
        return literal(i);
    }

    void push_all(Inlines&& inlines) {
        for (Inline& x : inlines) push(std::move(x));
    }

    // The tags with a rule of their own; nothing for other names.
    std::optional<std::size_t> tag_with_rule(const WikiTag& t) {
        // An empty result tells tag() to go on with its other attempts; otherwise the value is the
        // index to resume at.
        const std::string& name = t.name;
        const std::size_t i = t.start;
        if (name == "br") {
            push(Inline::LineBreak{});
            return t.end;
        }
        if (name == "nowiki") {
            // Emits nothing and does not flush, yet still separates markup: '<nowiki/>' gives two
            // lone apostrophes, joined as text, where two adjacent ones would form an Apostrophes
            // marker.
            if (t.self_closing) return t.end;
            auto [body, end] = extract_wiki_tag_body(index_, t.end, "nowiki");
            flush();
            push_nowiki(body);
            return end;
        }
        // The code group keeps its content literal, while the parsed group reads its content as
        // wiki text again; math takes its content as source.
        const bool code = name == "code" || name == "tt" || name == "var" || name == "samp";
        const bool parsed = name == "kbd" || name == "mark" || name == "sub" || name == "sup" || name == "del" ||
                            name == "strike" || name == "ref";
        if (!code && !parsed && name != "math") return std::nullopt;
        // Without content, math vanishes, ref gives a note with no blocks, and the others stay as
        // raw HTML.
        if (t.self_closing) {
            if (name == "math") return t.end;
            if (name == "ref") {
                push(Inline::Note{});
            } else {
                push(raw_html_inline(source(t.start, t.end).view()));
            }
            return t.end;
        }
        const auto close = find_wiki_closing_tag(index_, t.end, name);
        if (!close) {
            push(raw_html_inline(source(t.start, t.end).view()));
            return t.end;
        }
        const CharView content = chars_.substr(t.end, close->first - t.end);
        // Code and math are handled before the depth test because they do not recurse, so they
        // still work at the nesting limit.
        if (code) {
            Attr attr;
            if (name == "var") attr.classes.push_back("variable");
            if (name == "samp") attr.classes.push_back("sample");
            push(Inline::Code{Box<Attr>(std::move(attr)), decode_literal_text(content)});
        } else if (name == "math") {
            // The size test must precede std::equal, which reads as many characters from the
            // literal as the attribute has. The value's case is ignored, so "BLOCK" also selects
            // display math.
            const std::optional<Chars> display = find_wiki_tag_attribute(chars_.substr(t.start, t.end - t.start), "display");
            const bool block = display && display->size() == 5 && std::equal(display->begin(), display->end(), U"block",
                                                                             [](char32_t a, char32_t b) { return ascii_lower(a) == b; });
            push(Inline::Math{block ? MathKind::Display : MathKind::Inline, chars_to_text(trim(content))});
        } else if (!can_nest()) {
            return literal(i);
        } else if (name == "ref") {
            push(Inline::Note{parse_note_blocks(parser_, content)});
        } else if (name == "kbd" || name == "mark") {
            Attr attr;
            attr.classes.push_back(SmallString(name));
            push(Inline::Span{Box<Attr>(std::move(attr)), parse_mediawiki_inline_text(parser_, content)});
        } else if (name == "sub") {
            push(Inline::Subscript{parse_mediawiki_inline_text(parser_, content)});
        } else if (name == "sup") {
            push(Inline::Superscript{parse_mediawiki_inline_text(parser_, content)});
        } else {
            // What remains here is del and strike.
            push(Inline::Strikeout{parse_mediawiki_inline_text(parser_, content)});
        }
        return close->second;
    }

    // A template is kept whole as raw wiki source, braces included. The character after "{{" must
    // be alphanumeric or a colon, so for "{{{1}}}" the first brace becomes text and the attempt
    // succeeds one position later.
    std::size_t template_at(std::size_t i) {
        const std::size_t n = chars_.size();
        if (i + 2 >= n || !(is_alnum(chars_[i + 2]) || chars_[i + 2] == ':')) return literal(i);
        const std::size_t close = index_.brace_close(i + 2);
        if (close == kNotFound) return literal(i);
        push(Inline::Raw{"mediawiki", source(i, close + 2)});
        return close + 2;
    }

    // Three outcomes: a Link is emitted, Consumed skips the source and emits nothing, and
    // otherwise the bracket is treated as text.
    std::size_t link(std::size_t i) {
        const std::size_t n = chars_.size();
        if (!can_nest()) return literal(i);
        const bool internal = i + 1 < n && chars_[i + 1] == '[';
        LinkOutcome outcome = internal ? parse_wiki_link(parser_, index_, i) : parse_external_link(parser_, index_, i);
        if (outcome.kind == LinkOutcome::Kind::Link) {
            push(std::move(*outcome.link));
            return outcome.end;
        }
        if (outcome.kind == LinkOutcome::Kind::Consumed) return outcome.end;
        if (!internal) {
            // The URL has to be tried here, because the "[" becomes pending text and run() does
            // not look for bare URLs while text is pending.
            if (auto url = parse_bare_url(chars_, i + 1)) {
                append('[');
                push(std::move(url->first));
                return url->second;
            }
        }
        return literal(i);
    }

    MediaWikiParser& parser_;
    CharView chars_;
    CharIndex index_;
    bool keep_whitespace_;
    bool allow_blocks_;
    InlineTokens out_;
    SmallString pending_;
};

}  // namespace

// Names in neither list, other than p and gallery, are Unknown. That includes the ones
// tag_with_rule handles, so a stray </sub> does not count as an inline tag.
TagClass classify_mediawiki_tag(std::string_view name) noexcept {
    if (std::find(std::begin(kInlineTags), std::end(kInlineTags), name) != std::end(kInlineTags)) return TagClass::Inline;
    if (std::find(std::begin(kBlockTags), std::end(kBlockTags), name) != std::end(kBlockTags)) return TagClass::Block;
    if (name == "p" || name == "gallery") return TagClass::Paragraph;
    return TagClass::Unknown;
}

// Returns the decoded text and the index just past the semicolon, which is required: "&amp"
// without it is no entity. For "&#x41;" at index 0 the value is 4 * 16 + 1 = 65, giving "A" and
// index 6.
std::optional<std::pair<SmallString, std::size_t>> parse_mediawiki_entity(CharView chars, std::size_t i) {
    const std::size_t n = chars.size();
    if (i + 1 >= n || chars[i] != '&') return std::nullopt;
    if (chars[i + 1] == '#') {
        std::size_t k = i + 2;
        const bool hex = k < n && (chars[k] == 'x' || chars[k] == 'X');
        if (hex) ++k;
        const std::size_t digits = k;
        std::uint64_t value = 0;
        bool overflow = false;
        while (k < n) {
            const char32_t c = chars[k];
            std::uint32_t d = 0;
            if (is_ascii_digit(c)) {
                d = c - '0';
            } else if (hex && c >= 'a' && c <= 'f') {
                d = c - 'a' + 10;
            } else if (hex && c >= 'A' && c <= 'F') {
                d = c - 'A' + 10;
            } else {
                break;
            }
            value = value * (hex ? 16 : 10) + d;
            // Pinning the value just above 32 bits keeps a long digit string from wrapping the
            // 64-bit integer, while the loop still runs to the end of the digits.
            if (value > 0xFFFFFFFFu) overflow = true, value = 0x100000000u;
            ++k;
        }
        // k == digits catches a reference with no digits, such as "&#;" or "&#x;".
        if (k == digits || k >= n || chars[k] != ';' || overflow) return std::nullopt;
        char32_t c = static_cast<char32_t>(value);
        // Zero, surrogates and values past the Unicode range still count as entities but give the
        // replacement character. So "&#1114112;" is replaced, while "&#4294967296;" overflows and
        // stays as written.
        if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) c = unicode::kReplacementCharacter;
        SmallString text;
        unicode::append_utf8(text, c);
        return std::pair{std::move(text), k + 1};
    }
    std::size_t k = i + 1;
    std::string name;
    while (k < n && is_ascii_alnum(chars[k])) name.push_back(static_cast<char>(chars[k++]));
    // Digits belong to the name, as in "frac12", and its case is kept for the lookup.
    if (name.empty() || k >= n || chars[k] != ';') return std::nullopt;
    const std::optional<std::string_view> found = lookup_html_entity(name);
    if (!found) return std::nullopt;
    return std::pair{SmallString(*found), k + 1};
}

// Decodes entities inside and outside nowiki and drops the nowiki tags themselves; other markup is
// copied. "a<nowiki>&lt;</nowiki>b" gives "a<b".
SmallString decode_literal_text(CharView text) {
    const std::size_t n = text.size();
    // Lets the loop reject a "<" with no ">" after it without comparing the tag name.
    const std::size_t last_gt = text.rfind(U'>');
    SmallString out;
    auto append_decoded = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to;) {
            count_work(1);
            if (text[k] == '&') {
                // The view is cut at `to`, so an entity has to be complete within its own piece.
                if (auto entity = parse_mediawiki_entity(text.substr(0, to), k)) {
                    out.append(entity->first.view());
                    k = entity->second;
                    continue;
                }
            }
            unicode::append_utf8(out, text[k]);
            ++k;
        }
    };
    std::size_t written = 0;  // text before this index is in `out`
    for (std::size_t k = 0; k < n; ++k) {
        // An opening or empty nowiki tag: the "<", "nowiki", then anything up to a ">".
        if (text[k] != '<' || last_gt == CharView::npos || last_gt < k || !wiki_tag_name_matches(text, k + 1, "nowiki")) {
            continue;
        }
        // k + 7 is the first index after "<nowiki". If no ">" follows, the loop stops and the
        // final append writes the rest as ordinary text.
        const std::size_t gt = text.find(U'>', k + 7);
        if (gt == CharView::npos) break;
        append_decoded(written, k);
        written = gt + 1;
        if (text[gt - 1] == '/') {
            // Nothing is skipped but the tag; the loop's increment resumes right behind its ">".
            k = gt;
            continue;
        }
        // Its content runs to the closing tag, or to the end when there is none.
        std::size_t body_end = n;
        std::size_t after = n;
        for (std::size_t q = gt + 1; q + 1 < n; ++q) {
            count_work(1);
            if (text[q] == '<' && text[q + 1] == '/' && wiki_tag_name_matches(text, q + 2, "nowiki")) {
                const std::size_t close = text.find(U'>', q + 2);
                if (close == CharView::npos) break;
                body_end = q;
                after = close + 1;
                break;
            }
        }
        append_decoded(gt + 1, body_end);
        written = after;
        // One less than the resume position, because the loop increments k next.
        k = after - 1;
    }
    append_decoded(written, n);
    return out;
}

InlineTokens parse_mediawiki_inlines(MediaWikiParser& parser, CharView chars, bool keep_whitespace, bool allow_blocks) {
    if (chars.empty()) return {};
    return Tokenizer(parser, chars, keep_whitespace, allow_blocks).run();
}

// A note holds blocks, so its content goes back through the block parser. Callers test can_nest()
// first, and the depth raised here is what eventually stops notes nested within notes.
Blocks parse_note_blocks(MediaWikiParser& parser, CharView chars) {
    ++parser.inline_depth;
    // The destructor lowers the depth again on every way out, including an exception from the
    // block parser.
    struct Leave {
        std::uint32_t& depth;
        ~Leave() { --depth; }
    } leave{parser.inline_depth};
    Blocks blocks = parse_mediawiki_blocks(parser, chars);
    // A lone paragraph becomes Plain; with two or more blocks the paragraphs stay as they are. The
    // content is moved into the new block before the old one is overwritten.
    if (blocks.size() == 1 && blocks.front().is<Block::Paragraph>()) {
        blocks.front() = Block::Plain{std::move(blocks.front().as<Block::Paragraph>().content)};
    }
    return blocks;
}

}  // namespace varne::mediawiki
