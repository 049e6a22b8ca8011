// The metadata of an EPUB write: the document's values, and the package's values with the
// elements of the caller's metadata XML applied over them.
#include "varne-core/sha1.h"
#include "varne-core/stack_runner.h"
#include "varne-core/unicode.h"
#include "varne-writers/epub/epub_internal.h"

namespace varne {

namespace {

// The returned pointer refers to the entry inside `meta`, so it must not outlive it. Null means
// only that the key is absent; an entry that is present but has no text still gives a pointer.
const MetaValue* meta_entry(const Metadata& meta, std::string_view key) {
    const auto found = meta.find(key);
    return found == meta.end() ? nullptr : &found->second;
}

// The text of a metadata entry when it exists and is not empty.
std::optional<std::string> non_empty_meta_text(const Metadata& meta, std::string_view key) {
    const MetaValue* value = meta_entry(meta, key);
    if (value == nullptr) return std::nullopt;
    std::string text = epub_meta_text(*value);
    if (text.empty()) return std::nullopt;
    return text;
}

// Turns a POSIX-style locale name into a language tag: "de_DE.UTF-8" is cut at the dot to "de_DE"
// and becomes "de-DE". The fixed "en-US" applies only when no locale is set at all.
std::string default_language(const EpubSettings& settings) {
    if (!settings.locale) return "en-US";
    std::string_view locale = *settings.locale;
    // When neither "@" nor "." occurs, the search gives npos and substr keeps the whole locale.
    locale = locale.substr(0, locale.find_first_of("@."));
    std::string language(locale);
    for (char& c : language)
        if (c == '_') c = '-';
    return language;
}

// The identifier depends only on the chapter bodies and their order, so writing the same content
// again gives the same identifier, and changing a chapter gives a new one.
std::string generated_identifier(const std::vector<std::string>& chapter_bodies) {
    Sha1Hasher hasher;
    for (std::size_t i = 0; i < chapter_bodies.size(); ++i) {
        // The separator makes the chapter boundaries count: "ab" + "c" and "a" + "bc" would
        // otherwise hash the same input.
        if (i > 0) hasher.update("\n");
        hasher.update(chapter_bodies[i]);
    }
    const std::string h = hasher.hex_digest();
    std::string id = "urn:uuid:";
    // A SHA-1 digest has 40 hex digits. The first 32 are laid out in the 8-4-4-4-12 grouping of a
    // UUID, from offsets 0, 8, 12, 16 and 20, and the last 8 are dropped.
    id.append(h, 0, 8).append("-").append(h, 8, 4).append("-").append(h, 12, 4).append("-");
    id.append(h, 16, 4).append("-").append(h, 20, 12);
    return id;
}

// Flattens a value by appending to `out`, which keeps what it already holds. List elements and
// blocks are joined with nothing between them, so a list of "a" and "b" reads as "ab". A map adds
// nothing, so callers that accept maps must look into them before calling this.
void append_meta_inlines(const MetaValue& value, Inlines& out) {
    switch (value.kind()) {
        case MetaValue::Kind::Map:
            return;
        case MetaValue::Kind::List:
            for (const MetaValue& element : value.as<MetaValue::List>().value) {
                // Recursion goes one level deeper for each nested list, and the depth is set by
                // the caller's metadata, hence the guard around each step.
                with_stack_guard([&] { append_meta_inlines(element, out); });
            }
            return;
        case MetaValue::Kind::Bool:
            out.push_back(Inline::Text{value.as<MetaValue::Bool>().value ? "true" : "false"});
            return;
        case MetaValue::Kind::Text:
            out.push_back(Inline::Text{value.as<MetaValue::Text>().value});
            return;
        case MetaValue::Kind::Inlines:
            for (const Inline& inline_ : value.as<MetaValue::Inlines>().value) out.push_back(inline_);
            return;
        case MetaValue::Kind::Blocks:
            for (const Block& block : value.as<MetaValue::Blocks>().value) {
                // Only plain blocks and paragraphs contribute. For other block kinds `content`
                // stays null and the block is passed over.
                const Inlines* content = nullptr;
                if (const auto* plain = block.get_if<Block::Plain>()) content = &plain->content;
                if (const auto* para = block.get_if<Block::Paragraph>()) content = &para->content;
                if (content != nullptr)
                    for (const Inline& inline_ : *content) out.push_back(inline_);
            }
            return;
    }
}

bool is_space_char(char32_t c) { return unicode::is_white_space(c); }

// Scanner over the metadata XML, one Unicode character at a time (byte positions, advanced by
// whole characters).
struct MetaXmlScanner {
    // `pos` must stay on the first byte of a character or at the end. Code that moves it directly,
    // as the XML scan does, has to land just after an ASCII delimiter or at the end of the text.
    // Check `at_end()` before calling `peek()` or `advance()`.
    std::string_view text;
    std::size_t pos = 0;

    bool at_end() const { return pos >= text.size(); }
    char32_t peek() const { return unicode::decode_utf8(text, pos).code_point; }
    void advance() { pos += unicode::decode_utf8(text, pos).length; }
    void skip_space() {
        while (!at_end() && is_space_char(peek())) advance();
    }
    // Characters up to the next white space, "/", "=", ">" or the end.
    std::string_view read_name() {
        // The result is empty when the scanner already stands on a delimiter or at the end, and
        // `pos` has then not moved; a loop calling this must step forward itself. The view points
        // into `text`.
        const std::size_t start = pos;
        while (!at_end()) {
            const char32_t c = peek();
            if (is_space_char(c) || c == '/' || c == '=' || c == '>') break;
            advance();
        }
        return text.substr(start, pos - start);
    }
};

}  // namespace

// --- Value conversions ---

Inlines epub_meta_inlines(const MetaValue& value) {
    Inlines out;
    append_meta_inlines(value, out);
    return out;
}

// Reduces inlines to plain text, appended to `buffer`. Formatting is dropped but its content kept,
// spaces and breaks each become one space, and quoted content gets curly quotation marks around
// it.
void append_epub_meta_text(const Inlines& inlines, std::string& buffer) {
    with_stack_guard([&] {
        for (const Inline& inline_ : inlines) {
            switch (inline_.kind()) {
                case Inline::Kind::Text:
                    buffer += inline_.as<Inline::Text>().text.view();
                    break;
                case Inline::Kind::Math:
                    buffer += inline_.as<Inline::Math>().text.view();
                    break;
                case Inline::Kind::Code:
                    buffer += inline_.as<Inline::Code>().text.view();
                    break;
                case Inline::Kind::Space:
                case Inline::Kind::SoftBreak:
                case Inline::Kind::LineBreak:
                    buffer += ' ';
                    break;
                case Inline::Kind::Quoted: {
                    const auto& quoted = inline_.as<Inline::Quoted>();
                    const bool single = quoted.kind == QuoteKind::Single;
                    buffer += single ? "\u2018" : "\u201C";
                    append_epub_meta_text(quoted.content, buffer);
                    buffer += single ? "\u2019" : "\u201D";
                    break;
                }
                // Raw content and notes leave no trace in the text, so a non-empty inline list can
                // still give an empty string. The emptiness checks on persons therefore test the
                // text, not the inlines.
                case Inline::Kind::Raw:
                case Inline::Kind::Note:
                    break;
                case Inline::Kind::Citations:
                case Inline::Kind::Emphasis:
                case Inline::Kind::Underline:
                case Inline::Kind::Strong:
                case Inline::Kind::Strikeout:
                case Inline::Kind::Superscript:
                case Inline::Kind::Subscript:
                case Inline::Kind::SmallCaps:
                case Inline::Kind::Link:
                case Inline::Kind::Image:
                case Inline::Kind::Span:
                    // The pointer is dereferenced unchecked, so only kinds that have child inlines
                    // may be listed in this group.
                    append_epub_meta_text(*inline_.content(), buffer);
                    break;
            }
        }
    });
}

std::string epub_meta_text(const MetaValue& value) {
    std::string text;
    append_epub_meta_text(epub_meta_inlines(value), text);
    return text;
}

// Lets a key hold either one value or a list: a single value comes back as a list of one, and a
// missing key or empty list as no values. Only the outer list is opened. The pointers refer into
// `meta`, which must outlive them.
std::vector<const MetaValue*> epub_meta_values(const Metadata& meta, std::string_view key) {
    std::vector<const MetaValue*> values;
    const MetaValue* value = meta_entry(meta, key);
    if (value == nullptr) return values;
    if (const auto* list = value->get_if<MetaValue::List>()) {
        for (const MetaValue& element : list->value) values.push_back(&element);
    } else {
        values.push_back(value);
    }
    return values;
}

// Accepts a map with "text", "role" and "file-as", or any other value, which is taken as the name
// itself. A person without text is rejected in both forms. `default_role` fills in only when the
// map gives no non-empty role.
std::optional<EpubPerson> epub_meta_person(const MetaValue& value, std::optional<std::string_view> default_role) {
    EpubPerson person;
    const auto* map = value.get_if<MetaValue::Map>();
    if (map == nullptr) {
        person.inlines = epub_meta_inlines(value);
        append_epub_meta_text(person.inlines, person.text);
        if (person.text.empty()) return std::nullopt;
        if (default_role) person.role = std::string(*default_role);
        return person;
    }
    const Metadata& fields = *map->value;
    // If "text" is missing the inlines stay empty, so the check on `person.text` below also covers
    // that case.
    if (const MetaValue* text = meta_entry(fields, "text")) person.inlines = epub_meta_inlines(*text);
    append_epub_meta_text(person.inlines, person.text);
    if (person.text.empty()) return std::nullopt;
    if (std::optional<std::string> role = non_empty_meta_text(fields, "role"))
        person.role = std::move(role);
    else if (default_role)
        person.role = std::string(*default_role);
    person.file_as = non_empty_meta_text(fields, "file-as");
    return person;
}

// Follows the same two forms as a person: a plain value is the identifier itself, while a map
// supplies "text" and, if not empty, "scheme". Without text there is no identifier.
std::optional<EpubIdentifier> epub_meta_identifier(const MetaValue& value) {
    const auto* map = value.get_if<MetaValue::Map>();
    if (map == nullptr) {
        std::string text = epub_meta_text(value);
        if (text.empty()) return std::nullopt;
        return EpubIdentifier{std::move(text), std::nullopt};
    }
    std::optional<std::string> text = non_empty_meta_text(*map->value, "text");
    if (!text) return std::nullopt;
    return EpubIdentifier{std::move(*text), non_empty_meta_text(*map->value, "scheme")};
}

// Unlike the conversion from metadata values, this neither rejects empty text nor fills in a
// default role. The caller skips empty elements first, and a creator without "opf:role" ends up
// with no role.
EpubPerson epub_xml_person(const EpubMetaElement& element) {
    EpubPerson person;
    person.inlines.push_back(Inline::Text{element.text});
    person.text = element.text;
    // The first attribute of that name decides. If its value is empty the result is unset, and a
    // later duplicate is not consulted.
    auto first_attribute = [&](std::string_view name) -> std::optional<std::string> {
        for (const auto& [key, value] : element.attributes)
            if (key == name) return value.empty() ? std::nullopt : std::optional<std::string>(value);
        return std::nullopt;
    };
    person.role = first_attribute("opf:role");
    person.file_as = first_attribute("opf:file-as");
    return person;
}

// --- The metadata XML ---

std::string decode_basic_xml_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // `i` marks the start of the input not yet copied to `out`; every exit from the loop leaves it
    // so that the final append copies exactly the remainder.
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) break;
        out.append(text, i, amp - i);
        const std::size_t semi = text.find(';', amp + 1);
        if (semi == std::string_view::npos) {
            i = amp;
            break;
        }
        const std::string_view name = text.substr(amp + 1, semi - amp - 1);
        // Just the five predefined XML entities are decoded. Anything else between "&" and ";",
        // such as a numeric reference, is copied through unchanged, delimiters included.
        if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "amp") out += '&';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else out.append(text, amp, semi - amp + 1);
        // Continuing after the semicolon means decoded output is not scanned again: "&amp;lt;"
        // becomes "&lt;", not "<".
        i = semi + 1;
    }
    out.append(text, i);
    return out;
}

// A flat, forgiving scan that builds no tree and reports no errors. An element's text is
// everything up to the first matching end tag, so `<a><b>x</b></a>` gives one element `a` whose
// text is `<b>x</b>`. Elements are returned in document order.
std::vector<EpubMetaElement> scan_epub_metadata_xml(std::string_view xml) {
    std::vector<EpubMetaElement> elements;
    MetaXmlScanner s{xml};
    while (true) {
        const std::size_t open = xml.find('<', s.pos);
        if (open == std::string_view::npos) break;
        s.pos = open + 1;
        // Comments, declarations, processing instructions and leftover end tags yield no element.
        // If no ">" follows, the scan moves to the end and the next search for "<" stops it.
        if (!s.at_end() && (xml[s.pos] == '!' || xml[s.pos] == '?' || xml[s.pos] == '/')) {
            const std::size_t close = xml.find('>', s.pos);
            s.pos = close == std::string_view::npos ? xml.size() : close + 1;
            continue;
        }
        EpubMetaElement element;
        element.name = std::string(s.read_name());
        // Becomes true only once the start tag's ">" was reached and the text taken. It stays
        // false for a self-closing element and for a tag cut off by the end of the input.
        bool ended = false;
        while (!ended) {
            s.skip_space();
            if (s.at_end()) break;
            const char32_t c = s.peek();
            // A self-closing element keeps the attributes read so far and has empty text.
            if (c == '/') {
                s.advance();
                s.skip_space();
                if (!s.at_end() && s.peek() == '>') s.advance();
                break;
            }
            if (c == '>') {
                s.advance();
                const std::string end_tag = "</" + element.name + ">";
                const std::size_t end = xml.find(end_tag, s.pos);
                // An element that is never closed takes the rest of the input as its text.
                if (end == std::string_view::npos) {
                    element.text = decode_basic_xml_entities(xml.substr(s.pos));
                    s.pos = xml.size();
                } else {
                    element.text = decode_basic_xml_entities(xml.substr(s.pos, end - s.pos));
                    s.pos = end + end_tag.size();
                }
                ended = true;
                break;
            }
            const std::string_view name = s.read_name();
            if (name.empty()) {
                // No progress otherwise ("=" where a name should be): step over the character.
                s.advance();
                continue;
            }
            s.skip_space();
            // The value stays empty when there is no "=" or no quote after it. For `a=b` this
            // stores `a` with an empty value, and the next round reads `b` as another attribute
            // name.
            std::string value;
            if (!s.at_end() && s.peek() == '=') {
                s.advance();
                s.skip_space();
                if (!s.at_end() && (s.peek() == '"' || s.peek() == '\'')) {
                    // The value ends at the same kind of quote that opened it, so the other kind
                    // may appear inside.
                    const char quote = xml[s.pos];
                    const std::size_t start = s.pos + 1;
                    const std::size_t close = xml.find(quote, start);
                    if (close == std::string_view::npos) {
                        value = decode_basic_xml_entities(xml.substr(start));
                        s.pos = xml.size();
                    } else {
                        value = decode_basic_xml_entities(xml.substr(start, close - start));
                        s.pos = close + 1;
                    }
                }
            }
            // Duplicate attributes are all kept in order, which lets the lookups settle on the
            // first.
            element.attributes.emplace_back(std::string(name), std::move(value));
        }
        if (!element.name.empty()) elements.push_back(std::move(element));
        if (!ended && s.at_end()) break;
    }
    return elements;
}

// --- Gathering ---

EpubMetadataRecords gather_epub_metadata(const Metadata& meta, const EpubSettings& settings,
                                         const std::vector<std::string>& chapter_bodies) {
    EpubMetadata doc;
    if (const MetaValue* title = meta_entry(meta, "title")) doc.title = epub_meta_inlines(*title);
    append_epub_meta_text(doc.title, doc.title_text);

    // Each author is flattened directly and given the role "aut". A map flattens to nothing and is
    // skipped here; the map form with its own role works under "creator", whose entries follow the
    // authors in the same list.
    for (const MetaValue* value : epub_meta_values(meta, "author")) {
        EpubPerson person;
        person.inlines = epub_meta_inlines(*value);
        append_epub_meta_text(person.inlines, person.text);
        if (person.text.empty()) continue;
        person.role = "aut";
        doc.creators.push_back(std::move(person));
    }
    for (const MetaValue* value : epub_meta_values(meta, "creator"))
        if (std::optional<EpubPerson> person = epub_meta_person(*value, "aut")) doc.creators.push_back(std::move(*person));
    for (const MetaValue* value : epub_meta_values(meta, "contributor"))
        if (std::optional<EpubPerson> person = epub_meta_person(*value, std::nullopt))
            doc.contributors.push_back(std::move(*person));

    doc.language = non_empty_meta_text(meta, "lang").value_or(default_language(settings));

    for (const MetaValue* value : epub_meta_values(meta, "identifier"))
        if (std::optional<EpubIdentifier> id = epub_meta_identifier(*value)) doc.identifiers.push_back(std::move(*id));
    // Guarantees at least one identifier. The package keeps that guarantee, because its list is
    // later replaced only by a non-empty one.
    if (doc.identifiers.empty()) doc.identifiers.push_back({generated_identifier(chapter_bodies), std::nullopt});

    // `rights_text` is set whenever the entry exists, even if its text is empty, whereas date,
    // description and publisher stay unset in that case.
    if (const MetaValue* rights = meta_entry(meta, "rights")) {
        doc.rights = epub_meta_inlines(*rights);
        doc.rights_text.emplace();
        append_epub_meta_text(*doc.rights, *doc.rights_text);
    }
    if (const MetaValue* subtitle = meta_entry(meta, "subtitle")) doc.subtitle = epub_meta_inlines(*subtitle);
    doc.date = non_empty_meta_text(meta, "date");
    for (const MetaValue* value : epub_meta_values(meta, "subject")) doc.subjects.push_back(epub_meta_text(*value));
    doc.description = non_empty_meta_text(meta, "description");
    doc.publisher = non_empty_meta_text(meta, "publisher");

    // The copy must come after all document values are filled in, since it is the fallback for
    // whatever the XML does not override.
    EpubMetadata package = doc;
    if (settings.metadata_xml) {
        // Repeatable elements are collected apart from the package so that they replace the
        // metadata's lists instead of being added to them.
        std::vector<EpubPerson> creators;
        std::vector<EpubPerson> contributors;
        std::vector<EpubIdentifier> identifiers;
        std::vector<std::string> subjects;
        for (EpubMetaElement& element : scan_epub_metadata_xml(*settings.metadata_xml)) {
            const std::string& name = element.name;
            const bool recognised = name == "dc:title" || name == "dc:creator" || name == "dc:contributor" ||
                                    name == "dc:identifier" || name == "dc:subject" || name == "dc:date" ||
                                    name == "dc:language" || name == "dc:publisher" ||
                                    name == "dc:description" || name == "dc:rights";
            // Unrecognised elements are kept whole, even without text. `name` refers into
            // `element`, so it must not be read once the element has been moved away.
            if (!recognised) {
                package.extra_elements.push_back(std::move(element));
                continue;
            }
            // An empty recognised element changes nothing: `<dc:title/>` does not clear the title.
            // For the single-valued elements below, the last one with text wins.
            if (element.text.empty()) continue;
            if (name == "dc:title") {
                package.title = Inlines{Inline::Text{element.text}};
                package.title_text = element.text;
            } else if (name == "dc:creator") {
                creators.push_back(epub_xml_person(element));
            } else if (name == "dc:contributor") {
                contributors.push_back(epub_xml_person(element));
            } else if (name == "dc:identifier") {
                // The first "opf:scheme" is taken as it stands, even if empty, unlike a person's
                // attributes, where an empty value counts as unset.
                EpubIdentifier id{element.text, std::nullopt};
                for (const auto& [key, value] : element.attributes) {
                    if (key == "opf:scheme") {
                        id.scheme = value;
                        break;
                    }
                }
                identifiers.push_back(std::move(id));
            } else if (name == "dc:subject") {
                subjects.push_back(element.text);
            } else if (name == "dc:date") {
                package.date = element.text;
            } else if (name == "dc:language") {
                package.language = element.text;
            } else if (name == "dc:publisher") {
                package.publisher = element.text;
            } else if (name == "dc:description") {
                package.description = element.text;
            } else {
                package.rights = Inlines{Inline::Text{element.text}};
                package.rights_text = element.text;
            }
        }
        // Each list is replaced as a whole, and only if the XML supplied an entry of that kind:
        // one `dc:creator` drops all creators from the metadata but leaves the contributors alone.
        if (!creators.empty()) package.creators = std::move(creators);
        if (!contributors.empty()) package.contributors = std::move(contributors);
        if (!identifiers.empty()) package.identifiers = std::move(identifiers);
        if (!subjects.empty()) package.subjects = std::move(subjects);
    }
    // Language is the one XML override carried back into the document's values, so both records
    // agree on it. It must be copied before `package` is moved from.
    doc.language = package.language;
    return {std::move(package), std::move(doc)};
}

}  // namespace varne
