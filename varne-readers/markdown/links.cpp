// The bracket closer: what a "]" makes of its innermost opener (note reference, inline or
// reference link or image, bracketed span, citation group, or literal brackets), the lenient
// link tails of the markdown dialect, and the attribute blocks that may follow a link.
#include <algorithm>
#include <limits>
#include <map>

#include "varne-readers/markdown/attribute_blocks.h"
#include "varne-readers/markdown/inline_parser.h"
#include "varne-readers/markdown/link_scanners.h"

namespace varne {

// Where the markdown dialect's lenient link tails can end, for the whole text at once.
//
// The lenient reader walks a destination keeping a parenthesis depth from 0, and stops only where
// that depth is 0: at a ")" (the link ends) or at spaces followed by a quotation mark (a title
// follows). One walk over the text with a running depth D finds every such place: a tail that
// starts at s ends at the first ")" after s with D = D(s) before it, or at the first spaces-
// and-quote after s with D = D(s), whichever comes first; beyond that ")" the depth is below
// D(s) and never counts as 0 for this tail again. The walk steps over escapes exactly as the
// reader does, and every tail starts right after "](" and spaces, so both walks agree on which
// characters are escaped. Looking the end up instead of reading there keeps thousands of
// unclosed "[a](" in one text linear.
struct LinkTailIndex {
    struct Stop {
        std::int64_t depth = 0;
        std::size_t pos = 0;   // the ")" or the first space before a quotation mark
        bool title = false;
        bool operator<(const Stop& other) const noexcept {
            return depth != other.depth ? depth < other.depth : pos < other.pos;
        }
    };
    std::vector<Stop> stops;                                     // by depth, then position
    std::vector<std::pair<std::size_t, std::int64_t>> openers;  // "(" position, depth after it
    // Title opener position to the end of the link after the title (nothing: no link).
    std::map<std::size_t, std::optional<std::size_t>> titles;
};

namespace {

bool is_space_or_tab(char c) noexcept { return c == ' ' || c == '\t'; }

[[gnu::noinline]] LinkTailIndex& link_tails(InlineParser& parser) {
    if (parser.link_tails) return *parser.link_tails;
    auto index = std::make_shared<LinkTailIndex>();
    std::string_view text = parser.text;
    std::int64_t depth = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\\') {
            const bool pair = i + 1 < text.size() &&
                              (is_ascii_punctuation_byte(text[i + 1]) || is_space_or_tab(text[i + 1]));
            i += pair ? 2 : 1;
        } else if (c == '(') {
            ++depth;
            index->openers.emplace_back(i, depth);
            ++i;
        } else if (c == ')') {
            index->stops.push_back({depth, i, false});
            --depth;
            ++i;
        } else if (is_space_or_tab(c)) {
            std::size_t end = i;
            while (end < text.size() && is_space_or_tab(text[end])) ++end;
            if (end < text.size() && (text[end] == '"' || text[end] == '\'')) index->stops.push_back({depth, i, true});
            i = end;
        } else {
            ++i;
        }
    }
    std::stable_sort(index->stops.begin(), index->stops.end());
    parser.link_tails = std::move(index);
    return *parser.link_tails;
}

// The end of the link after a title whose quotation mark is at `quote`, or nothing.
[[gnu::noinline]] std::optional<std::size_t> title_end(std::string_view text, std::size_t quote) {
    const char q = text[quote];
    std::size_t i = quote + 1;
    while (i < text.size() && text[i] != q) {
        i += (text[i] == '\\' && i + 1 < text.size() && is_ascii_punctuation_byte(text[i + 1])) ? 2 : 1;
    }
    if (i >= text.size()) return std::nullopt;
    ++i;
    while (i < text.size() && is_space_or_tab(text[i])) ++i;
    if (i < text.size() && text[i] == ')') return i + 1;
    return std::nullopt;
}

// The position after the lenient tail that starts at `start`, as the index predicts it.
[[gnu::noinline]] std::optional<std::size_t> predicted_tail_end(InlineParser& parser, std::size_t open_paren, std::size_t start) {
    LinkTailIndex& index = link_tails(parser);
    auto opener = std::lower_bound(index.openers.begin(), index.openers.end(),
                                   std::pair<std::size_t, std::int64_t>{open_paren, std::numeric_limits<std::int64_t>::min()});
    if (opener == index.openers.end() || opener->first != open_paren) return std::nullopt;
    const std::int64_t depth = opener->second;
    auto stop = std::lower_bound(index.stops.begin(), index.stops.end(), LinkTailIndex::Stop{depth, start, false});
    if (stop == index.stops.end() || stop->depth != depth) return std::nullopt;
    if (!stop->title) return stop->pos + 1;
    std::size_t quote = stop->pos;
    while (is_space_or_tab(parser.text[quote])) ++quote;
    auto known = index.titles.find(quote);
    if (known != index.titles.end()) return known->second;
    auto end = title_end(parser.text, quote);
    index.titles.emplace(quote, end);
    return end;
}

// The markdown dialect's destination reader from `start` (after "(" and its spaces), allowed to
// read up to `limit` only.
[[gnu::noinline]] std::optional<InlineLinkTail> read_lenient_tail(std::string_view text, std::size_t start, std::size_t limit) {
    std::string destination;
    std::int64_t depth = 0;
    std::size_t i = start;
    auto finish = [&](std::string_view title, std::size_t end) {
        return InlineLinkTail{unescape_markdown_text(destination), unescape_markdown_text(title), end};
    };
    while (i < text.size() && i < limit) {
        const char c = text[i];
        if (c == '(') {
            destination.push_back(c);
            ++depth;
            ++i;
        } else if (c == ')') {
            if (depth == 0) return finish({}, i + 1);
            destination.push_back(c);
            --depth;
            ++i;
        } else if (c == '\\') {
            if (i + 1 < text.size() && is_ascii_punctuation_byte(text[i + 1])) {
                destination.append(text.substr(i, 2));
                i += 2;
            } else if (i + 1 < text.size() && is_space_or_tab(text[i + 1])) {
                destination.append("%20");
                i += 2;
            } else {
                destination.push_back('\\');
                ++i;
            }
        } else if (is_space_or_tab(c)) {
            std::size_t end = i;
            while (end < text.size() && is_space_or_tab(text[end])) ++end;
            if (depth == 0 && end < text.size()) {
                const char q = text[end];
                if (q == ')') return finish({}, end + 1);
                if (q == '"' || q == '\'') {
                    std::size_t t = end + 1;
                    std::string title;
                    while (t < text.size() && text[t] != q) {
                        if (text[t] == '\\' && t + 1 < text.size() && is_ascii_punctuation_byte(text[t + 1])) {
                            title.append(text.substr(t, 2));
                            t += 2;
                        } else {
                            title.push_back(text[t]);
                            ++t;
                        }
                    }
                    if (t >= text.size()) return std::nullopt;
                    ++t;
                    while (t < text.size() && is_space_or_tab(text[t])) ++t;
                    if (t < text.size() && text[t] == ')') return finish(title, t + 1);
                    return std::nullopt;
                }
            }
            destination.append("%20");
            i = end;
        } else {
            destination.push_back(c);
            ++i;
        }
    }
    return std::nullopt;
}

[[gnu::noinline]] std::optional<InlineLinkTail> read_link_tail(InlineParser& parser, std::size_t open_paren) {
    std::string_view text = parser.text;
    if (!parser.context.markdown_family) return scan_inline_link_tail(text, open_paren, &parser.link_cache);
    std::size_t start = open_paren + 1;
    while (start < text.size() && is_space_or_tab(text[start])) ++start;
    if (start < text.size() && text[start] == '<') return scan_inline_link_tail(text, open_paren, &parser.link_cache);
    auto end = predicted_tail_end(parser, open_paren, start);
    if (!end) return std::nullopt;
    auto tail = read_lenient_tail(text, start, *end);
    if (!tail || tail->end != *end) return std::nullopt;
    return tail;
}

// The label of "[...]" whose "[" is at `open`: its raw text and the position after "]".
[[gnu::noinline]] std::optional<std::pair<std::string_view, std::size_t>> scan_second_label(std::string_view text, std::size_t open) {
    std::size_t i = open + 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ']') return std::pair<std::string_view, std::size_t>{text.substr(open + 1, i - open - 1), i + 1};
        if (c == '[') return std::nullopt;
        i += (c == '\\' && i + 1 < text.size() && is_ascii_punctuation_byte(text[i + 1])) ? 2 : 1;
    }
    return std::nullopt;
}

[[gnu::noinline]] const LinkDefinition* find_reference(const InlineParser& parser, std::string_view label) {
    if (!parser.references) return nullptr;
    auto found = parser.references->find(normalize_link_label(label));
    return found == parser.references->end() ? nullptr : &found->second;
}

bool references_empty(const InlineParser& parser) { return !parser.references || parser.references->empty(); }

// The note reference the bracket pair opened at `opener` makes, or false, with nothing changed,
// when it makes none: inside a footnote definition, a reference whose note cannot nest there
// (a cycle, too deep, or past the copy budget) is read like any other bracket pair.
[[gnu::noinline]] bool make_note_reference(InlineParser& parser, std::size_t opener, const SmallString& label,
                                           const InlineContext& scope) {
    SharedBlocks blocks;  // every reference shares the one built body
    if (parser.context.in_note_definition && scope.note_builder) {
        std::optional<SharedBlocks> nested = nested_note_body(*scope.note_builder, label);
        if (!nested) return false;
        blocks = std::move(*nested);
    } else if (scope.note_contents) {
        auto found = scope.note_contents->find(label);
        if (found != scope.note_contents->end()) blocks = found->second;
    }
    const bool image = parser.pending[opener].as<PendingItem::Delimiter>().is_image;
    take_pending_from(parser, opener);
    if (image) push_pending_char(parser, U'!');
    PendingItem::Inline note{Inline(Inline::Note{std::move(blocks)}), PendingItem::WhiteSpace::No};
    parser.pending.emplace_back(std::move(note));
    return true;
}

struct FinishedContent {
    Inlines inlines;
    // Whether it holds white space; worked out for the markdown dialect only, whose script rules
    // ask it of the element later.
    PendingItem::WhiteSpace white_space = PendingItem::WhiteSpace::Unknown;
};

// The items after the opener finished into inlines; the opener and they leave `pending`, and so
// do the bracket_stack entries at or after it.
[[gnu::noinline]] FinishedContent finish_opener_content(InlineParser& parser, std::size_t opener) {
    const bool mf = parser.context.markdown_family != 0;
    FinishedContent content;
    if (mf) content.white_space = pending_white_space(parser.pending, opener + 1, parser.pending.size());
    content.inlines = finish_pending_range(parser.pending, opener + 1, parser.extensions, mf);
    truncate_pending(parser, opener);
    return content;
}

[[gnu::noinline]] bool try_bracketed_span(InlineParser& parser, std::size_t opener) {
    if (!has(parser, Extension::bracketed_spans)) return false;
    auto attributes = parse_trailing_attributes(parser);
    if (!attributes) return false;
    parser.pos = attributes->second;
    FinishedContent content = finish_opener_content(parser, opener);
    PendingItem::Inline span{
        Inline(Inline::Span{Box<Attr>(std::move(attributes->first)), std::move(content.inlines)}),
        content.white_space};
    parser.pending.emplace_back(std::move(span));
    return true;
}

[[gnu::noinline]] bool try_citation(InlineParser& parser, std::size_t opener) {
    return has(parser, Extension::citations) && parse_bracketed_citation(parser, opener);
}

[[gnu::noinline]] void literal_brackets(InlineParser& parser, std::size_t opener) {
    parser.bracket_stack.pop_back();
    parser.inactive_below = std::min(parser.inactive_below, parser.bracket_stack.size());
    bracket_opener_to_text(parser.pending, opener);
    push_pending_char(parser, U']');
}

}  // namespace

PendingItems take_pending_from(InlineParser& parser, std::size_t from) {
    PendingItems taken;
    if (from < parser.pending.size()) {
        taken.reserve(parser.pending.size() - from);
        std::move(parser.pending.begin() + static_cast<std::ptrdiff_t>(from), parser.pending.end(),
                  std::back_inserter(taken));
    }
    truncate_pending(parser, from);
    return taken;
}

namespace {

// What the "]" at parser.pos makes of the innermost opener, `i`: true for an element (link,
// image, span, note reference, citation group), false for literal brackets.
bool resolve_bracket_pair(InlineParser& parser, std::size_t i) {
    std::string_view text = parser.text;
    const std::size_t p = parser.pos;
    parser.pos = p + 1;
    auto& opener = parser.pending[i].as<PendingItem::Delimiter>();
    if (!opener.is_image && parser.bracket_stack.size() <= parser.inactive_below) opener.active = false;
    const bool image = opener.is_image;
    const std::size_t content_start = opener.end;
    std::string_view content = text.substr(content_start, p - content_start);

    if (!opener.active) {
        if (!image && try_bracketed_span(parser, i)) return true;
        if (try_citation(parser, i)) return true;
        literal_brackets(parser, i);
        return false;
    }

    if (has(parser, Extension::footnotes) && has_note_definitions(parser.context) && content.size() > 1 &&
        content[0] == '^' && content.find_first_of("[]", 1) == std::string_view::npos) {
        SmallString label = normalize_link_label(content.substr(1));
        if (const InlineContext* scope = note_definition_scope(parser.context, label.view())) {
            if (make_note_reference(parser, i, label, *scope)) return true;
        }
    }

    if (p + 1 < text.size() && text[p + 1] == '(') {
        if (auto tail = read_link_tail(parser, p + 1)) {
            make_link_or_image(parser, i, image, Target{std::move(tail->destination), std::move(tail->title)},
                               tail->end);
            return true;
        }
    }

    std::size_t q = p + 1;
    if (has(parser, Extension::spaced_reference_links)) {
        while (q < text.size() && (text[q] == ' ' || text[q] == '\t' || text[q] == '\n')) ++q;
    }
    if (q < text.size() && text[q] == '[') {
        if (auto label = scan_second_label(text, q)) {
            if (references_empty(parser)) {
                literal_brackets(parser, i);
                return false;
            }
            std::string_view key = label->first;
            if (key.empty()) {
                if (content.size() > kMaxShortcutLabelBytes) {
                    literal_brackets(parser, i);
                    return false;
                }
                key = content;
            }
            if (const LinkDefinition* definition = find_reference(parser, key)) {
                make_link_or_image(parser, i, image, reference_target(*definition), label->second);
                return true;
            }
            literal_brackets(parser, i);
            return false;
        }
    }

    if (!image && try_bracketed_span(parser, i)) return true;

    if (!references_empty(parser) && content.size() <= kMaxShortcutLabelBytes) {
        if (const LinkDefinition* definition = find_reference(parser, content)) {
            make_link_or_image(parser, i, image, reference_target(*definition), p + 1);
            return true;
        }
    }

    if (try_citation(parser, i)) return true;
    literal_brackets(parser, i);
    return false;
}

}  // namespace

void close_bracket(InlineParser& parser) {
    if (parser.bracket_stack.empty()) {
        ++parser.pos;
        push_pending_char(parser, U']');
        return;
    }
    const std::size_t i = parser.bracket_stack.back();
    const std::uint32_t inner = parser.pending[i].as<PendingItem::Delimiter>().inner_depth;
    bool element = false;
    if (inner >= kMaxBracketNesting) {
        // Too deep already: the pair stays text, and so does whatever follows the "]".
        ++parser.pos;
        literal_brackets(parser, i);
    } else {
        element = resolve_bracket_pair(parser, i);
    }
    // Whatever the pair became now lies inside the next opener out.
    if (!parser.bracket_stack.empty()) {
        if (auto* outer = parser.pending[parser.bracket_stack.back()].get_if<PendingItem::Delimiter>()) {
            outer->inner_depth = static_cast<std::uint8_t>(std::max<std::uint32_t>(outer->inner_depth, element ? inner + 1 : inner));
        }
    }
}

void make_link_or_image(InlineParser& parser, std::size_t opener, bool image, Target target, std::size_t end) {
    parser.bracket_stack.pop_back();
    parser.pos = end;
    Attr attr;
    if (has(parser, Extension::link_attributes) || has(parser, Extension::attributes)) {
        if (auto attributes = parse_trailing_attributes(parser)) {
            attr = std::move(attributes->first);
            parser.pos = attributes->second;
        }
    }
    const bool mf = parser.context.markdown_family != 0;
    if (mf) target.url = SmallString(percent_encode_url(target.url));
    FinishedContent content = finish_opener_content(parser, opener);
    Box<Attr> boxed_attr(std::move(attr));
    Box<Target> boxed_target(std::move(target));
    PendingItem::Inline element{
        image ? Inline(Inline::Image{std::move(boxed_attr), std::move(content.inlines), std::move(boxed_target)})
              : Inline(Inline::Link{std::move(boxed_attr), std::move(content.inlines), std::move(boxed_target)}),
        content.white_space};
    parser.pending.emplace_back(std::move(element));
    // A link never contains a link: every plain opener still open is done for. Image openers stay
    // active, so the mark below spares them.
    if (!image) parser.inactive_below = parser.bracket_stack.size();
}

std::optional<std::pair<Attr, std::size_t>> parse_trailing_attributes(InlineParser& parser) {
    std::string_view text = parser.text;
    auto charge = [&](std::size_t from, std::size_t stop) {
        const std::uint64_t cost = stop > from ? stop - from : 1;
        parser.attribute_budget = cost >= parser.attribute_budget ? 0 : parser.attribute_budget - cost;
        count_work(cost);
    };
    std::size_t pos = parser.pos;
    if (parser.attribute_budget == 0 || pos >= text.size() || text[pos] != '{') return std::nullopt;
    AttributeBlockScan first = scan_attribute_block(text, pos, true);
    charge(pos, first.stop);
    if (!first.block) return std::nullopt;
    Attr merged = std::move(first.block->first);
    std::size_t end = first.block->second;
    while (end < text.size() && text[end] == '{' && parser.attribute_budget > 0) {
        AttributeBlockScan next = scan_attribute_block(text, end, true);
        charge(end, next.stop);
        if (!next.block) break;
        Attr& more = next.block->first;
        if (merged.identifier.empty()) merged.identifier = std::move(more.identifier);
        for (auto& c : more.classes) merged.classes.push_back(std::move(c));
        for (auto& a : more.attributes) merged.attributes.push_back(std::move(a));
        end = next.block->second;
    }
    if (merged.empty()) return std::nullopt;
    return std::pair<Attr, std::size_t>{std::move(merged), end};
}

void bracket_opener_to_text(PendingItems& items, std::size_t index) {
    if (index >= items.size()) return;
    const auto* opener = items[index].get_if<PendingItem::Delimiter>();
    if (!opener) return;
    items[index] = PendingItem::Text{std::string_view(opener->is_image ? "![" : "[")};
}

const InlineContext* note_definition_scope(const InlineContext& context, std::string_view label) noexcept {
    for (const InlineContext* c = &context; c; c = c->enclosing) {
        if (c->note_labels && c->note_labels->find(label) != c->note_labels->end()) return c;
    }
    return nullptr;
}

bool has_note_definitions(const InlineContext& context) noexcept {
    for (const InlineContext* c = &context; c; c = c->enclosing) {
        if (c->note_labels && !c->note_labels->empty()) return true;
    }
    return false;
}

Target reference_target(const LinkDefinition& definition) { return Target{definition.destination, definition.title}; }

}  // namespace varne
