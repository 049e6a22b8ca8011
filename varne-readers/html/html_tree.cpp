#include "varne-readers/html/html_tree.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>

#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-readers/html/html_limits.h"

namespace varne {

namespace {

constexpr std::array<std::string_view, 14> kVoidElements = {
    "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr",
};

constexpr std::array<std::string_view, 29> kParagraphClosers = {
    "p",      "dl",      "h1",      "h2",         "h3",     "h4",     "h5",      "h6",
    "hr",     "ol",      "ul",      "div",        "nav",    "pre",    "form",    "main",
    "menu",   "aside",   "table",   "figure",     "footer", "header", "address", "article",
    "details", "section", "fieldset", "blockquote", "figcaption",
};

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) noexcept {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_paragraph_closer(std::string_view name) noexcept {
    return std::find(kParagraphClosers.begin(), kParagraphClosers.end(), name) != kParagraphClosers.end();
}

// Elements that a paragraph closed around them reopens in what follows.
bool is_formatting_element(std::string_view name) noexcept {
    return one_of(name, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
}

// Elements that a paragraph start does not close a paragraph across.
bool is_paragraph_scope_boundary(std::string_view name) noexcept {
    return one_of(name, {"applet", "button", "caption", "html", "marquee", "object", "table", "td", "template", "th"});
}

// Table structure: formatting closed with a paragraph does not reopen across it.
bool is_table_structure(std::string_view name) noexcept {
    return one_of(name, {"table", "caption", "colgroup", "thead", "tbody", "tfoot", "tr", "td", "th"});
}

// Elements that keep an open link from being closed by a new one started inside them: the
// blocks, table parts and other elements that HTML treats as special, and embedded SVG and
// MathML, whose "a" is a link of their own.
bool stops_link_closing(std::string_view name) noexcept {
    return is_paragraph_closer(name) || is_table_structure(name) || is_paragraph_scope_boundary(name) ||
           one_of(name, {"applet", "area", "base", "basefont", "bgsound", "body", "br", "center", "dd", "dir",
                         "dt", "embed", "frame", "frameset", "head", "hgroup", "iframe", "img", "input", "keygen",
                         "li", "link", "listing", "math", "meta", "noembed", "noframes", "noscript", "param",
                         "plaintext", "script", "search", "select", "source", "style", "summary", "svg",
                         "textarea", "title", "track", "wbr", "xmp"});
}

// Start tags that take no content of their own in the flow (list items, cells and the like):
// formatting waiting to reopen waits on past them.
bool leaves_formatting_waiting(std::string_view name) noexcept {
    return is_paragraph_closer(name) || one_of(name, {"li", "dt", "dd", "option", "col"}) || is_table_structure(name);
}

// Whether a start tag named `incoming` closes the open element named `top`.
bool closes_implicitly(std::string_view incoming, std::string_view top) noexcept {
    // A list item, a term or a definition also ends a paragraph left open before it.
    if (top == "p" && one_of(incoming, {"li", "dt", "dd"})) return true;
    if (incoming == "a") return top == "a";
    if (incoming == "li") return top == "li";
    if (incoming == "dt" || incoming == "dd") return top == "dt" || top == "dd";
    if (incoming == "tr") return one_of(top, {"td", "th", "tr"});
    if (incoming == "td" || incoming == "th") return top == "td" || top == "th";
    if (incoming == "thead" || incoming == "tbody" || incoming == "tfoot") {
        return one_of(top, {"td", "th", "tr", "thead", "tbody", "tfoot"});
    }
    if (incoming == "option") return top == "option";
    if (top != "p") return false;
    return is_paragraph_closer(incoming);
}

bool is_blank_text(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        if (!unicode::is_white_space(d.code_point) || (d.code_point == unicode::kReplacementCharacter)) return false;
        i += d.length;
    }
    return true;
}

// An unclosed "a" left at the end of the input that holds nothing but blank text and comments.
bool is_empty_anchor(const HtmlElement& e) noexcept {
    if (e.name != "a") return false;
    for (const HtmlNode& child : e.children) {
        if (child.comment()) continue;
        const HtmlNode::Text* t = child.text();
        if (t == nullptr || !is_blank_text(t->text.view())) return false;
    }
    return true;
}

class TreeBuilder {
public:
    TreeBuilder() { stack_.emplace_back(); }

    void add(HtmlToken& token) {
        count_work(1);
        if (auto* start = std::get_if<HtmlToken::StartTag>(&token.value)) {
            start_tag(*start);
        } else if (auto* end = std::get_if<HtmlToken::EndTag>(&token.value)) {
            end_tag(end->name);
        } else if (auto* text = std::get_if<HtmlToken::Text>(&token.value)) {
            if (!reopen_.empty() && !is_blank_text(text->text.view())) reopen_formatting();
            top().children.push_back(HtmlNode{HtmlNode::Text{std::move(text->text)}});
        } else {
            auto& comment = std::get<HtmlToken::Comment>(token.value);
            top().children.push_back(HtmlNode{HtmlNode::Comment{std::move(comment.text)}});
        }
    }

    HtmlNodes finish() {
        while (stack_.size() > 1) {
            HtmlElement e = pop();
            if (is_empty_anchor(e)) continue;
            top().children.push_back(HtmlNode{std::move(e)});
        }
        return std::move(stack_.front().children);
    }

private:
    HtmlElement& top() { return stack_.back(); }

    // Takes the top element off the stack (never the root) and keeps the name counts.
    HtmlElement pop() {
        HtmlElement e = std::move(stack_.back());
        stack_.pop_back();
        if (!paragraphs_.empty() && paragraphs_.back() == stack_.size()) paragraphs_.pop_back();
        if (!boundaries_.empty() && boundaries_.back() == stack_.size()) boundaries_.pop_back();
        if (!links_.empty() && links_.back() == stack_.size()) links_.pop_back();
        if (!link_stops_.empty() && link_stops_.back() == stack_.size()) link_stops_.pop_back();
        auto it = open_counts_.find(e.name);
        if (it != open_counts_.end() && --it->second == 0) open_counts_.erase(it);
        return e;
    }

    void close_top() {
        HtmlElement e = pop();
        top().children.push_back(HtmlNode{std::move(e)});
    }

    void push(HtmlElement e) {
        if (e.name == "p") paragraphs_.push_back(stack_.size());
        if (is_paragraph_scope_boundary(e.name.view())) boundaries_.push_back(stack_.size());
        if (e.name == "a") links_.push_back(stack_.size());
        if (stops_link_closing(e.name.view())) link_stops_.push_back(stack_.size());
        ++open_counts_[e.name];
        stack_.push_back(std::move(e));
    }

    bool paragraph_in_scope() const noexcept {
        return !paragraphs_.empty() && (boundaries_.empty() || boundaries_.back() < paragraphs_.back());
    }

    // Closes the innermost open paragraph and everything open inside it; the formatting
    // elements among those wait to reopen with the next content.
    void close_paragraph() { close_down_to(paragraphs_.back()); }

    // A link started inside an open link with only inline elements between (<a href=u><b><a
    // href=v>) closes the open one and everything inside it first, as a browser does; the
    // formatting among those reopens around the new link, so its text links to its own address
    // and keeps its style.
    void close_open_link() {
        if (links_.empty() || links_.back() == stack_.size() - 1) return;  // none, or the top
        if (!link_stops_.empty() && link_stops_.back() > links_.back()) return;
        // Their end tags, when they come, end nothing: they are not written as stray ones.
        for (std::size_t k = links_.back(); k < stack_.size(); ++k) ++unended_counts_[stack_[k].name];
        close_down_to(links_.back());
    }

    // Closes the element at stack position `at` and everything open inside it; the formatting
    // elements inside it wait to reopen with the next content.
    void close_down_to(std::size_t at) {
        std::vector<Reopened> closed;
        for (std::size_t k = at + 1; k < stack_.size(); ++k) {
            count_work(1);
            const HtmlElement& e = stack_[k];
            if (is_formatting_element(e.name.view())) closed.push_back({e.name, e.attributes});
        }
        for (Reopened& r : closed) {
            if (reopen_.size() >= kHtmlMaxReopenedFormatting) break;
            reopen_.push_back(std::move(r));
        }
        while (stack_.size() > at) close_top();
    }

    // Opens the formatting elements waiting since a paragraph closed, outermost first.
    void reopen_formatting() {
        std::vector<Reopened> waiting = std::move(reopen_);
        reopen_.clear();
        for (Reopened& r : waiting) {
            if (stack_.size() > kHtmlMaxNestingDepth) break;
            HtmlElement e;
            e.name = std::move(r.name);
            e.attributes = std::move(r.attributes);
            push(std::move(e));
        }
    }

    void start_tag(HtmlToken::StartTag& tag) {
        const std::string_view name = tag.name.view();
        // A paragraph start closes an open paragraph also across the inline elements open in it.
        if (name == "p" && paragraph_in_scope()) close_paragraph();
        if (name == "a") close_open_link();
        if (!reopen_.empty()) {
            if (is_table_structure(name)) {
                reopen_.clear();
            } else if (!leaves_formatting_waiting(name)) {
                // A new link replaces one waiting to reopen.
                if (name == "a") std::erase_if(reopen_, [](const Reopened& r) { return r.name == "a"; });
                reopen_formatting();
            }
        }
        while (stack_.size() > 1 && closes_implicitly(tag.name.view(), top().name.view())) close_top();
        // A cell written straight into a table or one of its sections opens the row it belongs in.
        if ((name == "td" || name == "th") && one_of(top().name.view(), {"table", "thead", "tbody", "tfoot"}) &&
            stack_.size() <= kHtmlMaxNestingDepth) {
            HtmlElement row;
            row.name = SmallString("tr");
            push(std::move(row));
        }
        const bool is_void = is_html_void_element(tag.name.view());
        if (tag.self_closing || is_void) {
            HtmlElement e;
            e.name = std::move(tag.name);
            e.attributes = std::move(tag.attributes);
            e.explicitly_closed = true;
            e.void_element = !tag.self_closing;
            top().children.push_back(HtmlNode{std::move(e)});
            return;
        }
        if (stack_.size() > kHtmlMaxNestingDepth) {
            // Too deep: the element opens no level and its content joins the element at the cap;
            // its end tag is absorbed below.
            ++suppressed_counts_[tag.name];
            return;
        }
        HtmlElement e;
        e.name = std::move(tag.name);
        e.attributes = std::move(tag.attributes);
        push(std::move(e));
    }

    void end_tag(const SmallString& name) {
        if (is_html_void_element(name.view())) return;
        if (!reopen_.empty()) {
            if (is_table_structure(name.view())) reopen_.clear();
            // The end of a formatting element still waiting to reopen: it reopens no more.
            const auto waiting = std::find_if(reopen_.rbegin(), reopen_.rend(),
                                              [&](const Reopened& r) { return r.name == name; });
            if (waiting != reopen_.rend()) {
                reopen_.erase(std::next(waiting).base());
                return;
            }
        }
        auto suppressed = suppressed_counts_.find(name);
        if (suppressed != suppressed_counts_.end()) {
            if (--suppressed->second == 0) suppressed_counts_.erase(suppressed);
            return;
        }
        if (open_counts_.find(name) != open_counts_.end()) {
            while (top().name != name) close_top();
            HtmlElement e = pop();
            e.explicitly_closed = true;
            top().children.push_back(HtmlNode{std::move(e)});
            return;
        }
        auto unended = unended_counts_.find(name);
        if (unended != unended_counts_.end()) {
            if (--unended->second == 0) unended_counts_.erase(unended);
            return;
        }
        HtmlElement stray;
        stray.name = name;
        stray.explicitly_closed = true;
        stray.stray_end_tag = true;
        top().children.push_back(HtmlNode{std::move(stray)});
    }

    struct Reopened {
        SmallString name;
        HtmlAttributes attributes;
    };

    std::vector<HtmlElement> stack_;  // the root, with an empty name, at the bottom
    std::vector<std::size_t> paragraphs_;  // stack positions of the open "p" elements
    std::vector<std::size_t> boundaries_;  // stack positions of the open scope boundaries
    std::vector<std::size_t> links_;       // stack positions of the open "a" elements
    std::vector<std::size_t> link_stops_;  // stack positions of the elements stops_link_closing names
    std::vector<Reopened> reopen_;         // formatting waiting to reopen, outermost first
    std::map<SmallString, std::uint32_t, std::less<>> open_counts_;
    std::map<SmallString, std::uint32_t, std::less<>> suppressed_counts_;
    // Elements a new link closed before their end tags came (close_open_link).
    std::map<SmallString, std::uint32_t, std::less<>> unended_counts_;
};

void append_text_iterative(const HtmlNodes& nodes, SmallString& out, bool line_breaks) {
    // Depth is bounded by the builder, but a work list keeps this safe for trees built by hand.
    std::vector<std::pair<const HtmlNodes*, std::size_t>> work{{&nodes, 0}};
    while (!work.empty()) {
        auto& [list, index] = work.back();
        if (index >= list->size()) {
            work.pop_back();
            continue;
        }
        const HtmlNode& node = (*list)[index++];
        count_work(1);
        if (const HtmlNode::Text* t = node.text()) {
            out.append(t->text.view());
        } else if (const HtmlElement* e = node.element()) {
            if (line_breaks && e->name == "br") out.push_back('\n');
            if (!e->children.empty()) work.emplace_back(&e->children, 0);
        }
    }
}

}  // namespace

HtmlNodes build_html_tree(std::vector<HtmlToken> tokens) {
    TreeBuilder builder;
    for (HtmlToken& token : tokens) builder.add(token);
    tokens.clear();
    return builder.finish();
}

HtmlNodes parse_html_tree(std::string_view input) {
    TreeBuilder builder;
    tokenize_html(input, HtmlTokenSink{&builder, [](void* context, HtmlToken&& token) {
                                           static_cast<TreeBuilder*>(context)->add(token);
                                       }});
    return builder.finish();
}

void append_html_text_content(const HtmlNodes& nodes, SmallString& out) { append_text_iterative(nodes, out, false); }

void append_html_preformatted_text(const HtmlNodes& nodes, SmallString& out) {
    append_text_iterative(nodes, out, true);
}

bool is_html_void_element(std::string_view name) noexcept {
    return std::find(kVoidElements.begin(), kVoidElements.end(), name) != kVoidElements.end();
}

const SmallString* find_html_attribute(const HtmlAttributes& attributes, std::string_view name) noexcept {
    for (const HtmlAttribute& a : attributes) {
        if (a.first == name) return &a.second;
    }
    return nullptr;
}

}  // namespace varne
