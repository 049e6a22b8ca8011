/*
 * Builds a document from notebook JSON and holds the text helpers that the output conversion
 * shares. read_ipynb_with_media parses the text, checks the format version, takes the kernel's
 * language, gathers the notebook metadata under one "jupyter" key and converts the cells in order.
 * Markdown cells go through the Markdown reader and then have their attachments stored and
 * relinked, code cells keep their source and outputs, and raw cells are tagged with a format. One
 * MediaBag is passed through the cells and outputs, so an equal key replaces an earlier entry.
 */
#include "varne-readers/ipynb/notebook_reader.h"

#include <charconv>
#include <cmath>
#include <string>

#include "varne-core/numbers.h"
#include "varne-core/text_utils.h"
#include "varne-core/media.h"
#include "varne-readers/reader.h"
#include "varne-readers/readers.h"

namespace varne {

namespace {

constexpr std::string_view kAttachmentScheme = "attachment:";

// Appends to the caller's buffer, so write_json_text can build nested values in one string. Bytes
// from 0x20 up, other than the quote and the backslash, go through unchanged, which keeps UTF-8
// sequences whole.
void append_json_string(std::string_view text, std::string& out) {
    out += '"';
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 8: out += "\\b"; break;
        case 9: out += "\\t"; break;
        case 10: out += "\\n"; break;
        case 12: out += "\\f"; break;
        case 13: out += "\\r"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                append_lower_hex(out, c, 2);
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// A whole float in full: its shortest round-trip digits, then zeros up to the decimal point.
std::string whole_float_text(double x) {
    char buf[64];
    // Without a precision this gives the shortest digits that read back as x. For 1.5e20 the text
    // is "1.5e+20", so digits becomes "15", exponent is 20, and 20 - 2 + 1 = 19 zeros follow.
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    int exponent = 0;
    // from_chars accepts a minus sign but no plus, so a plus is stepped over.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    std::string out;
    if (!mantissa.empty() && mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    // digits[0] is the units digit times 10^exponent; a whole number has exponent >= digits - 1.
    out += digits;
    const int zeros = exponent - static_cast<int>(digits.size()) + 1;
    if (zeros > 0) out.append(static_cast<std::size_t>(zeros), '0');
    return out;
}

// The format of a raw cell's block.
std::string raw_cell_format(std::string_view text) {
    // Text that matches no entry, such as a plain format name, is returned unchanged. PDF maps to
    // latex.
    if (text == "text/html") return "html";
    if (text == "text/latex") return "latex";
    if (text == "text/x-rst" || text == "text/restructuredtext") return "rst";
    if (text == "text/markdown") return "markdown";
    if (text == "text/asciidoc") return "asciidoc";
    if (text == "application/pdf") return "latex";
    return std::string(text);
}

bool is_attachment_image_type(std::string_view name) {
    return name.starts_with("image/") || name == "application/pdf";
}

}  // namespace

// Accepts null so that the result of member() can be passed straight in. List items are joined
// without a separator, so line feeds must come from the items: ["a\n", "b"] gives "a\nb". Items
// that are not strings are skipped, and any other kind of value gives an empty string.
std::string notebook_text(const JsonValue* value) {
    if (!value) return {};
    if (const auto* s = value->get_if<std::string>()) return *s;
    std::string out;
    if (const auto* a = value->get_if<JsonArray>()) {
        for (const JsonValue& item : *a)
            if (const auto* s = item.get_if<std::string>()) out += *s;
    }
    return out;
}

// Appends compact JSON, recursing for lists and objects. Object members come out in name order,
// because the map is sorted, and not in the order of the source. For parsed values the recursion
// is bounded by the parser's nesting limit.
void write_json_text(const JsonValue& value, std::string& out) {
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, JsonValue::Null>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
                out += decimal_text(v);
            } else if constexpr (std::is_same_v<T, double>) {
                out += format_float_text(v).view();
            } else if constexpr (std::is_same_v<T, std::string>) {
                append_json_string(v, out);
            } else if constexpr (std::is_same_v<T, JsonArray>) {
                out += '[';
                bool first = true;
                for (const JsonValue& item : v) {
                    if (!first) out += ',';
                    first = false;
                    write_json_text(item, out);
                }
                out += ']';
            } else {
                out += '{';
                bool first = true;
                for (const auto& [name, member] : v) {
                    if (!first) out += ',';
                    first = false;
                    append_json_string(name, out);
                    out += ':';
                    write_json_text(member, out);
                }
                out += '}';
            }
        },
        value.value);
}

// Keeps a string apart from a number or boolean that would print the same: the number 12 gives 12,
// while the string "12" keeps its quotes. Other strings go out bare and unescaped, and the
// remaining kinds become JSON text.
std::string json_attribute_text(const JsonValue& value) {
    if (const auto* s = value.get_if<std::string>()) {
        const bool all_digits =
            !s->empty() && s->find_first_not_of("0123456789") == std::string::npos;
        if (s->empty() || all_digits || *s == "true" || *s == "false") return '"' + *s + '"';
        return *s;
    }
    std::string out;
    write_json_text(value, out);
    return out;
}

// Among the scalars only booleans keep a kind of their own: numbers and strings become text, and
// null becomes empty text.
MetaValue json_to_meta_value(const JsonValue& value) {
    return std::visit(
        [](const auto& v) -> MetaValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, JsonValue::Null>) {
                return MetaValue(MetaValue::Text{SmallString()});
            } else if constexpr (std::is_same_v<T, bool>) {
                return MetaValue(MetaValue::Bool{v});
            } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
                return MetaValue(MetaValue::Text{SmallString(decimal_text(v))});
            } else if constexpr (std::is_same_v<T, double>) {
                // Finiteness is tested separately because trunc of an infinity equals itself and
                // would pass as a whole number.
                if (!std::isfinite(v) || v != std::trunc(v)) return MetaValue(MetaValue::Text{format_float_text(v)});
                // The comparison holds for -0.0 too, so both zeros give "0"; whole_float_text
                // would keep the minus sign.
                if (v == 0.0) return MetaValue(MetaValue::Text{SmallString("0")});
                return MetaValue(MetaValue::Text{SmallString(whole_float_text(v))});
            } else if constexpr (std::is_same_v<T, std::string>) {
                return MetaValue(MetaValue::Text{SmallString(v)});
            } else if constexpr (std::is_same_v<T, JsonArray>) {
                MetaValue::List list;
                list.value.reserve(v.size());
                for (const JsonValue& item : v) list.value.push_back(json_to_meta_value(item));
                return MetaValue(std::move(list));
            } else {
                Metadata map;
                for (const auto& [name, member] : v) map.insert_or_assign(SmallString(name), json_to_meta_value(member));
                return MetaValue(MetaValue::Map{Box<Metadata>(std::move(map))});
            }
        },
        value.value);
}

void rewrite_attachment_url(std::string_view prefix, SmallString& url) {
    const std::string_view u = url.view();
    if (!u.starts_with(kAttachmentScheme)) return;
    // u views url's own storage, so the result is built in full before url is assigned. With the
    // prefix "c1-", "attachment:a.png" becomes "c1-a.png".
    std::string out(prefix);
    out += u.substr(kAttachmentScheme.size());
    url = out;
}

namespace {

// A media key taken from the notebook must not read as a path: a name with a separator, a ".."
// or a control character is stored under the SHA-1 name of its bytes instead.
bool is_safe_media_key(std::string_view key) {
    // The two dots count anywhere, so "a..b.png" is renamed too. The key tested includes the
    // cell's id, so a slash in the id alone is enough.
    if (key.find('/') != std::string_view::npos || key.find('\\') != std::string_view::npos ||
        key.find("..") != std::string_view::npos)
        return false;
    for (char c : key)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

// Works in two steps whose order matters: storing the attachments settles their final names, and
// only then are the image targets pointed at those names. The storage key and the rewritten
// address are built from the same prefix, so a change to one must be made to the other.
Block markdown_cell(const JsonValue& cell, Attr attr, Blocks blocks, MediaBag& media) {
    // The attachment prefix: the cell's id and "-" when the cell has an "id" member at all.
    std::optional<std::string> prefix;
    if (const JsonValue* id = cell.member("id")) {
        const auto* s = id->get_if<std::string>();
        prefix = (s ? *s : std::string()) + "-";
    }
    // Renamed attachments: the key the cell's images use, and the name it is stored under.
    std::vector<std::pair<std::string, std::string>> renamed;
    if (const JsonObject* attachments = cell.object_member("attachments")) {
        for (const auto& [name, bundle_value] : *attachments) {
            const auto* bundle = bundle_value.get_if<JsonObject>();
            if (!bundle || bundle->empty()) continue;
            // Starts at the bundle's first entry, so an attachment without an image type is still
            // stored; otherwise the first image type by name wins.
            auto chosen = bundle->begin();
            for (auto it = bundle->begin(); it != bundle->end(); ++it) {
                if (is_attachment_image_type(it->first)) {
                    chosen = it;
                    break;
                }
            }
            Bytes data = decode_notebook_data(chosen->first, chosen->second);
            std::string key = prefix ? *prefix + name : name;
            if (!is_safe_media_key(key)) {
                std::string stored = media_file_name(
                    chosen->first, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
                // key is moved away as the name to look for and then given its new value. stored
                // is copied here because the next line still needs it.
                renamed.emplace_back(std::move(key), stored);
                key = std::move(stored);
            }
            media.insert_or_assign(SmallString(key), MediaItem{std::move(data), SmallString(chosen->first)});
        }
    }
    const std::string p = prefix.value_or(std::string());
    for_each_image_target(blocks, [&](Target& target) {
        rewrite_attachment_url(p, target.url);
        // Compared after the prefix is in place, since renamed holds prefixed keys. Stopping at
        // the first match keeps a new name from being looked up again.
        for (const auto& [from, to] : renamed) {
            if (target.url.view() == from) {
                target.url = to;
                break;
            }
        }
    });
    return Block(Block::Div{Box<Attr>(std::move(attr)), std::move(blocks)});
}

}  // namespace

// Returns an empty optional for a missing or unknown cell_type, which the caller skips, and an
// error only when the Markdown reader fails. Attachments and output images are added to media on
// the way.
Result<std::optional<Block>> convert_ipynb_cell(const JsonValue& cell, std::string_view language,
                                                const ReaderOptions& options, MediaBag& media) {
    const std::string* type = cell.string_member("cell_type");
    if (!type) return std::optional<Block>();
    Attr attr;
    if (const std::string* id = cell.string_member("id")) attr.identifier = *id;
    if (*type == "code") {
        std::int64_t count = 0;
        // A null count, as in a cell that has not been run, is refused by integer_value, so no
        // attribute is added.
        if (const JsonValue* ec = cell.member("execution_count"); ec && ec->integer_value(count))
            attr.attributes.emplace_back("execution_count", decimal_text(count));
    }
    const JsonObject* metadata = cell.object_member("metadata");
    if (metadata) {
        for (const auto& [name, value] : *metadata) attr.attributes.emplace_back(name, json_attribute_text(value));
    }
    const std::string source = notebook_text(cell.member("source"));

    if (*type == "markdown") {
        // Markdown cells are read in the CommonMark dialect that notebook front ends render them
        // in: a fence's info string may hold braces and spaces, and "pkg@1.2.3" is no e-mail
        // address.
        ReaderOptions cell_options;
        // Starts from default options and carries over only the extensions; the caller's other
        // settings do not reach the cell's reader.
        cell_options.extensions = options.extensions;
        cell_options.markdown_family = false;
        Result<Document> doc = read_markdown(source, cell_options);
        if (!doc) return std::move(doc).error();
        attr.classes = {"cell", "markdown"};
        // Only the blocks are taken from the parsed cell; any document metadata it holds is
        // dropped.
        return std::optional<Block>(markdown_cell(cell, std::move(attr), std::move(doc.value().blocks), media));
    }
    if (*type == "code") {
        attr.classes = {"cell", "code"};
        Blocks blocks;
        Attr code_attr;
        code_attr.classes.emplace_back(language);
        blocks.emplace_back(Block::CodeBlock{Box<Attr>(std::move(code_attr)), SmallString(source)});
        if (const JsonArray* outputs = cell.array_member("outputs")) {
            for (const JsonValue& output : *outputs)
                if (std::optional<Block> b = convert_ipynb_output_element(output, media)) blocks.push_back(std::move(*b));
        }
        return std::optional<Block>(Block(Block::Div{Box<Attr>(std::move(attr)), std::move(blocks)}));
    }
    if (*type == "raw") {
        // The fallback when the metadata names no format. raw_mimetype wins over format: if it is
        // present but not a string, the fallback stays and format is not looked at.
        std::string format = "ipynb";
        if (metadata) {
            if (auto it = metadata->find("raw_mimetype"); it != metadata->end()) {
                if (const auto* s = it->second.get_if<std::string>()) format = raw_cell_format(*s);
            } else if (auto f = metadata->find("format"); f != metadata->end()) {
                if (const auto* s = f->second.get_if<std::string>()) format = raw_cell_format(*s);
            }
        }
        attr.classes = {"cell", "raw"};
        Blocks blocks;
        blocks.emplace_back(Block::Raw{SmallString(format), SmallString(source)});
        return std::optional<Block>(Block(Block::Div{Box<Attr>(std::move(attr)), std::move(blocks)}));
    }
    return std::optional<Block>();
}

Result<ReadResult> read_ipynb_with_media(std::string_view text, const ReaderOptions& options) {
    Result<JsonValue> parsed = parse_notebook_json(text);
    if (!parsed) return std::move(parsed).error();
    // notebook and the pointers taken from it refer into parsed, so parsed must stay alive until
    // the end of the function.
    const JsonValue& notebook = parsed.value();

    std::int64_t version = 4;
    // A missing or non-integer version, 4.0 included, is read as 4.
    if (const JsonValue* v = notebook.member("nbformat"); !v || !v->integer_value(version)) version = 4;
    if (version < 4) {
        return ConvertError(ConvertError::UnsupportedFormat,
                            "notebook format version " + decimal_text(version) +
                                " (only nbformat 4 and later are read)");
    }
    std::int64_t minor = 0;
    if (const JsonValue* v = notebook.member("nbformat_minor"); !v || !v->integer_value(minor)) minor = 0;

    std::string language = "python";
    const JsonObject* metadata = notebook.object_member("metadata");
    if (metadata) {
        if (auto ks = metadata->find("kernelspec"); ks != metadata->end()) {
            if (const std::string* lang = ks->second.string_member("language")) language = *lang;
        }
    }

    Metadata jupyter;
    if (metadata) {
        for (const auto& [name, value] : *metadata) jupyter.insert_or_assign(SmallString(name), json_to_meta_value(value));
    }
    // Set after the metadata loop, so the top-level format numbers replace metadata entries of the
    // same names.
    jupyter.insert_or_assign(SmallString("nbformat"), MetaValue(MetaValue::Text{SmallString(decimal_text(version))}));
    jupyter.insert_or_assign(SmallString("nbformat_minor"), MetaValue(MetaValue::Text{SmallString(decimal_text(minor))}));

    ReadResult out;
    // Without a list of cells the result is a document with metadata and no blocks.
    if (const JsonArray* cells = notebook.array_member("cells")) {
        for (const JsonValue& cell : *cells) {
            Result<std::optional<Block>> block = convert_ipynb_cell(cell, language, options, out.media);
            // One failing cell ends the whole read, and the blocks and media gathered so far are
            // discarded with out.
            if (!block) return std::move(block).error();
            if (block.value()) out.document.blocks.push_back(std::move(*block.value()));
        }
    }
    out.document.meta.insert_or_assign(SmallString("jupyter"), MetaValue(MetaValue::Map{Box<Metadata>(std::move(jupyter))}));
    return out;
}

Result<Document> read_ipynb(std::string_view text, const ReaderOptions& options) {
    // Runs the full read above, media work included, but the result type has room for the document
    // alone.
    return read_dropping_media<read_ipynb_with_media>(text, options);
}

}  // namespace varne
