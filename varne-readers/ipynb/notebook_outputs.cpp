/*
 * Turns notebook output objects into document blocks and puts their images into the media bag.
 * convert_ipynb_output_element picks by output_type: streams and errors become code blocks with
 * terminal escapes removed, while results and display data go to convert_ipynb_output, which keeps
 * one representation from the MIME bundle. Image payloads pass through decode_notebook_data, the
 * other kinds through convert_ipynb_data. The outcome is wrapped in a div whose classes name the
 * kind of output.
 */
#include <charconv>

#include "varne-core/base64.h"
#include "varne-core/media.h"
#include "varne-readers/ipynb/notebook_reader.h"

namespace varne {

namespace {

Attr classes_attr(std::initializer_list<std::string_view> classes) {
    Attr attr;
    for (std::string_view c : classes) attr.classes.emplace_back(c);
    return attr;
}

Block div(Attr attr, Blocks blocks) { return Block(Block::Div{Box<Attr>(std::move(attr)), std::move(blocks)}); }

Block plain_code_block(std::string text) { return Block(Block::CodeBlock{Box<Attr>(), SmallString(text)}); }

// PDF counts as an image here, so a PDF payload is stored as media and shown by an image element.
bool is_image_type(std::string_view name) { return name.starts_with("image/") || name == "application/pdf"; }

bool is_json_type(std::string_view name) { return name == "application/json" || name.ends_with("+json"); }

std::string string_or_empty(const JsonValue& output, std::string_view name) {
    const std::string* s = output.string_member(name);
    return s ? *s : std::string();
}

}  // namespace

std::string strip_ansi_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '\x1b') {
            out += c;
            ++i;
            continue;
        }
        ++i;  // the ESC
        if (i < text.size() && text[i] == '[') {
            // The '[' must be skipped before the scan: its code, 91, lies in the range 64 to 126
            // and would end the sequence at once.
            ++i;
            while (i < text.size()) {
                const auto f = static_cast<unsigned char>(text[i++]);
                // In ESC[0;31m the digits and the semicolon are dropped, and m, 109, ends the
                // sequence. One cut off by the end of the text is dropped up to that end.
                if (f >= 64 && f <= 126) break;
            }
        }
        // ESC followed by anything else: only the ESC goes; the next character is read anew.
    }
    return out;
}

Bytes decode_notebook_data(std::string_view mime_type, const JsonValue& data) {
    const std::string text = notebook_text(&data);
    // SVG is kept as its text and never tried as base64. For other types, data that base64_decode
    // refuses is kept as the text's own bytes.
    if (mime_type != "image/svg+xml") {
        if (std::optional<Bytes> decoded = base64_decode(text)) return std::move(*decoded);
    }
    return Bytes(text.begin(), text.end());
}

Block convert_ipynb_data(std::string_view mime_type, const JsonValue& data) {
    if (is_json_type(mime_type)) {
        std::string json;
        // Written from the JSON value itself, because notebook_text would yield nothing for an
        // object or a number.
        write_json_text(data, json);
        return Block(Block::CodeBlock{Box<Attr>(classes_attr({"json"})), SmallString(json)});
    }
    if (mime_type == "text/markdown") return Block(Block::Raw{SmallString("markdown"), SmallString(notebook_text(&data))});
    if (mime_type == "text/latex") return Block(Block::Raw{SmallString("latex"), SmallString(notebook_text(&data))});
    if (mime_type == "text/html") return Block(Block::Raw{SmallString("html"), SmallString(notebook_text(&data))});
    return plain_code_block(strip_ansi_escapes(notebook_text(&data)));
}

// Tries images first, then JSON types, then a fixed list of text types, and returns at the first
// match: a bundle with image/png and text/plain yields only the image. The bundle is sorted by
// name, so image/jpeg is taken before image/png. A bundle with no listed type gives an empty div.
Block convert_ipynb_output(const JsonValue& output, bool execute_result, MediaBag& media) {
    Attr attr = classes_attr({"output", execute_result ? "execute_result" : "display_data"});
    if (execute_result) {
        std::int64_t count = 0;
        if (const JsonValue* ec = output.member("execution_count"); ec && ec->integer_value(count)) {
            // 24 bytes hold the longest 64-bit value, which takes 20 characters with its sign.
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, count);
            attr.attributes.emplace_back("execution_count", std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
        }
    }
    const JsonObject* bundle = output.object_member("data");
    if (!bundle || bundle->empty()) return div(std::move(attr), {});

    for (const auto& [name, value] : *bundle) {
        if (!is_image_type(name)) continue;
        Bytes bytes = decode_notebook_data(name, value);
        // The name is computed from bytes, so this must come before bytes is moved into the media
        // bag.
        const std::string file =
            media_file_name(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        media.insert_or_assign(SmallString(file), MediaItem{std::move(bytes), SmallString(name)});
        Attr image_attr;
        if (const JsonObject* meta = output.object_member("metadata")) {
            // Image metadata is looked up by MIME type: {"image/png": {"width": 640}} gives the
            // image a width attribute of 640.
            if (auto it = meta->find(name); it != meta->end()) {
                if (const auto* m = it->second.get_if<JsonObject>()) {
                    for (const auto& [key, v] : *m) image_attr.attributes.emplace_back(key, json_attribute_text(v));
                }
            }
        }
        Inlines image;
        image.emplace_back(Inline::Image{Box<Attr>(std::move(image_attr)), Inlines(),
                                         Box<Target>(Target{SmallString(file), SmallString()})});
        Blocks blocks;
        blocks.emplace_back(Block::Paragraph{std::move(image)});
        return div(std::move(attr), std::move(blocks));
    }
    for (const auto& [name, value] : *bundle) {
        if (!is_json_type(name)) continue;
        Blocks blocks;
        blocks.push_back(convert_ipynb_data(name, value));
        return div(std::move(attr), std::move(blocks));
    }
    for (std::string_view name : {"text/plain", "text/html", "text/latex", "text/markdown"}) {
        if (auto it = bundle->find(name); it != bundle->end()) {
            Blocks blocks;
            blocks.push_back(convert_ipynb_data(name, it->second));
            return div(std::move(attr), std::move(blocks));
        }
    }
    return div(std::move(attr), {});
}

// Returns nothing for a missing or unknown output_type, and convert_ipynb_cell then leaves the
// output out.
std::optional<Block> convert_ipynb_output_element(const JsonValue& output, MediaBag& media) {
    const std::string* type = output.string_member("output_type");
    if (!type) return std::nullopt;
    if (*type == "stream") {
        const std::string* name = output.string_member("name");
        Attr attr = classes_attr({"output", "stream"});
        attr.classes.emplace_back(name ? std::string_view(*name) : std::string_view("stdout"));
        Blocks blocks;
        blocks.push_back(plain_code_block(strip_ansi_escapes(notebook_text(output.member("text")))));
        return div(std::move(attr), std::move(blocks));
    }
    if (*type == "error") {
        std::string traceback;
        if (const JsonValue* tb = output.member("traceback")) {
            if (const auto* s = tb->get_if<std::string>()) {
                traceback = *s;
            } else if (const auto* a = tb->get_if<JsonArray>()) {
                bool first = true;
                for (const JsonValue& line : *a) {
                    const auto* s = line.get_if<std::string>();
                    if (!s) continue;
                    // The separator goes before each string but the first, and one more line feed
                    // follows the list: ["a", "b"] gives "a\nb\n". Entries that are not strings
                    // add neither text nor separator.
                    if (!first) traceback += '\n';
                    first = false;
                    traceback += *s;
                }
                traceback += '\n';
            }
        }
        Attr attr = classes_attr({"output", "error"});
        attr.attributes.emplace_back("ename", string_or_empty(output, "ename"));
        attr.attributes.emplace_back("evalue", string_or_empty(output, "evalue"));
        Blocks blocks;
        blocks.push_back(plain_code_block(strip_ansi_escapes(traceback)));
        return div(std::move(attr), std::move(blocks));
    }
    if (*type == "execute_result") return convert_ipynb_output(output, true, media);
    if (*type == "display_data") return convert_ipynb_output(output, false, media);
    return std::nullopt;
}

}  // namespace varne
