// Inline references: internal targets, simple and phrase references, embedded URIs, footnote and
// citation references, and substitution references.
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-readers/rst/inline_scanner.h"
#include "varne-readers/rst/rst_limits.h"

namespace varne::rst {

namespace {

constexpr std::string_view kPlaceholder{"\0ref\0", 5};
// The URL of an anonymous reference until the pairing: "t" and its place among the references
// of the text, or "n", the note's number, ":" and its place among the note's references.
constexpr std::string_view kAnonymousPlaceholder{"\0ano\0", 5};

Inline text_link(std::string_view text, std::string url) {
    Inlines content;
    content.push_back(Inline::Text{SmallString(text)});
    return Inline::Link{{}, std::move(content), Box<Target>(Target{SmallString(url), {}})};
}

bool is_digits(std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; }

}  // namespace

std::string normalize_rst_reference_name(std::string_view text) {
    std::string out;
    for (std::string_view word : split_words(text)) {
        if (!out.empty()) out.push_back(' ');
        append_lowercase_text(out, word);
    }
    return out;
}

std::string rst_reference_placeholder(std::string_view name) {
    std::string out(kPlaceholder);
    out.append(normalize_rst_reference_name(name));
    return out;
}

bool is_rst_reference_placeholder(std::string_view url) noexcept { return url.starts_with(kPlaceholder); }

std::string unescape_rst_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size();) {
        if (text[k] == '\\' && k + 1 < text.size()) {
            const Decoded d = decode_utf8(text, k + 1);
            if (!is_white_space(d.code_point)) out.append(text.substr(k + 1, d.length));
            k += 1 + d.length;
            continue;
        }
        out.push_back(text[k]);
        ++k;
    }
    return out;
}

std::string rst_target_value(std::string_view text) {
    if (std::optional<std::string> name = rst_reference_name(text)) return rst_reference_placeholder(*name);
    return rst_percent_encode_url(unescape_rst_text(text));
}

std::string InlineScanner::next_anonymous_target() {
    std::string url(kAnonymousPlaceholder);
    if (state_.anonymous_note_stack.empty()) {
        url.push_back('t');
        url.append(std::to_string(state_.anonymous_order.size()));
        state_.anonymous_order.push_back({});
        return url;
    }
    auto& [note, read] = state_.anonymous_note_stack.back();
    url.push_back('n');
    url.append(std::to_string(note));
    url.push_back(':');
    url.append(std::to_string(read));
    ++read;
    state_.anonymous_note_counts[note] = std::max(state_.anonymous_note_counts[note], read);
    return url;
}

namespace {

// The number of the note with the body, given on first sight.
std::size_t anonymous_note_number(RstState& state, const LineList* body) {
    const auto [at, fresh] = state.anonymous_note_index.try_emplace(body, state.anonymous_note_counts.size());
    if (fresh) state.anonymous_note_counts.push_back(0);
    return at->second;
}

}  // namespace

void begin_rst_note_body(RstState& state, const LineList* body) {
    const std::size_t before = state.anonymous_note_counts.size();
    const std::size_t note = anonymous_note_number(state, body);
    // A note read for the first time stands here unless its definition is found in the text.
    if (note == before) state.anonymous_order.push_back({note, false});
    state.anonymous_note_stack.emplace_back(note, 0);
}

void end_rst_note_body(RstState& state) { state.anonymous_note_stack.pop_back(); }

void mark_rst_note_definition(RstState& state, std::string_view line) {
    // Only a definition in the text itself has a place there; one inside a note's body (read
    // wherever the note is referenced) keeps the place of its first reading.
    if (!state.anonymous_note_stack.empty()) return;
    const auto body = state.note_bodies_at.find(trim_start(line).data());
    if (body == state.note_bodies_at.end()) return;
    state.anonymous_order.push_back({anonymous_note_number(state, body->second), true});
}

void resolve_rst_anonymous_references(const RstState& state, Blocks& blocks) {
    if (state.anonymous_order.empty()) return;
    const std::vector<std::string>& targets = state.prepass->anonymous_targets;
    const std::size_t notes = state.anonymous_note_counts.size();
    std::vector<bool> defined(notes, false);
    for (const RstState::AnonymousSlot& slot : state.anonymous_order) {
        if (slot.note != SIZE_MAX && slot.definition) defined[slot.note] = true;
    }
    // A target that names another one holds its placeholder: it is resolved with the named
    // references, afterwards. References past the last target get the empty URL.
    std::size_t next = 0;
    auto take = [&] { return next < targets.size() ? targets[next++] : std::string(); };
    std::vector<std::string> text_urls(state.anonymous_order.size());
    std::vector<std::vector<std::string>> note_urls(notes);
    std::vector<bool> placed(notes, false);
    for (std::size_t k = 0; k < state.anonymous_order.size(); ++k) {
        const RstState::AnonymousSlot& slot = state.anonymous_order[k];
        if (slot.note == SIZE_MAX) {
            text_urls[k] = take();
        } else if (!placed[slot.note] && (slot.definition || !defined[slot.note])) {
            placed[slot.note] = true;
            for (std::size_t r = 0; r < state.anonymous_note_counts[slot.note]; ++r) note_urls[slot.note].push_back(take());
        }
    }
    auto number = [](std::string_view& text) {
        std::size_t value = 0;
        while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
            value = value * 10 + static_cast<std::size_t>(text.front() - '0');
            text.remove_prefix(1);
        }
        return value;
    };
    walk_block_targets(blocks, [&](Target& target, bool) {
        std::string_view url = target.url.view();
        if (!url.starts_with(kAnonymousPlaceholder) || url.size() == kAnonymousPlaceholder.size()) return;
        const char form = url[kAnonymousPlaceholder.size()];
        url.remove_prefix(kAnonymousPlaceholder.size() + 1);
        std::string resolved;
        if (form == 't') {
            const std::size_t k = number(url);
            if (k < text_urls.size()) resolved = text_urls[k];
        } else {
            const std::size_t note = number(url);
            if (!url.empty()) url.remove_prefix(1);
            const std::size_t r = number(url);
            if (note < note_urls.size() && r < note_urls[note].size()) resolved = note_urls[note][r];
        }
        target.url = SmallString(resolved);
    });
}

bool InlineScanner::try_internal_target(std::size_t i, std::size_t& next) {
    if (at(i + 1) != '`' || !rst_may_precede_markup(before(i))) return false;
    const std::size_t close = find_end(kBackquote, i + 2);
    if (close == std::string::npos) return false;
    const std::string text = to_utf8(s_.substr(i + 2, close - i - 2));
    if (trim(text).empty()) return false;
    Inlines content = parse_rst_trimmed_inlines(state_, text);
    const SmallString plain = stringify_inlines(content);
    // The identifier is made unique and registered, so a reference to the target's text finds it.
    const SmallString id = unique_identifier(state_.heading_ids, make_auto_identifier(plain.view()).view(), '-');
    state_.targets.insert_or_assign(normalize_rst_reference_name(plain.view()), "#" + id.str());
    Attr attr;
    attr.identifier = id;
    emit(Inline::Span{Box<Attr>(std::move(attr)), std::move(content)});
    next = close + 1;
    return true;
}

bool InlineScanner::try_simple_reference(std::size_t i, std::size_t& next) {
    const bool anonymous = at(i + 1) == '_';
    const std::size_t after = anonymous ? i + 2 : i + 1;
    if (!rst_may_follow_reference(at(after))) return false;
    if (pending_.empty() || !is_rst_alphanumeric(pending_.back())) return false;
    std::size_t start = pending_.size();
    while (start > 0) {
        const char32_t c = pending_[start - 1];
        if (is_rst_alphanumeric(c)) {
            --start;
        } else if ((c == '+' || c == '-' || c == '.' || c == ':' || c == '_') && start >= 2 &&
                   is_rst_alphanumeric(pending_[start - 2])) {
            start -= 2;
        } else {
            break;
        }
    }
    const char32_t previous = start == 0 ? kStartOfText : pending_[start - 1];
    // A simple reference has no start-string, so quotes or brackets around it do not refuse it:
    // "name_" links like name_ does.
    if (!rst_may_precede_markup(previous)) return false;
    const std::string name = to_utf8(std::u32string_view(pending_).substr(start));
    pending_.resize(start);
    emit(text_link(name, anonymous ? next_anonymous_target() : rst_reference_placeholder(name)));
    next = after;
    return true;
}

void InlineScanner::phrase_reference(std::u32string_view raw, std::size_t a, std::size_t& next) {
    const bool anonymous = at(a + 1) == '_';
    const std::size_t after = anonymous ? a + 2 : a + 1;
    const std::size_t open = a - raw.size() - 2;
    if (rst_enclosed(before(open), at(after))) return;
    const std::string text = to_utf8(raw);
    const std::string_view stripped = trim_end(text);
    std::optional<std::string> uri;
    std::optional<std::string> alias;  // the target name an embedded "<name_>" refers to
    std::string link_text = text;
    const std::size_t lt = stripped.rfind('<');
    const std::size_t gt = stripped.rfind('>');
    if (!stripped.empty() && stripped.back() == '>' && lt != std::string_view::npos && lt < gt) {
        uri = std::string(trim(stripped.substr(lt + 1, gt - lt - 1)));
        // An address (also one ending in an escaped underscore) has its escapes resolved.
        alias = rst_reference_name(*uri);
        if (!alias) uri = unescape_rst_text(*uri);
        link_text = std::string(trim(stripped.substr(0, lt)));
    }
    std::string content_text;
    if (!trim(link_text).empty()) content_text = link_text;
    else if (uri) content_text = *uri;
    std::string url;
    if (uri) {
        url = alias ? rst_reference_placeholder(*alias) : *uri;
    } else {
        url = anonymous ? next_anonymous_target() : rst_reference_placeholder(link_text);
    }
    if (!anonymous && !trim(link_text).empty() && !is_rst_reference_placeholder(url))
        state_.targets.insert_or_assign(normalize_rst_reference_name(link_text), url);
    // A reference shown by its address alone keeps the address as text: parsed, it would become a
    // second link inside the first.
    Inlines content;
    if (trim(link_text).empty() && uri) push_rst_text_inlines(content, content_text);
    else content = parse_rst_trimmed_inlines(state_, content_text);
    emit(Inline::Link{{}, std::move(content), Box<Target>(Target{SmallString(url), {}})});
    next = after;
}

bool InlineScanner::try_note_reference(std::size_t i, std::size_t& next) {
    if (!rst_may_precede_markup(before(i))) return false;
    const std::size_t close = find_end(kBracket, i + 1);
    if (close == std::string::npos || at(close + 1) != '_' || !rst_may_follow_reference(at(close + 2))) return false;
    const std::string label = to_utf8(s_.substr(i + 1, close - i - 1));
    const RstPrepass& prepass = *state_.prepass;
    RstShared& shared = *state_.shared;
    const LineList* body = nullptr;
    bool labelled = false;
    if (is_digits(label) || (label.size() >= 2 && label[0] == '#')) {
        const auto found = prepass.labeled_notes.find(label);
        if (found == prepass.labeled_notes.end()) return false;
        // A note is not expanded inside itself: the inner reference stays text.
        for (const std::string& open : state_.note_stack)
            if (open == label) return false;
        body = &found->second;
        labelled = true;
    } else if (label == "#" || label == "*") {
        const std::vector<LineList>& notes = label == "#" ? prepass.auto_numbered_notes : prepass.auto_symbol_notes;
        std::uint64_t& index = label == "#" ? state_.auto_note_index : state_.symbol_note_index;
        if (index >= notes.size()) return false;
        body = &notes[index++];
    } else {
        Attr attr;
        attr.classes.push_back("citation");
        Inlines content;
        content.push_back(Inline::Text{SmallString("[" + label + "]")});
        emit(Inline::Link{Box<Attr>(std::move(attr)), std::move(content), Box<Target>(Target{SmallString("#" + label), {}})});
        next = close + 2;
        return true;
    }
    if (shared.note_budget.exhausted()) return false;
    if (labelled) state_.note_stack.push_back(label);
    begin_rst_note_body(state_, body);
    Blocks blocks = parse_rst_blocks(state_, *body);
    end_rst_note_body(state_);
    if (labelled) state_.note_stack.pop_back();
    // The notes inside this one were charged when they were made.
    if (!shared.note_budget.charge(count_nodes_outside_notes(blocks) + 1)) return false;
    flush();
    if (!result_.empty() && result_.back().is<Inline::Space>()) result_.pop_back();
    result_.push_back(Inline::Note{SharedBlocks(std::move(blocks))});
    next = close + 2;
    return true;
}

bool InlineScanner::try_substitution(std::size_t i, std::size_t& next) {
    // A reference starts where inline markup may start: a bar inside a word is text.
    if (!rst_may_precede_markup(before(i))) return false;
    if (i + 1 < s_.size() && is_white_space(s_[i + 1])) return false;
    const std::size_t close = find_end(kBar, i + 1);
    if (close == std::string::npos) return false;
    const std::string raw = to_utf8(s_.substr(i + 1, close - i - 1));
    std::size_t a = close + 1;
    const bool hyperlink = at(a) == '_';
    if (hyperlink) ++a;
    const std::string key = normalize_rst_reference_name(raw);
    RstShared& shared = *state_.shared;
    next = a;
    const auto found = state_.prepass->substitutions.find(key);
    bool open = false;
    for (const std::string& k : state_.substitution_stack) open = open || k == key;
    // A reference to no definition (or to the definition being expanded), and any reference
    // past the expansion budget, stays as it was written.
    if (open || found == state_.prepass->substitutions.end() || shared.substitution_inlines >= kMaxSubstitutionInlines) {
        pending_.append(s_.substr(i, a - i));
        return true;
    }
    const RstSubstitution& value = found->second;
    Inline result = Inline::Space{};
    if (value.kind == RstSubstitution::Kind::Text) {
        state_.substitution_stack.push_back(key);
        const std::uint64_t counted_before = shared.substitution_inlines;
        Inlines parsed = parse_rst_trimmed_inlines(state_, value.text);
        state_.substitution_stack.pop_back();
        const std::uint64_t nested = shared.substitution_inlines - counted_before;
        const std::uint64_t produced = count_nodes(parsed) + 1;
        shared.substitution_inlines += produced - std::min(nested, produced);
        if (parsed.size() == 1) result = std::move(parsed[0]);
        else result = Inline::Span{{}, std::move(parsed)};
    } else {
        shared.substitution_inlines += 1 + count_nodes(value.alt);
        result = Inline::Image{Box<Attr>(value.attr), value.alt, Box<Target>(Target{SmallString(value.url), {}})};
        // An image with a target is a link to it, unless the reference is a link of its own.
        if (value.target && !hyperlink) {
            Inlines content;
            content.push_back(std::move(result));
            result = Inline::Link{{}, std::move(content),
                                  Box<Target>(Target{SmallString(rst_image_target_url(*value.target)), {}})};
        }
    }
    if (hyperlink) {
        Box<Target> target(Target{SmallString(rst_reference_placeholder(raw)), {}});
        if (result.is<Inline::Emphasis>() || result.is<Inline::Strong>()) {
            // Styled text as a whole is a link: the markup goes around the link, the form that
            // "**[text](url)**" has elsewhere; it shows the same.
            Inlines& styled = *result.content();
            Inline link = Inline::Link{{}, std::move(styled), std::move(target)};
            styled.clear();
            styled.push_back(std::move(link));
        } else {
            Inlines content;
            content.push_back(std::move(result));
            result = Inline::Link{{}, std::move(content), std::move(target)};
        }
    }
    emit(std::move(result));
    return true;
}

}  // namespace varne::rst
