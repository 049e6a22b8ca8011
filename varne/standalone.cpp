// Standalone assembly: template choice, template context and the final line end.
#include "varne/standalone.h"

#include <bit>
#include <charconv>

#include "varne-core/numbers.h"
#include "varne-core/safe_file.h"
#include "varne-core/stack_runner.h"
#include "varne-core/sections.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/utf8.h"
#include "varne-highlight/highlight_output.h"
#include "varne-writers/man/man_writer.h"
#include "varne-writers/typst/typst_writer.h"
#include "varne/template_metadata.h"

namespace varne {

namespace {

// Partials are small texts; anything larger is not read.
constexpr std::size_t kMaxPartialBytes = 4 * 1024 * 1024;

// Template variables that the HTML template places inside attribute values. The writer escapes
// text for element content only, so these are escaped again for attribute context: a quote in
// a metadata value must never end the attribute.
constexpr std::string_view kHtmlAttributeVariables[] = {
    "author-meta", "css", "date-meta", "description", "dir", "katexurl", "keywords", "lang", "mathjaxurl",
};

// The language and region of a BCP 47 tag as Typst takes them: a primary subtag of two or three
// ASCII letters, lower-cased, and a following two-letter or three-digit region, upper-cased.
// Empty strings for what the tag does not give.
std::pair<std::string, std::string> typst_language_and_region(std::string_view tag) {
    auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::vector<std::string_view> subtags;
    std::size_t start = 0;
    while (start <= tag.size()) {
        std::size_t end = tag.find_first_of("-_", start);
        if (end == std::string_view::npos) end = tag.size();
        subtags.push_back(tag.substr(start, end - start));
        start = end + 1;
    }
    std::pair<std::string, std::string> out;
    const std::string_view primary = subtags[0];
    if (primary.size() < 2 || primary.size() > 3 || !std::all_of(primary.begin(), primary.end(), is_alpha)) return out;
    for (char c : primary) out.first.push_back(static_cast<char>(c | 0x20));
    for (std::size_t i = 1; i < subtags.size(); ++i) {
        const std::string_view sub = subtags[i];
        const bool letters = sub.size() == 2 && std::all_of(sub.begin(), sub.end(), is_alpha);
        const bool digits = sub.size() == 3 && std::all_of(sub.begin(), sub.end(), is_digit);
        if (!letters && !digits) continue;
        for (char c : sub) out.second.push_back(letters ? static_cast<char>(c & ~0x20) : c);
        break;
    }
    return out;
}

// Template variables that only the writer options set: the addresses of the scripts and
// stylesheets a page loads, and the math and highlighting set-up. A document's metadata never
// sets them, or opening a converted document could load any script its author chose.
constexpr std::string_view kOptionOwnedVariables[] = {
    "css", "highlighting-css", "highlighting-macros", "katex", "katexurl", "listings", "mathjax", "mathjaxurl",
};

// Metadata variables that the HTML template places inside a declaration of its <style> element.
constexpr std::string_view kHtmlStyleValueVariables[] = {"fontsize"};

// True for a text that stays one CSS declaration value: a length, a keyword or a function of
// them ("12pt", "large", "calc(1em + 2px)"). Nothing that ends the declaration or the rule
// (";", "{", "}"), closes the element ("<"), quotes, escapes or opens a comment passes.
bool is_confined_css_value(std::string_view text) {
    if (text.empty() || text.find("/*") != std::string_view::npos) return false;
    int open = 0;
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain || c == ' ' || c == '.' || c == '%' || c == '+' || c == '-' || c == ',' || c == '#' ||
            c == '*' || c == '/')
            continue;
        if (c == '(') {
            ++open;
        } else if (c == ')') {
            if (--open < 0) return false;
        } else {
            return false;
        }
    }
    return open == 0;
}

std::string escape_for_attribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

void escape_value_for_attribute(TemplateValue& value) {
    with_stack_guard([&] {
        if (auto* t = value.get_if<TemplateValue::Text>()) {
            t->value = escape_for_attribute(t->value);
        } else if (auto* l = value.get_if<TemplateValue::List>()) {
            for (TemplateValue& item : l->value) escape_value_for_attribute(item);
        } else if (auto* m = value.get_if<TemplateValue::Map>()) {
            for (auto& [key, item] : *m->value) escape_value_for_attribute(item);
        }
    });
}

bool is_truthy(const TemplateMap& map, std::string_view key) {
    auto it = map.find(key);
    return it != map.end() && template_value_is_truthy(it->second);
}

// Marks every code point above ASCII that the texts of `value` hold.
void mark_non_ascii(const TemplateValue& value, std::vector<std::uint64_t>& seen) {
    with_stack_guard([&] {
        if (const auto* t = value.get_if<TemplateValue::Text>()) {
            const std::string_view text = t->value;
            for (std::size_t i = 0; i < text.size();) {
                if (static_cast<unsigned char>(text[i]) < 0x80) {
                    ++i;
                    continue;
                }
                const unicode::Decoded d = unicode::decode_utf8(text, i);
                seen[d.code_point >> 6] |= std::uint64_t{1} << (d.code_point & 63);
                i += d.length;
            }
        } else if (const auto* l = value.get_if<TemplateValue::List>()) {
            for (const TemplateValue& item : l->value) mark_non_ascii(item, seen);
        } else if (const auto* m = value.get_if<TemplateValue::Map>()) {
            for (const auto& [key, item] : *m->value) mark_non_ascii(item, seen);
        }
    });
}

// The characters above ASCII that the LaTeX template will place, in code point order, each as
// its text ("char"), its code point in at least four hexadecimal digits ("code"), its UTF-16
// code units in hexadecimal ("utf16") and, for East Asian wide characters, "wide": what the
// template needs to give every character a glyph or a fallback.
TemplateValue latex_non_ascii_characters(const TemplateMap& context) {
    std::vector<std::uint64_t> seen((unicode::kMaxCodePoint >> 6) + 1, 0);
    for (const auto& [key, value] : context)
        if (key != "meta-json") mark_non_ascii(value, seen);
    std::vector<TemplateValue> items;
    for (std::size_t word = 0; word < seen.size(); ++word) {
        for (std::uint64_t bits = seen[word]; bits != 0; bits &= bits - 1) {
            const auto c = static_cast<char32_t>(word * 64 + static_cast<unsigned>(std::countr_zero(bits)));
            TemplateMap entry;
            std::string text;
            unicode::append_utf8(text, c);
            std::string code;
            append_upper_hex(code, c, 4);
            std::string utf16;
            if (c >= 0x10000) {
                append_upper_hex(utf16, 0xD800 + ((c - 0x10000) >> 10), 4);
                append_upper_hex(utf16, 0xDC00 + ((c - 0x10000) & 0x3FF), 4);
            } else {
                utf16 = code;
            }
            entry.emplace("char", TemplateValue::text(std::move(text)));
            entry.emplace("code", TemplateValue::text(std::move(code)));
            entry.emplace("utf16", TemplateValue::text(std::move(utf16)));
            if (unicode::display_width(c) == 2) entry.emplace("wide", TemplateValue::boolean(true));
            items.push_back(TemplateValue::map(std::move(entry)));
        }
    }
    return TemplateValue::list(std::move(items));
}

}  // namespace

Inlines lookup_metadata(const Metadata& meta, std::string_view key) {
    auto it = meta.find(key);
    if (it == meta.end()) return {};
    const MetaValue& v = it->second;
    if (const auto* t = v.get_if<MetaValue::Text>()) {
        Inlines out;
        if (!t->value.empty()) out.emplace_back(Inline::Text{t->value});
        return out;
    }
    if (const auto* i = v.get_if<MetaValue::Inlines>()) return flatten_inlines(i->value);
    if (const auto* b = v.get_if<MetaValue::Blocks>())
        if (const Inlines* inlines = single_block_inlines(b->value)) return flatten_inlines(*inlines);
    return {};
}

SmallString metadata_plain_text(const Metadata& meta, std::string_view key) {
    auto it = meta.find(key);
    if (it == meta.end()) return {};
    const MetaValue& v = it->second;
    if (const auto* t = v.get_if<MetaValue::Text>()) return t->value;
    if (const auto* i = v.get_if<MetaValue::Inlines>()) return stringify_inlines(i->value);
    if (const auto* b = v.get_if<MetaValue::Blocks>())
        if (const Inlines* inlines = single_block_inlines(b->value)) return stringify_inlines(*inlines);
    return {};
}

Result<TemplateValue> build_template_context(const Document& document, const Writer& writer, std::string& body,
                                             const WriterOptions& options, PrebuiltToc toc) {
    TemplateMap context;
    // What the writer reported of the body, before the metadata values are written with the
    // same options.
    const bool body_highlighted = options.code_highlighted && *options.code_highlighted;

    // 1-3: metadata entries, and their JSON form for "meta-json".
    const bool separated = writer.metadata_blocks_separated();
    const std::string_view block_sep = separated ? "\n\n" : "";
    const std::string_view json_sep = separated ? "\n" : "";
    MetaJson meta_json = MetaJson::object();
    for (const auto& [key, value] : document.meta) {
        if (writer.metadata_uses_block_writer()) {
            Result<TemplateValue> direct = meta_to_template_value_direct(value, writer, options, std::nullopt);
            if (!direct) return direct.error();
            Result<TemplateValue> for_json = meta_to_template_value_direct(value, writer, options, json_sep);
            if (!for_json) return for_json.error();
            context.insert_or_assign(key.str(), std::move(direct).value());
            meta_json[key.str()] = template_value_to_json(*for_json);
        } else {
            Result<TemplateValueWithJson> joined =
                meta_to_template_value_joined(value, writer, options, block_sep, json_sep);
            if (!joined) return joined.error();
            context.insert_or_assign(key.str(), std::move(joined->value));
            meta_json[key.str()] = std::move(joined->json);
        }
    }
    context.insert_or_assign("meta-json",
                             TemplateValue::text(meta_json.dump(-1, ' ', false, MetaJson::error_handler_t::replace)));
    for (std::string_view key : kOptionOwnedVariables) {
        if (auto it = context.find(key); it != context.end()) context.erase(it);
    }
    if (writer.highlight_markup() == HighlightMarkup::Css) {
        for (std::string_view key : kHtmlStyleValueVariables) {
            auto it = context.find(key);
            if (it == context.end()) continue;
            const auto* text = it->second.get_if<TemplateValue::Text>();
            if (!text || !is_confined_css_value(text->value)) context.erase(it);
        }
    }

    // 4: separated formats keep a blank line between the body and what follows it.
    if (separated && !body.empty()) body += "\n\n";

    // 5: title, authors and date.
    const Inlines title = lookup_metadata(document.meta, "title");
    const SmallString title_text = metadata_plain_text(document.meta, "title");
    std::vector<Inlines> authors;
    if (auto it = document.meta.find(std::string_view("author")); it != document.meta.end()) {
        auto take = [&](const MetaValue& v) {
            auto [text, inlines] = meta_value_text_pair(v);
            if (!text.empty()) authors.push_back(std::move(inlines));
        };
        if (const auto* list = it->second.get_if<MetaValue::List>()) {
            for (const MetaValue& v : list->value) take(v);
        } else {
            take(it->second);
        }
    }
    const Inlines date = lookup_metadata(document.meta, "date");
    const SmallString date_text = metadata_plain_text(document.meta, "date");

    // 6: format-specific metadata variables.
    const HighlightMarkup markup = writer.highlight_markup();
    if (markup == HighlightMarkup::Css) {
        if (!title_text.empty()) {
            Result<std::string> t = writer.write_inlines(title, options);
            if (!t) return t.error();
            context.insert_or_assign("pagetitle", TemplateValue::text(std::move(t).value()));
        } else if (options.source_name && !options.source_name->empty()) {
            Inlines name;
            name.emplace_back(Inline::Text{SmallString(*options.source_name)});
            Result<std::string> t = writer.write_inlines(name, options);
            if (!t) return t.error();
            context.insert_or_assign("pagetitle", TemplateValue::text(std::move(t).value()));
        }
        if (!date_text.empty()) {
            Result<std::string> d = writer.write_inlines(date, options);
            if (!d) return d.error();
            context.insert_or_assign("date-meta", TemplateValue::text(std::move(d).value()));
        }
        std::vector<TemplateValue> author_texts;
        for (const Inlines& a : authors) {
            Result<std::string> t = writer.write_inlines(a, options);
            if (!t) return t.error();
            author_texts.push_back(TemplateValue::text(std::move(t).value()));
        }
        context.insert_or_assign("author-meta", TemplateValue::list(std::move(author_texts)));
    } else if (markup == HighlightMarkup::LatexMacros) {
        Result<std::string> t = writer.write_inlines(title, options);
        if (!t) return t.error();
        context.insert_or_assign("title-meta", TemplateValue::text(std::move(t).value()));
        std::string joined;
        for (std::size_t i = 0; i < authors.size(); ++i) {
            Result<std::string> a = writer.write_inlines(authors[i], options);
            if (!a) return a.error();
            if (i > 0) joined += "; ";
            joined += *a;
        }
        context.insert_or_assign("author-meta", TemplateValue::text(std::move(joined)));
    } else if (markup == HighlightMarkup::Man) {
        // mandoc reads the date of ".TH" as a date only as written: "2026\-12\-17" is no date.
        if (!date_text.empty()) context.insert_or_assign("date", TemplateValue::text(man_quoted_argument(date_text.view())));
    } else if (markup == HighlightMarkup::Typst) {
        // `set document` takes its authors as strings, not as content; an author given as a map
        // is named by its "name" field, as the template shows it.
        std::vector<TemplateValue> author_texts;
        if (auto it = document.meta.find(std::string_view("author")); it != document.meta.end()) {
            auto take = [&](const MetaValue& v) {
                const MetaValue* named = &v;
                if (const auto* map = v.get_if<MetaValue::Map>()) {
                    auto name = map->value->find(std::string_view("name"));
                    if (name == map->value->end()) return;
                    named = &name->second;
                }
                const SmallString text = meta_value_text_pair(*named).first;
                if (!text.empty()) author_texts.push_back(TemplateValue::text(escape_typst_string(text)));
            };
            if (const auto* list = it->second.get_if<MetaValue::List>()) {
                for (const MetaValue& v : list->value) take(v);
            } else {
                take(it->second);
            }
        }
        context.insert_or_assign("author-meta", TemplateValue::list(std::move(author_texts)));
    }

    // 7: table of contents.
    if (options.toc) {
        const unsigned depth = options.toc_depth_or_default();
        if (writer.has_native_toc()) {
            context.insert_or_assign("toc", TemplateValue::boolean(true));
        } else {
            std::optional<Block> list =
                toc ? std::move(*toc)
                    : build_table_of_contents(document.blocks, depth, options.number_sections,
                                              writer.toc_entry_identifiers());
            if (list) {
                Blocks one;
                one.push_back(std::move(*list));
                Result<std::string> rendered = writer.write_blocks(one, options);
                if (!rendered) return rendered.error();
                context.insert_or_assign("toc", TemplateValue::text(std::move(rendered).value()));
            }
        }
        context.insert_or_assign("toc-depth", TemplateValue::text(decimal_text(depth)));
    }

    // 8-9: numbering and math.
    if (options.number_sections && writer.numbers_sections_in_template())
        context.insert_or_assign("numbersections", TemplateValue::boolean(true));
    if (options.html_math.kind == HtmlMathMethod::Kind::MathJax) {
        context.insert_or_assign("mathjax", TemplateValue::boolean(true));
        context.insert_or_assign("mathjaxurl", TemplateValue::text(options.html_math.url));
    } else if (options.html_math.kind == HtmlMathMethod::Kind::Katex) {
        context.insert_or_assign("katex", TemplateValue::boolean(true));
        context.insert_or_assign("katexurl", TemplateValue::text(options.html_math.url));
    }

    // 10: highlighting definitions, only when the body uses them.
    // (The theme is fetched only then: the driver's is decoded on first use.)
    if (markup == HighlightMarkup::Css) {
        if (const HighlightTheme* theme = body_highlighted ? options.highlight_theme.get() : nullptr)
            context.insert_or_assign("highlighting-css", TemplateValue::text(render_highlight_css(*theme)));
    } else if (markup == HighlightMarkup::LatexMacros) {
        if (options.listings) context.insert_or_assign("listings", TemplateValue::boolean(true));
        const bool macros_used = body.find("\\begin{Highlighting}") != std::string::npos ||
                                 body.find("\\VERB") != std::string::npos;
        if (const HighlightTheme* theme = macros_used ? options.highlight_theme.get() : nullptr)
            context.insert_or_assign("highlighting-macros",
                                     TemplateValue::text(render_highlight_latex_macros(*theme)));
    }

    // 11-12: body and title block.
    context.insert_or_assign("body", TemplateValue::text(body));
    Result<std::optional<std::string>> title_block = writer.title_block(document, options);
    if (!title_block) return title_block.error();
    if (*title_block) context.insert_or_assign("titleblock", TemplateValue::text(std::move(**title_block)));

    // 13: variables from the options, repeated names collected into lists.
    TemplateMap variables;
    for (const auto& [name, value] : options.variables) {
        auto it = variables.find(name);
        if (it == variables.end()) {
            variables.emplace(name, TemplateValue::text(value));
        } else if (auto* list = it->second.get_if<TemplateValue::List>()) {
            list->value.push_back(TemplateValue::text(value));
        } else {
            std::vector<TemplateValue> items;
            items.push_back(std::move(it->second));
            items.push_back(TemplateValue::text(value));
            it->second = TemplateValue::list(std::move(items));
        }
    }
    for (auto& [name, value] : variables) context.insert_or_assign(name, std::move(value));

    // 14: colour links.
    if (!is_truthy(context, "colorlinks")) {
        for (std::string_view key : {"linkcolor", "filecolor", "citecolor", "urlcolor", "toccolor"}) {
            if (is_truthy(context, key)) {
                context.insert_or_assign("colorlinks", TemplateValue::boolean(true));
                break;
            }
        }
    }

    // 15: the characters the LaTeX template gives glyphs or fallbacks, from everything it places.
    if (markup == HighlightMarkup::LatexMacros)
        context.insert_or_assign("non-ascii-characters", latex_non_ascii_characters(context));

    // Typst takes a bare ISO 639 code as `lang` and the region apart: "en-US" gives "en" and
    // "US"; a value without such a code leaves the template's default.
    if (markup == HighlightMarkup::Typst) {
        context.erase(std::string("region"));  // only ever derived from `lang`: it stands in a string
        if (auto it = context.find(std::string_view("lang")); it != context.end()) {
            const auto* text = it->second.get_if<TemplateValue::Text>();
            const auto [language, region] = text ? typst_language_and_region(text->value)
                                                 : std::pair<std::string, std::string>();
            if (language.empty()) {
                context.erase(it);
            } else {
                it->second = TemplateValue::text(language);
                if (!region.empty()) context.insert_or_assign("region", TemplateValue::text(region));
            }
        }
    }

    if (markup == HighlightMarkup::Css) {
        for (std::string_view key : kHtmlAttributeVariables) {
            auto it = context.find(key);
            if (it != context.end()) escape_value_for_attribute(it->second);
        }
    }
    return TemplateValue::map(std::move(context));
}

PartialLoader make_partial_loader(std::string extension, std::optional<std::string> partials_dir,
                                  std::optional<std::string> fallback_dir) {
    return [extension = std::move(extension), partials_dir = std::move(partials_dir),
            fallback_dir = std::move(fallback_dir)](std::string_view name) -> std::optional<std::string> {
        if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
            name.find("..") != std::string_view::npos)
            return std::nullopt;
        std::string file(name);
        const std::size_t last_slash = file.rfind('/');
        const std::string_view base = last_slash == std::string::npos ? std::string_view(file)
                                                                      : std::string_view(file).substr(last_slash + 1);
        if (!extension.empty() && base.find('.') == std::string_view::npos) file += "." + extension;
        for (const std::optional<std::string>* dir : {&partials_dir, &fallback_dir}) {
            if (!*dir) continue;
            std::optional<std::string> root = canonical_directory(**dir);
            if (!root) continue;
            std::optional<std::string> text = read_file_under_root(*root, file, kMaxPartialBytes);
            if (text && is_valid_utf8(*text)) return text;
        }
        return std::nullopt;
    };
}

Result<std::string> apply_standalone(const Writer& writer, const Document& document, std::string body,
                                     const WriterOptions& options, std::string_view format_name, PrebuiltToc toc) {
    Result<std::optional<std::string>> own = writer.write_standalone(document, options);
    if (!own) return own.error();
    if (*own) return std::move(**own);

    std::string template_text;
    if (options.template_text) {
        template_text = *options.template_text;
    } else if (std::optional<std::string_view> builtin = writer.default_template()) {
        template_text = std::string(*builtin);
    } else {
        return body;
    }

    TemplateResult<Template> parsed = parse_template(template_text);
    if (!parsed) return ConvertError(ConvertError::Template, parsed.error());

    Result<TemplateValue> context = build_template_context(document, writer, body, options, std::move(toc));
    if (!context) return context.error();

    PartialLoader loader = make_partial_loader(
        options.partials_extension ? *options.partials_extension : std::string(format_name), options.partials_dir,
        options.partials_fallback_dir);
    TemplateResult<std::string> rendered = render_template(parsed.value(), *context, loader);
    if (!rendered) return ConvertError(ConvertError::Template, rendered.error());

    // Trailing line feeds collapse to one; a template that ends without one stays so.
    std::string out = std::move(rendered).value();
    std::size_t end = out.size();
    while (end > 0 && out[end - 1] == '\n') --end;
    if (end < out.size()) out.resize(end + 1);
    return out;
}

}  // namespace varne
