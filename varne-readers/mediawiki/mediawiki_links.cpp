// MediaWiki links: internal links with their trail, category links gathered apart, file and image
// links with their options, numbered and labelled external links, bare URLs. No link or image
// is made whose URL would run a script: such text stays literal.
#include <algorithm>
#include <string>

#include "varne-core/text_utils.h"
#include "varne-core/work_meter.h"
#include "varne-readers/mediawiki/mediawiki_reader.h"

namespace varne::mediawiki {

namespace {

bool is_scheme_char(char32_t c) noexcept { return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; }

// Maps each character to exactly one byte: ASCII letters are lowered and anything from 0x80 up
// becomes 0x7f. A non-ASCII character therefore cannot turn into a letter and match a scheme or an
// image keyword by accident.
std::string ascii_lower_text(CharView text) {
    std::string out;
    for (char32_t c : text) out.push_back(c < 0x80 ? static_cast<char>(ascii_lower(c)) : '\x7f');
    return out;
}

// A URL that a browser would run as script: its scheme once control characters and spaces (which
// browsers skip) are gone.
bool is_script_url(std::string_view url) {
    std::string squeezed;
    for (char c : url) {
        if (static_cast<unsigned char>(c) > 0x20) squeezed.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
        // Only kept bytes count towards the 16, so leading blanks cannot use the limit up. The
        // longer prefix tested below has 11 characters, so the bytes gathered by then decide both
        // tests and a long URL is not copied whole.
        if (squeezed.size() > 16) break;
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "JAVA script:x" squeezes to "javascript:x" and is caught, while "a/javascript:x" is not.
    return squeezed.rfind("javascript:", 0) == 0 || squeezed.rfind("vbscript:", 0) == 0;
}

// Decides for both bracketed and bare URLs whether the text before the colon may start a link. The
// two script schemes are refused before the list of known schemes is asked, whatever that list
// holds; "doi" is accepted beside it.
bool is_link_scheme(CharView scheme) {
    const std::string lower = ascii_lower_text(scheme);
    if (lower == "javascript" || lower == "vbscript") return false;
    return lower == "doi" || is_known_uri_scheme(lower);
}

Inline make_link(Attr attr, Inlines content, SmallString url, SmallString title) {
    return Inline::Link{Box<Attr>(std::move(attr)), std::move(content), Box<Target>(Target{std::move(url), std::move(title)})};
}

// The class tells page and category links apart from external and bare ones, which are built with
// an empty Attr.
Attr wikilink_attr() {
    Attr attr;
    attr.classes.push_back("wikilink");
    return attr;
}

// Empty text is not a number. The size test relies on this: "px" alone or "200xpx" is no size and
// is judged as caption text instead.
bool all_digits(CharView text) noexcept {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char32_t c) { return is_ascii_digit(c); });
}

// The comparison is exact and the list is lower case, so the caller must lower the option first.
bool is_image_keyword(std::string_view t) noexcept {
    static constexpr std::string_view kKeywords[] = {
        "sub",     "top",    "left",   "none",   "thumb",    "frame",     "right",     "super",       "framed",
        "border",  "center", "centre", "middle", "bottom",   "upright",   "baseline",  "text-top",    "thumbnail",
        "frameless", "text-bottom"};
    return std::find(std::begin(kKeywords), std::end(kKeywords), t) != std::end(kKeywords);
}

// Builds the image from the target and the label's options, split at each bar. An empty result
// does not make the text literal at once: parse_wiki_link then goes on and tries the same target
// as an ordinary page link.
std::optional<Inline> parse_mediawiki_image_options(MediaWikiParser& parser, CharView target,
                                                    std::optional<CharView> label) {
    // Cuts after the first colon, which the caller has already found in the target. "File:My
    // cat.png" gives the file "My cat.png" and the URL "My_cat.png".
    const CharView file = trim(target.substr(target.find(U':') + 1));
    SmallString url = wiki_link_url(file);
    if (is_script_url(url.view())) return std::nullopt;
    Attr attr;
    std::optional<CharView> caption;
    if (label) {
        CharView rest = *label;
        while (true) {
            count_work(1);
            const std::size_t bar = rest.find(U'|');
            const CharView s = rest.substr(0, bar);
            const CharView t = trim(s);
            const std::string lower = ascii_lower_text(t);
            const std::size_t eq = t.find(U'=');
            // The key stays empty when the option has no equals sign, so a bare "alt" is not taken
            // for an option and becomes the caption, while "alt = text" is recognised and dropped.
            const std::string key = eq == CharView::npos ? std::string() : ascii_lower_text(trim(t.substr(0, eq)));
            // "upright=..." sizes the image like the bare keyword: it is ignored, not fatal.
            if (key == "thumbtime" || lower == "thumbtime") return std::nullopt;
            bool size = false;
            if (t.size() >= 2 && t.substr(t.size() - 2) == U"px") {
                // With the unit gone, "200px" leaves "200" and sets the width; "200x100px" leaves
                // "200x100" and sets width 200 and height 100.
                const CharView dims = t.substr(0, t.size() - 2);
                const std::size_t x = dims.find(U'x');
                if (all_digits(dims)) {
                    size = true;
                    // Both attributes go, not just the width, so that a later size replaces an
                    // earlier one whole: "200x100px|50px" ends with width 50 and no height left
                    // over.
                    std::erase_if(attr.attributes, [](const auto& kv) { return kv.first == "width" || kv.first == "height"; });
                    attr.attributes.emplace_back("width", chars_to_text(dims));
                } else if (x != CharView::npos && (x == 0 || all_digits(dims.substr(0, x))) &&
                           all_digits(dims.substr(x + 1))) {
                    size = true;
                    std::erase_if(attr.attributes, [](const auto& kv) { return kv.first == "width" || kv.first == "height"; });
                    attr.attributes.emplace_back("width", chars_to_text(dims.substr(0, x)));
                    attr.attributes.emplace_back("height", chars_to_text(dims.substr(x + 1)));
                }
            }
            const bool option = key == "upright" || key == "alt" || key == "link" || key == "page" || key == "class";
            // Whatever is not a size, keyword or known option is the caption, and the last such
            // piece wins. The untrimmed piece is kept. An empty piece counts too, so
            // "[[File:a.png|]]" has an empty caption rather than none.
            if (!size && !is_image_keyword(lower) && !option) caption = s;
            if (bar == CharView::npos) break;
            rest = rest.substr(bar + 1);
        }
    }
    // Without a caption the image is described by its URL. The characters need a named variable
    // because the view passed to the parser on the next line points into them.
    const Chars fallback = caption ? Chars() : to_chars(url.view());
    Inlines content = parse_mediawiki_inline_text(parser, caption ? *caption : CharView(fallback));
    // Must be computed before the content is moved into the image below.
    SmallString title = mediawiki_plain_text(content);
    return Inline::Image{Box<Attr>(std::move(attr)), std::move(content), Box<Target>(Target{std::move(url), std::move(title)})};
}

}  // namespace

// Turns a page name into a link target: each run of white space becomes one underscore and
// trailing white space vanishes, so "My  cat " gives "My_cat". Other characters are not escaped,
// so callers test the result with is_script_url.
SmallString wiki_link_url(CharView text) {
    SmallString out;
    for (std::size_t k = 0; k < text.size();) {
        if (is_space(text[k])) {
            std::size_t j = k;
            while (j < text.size() && is_space(text[j])) ++j;
            // A run that reaches the end of the text adds nothing.
            if (j < text.size()) out.push_back('_');
            k = j;
            continue;
        }
        append_chars(out, text.substr(k, 1));
        ++k;
    }
    return out;
}

// Escapes only the characters listed, so "a|b" becomes "a%7Cb". A percent sign is left alone,
// which keeps escapes already present in the source from being escaped twice.
SmallString escape_external_url(CharView text) {
    SmallString out;
    for (char32_t c : text) {
        switch (c) {
        case ' ': out.append("%20"); break;
        case '"': out.append("%22"); break;
        case '[': out.append("%5B"); break;
        case ']': out.append("%5D"); break;
        case '^': out.append("%5E"); break;
        case '`': out.append("%60"); break;
        case '{': out.append("%7B"); break;
        case '|': out.append("%7C"); break;
        case '}': out.append("%7D"); break;
        default: append_chars(out, CharView(&c, 1));
        }
    }
    return out;
}

// Flattens inlines to the text used for titles. The explicit stack keeps deep nesting off the call
// stack. Raw tags and notes add nothing, while quoted content gets its curly marks back.
SmallString mediawiki_plain_text(const Inlines& inlines) {
    SmallString out;
    struct Frame {
        const Inlines* list;
        std::size_t next;
        std::string_view closing;
    };
    std::vector<Frame> stack{Frame{&inlines, 0, {}}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.list->size()) {
            // The closing mark is written only once the list is used up, so it lands after all
            // nested content.
            out.append(f.closing);
            stack.pop_back();
            continue;
        }
        // The position moves on before a child is pushed, so the parent resumes behind it. After a
        // push the reference f may dangle, because the stack can move its frames; x points into
        // the inline list and is not affected.
        const Inline& x = (*f.list)[f.next++];
        count_work(1);
        switch (x.kind()) {
        case Inline::Kind::Text: out.append(x.as<Inline::Text>().text.view()); break;
        case Inline::Kind::Math: out.append(x.as<Inline::Math>().text.view()); break;
        case Inline::Kind::Code: out.append(x.as<Inline::Code>().text.view()); break;
        case Inline::Kind::Space:
        case Inline::Kind::SoftBreak:
        case Inline::Kind::LineBreak: out.push_back(' '); break;
        case Inline::Kind::Raw:
        case Inline::Kind::Note: break;
        case Inline::Kind::Quoted: {
            const auto& q = x.as<Inline::Quoted>();
            const bool dbl = q.kind == QuoteKind::Double;
            out.append(dbl ? "\u201C" : "\u2018");
            stack.push_back(Frame{&q.content, 0, dbl ? "\u201D" : "\u2019"});
            break;
        }
        default:
            if (const Inlines* children = x.content()) stack.push_back(Frame{children, 0, {}});
        }
    }
    return out;
}

// Reads the link whose two opening brackets stand at i. For "[[A|b]]s" at 0 the pipe is at 3, the
// label closes at 5, the link ends at 7 and the trail carries the end to 8.
LinkOutcome parse_wiki_link(MediaWikiParser& parser, CharIndex& index, std::size_t i) {
    const CharView chars = index.chars();
    const std::size_t n = chars.size();
    const std::size_t pipe = index.next_pipe(i + 2);
    const std::size_t close = index.next_double_bracket_close(i + 2);
    if (pipe == kNotFound && close == kNotFound) return {};
    CharView target;
    std::optional<CharView> label;
    std::size_t end = 0;
    // A pipe counts only if it comes before the first closing pair; otherwise it belongs to later
    // text and the link has no label.
    if (pipe != kNotFound && (close == kNotFound || pipe < close)) {
        const std::size_t label_close = index.bracket_close(pipe + 1);
        if (label_close == kNotFound) return {};
        target = trim(chars.substr(i + 2, pipe - i - 2));
        label = chars.substr(pipe + 1, label_close - pipe - 1);
        end = label_close + 2;
    } else {
        target = trim(chars.substr(i + 2, close - i - 2));
        end = close + 2;
    }
    const std::size_t colon = target.find(U':');
    // A leading colon skips this whole branch, so "[[:Category:X]]" links to the category page
    // instead of filing the document under it.
    if (!target.empty() && target[0] != ':' && colon != CharView::npos) {
        const CharView prefix = trim(target.substr(0, colon));
        SmallString lower;
        for (char32_t c : prefix) unicode::append_lowercase(lower, c);
        // With nothing after the colon, or when the image is refused, control falls through to the
        // ordinary page link below.
        if ((lower == "file" || lower == "image") && !trim(target.substr(colon + 1)).empty()) {
            if (std::optional<Inline> image = parse_mediawiki_image_options(parser, target, label)) {
                return LinkOutcome{LinkOutcome::Kind::Link, std::move(image), end};
            }
        } else if (lower == "category") {
            SmallString url = wiki_link_url(target);
            if (is_script_url(url.view())) return {};
            Inlines content = parse_mediawiki_inline_text(parser, label && !is_blank(*label) ? *label : target);
            SmallString title = mediawiki_plain_text(content);
            // The link is stored with the parser and the outcome carries no inline, so a category
            // leaves nothing in the running text. Its URL keeps the "Category:" prefix.
            parser.categories.push_back(make_link(wikilink_attr(), std::move(content), std::move(url), std::move(title)));
            return LinkOutcome{LinkOutcome::Kind::Consumed, std::nullopt, end};
        }
    }
    // A leading colon only keeps the target from being a file, category or other namespace link:
    // the page is the one named after it.
    const CharView page = !target.empty() && target[0] == ':' ? target.substr(1) : target;
    SmallString url = wiki_link_url(page);
    if (is_script_url(url.view())) return {};
    Inlines content;
    // Without a label the page name is shown. A blank label after a target with a colon shows what
    // follows the first colon, so "[[Help:Contents|]]" reads "Contents"; without a colon the
    // content stays empty.
    if (!label) {
        content = parse_mediawiki_inline_text(parser, page);
    } else if (!is_blank(*label)) {
        content = parse_mediawiki_inline_text(parser, *label);
    } else if (colon != CharView::npos) {
        content = parse_mediawiki_inline_text(parser, target.substr(colon + 1));
    }
    // Taken before the trail is added, so "[[cat]]s" shows the "s" as part of the link while its
    // title stays "cat".
    SmallString title = mediawiki_plain_text(content);
    std::size_t trail = end;
    while (trail < n && is_ascii_letter(chars[trail])) ++trail;
    if (trail > end) {
        content.push_back(Inline::Text{chars_to_text(chars.substr(end, trail - end))});
        content = normalize_mediawiki_inlines(std::move(content));
    }
    return LinkOutcome{LinkOutcome::Kind::Link, make_link(wikilink_attr(), std::move(content), std::move(url), std::move(title)),
                       trail};
}

// Reads the link whose opening bracket stands at i and ends it at the first closing bracket. The
// scheme is checked before any content is parsed or numbered, so refused text does not use up a
// number.
LinkOutcome parse_external_link(MediaWikiParser& parser, CharIndex& index, std::size_t i) {
    const CharView chars = index.chars();
    const std::size_t n = chars.size();
    const std::size_t close = index.next_bracket_close(i + 1);
    if (close == kNotFound) return {};
    const std::size_t space = index.next_space(i + 1);
    CharView url = chars.substr(i + 1, close - i - 1);
    CharView label;
    // The first space inside the brackets parts URL and label. If only spaces follow the URL, the
    // label is empty and the link is numbered.
    if (space != kNotFound && space < close) {
        url = chars.substr(i + 1, space - i - 1);
        std::size_t k = space + 1;
        while (k < close && is_space(chars[k])) ++k;
        label = chars.substr(k, close - k);
    }
    const std::size_t colon = url.find(U':');
    if (colon == CharView::npos || colon == 0) return {};
    const CharView scheme = url.substr(0, colon);
    if (!std::all_of(scheme.begin(), scheme.end(), is_scheme_char) || !is_link_scheme(scheme)) return {};
    Inlines content;
    if (!label.empty()) {
        content = parse_mediawiki_inline_text(parser, label);
    } else {
        if (close + 1 < n && is_alnum(chars[close + 1])) return {};
        // The counter lives in the parser, so links met in nested parses take their numbers from
        // the same sequence.
        ++parser.external_link_count;
        content.push_back(Inline::Text{SmallString(std::to_string(parser.external_link_count))});
    }
    return LinkOutcome{LinkOutcome::Kind::Link, make_link(Attr{}, std::move(content), escape_external_url(url), {}), close + 1};
}

// Reads a URL that starts at i and returns its link with the position just after it. Characters
// trimmed off the end lie behind that position and are left to the caller.
std::optional<std::pair<Inline, std::size_t>> parse_bare_url(CharView chars, std::size_t i) {
    const std::size_t n = chars.size();
    std::size_t k = i;
    while (k < n && is_scheme_char(chars[k])) ++k;
    count_work(k - i);
    if (k == i || k >= n || chars[k] != ':' || !is_link_scheme(chars.substr(i, k - i))) return std::nullopt;
    std::size_t end = k + 1;
    while (end < n) {
        const char32_t c = chars[end];
        // Two apostrophes are emphasis markup and end the URL; a single one may stand inside it.
        if (is_space(c) || c == '<' || c == '>' || (c == '\'' && end + 1 < n && chars[end + 1] == '\'')) break;
        ++end;
    }
    count_work(end - k);
    if (end == k + 1) return std::nullopt;
    // Brackets are counted once over the whole candidate and the counts adjusted while trimming,
    // so a long run of closing brackets needs no recount for each one.
    std::size_t opens[3] = {};
    std::size_t closes[3] = {};
    constexpr char32_t kOpen[3] = {'(', '[', '{'};
    constexpr char32_t kClose[3] = {')', ']', '}'};
    for (std::size_t m = i; m < end; ++m) {
        for (int b = 0; b < 3; ++b) {
            if (chars[m] == kOpen[b]) ++opens[b];
            if (chars[m] == kClose[b]) ++closes[b];
        }
    }
    static constexpr std::u32string_view kTrim = U"!\"'*,.:;?|~";
    while (end > i) {
        const char32_t last = chars[end - 1];
        if (kTrim.find(last) != std::u32string_view::npos) {
            --end;
            continue;
        }
        bool cut = false;
        for (int b = 0; b < 3; ++b) {
            if (last == kClose[b] && closes[b] > opens[b]) {
                --closes[b];
                --end;
                cut = true;
            }
        }
        if (!cut) break;
    }
    if (end == i) return std::nullopt;
    const CharView candidate = chars.substr(i, end - i);
    Inlines content;
    content.push_back(Inline::Text{chars_to_text(candidate)});
    // The text shows the URL as written; only the target is escaped.
    return std::pair{make_link(Attr{}, std::move(content), escape_external_url(candidate), {}), end};
}

}  // namespace varne::mediawiki
