// The inline builder of the DOCX reader: the run converters feed it characters, spaces, breaks
// and finished inlines, each with its run format, and the marks of complex fields. At the end
// the flat pieces are grouped into nested formatting inlines, and fields that name a link
// become links around their result.
#include <iterator>

#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-readers/docx/docx_reader.h"

namespace varne {

namespace {

// Inside a field's instruction (its innermost open field has not reached its separate mark),
// content is not part of the document.
bool in_instruction(const DocxInlineBuilder& builder) {
    // Only the innermost field is asked, so a field opened inside another field's result hides its
    // own instruction while the text around it is kept.
    return !builder.fields.empty() && !builder.fields.back().in_result;
}

bool is_break_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A pending space becomes content only between two pieces of content.
void settle_space(DocxInlineBuilder& builder) {
    // Callers flush the pending text first, so the space lands behind the word it follows. The add
    // functions keep to one rule: while a space is pending, no text is.
    if (!builder.pending_space) return;
    // Before the first content the space goes to `leading_space` instead of `items`, and only the
    // first such space is kept there.
    if (builder.has_content) builder.items.push_back({std::move(*builder.pending_space), Inline::Space{}});
    else if (!builder.leading_space) builder.leading_space = std::move(*builder.pending_space);
    // Moving out of the optional leaves it engaged. Without the reset the same space would be
    // added again before the next word.
    builder.pending_space.reset();
}

// The run flags that make formatting layers, in their order.
constexpr std::pair<RunFlag, FormatWrapper::Kind> kFlagLayers[] = {
    {RunFlag::Italic, FormatWrapper::Kind::Emphasis},       {RunFlag::Bold, FormatWrapper::Kind::Strong},
    {RunFlag::Highlight, FormatWrapper::Kind::Highlight},   {RunFlag::SmallCaps, FormatWrapper::Kind::SmallCaps},
    {RunFlag::Strike, FormatWrapper::Kind::Strikeout},      {RunFlag::Superscript, FormatWrapper::Kind::Superscript},
    {RunFlag::Subscript, FormatWrapper::Kind::Subscript},   {RunFlag::Underline, FormatWrapper::Kind::Underline},
};

// The formatting layers of a format, in the order that also breaks ties when grouping: its
// custom styles, then its flags'.
std::vector<FormatWrapper> wrappers_of(const RunFormat& format) {
    std::vector<FormatWrapper> out;
    // Walking backwards puts the last style of the list first, so it wins ties and ends up
    // outermost when runs are equally long.
    for (auto it = format.custom_styles.rbegin(); it != format.custom_styles.rend(); ++it)
        out.push_back({FormatWrapper::Kind::Style, *it});
    // With the table's order, a lone piece that is italic and bold becomes Emphasis around Strong.
    for (auto [flag, kind] : kFlagLayers)
        if (format.has(flag)) out.push_back({kind, {}});
    return out;
}

// Must be false exactly when `wrappers_of` would return nothing, because `take_docx_inlines` skips
// the grouping on this answer. A new layer has to be known to both; sharing `kFlagLayers` takes
// care of the flags.
bool has_layers(const RunFormat& format) {
    if (!format.custom_styles.empty()) return true;
    for (const auto& layer : kFlagLayers)
        if (format.has(layer.first)) return true;
    return false;
}

Inline wrap(const FormatWrapper& wrapper, Inlines content) {
    using K = FormatWrapper::Kind;
    switch (wrapper.kind) {
        case K::Style: return Inline::Span{Box<Attr>(custom_style_attr(wrapper.name.view())), std::move(content)};
        case K::Emphasis: return Inline::Emphasis{std::move(content)};
        case K::Strong: return Inline::Strong{std::move(content)};
        case K::Highlight: {
            Attr attr;
            attr.classes.push_back("mark");
            return Inline::Span{Box<Attr>(std::move(attr)), std::move(content)};
        }
        case K::SmallCaps: return Inline::SmallCaps{std::move(content)};
        case K::Strikeout: return Inline::Strikeout{std::move(content)};
        case K::Superscript: return Inline::Superscript{std::move(content)};
        case K::Subscript: return Inline::Subscript{std::move(content)};
        case K::Underline: return Inline::Underline{std::move(content)};
    }
    // Reached only by a kind outside the cases above; the content is kept in a plain span rather
    // than lost.
    return Inline::Span{Box<Attr>(), std::move(content)};
}

bool has_wrapper(const WrappedInline& piece, const FormatWrapper& wrapper) {
    for (const FormatWrapper& w : piece.wrappers)
        if (w == wrapper) return true;
    return false;
}

// How many pieces from `begin` on carry the wrapper.
std::size_t wrapper_run(const std::vector<WrappedInline>& pieces, std::size_t begin, std::size_t end,
                        const FormatWrapper& wrapper) {
    std::size_t n = 0;
    while (begin + n < end && has_wrapper(pieces[begin + n], wrapper)) ++n;
    // The extra one also charges the check that ends a run, so even a run of zero counts as work.
    count_work(n + 1);
    return n;
}

// Groups pieces [begin, end): each step wraps the longest run that shares a layer of the front
// piece (the earlier layer on a tie) and groups that run again without the layer. Each level
// removes one layer, so the depth is bounded by the layers of one piece.
Inlines group_pieces(std::vector<WrappedInline>& pieces, std::size_t begin, std::size_t end) {
    // Uses up its input: inlines are moved out and wrappers erased. The vector itself is never
    // resized, so the reference to the front piece stays valid through the recursive call.
    Inlines out;
    std::size_t i = begin;
    while (i < end) {
        WrappedInline& front = pieces[i];
        // No layer is left on this piece at this level, so it goes out as it is, between the
        // groups around it.
        if (front.wrappers.empty()) {
            out.push_back(std::move(front.inline_));
            ++i;
            continue;
        }
        // For example, with A {Emphasis, Strong} and B {Strong}, Emphasis runs over one piece and
        // Strong over two. Strong wins, giving Strong[Emphasis[A], B] rather than two separate
        // Strong inlines.
        std::size_t best = 0;
        std::size_t best_run = wrapper_run(pieces, i, end, front.wrappers[0]);
        for (std::size_t k = 1; k < front.wrappers.size(); ++k) {
            const std::size_t run = wrapper_run(pieces, i, end, front.wrappers[k]);
            // Strictly greater, so that on equal runs the earlier layer stays chosen.
            if (run > best_run) {
                best = k;
                best_run = run;
            }
        }
        // A copy, not a reference: the erase below shifts and removes elements of the very list
        // this value comes from.
        const FormatWrapper chosen = front.wrappers[best];
        // Removing the layer from the whole run is what makes the recursion end. It removes equal
        // duplicates too, so a style listed twice wraps once.
        for (std::size_t j = i; j < i + best_run; ++j) std::erase(pieces[j].wrappers, chosen);
        Inlines inner = group_pieces(pieces, i, i + best_run);
        // The front piece carries its own wrapper, so the run is at least one and the loop always
        // advances.
        i += best_run;
        // Spaces at either end of a group stay outside the wrapper.
        std::size_t leading = 0;
        while (leading < inner.size() && inner[leading].is<Inline::Space>()) ++leading;
        // The bound leaves out the spaces already counted as leading. In a group of spaces only,
        // all of them count as leading and none as trailing.
        std::size_t trailing = 0;
        while (trailing < inner.size() - leading && inner[inner.size() - 1 - trailing].is<Inline::Space>()) ++trailing;
        // These spaces become neighbours of the wrapper in the result. The caller one level up
        // then finds them at the ends of its own group and lifts them further, until they stand
        // outside every layer they bordered.
        for (std::size_t k = 0; k < leading; ++k) out.push_back(Inline::Space{});
        // A group of nothing but spaces gets no wrapper at all, so no empty formatting inline
        // appears.
        if (leading + trailing < inner.size()) {
            Inlines middle(std::make_move_iterator(inner.begin() + static_cast<std::ptrdiff_t>(leading)),
                           std::make_move_iterator(inner.end() - static_cast<std::ptrdiff_t>(trailing)));
            out.push_back(wrap(chosen, std::move(middle)));
        }
        for (std::size_t k = 0; k < trailing; ++k) out.push_back(Inline::Space{});
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    // Only ASCII letters change, whatever the locale; the bytes of longer UTF-8 sequences pass
    // through untouched.
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// An empty token, as a quoted empty string gives, counts as an argument and not as a switch.
bool is_argument(const std::string& token) { return token.empty() || token.front() != '\\'; }

}  // namespace

Attr custom_style_attr(std::string_view name) {
    Attr attr;
    attr.attributes.emplace_back("custom-style", name);
    return attr;
}

void flush_docx_text(DocxInlineBuilder& builder) {
    // Callers flush freely before adding anything else, so nothing pending must mean no item, or
    // empty texts would pile up.
    if (builder.pending_text.empty()) return;
    builder.items.push_back({builder.text_format, Inline::Text{SmallString(builder.pending_text)}});
    builder.pending_text.clear();
}

void add_docx_text(DocxInlineBuilder& builder, const RunFormat& format, std::string_view text) {
    if (in_instruction(builder)) return;
    std::size_t i = 0;
    while (i < text.size()) {
        // Whitespace collapses: "a", two blanks and "b" give Text a, Space, Text b. The first
        // blank flushes "a", the second only replaces the pending space, whose format is thus that
        // of the last blank, and "b" settles it.
        if (is_break_space(text[i])) {
            flush_docx_text(builder);
            builder.pending_space = format;
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && !is_break_space(text[j])) ++j;
        settle_space(builder);
        // Words are held back so that equal neighbours join: "Hel" and "lo" from two runs of the
        // same format become one Text "Hello". A change of format ends the text.
        if (!builder.pending_text.empty() && builder.text_format != format) flush_docx_text(builder);
        if (builder.pending_text.empty()) builder.text_format = format;
        builder.pending_text.append(text.substr(i, j - i));
        builder.has_content = true;
        i = j;
    }
}

void add_docx_space(DocxInlineBuilder& builder, const RunFormat& format) {
    if (in_instruction(builder)) return;
    flush_docx_text(builder);
    builder.pending_space = format;
}

void add_docx_inline(DocxInlineBuilder& builder, RunFormat format, Inline inline_) {
    if (in_instruction(builder)) return;
    // The order matters: first the text already collected, then the space after it, then the new
    // inline. Swapping the first two steps would break document order.
    flush_docx_text(builder);
    settle_space(builder);
    builder.items.push_back({std::move(format), std::move(inline_)});
    builder.has_content = true;
}

void add_docx_line_break(DocxInlineBuilder& builder, const RunFormat& format) {
    if (in_instruction(builder)) return;
    flush_docx_text(builder);
    // A space right before a break is dropped, not even saved as the leading one. The break counts
    // as content, so a space after it can still become an item.
    builder.pending_space.reset();
    builder.items.push_back({format, Inline::LineBreak{}});
    builder.has_content = true;
}

// Fields nest, so the open ones form a stack whose last entry is the innermost.
void begin_docx_field(DocxInlineBuilder& builder) { builder.fields.emplace_back(); }

void separate_docx_field(DocxInlineBuilder& builder) {
    flush_docx_text(builder);
    // Settled before the start is recorded, so a space ahead of the field stays out of the link.
    // For "see " the items become Text and Space, and the result starts at 2.
    settle_space(builder);
    if (builder.fields.empty()) return;
    builder.fields.back().in_result = true;
    builder.fields.back().result_start = builder.items.size();
}

void add_docx_field_instruction(DocxInlineBuilder& builder, std::string_view text) {
    // The instruction may arrive in several pieces, which are joined as they come; with no field
    // open the text is dropped.
    if (!builder.fields.empty()) builder.fields.back().instruction.append(text);
}

void end_docx_field(DocxInlineBuilder& builder) {
    // The pending space stays pending: a space ending the result goes after the field.
    flush_docx_text(builder);
    if (builder.fields.empty()) return;
    FieldContext field = std::move(builder.fields.back());
    builder.fields.pop_back();
    std::optional<std::string> url = field_link_target(split_field_instruction(field.instruction));
    // A field that names no link leaves its result among the items as ordinary content.
    if (!url) return;
    // Without a separate mark there is no result, so the range is empty and no link is made. The
    // minimum keeps the start within the items.
    const std::size_t start = field.in_result ? std::min(field.result_start, builder.items.size()) : builder.items.size();
    std::vector<StyledInline> result(std::make_move_iterator(builder.items.begin() + static_cast<std::ptrdiff_t>(start)),
                                     std::make_move_iterator(builder.items.end()));
    builder.items.erase(builder.items.begin() + static_cast<std::ptrdiff_t>(start), builder.items.end());
    count_work(result.size() + 1);
    // Must come before the content is built. What the whole result shares moves to the link item,
    // so the later grouping can put a bold link under the same Strong as the bold words beside it.
    RunFormat shared = take_docx_link_format(result);
    Inlines content = build_docx_inlines(std::move(result));
    if (content.empty()) return;
    builder.items.push_back(
        {std::move(shared), Inline::Link{Box<Attr>(), std::move(content), Box<Target>(Target{SmallString(*url), {}})}});
    builder.has_content = true;
}

// For example, HYPERLINK "a b" \l "c" splits into four tokens: HYPERLINK, a b, \l and c. The
// quotes are gone, but the backslash of a switch stays and marks it as one.
std::vector<std::string> split_field_instruction(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        if (unicode::is_white_space(d.code_point)) {
            i += d.length;
            continue;
        }
        std::string token;
        if (text[i] == '"') {
            ++i;
            // A quoted token keeps its blanks and may be empty; if the closing quote is absent, it
            // runs to the end of the text.
            while (i < text.size()) {
                if (text[i] == '"') {
                    ++i;
                    break;
                }
                // Only an escaped quote or an escaped backslash loses its backslash; before other
                // characters it is kept as written.
                if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
                    token += text[i + 1];
                    i += 2;
                    continue;
                }
                token += text[i++];
            }
        } else {
            const std::size_t start = i;
            while (i < text.size()) {
                const unicode::Decoded c = unicode::decode_utf8(text, i);
                // The quote is not consumed here, so the next round starts a quoted token with it:
                // a"b" gives a and b.
                if (c.code_point == '"' || unicode::is_white_space(c.code_point)) break;
                i += c.length;
            }
            token.assign(text.substr(start, i - start));
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

std::optional<std::string> field_link_target(const std::vector<std::string>& tokens) {
    if (tokens.empty()) return std::nullopt;
    // The command is matched without regard to ASCII case; the arguments keep theirs.
    const std::string command = ascii_upper(tokens.front());
    if (command == "HYPERLINK") {
        if (tokens.size() < 2) return std::nullopt;
        std::optional<std::string> target;
        std::optional<std::string> anchor;
        // No step in the loop header, since a switch that takes a value moves on by two tokens and
        // the others by one.
        for (std::size_t i = 1; i < tokens.size();) {
            const std::string& arg = tokens[i];
            if (is_argument(arg)) {
                // The first argument is the target; later ones are ignored.
                if (!target) target = arg;
                ++i;
            } else if (arg.size() == 2) {
                if (arg == "\\l") {
                    // The next token is the anchor whatever it looks like, and a later \l replaces
                    // an earlier one. A \l at the very end clears it.
                    if (i + 1 < tokens.size()) anchor = tokens[i + 1];
                    else anchor.reset();
                    i += 2;
                } else if (arg == "\\t" || arg == "\\o") {
                    // The value of these switches is skipped so it can't be taken for the target:
                    // HYPERLINK \o "tip" "page" links to page.
                    i += 2;
                } else {
                    ++i;
                }
            } else {
                ++i;
            }
        }
        std::string url = target.value_or("");
        // Target page with anchor top gives page#top, and an anchor alone gives #top, a link
        // within the document.
        if (anchor) url.append("#").append(*anchor);
        if (url.empty()) return std::nullopt;
        return url;
    }
    if (command == "PAGEREF" || command == "REF") {
        bool link = false;
        // These references are links only with this switch, which may stand before or after the
        // bookmark, so all tokens are searched first. REF intro \h gives #intro, while REF intro
        // gives no link.
        for (std::size_t i = 1; i < tokens.size(); ++i) link = link || tokens[i] == "\\h" || tokens[i] == "\\H";
        if (!link) return std::nullopt;
        for (std::size_t i = 1; i < tokens.size(); ++i)
            if (is_argument(tokens[i])) return "#" + tokens[i];
        return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// The pieces grouped into inlines; `items` ends empty, keeping its storage. Pieces without any
// formatting layer (most text) are already what grouping would make of them.
Inlines take_docx_inlines(std::vector<StyledInline>& items) {
    bool layered = false;
    for (const StyledInline& item : items) layered = layered || has_layers(item.format);
    Inlines out;
    if (layered) {
        std::vector<WrappedInline> pieces;
        pieces.reserve(items.size());
        for (StyledInline& item : items) pieces.push_back({wrappers_of(item.format), std::move(item.inline_)});
        // Grouping starts with the whole range; `pieces` is scratch space and is left with
        // moved-from inlines.
        out = group_pieces(pieces, 0, pieces.size());
    } else {
        out.reserve(items.size());
        for (StyledInline& item : items) out.push_back(std::move(item.inline_));
    }
    items.clear();
    return out;
}

}  // namespace

Inlines build_docx_inlines(std::vector<StyledInline> items) { return take_docx_inlines(items); }

RunFormat take_docx_link_format(std::vector<StyledInline>& items) {
    // Stays a plain default format when the result is empty or holds only spaces.
    RunFormat shared;
    bool first = true;
    for (StyledInline& item : items) {
        // A link's underline is how links look, not part of its text.
        item.format.set(RunFlag::Underline, false);
        // Spaces have no say in what is shared: a plain space between two bold words doesn't stop
        // the link from being bold.
        if (item.inline_.is<Inline::Space>()) continue;
        if (first) {
            shared = item.format;
            first = false;
            continue;
        }
        // Flags are shared only if every piece has them, custom styles only if all lists are
        // equal. Bold italic "a" and bold "b" share bold, so the link is bold and only "a" keeps
        // italic inside it.
        for (std::size_t i = 0; i < kRunFlagCount; ++i) shared.flags[i] = shared.flags[i] && item.format.flags[i];
        if (shared.custom_styles != item.format.custom_styles) shared.custom_styles.clear();
    }
    for (StyledInline& item : items) {
        // What the link now carries is taken off its pieces, spaces included, or the same layer
        // would wrap both the link and its content.
        for (std::size_t f = 0; f < kRunFlagCount; ++f)
            if (shared.flags[f]) item.format.flags[f] = false;
        if (!shared.custom_styles.empty()) item.format.custom_styles.clear();
    }
    // Without those, neighbouring texts may now share a format: each such run joins into one.
    auto joins = [&](std::size_t a, std::size_t b) {
        return items[a].inline_.is<Inline::Text>() && items[b].inline_.is<Inline::Text>() && items[a].format == items[b].format;
    };
    // Compacts in place: `kept` is where the next survivor goes and never passes `i`, so no unread
    // item is overwritten.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size();) {
        std::size_t end = i + 1;
        while (end < items.size() && joins(i, end)) ++end;
        if (end > i + 1) {
            std::string text;
            for (std::size_t k = i; k < end; ++k) text += items[k].inline_.as<Inline::Text>().text.view();
            items[i].inline_.as<Inline::Text>().text = SmallString(text);
        }
        // Skipped while nothing has been joined yet, which avoids moving an item onto itself.
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
        i = end;
    }
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
    return shared;
}

Inlines finish_docx_inlines(DocxInlineBuilder&& builder) {
    flush_docx_text(builder);
    // A space still pending has no content after it, so the end of the paragraph drops it.
    builder.pending_space.reset();
    return take_docx_inlines(builder.items);
}

}  // namespace varne
