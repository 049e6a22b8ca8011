// The inline level of the LaTeX reader: text, white space, ligatures, quotes, math, groups, font
// declarations and control symbols.
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-readers/latex/latex_internal.h"

namespace varne::latex {

// Callers may flush before each node they add: with nothing pending the call does nothing, so no
// empty Text node appears.
void flush_pending_text(std::string& pending, Inlines& out) {
    if (pending.empty()) return;
    out.push_back(Inline::Text{SmallString(pending)});
    pending.clear();
}

// The text read before the node has to go in first, or it would come out behind the node.
void push_inline_after_text(Inlines& out, std::string& pending, Inline inline_node) {
    flush_pending_text(pending, out);
    out.push_back(std::move(inline_node));
}

void append_inlines_after_text(Inlines& out, std::string& pending, Inlines inlines) {
    flush_pending_text(pending, out);
    for (Inline& in : inlines) out.push_back(std::move(in));
}

// Callers must test the optional itself and not its value: "chapter" gives 0 and "part" gives -1,
// and both are sectioning commands.
std::optional<int> sectioning_level(std::string_view name) noexcept {
    if (name == "part") return -1;
    if (name == "chapter") return 0;
    if (name == "section") return 1;
    if (name == "subsection") return 2;
    if (name == "subsubsection") return 3;
    if (name == "paragraph") return 4;
    if (name == "subparagraph") return 5;
    return std::nullopt;
}

// The match is exact, so a starred form counts as math because it has an entry of its own.
bool is_math_environment(std::string_view name) noexcept {
    static constexpr std::string_view kNames[] = {
        "math",    "displaymath", "equation",  "equation*", "align",    "align*",    "alignat",
        "alignat*", "gather",     "gather*",   "multline",  "multline*", "flalign",  "flalign*",
        "eqnarray", "eqnarray*",  "split",     "cases"};
    for (std::string_view n : kNames)
        if (n == name) return true;
    return false;
}

// Reads math source as it stands and consumes the delimiter without returning it. When the input
// ends first, the text read so far is the result.
std::u32string read_math_until(LatexParserState& state, std::u32string_view delimiter) {
    std::u32string text;
    for (;;) {
        const char32_t c = current(state);
        if (c == kNoChar) return text;
        if (c == delimiter.front() && input_starts_with(state, delimiter)) {
            for (std::size_t i = 0; i < delimiter.size(); ++i) advance_input(state);
            return text;
        }
        text.push_back(c);
        advance_input(state);
        // A backslash takes the next character with it, so an escaped character cannot close the
        // math: with the delimiter "$", the input "a\$b$" gives "a\$b". The delimiter is tested
        // before this step, which lets "\)" and "\]" close although they begin with a backslash
        // themselves.
        if (c == U'\\') {
            const char32_t next = current(state);
            if (next != kNoChar) {
                text.push_back(next);
                advance_input(state);
            }
        }
    }
}

namespace {

enum class StyleKind : std::uint8_t { Strong, Emphasis, SmallCaps, Code };

// A Code node holds a string, so its inlines are flattened; the other kinds keep theirs as
// children. Code leaves the switch to reach the shared return at the end.
Inline make_style_inline(StyleKind kind, Inlines inlines) {
    switch (kind) {
        case StyleKind::Strong: return Inline::Strong{std::move(inlines)};
        case StyleKind::Emphasis: return Inline::Emphasis{std::move(inlines)};
        case StyleKind::SmallCaps: return Inline::SmallCaps{std::move(inlines)};
        case StyleKind::Code: break;
    }
    return Inline::Code{Attr{}, stringify_inlines(inlines)};
}

// These are declarations, which style whatever follows them in the same run. For another name the
// result is empty, and backslash() goes on to its later checks.
std::optional<StyleKind> declaration_kind(std::string_view name) {
    if (name == "bf" || name == "bfseries") return StyleKind::Strong;
    if (name == "it" || name == "em" || name == "sl" || name == "itshape" || name == "slshape")
        return StyleKind::Emphasis;
    if (name == "scshape") return StyleKind::SmallCaps;
    if (name == "tt") return StyleKind::Code;
    return std::nullopt;
}

bool is_break(const Inline& in) { return in.is<Inline::Space>() || in.is<Inline::SoftBreak>(); }

// The end of the input counts as no word character, so a quote mark standing last can still close
// its quote.
bool is_alphanumeric(char32_t c) {
    if (c == kNoChar) return false;
    if (c < 0x80) return is_ascii_letter(c) || (c >= U'0' && c <= U'9');
    return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

// One run over the input at one nesting level. Groups, quotes and declarations start a further
// InlineParser on the same state, so the input position is common to all levels. A run stops in
// front of its closing mark and leaves it there, because the code that started the run has to see
// whether the mark came or the input ended. Characters gather in pending_ and must be flushed
// before a node goes into out_, or the order of the content changes.
class InlineParser {
public:
    // A parser with an `into` list appends its inlines there instead of to a list of its own.
    InlineParser(LatexParserState& state, InlineContext context, Inlines* into = nullptr)
        : state_(state), context_(context), out_(into != nullptr ? *into : own_) {
        // A quote opened inside a paragraph ends where the paragraph ends.
        const bool quote = context == InlineContext::SingleQuote || context == InlineContext::DoubleQuote;
        // smart_quote() stores its own flag in the state just before it builds the parser for the
        // quote, so the flag also passes down through quotes inside quotes.
        paragraph_like_ = context == InlineContext::Paragraph || (quote && state.paragraph_quote);
        // A quote inside a group or bracket ends where that group or bracket does.
        closer_ = context == InlineContext::Group     ? U'}'
                  : context == InlineContext::Bracket ? U']'
                  : quote                             ? state.quote_closer
                                                      : 0;
    }

    // Meant to be called once, since own_ is moved out at the end. With an `into` list the return
    // value is empty and the inlines are in that list.
    Inlines run() {
        while (!finished_) {
            const char32_t c = current(state_);
            if (c == kNoChar) break;
            step(c);
        }
        flush_pending_text(pending_, out_);
        return std::move(own_);
    }

private:
    // A case has to consume input or set finished_; otherwise run() would come back to the same
    // character without end.
    void step(char32_t c) {
        switch (c) {
            case U'}':
                // Braces that brace_group() read flat are paid off first, so their "}" does not
                // close the group around them.
                if (flat_braces_ > 0) {
                    --flat_braces_;
                    advance_input(state_);
                    return;
                }
                if (closer_ == U'}') {
                    finished_ = true;
                    return;
                }
                // Inside a block group this brace belongs to the block level, so the paragraph
                // stops in front of it. With no block group open, a stray "}" becomes text.
                if (paragraph_like_ && state_.block_groups > 0) {
                    finish_block_end();
                    return;
                }
                break;
            case U']':
                if (closer_ == U']') {
                    finished_ = true;
                    return;
                }
                break;
            case U'\'': apostrophe(); return;
            case U'\t':
            case U'\n':
            case U'\r':
            case U' ':
            case U'%': white_space(); return;
            case U'~':
                pending_ += "\u00A0";
                advance_input(state_);
                return;
            case U'-': dashes(); return;
            case U'`':
                if (state_.smart) {
                    smart_quote();
                    return;
                }
                break;
            case U'$': dollar_math(); return;
            case U'{': brace_group(); return;
            case U'\\': backslash(); return;
            default: break;
        }
        append_char32(pending_, c);
        advance_input(state_);
    }

    // Tells a closing mark from an apostrophe by the character behind it. In "`don't'" the first
    // mark is followed by "t" and becomes U+2019, while the last has no word character after it
    // and ends the run. The closing mark is not consumed here; smart_quote() checks for it and
    // skips it.
    void apostrophe() {
        if (context_ == InlineContext::SingleQuote) {
            // A second mark is no word character, so a single quote ends at the first of several.
            // In "``a `b'''" the inner quote takes one mark and leaves two for the outer one.
            if (!is_alphanumeric(peek_char(state_, 1))) {
                finished_ = true;
                return;
            }
        } else if (context_ == InlineContext::DoubleQuote && peek_char(state_, 1) == U'\'') {
            if (!is_alphanumeric(peek_char(state_, 2))) {
                finished_ = true;
                return;
            }
        }
        if (peek_char(state_, 1) == U'\'') {
            pending_ += "\u201D";
            advance_input(state_);
            advance_input(state_);
        } else {
            pending_ += "\u2019";
            advance_input(state_);
        }
    }

    // Takes a whole stretch of blanks and comments at once, because a blank line shows only in the
    // total of line feeds. A comment is skipped up to its line feed, which the loop then counts:
    // "a % note", an empty line and "b" make two.
    void white_space() {
        int line_feeds = 0;
        for (;;) {
            const char32_t c = current(state_);
            if (c == U'%') {
                while (current(state_) != kNoChar && current(state_) != U'\n') advance_input(state_);
                continue;
            }
            if (c != U'\t' && c != U'\r' && c != U' ' && c != U'\n') break;
            if (c == U'\n') ++line_feeds;
            advance_input(state_);
        }
        // Outside a paragraph a blank line is no more than a soft break. Pending text can stay
        // where it is, as run() flushes it.
        if (paragraph_like_ && line_feeds >= 2) {
            finish_paragraph();
            return;
        }
        flush_pending_text(pending_, out_);
        if (current(state_) == kNoChar) return;
        add_break(line_feeds > 0);
    }

    // Keeps breaks from piling up: a soft break replaces a space, and nothing is added after a
    // soft or hard break. pending_ must be flushed before the call, or out_.back() would not be
    // the last thing read. In a quote the opening mark already stands in the list, so a break
    // there does not merge with one in front of the quote.
    void add_break(bool soft) {
        if (out_.empty()) {
            out_.push_back(soft ? Inline(Inline::SoftBreak{}) : Inline(Inline::Space{}));
            return;
        }
        const Inline& last = out_.back();
        if (last.is<Inline::SoftBreak>() || last.is<Inline::LineBreak>()) return;
        if (last.is<Inline::Space>()) {
            if (soft) out_.back() = Inline::SoftBreak{};
            return;
        }
        out_.push_back(soft ? Inline(Inline::SoftBreak{}) : Inline(Inline::Space{}));
    }

    // The paragraph ends here; a quote nested in it tells the paragraph to end as well.
    void finish_paragraph() {
        finished_ = true;
        if (context_ != InlineContext::Paragraph) state_.paragraph_ended = true;
    }

    void dashes() {
        int n = 0;
        while (current(state_) == U'-') {
            ++n;
            advance_input(state_);
        }
        // Long runs are split from the left: five hyphens give an em dash and an en dash, four
        // give an em dash and a hyphen.
        for (; n >= 3; n -= 3) pending_ += "\u2014";
        if (n == 2) pending_ += "\u2013";
        else if (n == 1) pending_ += "-";
    }

    void smart_quote() {
        if (!state_.can_nest()) {
            // Read flat: the opening mark as text, the quoted words in place.
            if (peek_char(state_, 1) == U'`') {
                pending_ += "\u201C";
                advance_input(state_);
            } else {
                pending_ += "\u2018";
            }
            advance_input(state_);
            return;
        }
        // The quoted inlines go straight into this list after the opening mark, and move into a
        // Quoted node only when the closing mark comes. An unclosed quote leaves them where they
        // are, so quotes left open hundreds deep cost no copy per level.
        flush_pending_text(pending_, out_);
        // Quotes nest, so both values are saved here and put back after the inner run; the rest of
        // this run must not see those of the inner quote.
        const bool outer_paragraph = state_.paragraph_quote;
        const char32_t outer_closer = state_.quote_closer;
        state_.paragraph_quote = paragraph_like_;
        state_.quote_closer = closer_;
        Nest nest(state_);
        const bool double_quote = peek_char(state_, 1) == U'`';
        advance_input(state_);
        if (double_quote) advance_input(state_);
        // An index stays good while the inner run appends to out_, where an iterator might not.
        const std::size_t mark = out_.size();
        out_.push_back(Inline::Text{SmallString(double_quote ? "\u201C" : "\u2018")});
        InlineParser(state_, double_quote ? InlineContext::DoubleQuote : InlineContext::SingleQuote, &out_)
            .run();
        state_.paragraph_quote = outer_paragraph;
        state_.quote_closer = outer_closer;
        // The inner run may also have stopped at the end of the input, at the end of the paragraph
        // or at the closer of the enclosing group, so the mark itself has to be checked. In
        // "{``a}" the run stops at "}", and the opening mark and "a" stay as plain text.
        const bool closed = !state_.paragraph_ended && current(state_) == U'\'' &&
                            (!double_quote || peek_char(state_, 1) == U'\'');
        if (closed) {
            advance_input(state_);
            if (double_quote) advance_input(state_);
            // The element at `mark` is the opening mark as text. It is left out of the moved
            // range, and the erase below removes it together with the emptied nodes.
            Inlines inner(std::make_move_iterator(out_.begin() + static_cast<std::ptrdiff_t>(mark + 1)),
                          std::make_move_iterator(out_.end()));
            out_.erase(out_.begin() + static_cast<std::ptrdiff_t>(mark), out_.end());
            out_.push_back(
                Inline::Quoted{double_quote ? QuoteKind::Double : QuoteKind::Single, std::move(inner)});
        }
        // The end of a paragraph travels outwards one quote at a time: a quote stops and leaves
        // the flag set, and the paragraph itself stops and clears it.
        if (state_.paragraph_ended && paragraph_like_) {
            finished_ = true;
            if (context_ == InlineContext::Paragraph) state_.paragraph_ended = false;
        }
    }

    // The opening mark must be consumed before read_math_until() runs, which would otherwise take
    // it for the closing one.
    void dollar_math() {
        flush_pending_text(pending_, out_);
        if (peek_char(state_, 1) == U'$') {
            advance_input(state_);
            advance_input(state_);
            out_.push_back(Inline::Math{MathKind::Display, SmallString(to_utf8(read_math_until(state_, U"$$")))});
        } else {
            advance_input(state_);
            out_.push_back(Inline::Math{MathKind::Inline, SmallString(to_utf8(read_math_until(state_, U"$")))});
        }
    }

    void brace_group() {
        advance_input(state_);
        if (!state_.can_nest()) {
            // Read flat: the content continues here and the matching "}" is dropped with it.
            ++flat_braces_;
            return;
        }
        Inlines inner;
        {
            Nest nest(state_);
            const bool outer_paragraph = state_.paragraph_quote;
            state_.paragraph_quote = false;
            inner = InlineParser(state_, InlineContext::Group).run();
            state_.paragraph_quote = outer_paragraph;
        }
        // At the end of the input there is no brace to skip, and the group keeps what was read.
        if (current(state_) == U'}') advance_input(state_);
        // An empty group adds nothing and does not flush, so "a{}b" still becomes a single Text.
        if (inner.empty()) return;
        // A group that holds just one Span without attributes passes it on, so "{{x}}" gives one
        // Span and not two.
        if (inner.size() == 1) {
            if (const auto* span = inner.front().get_if<Inline::Span>(); span && span->attr->empty()) {
                push_inline_after_text(out_, pending_, std::move(inner.front()));
                return;
            }
        }
        push_inline_after_text(out_, pending_, Inline::Span{Attr{}, std::move(inner)});
    }

    // For "math" and "displaymath" the node holds the trimmed body alone. The other environments
    // keep their markers inside the math text, since the name says how the body is laid out.
    void math_environment(const std::string& name) {
        skip_begin_end_marker(state_, "\\begin");
        const std::u32string body = read_environment_body(state_, name);
        skip_begin_end_marker(state_, "\\end");
        flush_pending_text(pending_, out_);
        if (name == "math" || name == "displaymath") {
            out_.push_back(Inline::Math{name == "math" ? MathKind::Inline : MathKind::Display,
                                        SmallString(to_utf8(trim_u32(body)))});
            return;
        }
        // At the front only line ends are cut, which keeps the indentation of the first line: an
        // "align" body of a line feed, " a=b " and a line feed becomes " a=b" between the two
        // markers.
        std::u32string_view inner = body;
        while (!inner.empty() && unicode::is_white_space(inner.back())) inner.remove_suffix(1);
        while (!inner.empty() && (inner.front() == U'\r' || inner.front() == U'\n')) inner.remove_prefix(1);
        std::string text = "\\begin{" + name + "}\n";
        append_utf8(text, inner);
        text += "\n\\end{" + name + "}";
        out_.push_back(Inline::Math{MathKind::Display, SmallString(text)});
    }

    // The order of the checks matters. In a paragraph, block constructs come first and are left
    // unread for the block level. Macros come next, so a user's macro can replace a declaration
    // such as \bf, and the method returns after an expansion so that step() reads the new text
    // from its start. Control symbols and other commands come last.
    void backslash() {
        std::optional<std::string> math_env;
        if (const auto env = peek_begin_end(state_, "\\begin")) {
            if (is_math_environment(*env)) math_env = env;
            else if (paragraph_like_) {
                finish_block_end();
                return;
            }
        } else if (paragraph_like_) {
            if (peek_begin_end(state_, "\\end")) {
                finish_block_end();
                return;
            }
            if (const auto name = peek_control_word(state_)) {
                if (sectioning_level(*name) || (*name == "caption" && state_.in_float_body) || *name == "par" ||
                    *name == "item") {
                    finish_block_end();
                    return;
                }
            }
        }
        if (math_env) {
            math_environment(*math_env);
            return;
        }
        if (expand_latex_macro(state_)) return;
        if (const auto name = peek_control_word(state_)) {
            if (const auto kind = declaration_kind(*name)) {
                declaration_scope(*kind);
                return;
            }
            // A definition inside a paragraph or a group counts from where it stands, as one
            // between blocks does.
            if (is_definition_command(*name)) {
                // With the latex_macros extension the list is empty and the definition leaves no
                // output. Without it there is one Raw block, which has to become a Raw inline to
                // stand here.
                for (Block& block : define_latex_macro(state_, *name)) {
                    auto& raw = block.as<Block::Raw>();
                    push_inline_after_text(out_, pending_,
                                           Inline::Raw{std::move(raw.format), std::move(raw.text)});
                }
                return;
            }
        }
        // A lone backslash at the end of the input is not a symbol; it goes on to
        // read_control_word(), which gives an empty name.
        const char32_t next = peek_char(state_, 1);
        if (next != kNoChar && !is_ascii_letter(next)) {
            advance_input(state_);
            advance_input(state_);
            control_symbol(next);
            return;
        }
        const std::string name = read_control_word(state_);
        handle_latex_inline_command(state_, name, out_, pending_);
    }

    // A block construct ends the paragraph without being consumed.
    void finish_block_end() {
        finished_ = true;
        if (context_ != InlineContext::Paragraph) state_.paragraph_ended = true;
    }

    // The declaration holds up to the end of the current run, so a nested run with the same
    // context reads all the rest. "{a \bf b}" gives "a", a space and Strong with "b". In a quote
    // the state still holds paragraph_quote and quote_closer of that quote, which the nested run
    // needs.
    void declaration_scope(StyleKind kind) {
        read_control_word(state_);
        if (!state_.can_nest()) return;  // past the nesting limit the declaration is ignored
        flush_pending_text(pending_, out_);
        Inlines inner;
        {
            Nest nest(state_);
            inner = InlineParser(state_, context_).run();
        }
        // In a quote the flag stays set, for smart_quote() to hand on to the paragraph.
        if (context_ == InlineContext::Paragraph) state_.paragraph_ended = false;
        // The nested run stopped at the closer of this run too, so nothing is left to read here.
        finished_ = true;
        if (kind == StyleKind::Code) {
            out_.push_back(make_style_inline(kind, std::move(inner)));
            return;
        }
        for (Inline& in : wrap_with_outer_spaces(std::move(inner), [kind](Inlines rest) {
                 return make_style_inline(kind, std::move(rest));
             })) {
            out_.push_back(std::move(in));
        }
    }

    // The backslash and the symbol are already consumed, so current() is the character after them.
    void control_symbol(char32_t c) {
        switch (c) {
            case U'\\':
                if (current(state_) == U'*') advance_input(state_);
                if (current(state_) == U'[') read_optional_argument(state_);
                flush_pending_text(pending_, out_);
                while (!out_.empty() && is_break(out_.back())) out_.pop_back();
                out_.push_back(Inline::LineBreak{});
                return;
            case U' ':
            case U'\t':
            case U'\n': pending_ += "\u00A0"; return;
            case U',': pending_ += "\u2006"; return;
            case U'#':
            case U'$':
            case U'%':
            case U'&':
            case U'_':
            case U'{':
            case U'}': append_char32(pending_, c); return;
            // These leave no output. A "\)" or "\]" that reaches this point has no opening
            // partner, as read_math_until() consumes the matching ones.
            case U'!':
            case U')':
            case U'-':
            case U'/':
            case U':':
            case U';':
            case U'@':
            case U']': return;
            case U'(':
                flush_pending_text(pending_, out_);
                out_.push_back(Inline::Math{MathKind::Inline, SmallString(to_utf8(read_math_until(state_, U"\\)")))});
                return;
            case U'[':
                flush_pending_text(pending_, out_);
                out_.push_back(Inline::Math{MathKind::Display, SmallString(to_utf8(read_math_until(state_, U"\\]")))});
                return;
            // The accents are given pending_, so an accented letter can join the Text around it.
            case U'\'': apply_latex_accent(state_, AccentKind::Acute, pending_); return;
            case U'`': apply_latex_accent(state_, AccentKind::Grave, pending_); return;
            case U'^': apply_latex_accent(state_, AccentKind::Circumflex, pending_); return;
            case U'~': apply_latex_accent(state_, AccentKind::Tilde, pending_); return;
            case U'"': apply_latex_accent(state_, AccentKind::Diaeresis, pending_); return;
            case U'=': apply_latex_accent(state_, AccentKind::Macron, pending_); return;
            case U'.': apply_latex_accent(state_, AccentKind::DotAbove, pending_); return;
            default: append_char32(pending_, c); return;
        }
    }

    LatexParserState& state_;
    InlineContext context_;
    // Whether a blank line or a block command ends this run.
    bool paragraph_like_ = false;
    char32_t closer_ = 0;  // the "}" or "]" that ends this run, for a quote the one of its group
    bool finished_ = false;
    // Opening braces read flat past the nesting limit whose "}" has not come yet.
    int flat_braces_ = 0;
    // out_ may refer to this member, so an InlineParser must not be copied: the copy would go on
    // appending to the first object's list.
    Inlines own_;
    Inlines& out_;
    std::string pending_;
};

}  // namespace

// The closer of a group or bracket is still the current character on return, for the caller to
// skip. After a paragraph the flag is cleared, or the next paragraph would start with it set.
Inlines parse_latex_inlines(LatexParserState& state, InlineContext context) {
    Inlines out = InlineParser(state, context).run();
    if (context == InlineContext::Paragraph) state.paragraph_ended = false;
    return out;
}

}  // namespace varne::latex
