// Inline references: internal targets, simple and phrase references, embedded URIs, footnote and
// citation references, and substitution references.
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-readers/rst/inline_scanner.h"
#include "varne-readers/rst/rst_limits.h"

namespace varne::rst {

namespace {

constexpr std::string_view kPlaceholder{"\0ref\0", 5};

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
    const std::uint64_t index = state_.anonymous_index++;
    const std::vector<std::string>& targets = state_.prepass->anonymous_targets;
    if (index >= targets.size()) return {};
    // A target that names another one holds its placeholder: it is resolved with the named
    // references, after the parse.
    return targets[index];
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
    Blocks blocks = parse_rst_blocks(state_, *body);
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
    if (open || found == state_.prepass->substitutions.end()) {
        Inlines content;
        push_rst_text_inlines(content, "|" + raw + "|");
        emit(Inline::Link{{}, std::move(content), Box<Target>(Target{SmallString("##SUBST##|" + raw + "|"), {}})});
        return true;
    }
    if (shared.substitution_inlines >= kMaxSubstitutionInlines) {
        // Past the expansion budget the reference stays as it was written.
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
