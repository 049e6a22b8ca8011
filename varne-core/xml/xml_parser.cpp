// The forgiving single-pass XML parser and its tree queries.
#include "varne-core/xml/xml_parser.h"

#include <array>
#include <cstdint>
#include <functional>

#include "varne-core/unicode.h"
#include "varne-core/utf8.h"
#include "varne-core/xml/xml_release.h"

namespace varne {

void XmlDomElement::release_children() noexcept { xml_detail::release_children<XmlDomElement>(children); }

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF"sv;

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Per byte: 1 when it ends an element name (white space, "/", ">"), 2 when it ends only an
// attribute name ("=").
constexpr auto kNameEnds = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned char c : {' ', '\t', '\n', '\r', '/', '>'}) table[c] = 1;
    table[static_cast<unsigned char>('=')] = 2;
    return table;
}();

bool ends_element_name(char c) noexcept { return kNameEnds[static_cast<unsigned char>(c)] == 1; }

bool ends_attribute_name(char c) noexcept { return kNameEnds[static_cast<unsigned char>(c)] != 0; }

std::string_view local_name_of(std::string_view name) noexcept {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

int digit_value(char c, unsigned base) noexcept {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v;
}

// The code point of a character reference body (the text between "&#" and ";"): decimal, or
// hexadecimal after "x" or "X", with one optional "+" before the digits. Nothing unless it is a
// Unicode scalar value.
std::optional<char32_t> parse_character_reference(std::string_view body) noexcept {
    unsigned base = 10;
    if (!body.empty() && (body.front() == 'x' || body.front() == 'X')) {
        base = 16;
        body.remove_prefix(1);
    }
    if (!body.empty() && body.front() == '+') body.remove_prefix(1);
    if (body.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : body) {
        const int d = digit_value(c, base);
        if (d < 0) return std::nullopt;
        value = value * base + static_cast<unsigned>(d);
        // Leading zeros may make the body long; the value itself must fit in 32 bits.
        if (value > UINT32_MAX) return std::nullopt;
    }
    if (value > unicode::kMaxCodePoint || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    // U+0000 has no place in text (an output would carry a raw NUL): it reads as U+FFFD.
    if (value == 0) return unicode::kReplacementCharacter;
    return static_cast<char32_t>(value);
}

std::optional<std::string_view> predefined_entity(std::string_view name) noexcept {
    if (name == "lt"sv) return "<"sv;
    if (name == "gt"sv) return ">"sv;
    if (name == "amp"sv) return "&"sv;
    if (name == "quot"sv) return "\""sv;
    if (name == "apos"sv) return "'"sv;
    return std::nullopt;
}

// One pass over the input with the stack of open elements; the bottom of the stack is a root
// without a name that collects the top level. The children of the open elements wait on one
// shared list, each element's after its parent's, and move into a list of their exact size when
// the element closes: one allocation per element instead of one per doubling.
class DomBuilder {
public:
    DomBuilder(std::string_view bytes, std::size_t max_depth, const XmlDomFilter& filter)
        : in_(bytes), max_depth_(max_depth), filter_(filter) {
        if (in_.starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
        open_.emplace_back();
        first_child_.push_back(0);
    }

    // Hands each child element of the first element named `name` to `take` as it completes,
    // instead of keeping it, and stops once that element ends.
    void stream_children_of(std::string_view name, const std::function<void(const XmlDomElement&)>& take) {
        stream_name_ = name;
        take_ = &take;
    }
    // The same for the document element's children.
    void stream_document_children(const std::function<void(const XmlDomElement&)>& take) {
        stream_document_ = true;
        take_ = &take;
    }
    // Stops at the first start tag.
    void stop_at_first_element() { stop_at_element_ = true; }
    bool found() const noexcept { return found_; }
    // Whether the document element, or the element whose children were handed over, ended
    // before the input did.
    bool complete() const noexcept { return complete_; }

    std::optional<XmlDomElement> run() {
        while (pos_ < in_.size() && !stopped_) {
            if (in_[pos_] != '<') {
                character_data();
            } else if (!markup()) {
                break;
            }
        }
        complete_ = first_top_done_ || stream_ended_;
        while (open_.size() > 1) close_innermost();
        for (XmlDomNode& node : pending_) {
            if (auto* e = node.get_if<XmlDomElement>()) return std::move(*e);
        }
        return std::nullopt;
    }

private:
    std::size_t find(std::string_view what, std::size_t from) const noexcept { return in_.find(what, from); }
    std::size_t find(char what, std::size_t from) const noexcept { return in_.find(what, from); }

    // Whether what completes now at the innermost level goes to take_ instead of the tree.
    bool streaming_here() const noexcept { return open_.size() - 1 == stream_at_; }

    void append_text(std::string text) {
        if (!streaming_here()) pending_.emplace_back(XmlDomNode::Text{std::move(text)});
    }

    void close_innermost() {
        if (open_.size() - 1 == stream_at_) {
            stream_at_ = kNoStream;
            stopped_ = true;
            stream_ended_ = true;
        }
        if (open_.size() == 2) first_top_done_ = true;
        XmlDomElement& done = open_.back();
        const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(first_child_.back());
        first_child_.pop_back();
        if (first != pending_.end()) {
            reuse_list(children_pool_, done.children);
            done.children.assign(std::make_move_iterator(first), std::make_move_iterator(pending_.end()));
            pending_.erase(first, pending_.end());
        }
        // It completes at the level of the element around it.
        if (open_.size() - 2 == stream_at_) {
            (*take_)(done);
            recycle(done);
        } else {
            pending_.emplace_back(std::move(done));
        }
        open_.pop_back();
    }

    // The lists of the elements handed over serve the elements made after them, so that a
    // streamed parse stops asking the heap for lists once its first few elements are through.
    // Only short lists are kept, and only so many: a long one goes back to the heap.
    static constexpr std::size_t kPooledLists = 256;
    static constexpr std::size_t kPooledCapacity = 32;

    template <class List>
    static void reuse_list(std::vector<List>& pool, List& list) {
        if (pool.empty()) return;
        list.swap(pool.back());
        pool.pop_back();
    }
    template <class List>
    static void keep_list(std::vector<List>& pool, List& list) {
        if (list.capacity() == 0 || list.capacity() > kPooledCapacity || pool.size() >= kPooledLists) return;
        list.clear();
        pool.push_back(std::move(list));
    }

    // Empties a tree handed over, its lists going to the pools. Its elements are visited in
    // document order and emptied in the reverse, each after those inside it.
    void recycle(XmlDomElement& root) {
        recycled_.clear();
        recycled_.push_back(&root);
        for (std::size_t i = 0; i < recycled_.size(); ++i)
            for (XmlDomNode& child : recycled_[i]->children)
                if (auto* e = child.get_if<XmlDomElement>(); e != nullptr && (!e->children.empty() || e->attributes.capacity() != 0))
                    recycled_.push_back(e);
        for (std::size_t i = recycled_.size(); i-- > 0;) {
            keep_list(attributes_pool_, recycled_[i]->attributes);
            keep_list(children_pool_, recycled_[i]->children);
        }
    }

    // The bytes [start, end) when they are valid UTF-8. Every slice the scanner takes starts and
    // ends next to ASCII delimiters, so in valid input every slice is valid too. The input is
    // checked at the first slice: a scan that stops at the first element mostly takes none.
    std::optional<std::string_view> slice(std::size_t start, std::size_t end) {
        if (utf8_checked_ == 0) utf8_checked_ = is_valid_utf8(in_) ? 1 : 2;
        if (utf8_checked_ == 1 && start <= end && end <= in_.size()) return in_.substr(start, end - start);
        return slice_as_utf8(in_, start, end);
    }

    void skip_space(std::size_t& p) const noexcept {
        while (p < in_.size() && is_space(in_[p])) ++p;
    }

    // Whether text at this point is kept: not inside a dropped element, and texts wanted.
    bool keeping_text() const noexcept { return skip_depth_ == 0 && filter_.keep_text; }

    void character_data() {
        std::size_t end = find('<', pos_);
        if (end == std::string_view::npos) end = in_.size();
        if (keeping_text())
            if (auto text = slice(pos_, end)) append_text(decode_xml_entities(*text));
        pos_ = end;
    }

    // Handles the markup at pos_ (a "<"); false when scanning must stop.
    bool markup() {
        // Most markup is a start tag, told apart by the byte after the "<".
        const char second = pos_ + 1 < in_.size() ? in_[pos_ + 1] : '\0';
        if (second != '!' && second != '?' && second != '/') {
            start_tag();
            return true;
        }
        const std::string_view rest = in_.substr(pos_);
        if (rest.starts_with("<!--"sv)) {
            const std::size_t end = find("-->"sv, pos_ + 4);
            if (end == std::string_view::npos) return false;
            pos_ = end + 3;
        } else if (rest.starts_with("<![CDATA["sv)) {
            const std::size_t start = pos_ + 9;
            const std::size_t end = find("]]>"sv, start);
            const std::size_t stop = end == std::string_view::npos ? in_.size() : end;
            if (keeping_text())
                if (auto text = slice(start, stop)) append_text(std::string(*text));
            pos_ = end == std::string_view::npos ? in_.size() : end + 3;
        } else if (rest.starts_with("<!"sv) || rest.starts_with("<?"sv)) {
            // Declarations and processing instructions end at the first ">", also one inside an
            // internal subset; the rest of such a subset is then read as text.
            const std::size_t end = find('>', pos_ + 2);
            if (end == std::string_view::npos) return false;
            pos_ = end + 1;
        } else if (rest.starts_with("</"sv)) {
            // Whatever its name, an end tag closes the innermost open element.
            const std::size_t end = find('>', pos_ + 2);
            pos_ = end == std::string_view::npos ? in_.size() : end + 1;
            if (skip_depth_ > 0) {
                // A document element the filter dropped ends here too.
                if (--skip_depth_ == 0 && open_.size() == 1) first_top_done_ = true;
            } else if (open_.size() > 1) {
                close_innermost();
            }
        } else {
            start_tag();
        }
        return true;
    }

    void start_tag() {
        const std::size_t n = in_.size();
        std::size_t p = pos_ + 1;
        const std::size_t name_start = p;
        while (p < n && !ends_element_name(in_[p])) ++p;
        if (stop_at_element_) {
            found_ = true;
            stopped_ = true;
            return;
        }
        const std::string_view name = slice(name_start, p).value_or(std::string_view());
        const std::string_view local_name = local_name_of(name);
        // A dropped element is scanned as a kept one is, so that the elements after it nest
        // alike, but nothing of it or inside it is stored.
        const bool keep = skip_depth_ == 0 && (filter_.keep_element == nullptr ||
                                               filter_.keep_element(open_.size(), local_name_of(open_.back().name), local_name));

        bool self_closing = false;
        while (true) {
            skip_space(p);
            if (p >= n) break;
            if (in_[p] == '/') {
                self_closing = true;
                ++p;
                continue;
            }
            if (in_[p] == '>') {
                ++p;
                break;
            }
            attribute(p, keep);
        }
        pos_ = p;

        // Only an element below the document element (the first at the top level) is looked for.
        const bool top_level = open_.size() == 1;
        const bool streamed = keep && take_ != nullptr && !found_ && !first_top_done_ &&
                              (stream_document_ ? top_level : !top_level && local_name == stream_name_);
        if (top_level && (self_closing || open_.size() >= max_depth_)) first_top_done_ = true;
        if (streamed) {
            // The element whose children are handed over: without children when it opens none.
            found_ = true;
            if (self_closing || open_.size() >= max_depth_) {
                spans_.clear();
                stopped_ = true;
                stream_ended_ = true;
                return;
            }
        }
        if (!keep) {
            if (!self_closing && open_.size() + skip_depth_ < max_depth_) ++skip_depth_;
        } else if (!self_closing && open_.size() < max_depth_) {
            // Made where it stays open; its children gather in pending_ meanwhile.
            first_child_.push_back(pending_.size());
            fill(open_.emplace_back(), name);
            if (streamed) stream_at_ = open_.size() - 1;
        } else if (streaming_here()) {
            // Without children (self-closing, or too deep, when its content goes to the element
            // around it): complete now.
            XmlDomElement element;
            fill(element, name);
            (*take_)(element);
            recycle(element);
        } else {
            fill(*pending_.emplace_back(XmlDomElement()).get_if<XmlDomElement>(), name);
        }
    }

    // Gives the element of the start tag just read its name and its attributes (spans_), these in
    // a list of their exact number.
    void fill(XmlDomElement& element, std::string_view name) {
        element.name = name;
        if (spans_.empty()) return;
        if (take_ != nullptr) reuse_list(attributes_pool_, element.attributes);
        element.attributes.reserve(spans_.size());
        for (const AttributeSpan& span : spans_) {
            auto attribute_name = slice(span.name_start, span.name_end);
            if (!attribute_name || attribute_name->empty()) continue;
            std::string value;
            if (span.quoted)
                if (auto raw = slice(span.value_start, span.value_end)) value = decode_xml_entities(*raw);
            element.attributes.emplace_back(std::string(*attribute_name), std::move(value));
        }
        spans_.clear();
    }

    // Reads one attribute starting at p (not white space, "/" or ">"), advancing p past it, and
    // notes where its name and value lie when it is kept.
    void attribute(std::size_t& p, bool keep) {
        const std::size_t n = in_.size();
        AttributeSpan span{p, p, 0, 0, false};
        while (p < n && !ends_attribute_name(in_[p])) ++p;
        span.name_end = p;
        skip_space(p);
        if (p < n && in_[p] == '=') {
            ++p;
            skip_space(p);
            if (p < n && (in_[p] == '"' || in_[p] == '\'')) {
                const std::size_t start = p + 1;
                std::size_t end = find(in_[p], start);
                if (end == std::string_view::npos) end = n;
                span.value_start = start;
                span.value_end = end;
                span.quoted = true;
                p = end == n ? n : end + 1;
            }
        }
        if (keep) spans_.push_back(span);
    }

    std::string_view in_;
    std::size_t max_depth_;
    int utf8_checked_ = 0;  // 0: not yet, 1: the input is valid UTF-8, 2: it is not
    std::size_t pos_ = 0;
    std::vector<XmlDomElement> open_;
    std::vector<std::size_t> first_child_;  // per open element: where its children start in pending_
    std::vector<XmlDomNode> pending_;
    struct AttributeSpan {
        std::size_t name_start, name_end, value_start, value_end;
        bool quoted;  // a quoted value follows "=": [value_start, value_end)
    };
    std::vector<AttributeSpan> spans_;  // the attributes of the start tag being read
    // Emptied lists of elements handed over, and the elements of a tree being emptied.
    std::vector<std::vector<XmlDomNode>> children_pool_;
    std::vector<XmlAttributes> attributes_pool_;
    std::vector<XmlDomElement*> recycled_;
    const XmlDomFilter& filter_;
    std::size_t skip_depth_ = 0;  // open elements inside (and including) a dropped one
    static constexpr std::size_t kNoStream = static_cast<std::size_t>(-1);
    std::string_view stream_name_;
    bool stream_document_ = false;  // the children of the document element are handed over
    const std::function<void(const XmlDomElement&)>* take_ = nullptr;
    std::size_t stream_at_ = kNoStream;  // where in open_ the element whose children are handed over is
    bool stop_at_element_ = false;
    bool first_top_done_ = false;  // the document element has ended
    bool found_ = false;
    bool stopped_ = false;
    bool stream_ended_ = false;  // the element whose children are handed over has ended
    bool complete_ = false;
};

}  // namespace

constexpr XmlDomFilter kKeepAll{};

std::optional<XmlDomElement> parse_xml_dom(std::string_view bytes, std::size_t max_depth) {
    return parse_xml_dom(bytes, max_depth, kKeepAll);
}

std::optional<XmlDomElement> parse_xml_dom(std::string_view bytes, std::size_t max_depth, const XmlDomFilter& filter,
                                           bool* complete) {
    DomBuilder builder(bytes, max_depth, filter);
    std::optional<XmlDomElement> root = builder.run();
    if (complete != nullptr) *complete = builder.complete();
    return root;
}

bool xml_has_element(std::string_view bytes) {
    DomBuilder builder(bytes, kOfficeXmlMaxDepth, kKeepAll);
    builder.stop_at_first_element();
    builder.run();
    return builder.found();
}

bool stream_xml_children(std::string_view bytes, std::size_t max_depth, std::string_view local_name,
                         const std::function<void(const XmlDomElement&)>& take, bool* complete) {
    DomBuilder builder(bytes, max_depth, kKeepAll);
    builder.stream_children_of(local_name, take);
    builder.run();
    if (complete != nullptr) *complete = builder.complete();
    return builder.found();
}

bool stream_xml_document_children(std::string_view bytes, std::size_t max_depth, const XmlDomFilter& filter,
                                  const std::function<void(const XmlDomElement&)>& take, bool* complete) {
    DomBuilder builder(bytes, max_depth, filter);
    builder.stream_document_children(take);
    builder.run();
    if (complete != nullptr) *complete = builder.complete();
    return builder.found();
}

std::string decode_xml_entities(std::string_view text) {
    std::size_t amp = text.find('&');
    if (amp == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;  // text before this has been written to out
    // The next ";" is searched once per ";", not once per "&", so a long run of "&" without
    // any ";" stays linear.
    std::size_t semicolon = 0;
    while (amp != std::string_view::npos) {
        if (semicolon != std::string_view::npos && semicolon <= amp) semicolon = text.find(';', amp + 1);
        if (semicolon == std::string_view::npos) break;
        const std::string_view name = text.substr(amp + 1, semicolon - amp - 1);
        std::optional<std::string_view> replacement;
        std::optional<char32_t> code_point;
        if (name.starts_with('#')) code_point = parse_character_reference(name.substr(1));
        else replacement = predefined_entity(name);
        if (!replacement && !code_point) {
            // A literal "&": the rest of the would-be reference is read again as text.
            amp = text.find('&', amp + 1);
            continue;
        }
        out.append(text.substr(copied, amp - copied));
        if (replacement) out += *replacement;
        else unicode::append_utf8(out, *code_point);
        copied = semicolon + 1;
        amp = text.find('&', copied);
    }
    out.append(text.substr(copied));
    return out;
}

std::optional<std::string_view> slice_as_utf8(std::string_view bytes, std::size_t start, std::size_t end) {
    if (start > end || end > bytes.size()) return std::nullopt;
    const std::string_view slice = bytes.substr(start, end - start);
    if (!is_valid_utf8(slice)) return std::nullopt;
    return slice;
}

const XmlDomElement* find_descendant_by_local_name(const XmlDomElement& element, std::string_view local_name) {
    return visit_xml_descendants(element, [&](const XmlDomNode& node) {
        const auto* e = node.get_if<XmlDomElement>();
        return e && local_name_of(e->name) == local_name ? XmlVisit::Stop : XmlVisit::Enter;
    });
}

const XmlDomElement* find_child_by_local_name(const std::vector<XmlDomNode>& children, std::string_view local_name) {
    for (const XmlDomNode& node : children) {
        const auto* e = node.get_if<XmlDomElement>();
        if (e && local_name_of(e->name) == local_name) return e;
    }
    return nullptr;
}

std::optional<std::string_view> get_attribute_local(const XmlAttributes& attributes, std::string_view local_name) {
    for (const auto& [name, value] : attributes) {
        if (local_name_of(name) == local_name) return std::string_view(value);
    }
    return std::nullopt;
}

std::optional<std::string_view> get_attribute_qualified(const XmlAttributes& attributes, std::string_view qualified_name,
                                                        std::string_view local_name) {
    for (const auto& [name, value] : attributes) {
        if (name == qualified_name) return std::string_view(value);
    }
    return get_attribute_local(attributes, local_name);
}

void append_text_content(const XmlDomElement& element, std::string& buffer) {
    // Most often the element holds texts only, which need no walk.
    bool flat = true;
    for (const XmlDomNode& node : element.children) flat = flat && !node.is<XmlDomElement>();
    if (flat) {
        for (const XmlDomNode& node : element.children) buffer += node.get_if<XmlDomNode::Text>()->text;
        return;
    }
    visit_xml_descendants(element, [&](const XmlDomNode& node) {
        if (const auto* text = node.get_if<XmlDomNode::Text>()) buffer += text->text;
        return XmlVisit::Enter;
    });
}

}  // namespace varne
