// The Jupyter notebook writer.
#include "varne-writers/ipynb/notebook_writer.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <span>
#include <unordered_map>

#include "varne-core/base64.h"
#include "varne-core/freed_memory.h"
#include "varne-core/numbers.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-writers/common/rich_writers.h"
#include "varne-writers/common/streamed_blocks.h"
#include "varne-writers/markdown/markdown_writer.h"
#include "varne-writers/writer_tables.h"

namespace varne {

namespace {

using Pairs = std::vector<std::pair<SmallString, SmallString>>;

// Turns a document's blocks into notebook JSON, from a whole document or from a stream. Top-level
// divisions with the class cell become code, raw or Markdown cells, and a run of other blocks
// between them becomes one Markdown cell. Both paths build their cells through shared functions,
// keep one CellIds per notebook so that ids are unique and follow cell order, and print the same
// fixed start, separators and end around the cells. Images from the media bag become output data
// or attachments, and one whose data cannot be rebuilt ends the conversion with an error.
bool has_class(const Attr& attr, std::string_view name) {
    for (const SmallString& c : attr.classes)
        if (std::string_view(c) == name) return true;
    return false;
}

// Of repeated keys the first wins, the same rule cell_metadata_object keeps. The pointer leads
// into `pairs` and is valid no longer than that list.
const SmallString* first_value(const Pairs& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs)
        if (std::string_view(k) == key) return &v;
    return nullptr;
}

// Looks at the given blocks and not inside nested divisions. The outputs of a code cell are nested
// divisions, so their code blocks are not taken for the cell's source.
const Block::CodeBlock* first_code_block(const Blocks& blocks) {
    for (const Block& b : blocks)
        if (const auto* code = b.get_if<Block::CodeBlock>()) return code;
    return nullptr;
}

const Inlines* plain_content(const Block& block) {
    if (const auto* p = block.get_if<Block::Plain>()) return &p->content;
    if (const auto* p = block.get_if<Block::Paragraph>()) return &p->content;
    return nullptr;
}

// Checks the inlines of this list and does not descend into those that hold others.
const Inline::Image* first_image(const Inlines& inlines) {
    for (const Inline& i : inlines)
        if (const auto* image = i.get_if<Inline::Image>()) return image;
    return nullptr;
}

ConvertError cannot_represent(std::string detail) {
    return ConvertError(ConvertError::CannotRepresent, std::move(detail));
}

JsonValue string_value(std::string_view text) { return JsonValue::string(std::string(text)); }

// (MIME type, content) of an image in the media bag.
Result<std::pair<std::string, JsonValue>> image_output_entry(std::string_view reference, const MediaBag& media) {
    auto it = media.find(reference);
    if (it == media.end())
        return cannot_represent("an image output references the file " + std::string(reference) +
                                ", whose bytes are not available");
    const MediaItem& item = it->second;
    // The MIME type becomes the key of the entry, so without it there is no name to file the bytes
    // under.
    if (!item.mime_type)
        return cannot_represent("the image output " + std::string(reference) +
                                " carries no MIME type, so its data bundle cannot be rebuilt");
    const std::string_view bytes(reinterpret_cast<const char*>(item.data.data()), item.data.size());
    std::string mime(*item.mime_type);
    // SVG is text and goes out as an array of lines, which DataBundle can extend. The other types
    // become a single base64 string.
    if (mime == "image/svg+xml") {
        std::string text;
        text.reserve(bytes.size());
        for (std::size_t i = 0; i < bytes.size();) {
            const unicode::Decoded d = unicode::decode_utf8(bytes, i);
            // The decoder also reports U+FFFD for broken input, so length and byte tell the cases
            // apart. A step of one byte over a value of 0x80 or more is a broken sequence and is
            // replaced; a genuine U+FFFD takes three bytes in UTF-8 and is copied. The cleanup
            // matters because write_json_string passes such bytes through unchanged.
            if (d.code_point == unicode::kReplacementCharacter && d.length == 1 &&
                static_cast<unsigned char>(bytes[i]) >= 0x80)
                unicode::append_utf8(text, unicode::kReplacementCharacter);
            else
                text.append(bytes.substr(i, d.length));
            i += d.length;
        }
        return std::pair{std::move(mime), source_lines(text)};
    }
    return std::pair{std::move(mime), JsonValue::string(base64_encode_wrapped(bytes))};
}

// A data bundle under construction. A MIME type that comes again adds its lines to the first
// one's (separated by a line feed); a second image of the same type is not written, since a
// bundle holds one value per type.
class DataBundle {
public:
    void add(std::string mime, JsonValue content) {
        // The map holds the position of each type in the bundle. It copies `mime`, which is still
        // needed as the member's key below.
        auto [it, fresh] = index_.try_emplace(mime, bundle_.items().size());
        if (fresh) {
            bundle_.add_new_member(std::move(mime), std::move(content));
            return;
        }
        JsonValue& existing = bundle_.items()[it->second];
        // Only two arrays can be joined. This is why the callers pass the result of source_lines,
        // whose kind is Array, and not a Lines value, which has no items to extend.
        if (existing.kind() != JsonValue::Kind::Array || content.kind() != JsonValue::Kind::Array) return;
        std::vector<JsonValue>& lines = existing.items();
        if (!lines.empty() && !content.items().empty()) {
            const std::string& last = lines.back().text();
            // Without the line feed, the last old line and the first new one would run together
            // once the lines are joined: "a" and "b" have to become "a\n" and "b".
            if (last.empty() || last.back() != '\n') lines.back() = JsonValue::string(last + "\n");
        }
        for (JsonValue& line : content.items()) lines.push_back(std::move(line));
    }
    // Moves the bundle out, after which index_ no longer matches it, so this has to be the last
    // call.
    JsonValue take() { return std::move(bundle_); }

private:
    JsonValue bundle_ = JsonValue::object();
    std::unordered_map<std::string, std::size_t> index_;
};

Result<JsonValue> build_output_data(const Blocks& blocks, const MediaBag& media) {
    DataBundle bundle;
    for (const Block& block : blocks) {
        if (const Inlines* content = plain_content(block)) {
            const Inline::Image* image = first_image(*content);
            // Text without an image adds nothing to the data, and of several images in one block
            // just the first counts.
            if (image == nullptr) continue;
            auto entry = image_output_entry(image->target->url, media);
            if (!entry) return std::move(entry).error();
            bundle.add(std::move(entry->first), std::move(entry->second));
        } else if (const auto* code = block.get_if<Block::CodeBlock>()) {
            bundle.add("text/plain", source_lines(code->text));
        } else if (const auto* raw = block.get_if<Block::Raw>()) {
            bundle.add(raw_format_mime_type(raw->format), source_lines(raw->text));
        }
    }
    return bundle.take();
}

// The metadata of a display-data or execute-result output: the key/values of the first image
// (the first of its block) that has any, among the output's plain blocks and paragraphs.
JsonValue output_image_metadata(const Blocks& blocks) {
    for (const Block& block : blocks) {
        const Inlines* content = plain_content(block);
        if (content == nullptr) continue;
        const Inline::Image* image = first_image(*content);
        if (image != nullptr && !image->attr->attributes.empty()) return cell_metadata_object(image->attr->attributes, {});
    }
    return JsonValue::object();
}

Result<JsonValue> build_output(const Block::Div& div, const MediaBag& media) {
    const Attr& attr = *div.attr;
    // The second class names the kind of output. With fewer than two classes the kind is empty,
    // and an empty or unknown kind ends up as display_data.
    const std::string_view kind = attr.classes.size() >= 2 ? std::string_view(attr.classes[1]) : std::string_view();
    JsonValue out = JsonValue::object();
    const Block::CodeBlock* code = first_code_block(div.blocks);
    const JsonValue code_lines = code != nullptr ? source_lines(code->text) : JsonValue::array();
    if (kind == "error") {
        const SmallString* ename = first_value(attr.attributes, "ename");
        const SmallString* evalue = first_value(attr.attributes, "evalue");
        out.add_new_member("output_type", string_value("error"));
        // A missing name or value is written as an empty string, so both members are present in an
        // error output.
        out.add_new_member("ename", string_value(ename != nullptr ? std::string_view(*ename) : ""));
        out.add_new_member("evalue", string_value(evalue != nullptr ? std::string_view(*evalue) : ""));
        out.add_new_member("traceback", code_lines);
        return out;
    }
    if (kind == "stream") {
        out.add_new_member("output_type", string_value("stream"));
        // The kind was read from the second class, so a size other than 2 means a third one
        // exists: "output stream stderr" gives stderr, and "output stream" alone gives stdout.
        out.add_new_member("name", string_value(attr.classes.size() == 2 ? std::string_view("stdout")
                                                                          : std::string_view(attr.classes[2])));
        out.add_new_member("text", code_lines);
        return out;
    }
    // Error and stream outputs have returned by now, so an image without bytes or type can fail
    // only the outputs that carry data.
    Result<JsonValue> data = build_output_data(div.blocks, media);
    if (!data) return std::move(data).error();
    if (kind == "execute_result") {
        out.add_new_member("output_type", string_value("execute_result"));
        out.add_new_member("execution_count", execution_count_value(attr.attributes));
    } else {
        out.add_new_member("output_type", string_value("display_data"));
    }
    out.add_new_member("metadata", output_image_metadata(div.blocks));
    out.add_new_member("data", std::move(data).value());
    return out;
}

Result<JsonValue> build_code_cell(const Block::Div& div, const MediaBag& media, CellIds& ids) {
    const Attr& attr = *div.attr;
    const Block::CodeBlock* code = first_code_block(div.blocks);
    const std::string_view source = code != nullptr ? std::string_view(code->text) : std::string_view();
    JsonValue outputs = JsonValue::array();
    for (const Block& block : div.blocks) {
        const auto* output = block.get_if<Block::Div>();
        // Children without the class output, among them the code block that holds the source, are
        // passed over here.
        if (output == nullptr || !has_class(*output->attr, "output")) continue;
        Result<JsonValue> value = build_output(*output, media);
        if (!value) return std::move(value).error();
        outputs.push_back(std::move(value).value());
    }
    JsonValue cell = JsonValue::object();
    cell.add_new_member("cell_type", string_value("code"));
    cell.add_new_member("execution_count", execution_count_value(attr.attributes));
    // The count has a member of its own above, so it is left out of the metadata and not written
    // twice.
    cell.add_new_member("metadata", cell_metadata_object(attr.attributes, {"execution_count"}));
    cell.add_new_member("outputs", std::move(outputs));
    // An absent code block leaves the source empty, and the cell is still written.
    cell.add_new_member("source", JsonValue::lines(std::string(source)));
    // Each call advances the shared counter, so ids have to be drawn once per cell and in cell
    // order.
    cell.add_new_member("id", string_value(notebook_cell_id(attr.identifier, source, ids)));
    return cell;
}

JsonValue build_raw_cell(const Block::Div& div, CellIds& ids) {
    // The loop overwrites this on every pass, so it is null again after the last block when none
    // is raw. The cell then gets empty metadata and an empty source.
    const Block::Raw* raw = nullptr;
    for (const Block& b : div.blocks)
        if ((raw = b.get_if<Block::Raw>()) != nullptr) break;
    JsonValue metadata = JsonValue::object();
    if (raw != nullptr) metadata.add_new_member("raw_mimetype", string_value(raw_format_mime_type(raw->format)));
    const std::string_view text = raw != nullptr ? std::string_view(raw->text) : std::string_view();
    JsonValue cell = JsonValue::object();
    cell.add_new_member("cell_type", string_value("raw"));
    cell.add_new_member("metadata", std::move(metadata));
    cell.add_new_member("source", JsonValue::lines(std::string(text)));
    cell.add_new_member("id", string_value(notebook_cell_id(div.attr->identifier, text, ids)));
    return cell;
}

constexpr Extensions kCellMarkdownExtensions = extensions_of({
    Extension::strikeout, Extension::pipe_tables, Extension::task_lists, Extension::autolink_bare_uris,
    Extension::tex_math_dollars, Extension::raw_html, Extension::auto_identifiers,
    Extension::gfm_auto_identifiers, Extension::fenced_code_blocks, Extension::backtick_code_blocks,
    Extension::intraword_underscores,
});

// Points the images of the blocks that the media bag holds at attachments; the name of each
// such image not named before goes to `names`.
void point_images_at_attachments(Blocks& blocks, const MediaBag& media, std::vector<std::string>& names,
                                 std::unordered_set<std::string>& named) {
    for_each_image_target(blocks, [&](Target& target) {
        // A target the bag does not hold, such as a web address, stays as written.
        if (media.find(std::string_view(target.url)) == media.end()) return;
        // The name is saved before the target is overwritten. An image used twice has both targets
        // rewritten but enters `names` once, which keeps the keys in cell_attachments distinct.
        std::string name(target.url);
        target.url = SmallString("attachment:" + name);
        if (named.insert(name).second) names.push_back(std::move(name));
    });
}

// The attachments object of a Markdown cell whose images point at the named media; nothing
// without names.
Result<std::optional<JsonValue>> cell_attachments(std::vector<std::string> names, const MediaBag& media) {
    if (names.empty()) return std::optional<JsonValue>();
    // Sorting makes the order of attachments depend on their names and not on where the images
    // first appear.
    std::sort(names.begin(), names.end());
    JsonValue attachments = JsonValue::object();
    for (std::string& name : names) {
        // The name serves as the lookup key here, so it can be moved into the object only
        // afterwards.
        auto entry = image_output_entry(name, media);
        if (!entry) return std::move(entry).error();
        JsonValue bundle = JsonValue::object();
        bundle.add_new_member(std::move(entry->first), std::move(entry->second));
        attachments.add_new_member(std::move(name), std::move(bundle));
    }
    return std::optional<JsonValue>(std::move(attachments));
}

JsonValue markdown_cell(std::string text, const Attr& attr, std::optional<JsonValue> attachments, CellIds& ids) {
    // The id is a hash over the text when the cell has no usable identifier, so it has to be drawn
    // before the text is moved into the source.
    JsonValue id = string_value(notebook_cell_id(attr.identifier, text, ids));
    JsonValue cell = JsonValue::object();
    cell.add_new_member("cell_type", string_value("markdown"));
    cell.add_new_member("metadata", cell_metadata_object(attr.attributes, {}));
    cell.add_new_member("source", JsonValue::lines(std::move(text)));
    // A cell without such images gets no attachments member at all, not an empty one.
    if (attachments) cell.add_new_member("attachments", std::move(*attachments));
    cell.add_new_member("id", std::move(id));
    return cell;
}

// The options the Markdown of a cell is written with.
WriterOptions markdown_cell_options(const WriterOptions& options) {
    WriterOptions cell_options = options;
    // Only an empty set is replaced. Extensions chosen by the caller apply as they are and are not
    // merged with these.
    if (extensions_is_empty(cell_options.extensions)) cell_options.extensions = kCellMarkdownExtensions;
    return cell_options;
}

Result<JsonValue> build_markdown_cell(std::span<const Block> blocks, const Attr& attr, const WriterOptions& options,
                                      CellIds& ids) {
    const MediaBag& media = *options.media;
    // Images found in the media bag point at attachments, in a copy of the blocks: without media
    // there is nothing to point and the blocks are written as they are.
    std::optional<Blocks> copy;
    std::vector<std::string> names;
    if (!media.empty()) {
        copy.emplace(blocks.begin(), blocks.end());
        std::unordered_set<std::string> named;
        point_images_at_attachments(*copy, media, names, named);
        // From here on the span views the copy, which therefore has to outlive the rendering
        // below. Assigning the span does not change the caller's blocks.
        blocks = *copy;
    }
    Result<std::optional<JsonValue>> attachments = cell_attachments(std::move(names), media);
    // Returning before the Markdown is rendered and the id drawn leaves the counter in `ids`
    // untouched.
    if (!attachments) return std::move(attachments).error();
    std::string text = strip_trailing_line_feeds(
        render_markdown_with_options(blocks, markdown_cell_options(options), kMarkdownDefaultExtensions, false));
    return markdown_cell(std::move(text), attr, std::move(attachments).value(), ids);
}

// Using one result as the basis of the next call gives the same hash as the joined bytes would,
// which is what lets generated_cell_id work piece by piece. An empty piece returns the basis
// unchanged.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t basis) {
    std::uint64_t h = basis;
    for (char c : bytes) {
        // The cast keeps bytes from 0x80 up from being sign-extended into the upper bits, which
        // would make ids differ between platforms.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

// The id drawn for the counter `n` and the source text followed by `salt` NUL characters, from
// hashes of the counter's digits, a NUL and that text (hashed piece by piece, never copied).
std::string generated_cell_id(std::uint64_t n, std::string_view source, std::size_t salt = 0) {
    // A 64-bit unsigned number has at most 20 digits, so the conversion cannot run out of room and
    // its error code can be ignored.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    (void)ec;
    const std::string_view counter(digits, static_cast<std::size_t>(end - digits));
    // Holds at least one NUL even for salt 0, because the separator between counter and source is
    // cut from the same string.
    const std::string zeros(std::max<std::size_t>(salt, 1), '\0');
    auto hash = [&](std::uint64_t basis) {
        std::uint64_t h = fnv1a(counter, basis);
        // The separator keeps pairs apart that would otherwise join to the same bytes: counter 1
        // with source "2x" and counter 12 with source "x" would both read "12x".
        h = fnv1a(std::string_view(zeros).substr(0, 1), h);
        h = fnv1a(source, h);
        return fnv1a(std::string_view(zeros).substr(0, salt), h);
    };
    const std::uint64_t h1 = hash(0xcbf29ce484222325ULL);
    // The second pass starts from a basis derived from the first, so the two 64-bit results
    // together fill 16 bytes.
    const std::uint64_t h2 = hash(h1 ^ 0x9e3779b97f4a7c15ULL);
    unsigned char bytes[16];
    for (int i = 0; i < 8; ++i) {
        // Shifting out the highest byte first fixes the order, so the id does not depend on the
        // byte order of the machine.
        bytes[i] = static_cast<unsigned char>(h1 >> (56 - 8 * i));
        bytes[8 + i] = static_cast<unsigned char>(h2 >> (56 - 8 * i));
    }
    // These two lines set the version and variant bits of a version 4 UUID: at byte 6 0xAB becomes
    // 0x4B, and at byte 8 0xFF becomes 0xBF.
    bytes[6] = static_cast<unsigned char>(0x40 | (bytes[6] & 0x0F));
    bytes[8] = static_cast<unsigned char>(0x80 | (bytes[8] & 0x3F));
    std::string id;
    for (int i = 0; i < 16; ++i) {
        // The hyphens give the usual 8-4-4-4-12 grouping. The 36 characters stay within the limit
        // and alphabet that is_valid_cell_id checks.
        if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
        append_lower_hex(id, bytes[i], 2);
    }
    return id;
}

// Accepts 1 to 64 ASCII letters, digits, hyphens and underscores. The empty identifier of a cell
// without a division fails here, which sends notebook_cell_id on to a generated id.
bool is_valid_cell_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// Converts by recursion through maps and lists. Text stays a string even if it looks like JSON,
// unlike the attribute values that cell_metadata_object passes through json_value_or_text.
JsonValue meta_value_to_json(const MetaValue& value) {
    switch (value.kind()) {
    case MetaValue::Kind::Map: {
        JsonValue object = JsonValue::object();
        for (const auto& [key, item] : *value.as<MetaValue::Map>().value)
            object.add_new_member(std::string(key), meta_value_to_json(item));
        return object;
    }
    case MetaValue::Kind::List: {
        JsonValue array = JsonValue::array();
        for (const MetaValue& item : value.as<MetaValue::List>().value) array.push_back(meta_value_to_json(item));
        return array;
    }
    case MetaValue::Kind::Bool: return JsonValue::boolean(value.as<MetaValue::Bool>().value);
    case MetaValue::Kind::Text: return string_value(value.as<MetaValue::Text>().value);
    // Formatting has no counterpart in a JSON string, so inlines are reduced to their text.
    case MetaValue::Kind::Inlines: return string_value(stringify_inlines(value.as<MetaValue::Inlines>().value));
    case MetaValue::Kind::Blocks: {
        std::string text;
        bool first = true;
        for (const Block& block : value.as<MetaValue::Blocks>().value) {
            // Blocks are separated by an empty line. A block of a kind not handled below adds no
            // text of its own, but its separator is still written.
            if (!first) text += "\n\n";
            first = false;
            if (const Inlines* content = plain_content(block))
                text += std::string_view(stringify_inlines(*content));
            else if (const auto* header = block.get_if<Block::Header>())
                text += std::string_view(stringify_inlines(header->content));
            else if (const auto* code = block.get_if<Block::CodeBlock>())
                text += std::string_view(code->text);
            else if (const auto* raw = block.get_if<Block::Raw>())
                text += std::string_view(raw->text);
        }
        return JsonValue::string(std::move(text));
    }
    }
    return JsonValue::null();
}

}  // namespace

// Gives an Array of strings split at the same places as write_json_lines splits a Lines value, so
// the two print alike. An empty text gives an empty array.
JsonValue source_lines(std::string_view text) {
    JsonValue lines = JsonValue::array();
    // Line feeds plus one is an upper bound: "a\nb" needs both places, while "a\n" reserves two
    // and uses one.
    lines.items().reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(string_value(text.substr(start, end - start)));
        start = end;
    }
    return lines;
}

// Several format names share one type, and a name not listed is returned as it is. A raw block
// whose format is already a MIME type therefore keeps it.
std::string raw_format_mime_type(std::string_view format) {
    if (format == "rst") return "text/restructuredtext";
    if (format == "html" || format == "html4" || format == "html5" || format == "revealjs") return "text/html";
    if (format == "latex") return "text/latex";
    if (format == "markdown") return "text/markdown";
    if (format == "asciidoc") return "text/asciidoc";
    return std::string(format);
}

// Gives a whole number or null, so an absent, malformed or overflowing attribute does not stop the
// conversion.
JsonValue execution_count_value(const Pairs& pairs) {
    const SmallString* value = first_value(pairs, "execution_count");
    if (value == nullptr) return JsonValue::null();
    std::string_view text(*value);
    // std::from_chars takes a minus sign but no plus, so one plus is removed by hand: "+7" gives
    // 7, while "++7" gives null.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return JsonValue::null();
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The end check refuses trailing characters: "12a" parses as 12 but stops before the a, so the
    // result is null.
    if (ec != std::errc() || end != text.data() + text.size()) return JsonValue::null();
    char digits[24];
    auto [out_end, out_ec] = std::to_chars(digits, digits + sizeof digits, n);
    (void)out_ec;
    // Printing the parsed number again drops leading zeros, which JSON does not allow: "007"
    // becomes 7.
    return JsonValue::number(std::string(digits, out_end));
}

JsonValue cell_metadata_object(const Pairs& pairs, std::initializer_list<std::string_view> leave_out) {
    // Pointers are sorted in place of the pairs, so `pairs` stays in its order and no strings are
    // copied for the sort.
    std::vector<const std::pair<SmallString, SmallString>*> kept;
    for (const auto& pair : pairs)
        if (std::find(leave_out.begin(), leave_out.end(), std::string_view(pair.first)) == leave_out.end())
            kept.push_back(&pair);
    // The sort has to be stable: equal keys keep their document order, and the loop below relies
    // on the first of them being the earliest.
    std::stable_sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) {
        return std::string_view(a->first) < std::string_view(b->first);
    });
    JsonValue object = JsonValue::object();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // Sorted, so a repeated key follows its first occurrence, which is the one kept.
        if (i > 0 && kept[i]->first == kept[i - 1]->first) continue;
        // Values that are JSON keep their type, so true becomes a boolean and [1, 2] an array,
        // while plain words become strings.
        object.add_new_member(std::string(kept[i]->first), json_value_or_text(kept[i]->second));
    }
    return object;
}

// Uses the cell's own identifier if it is valid and still free, and otherwise generates one. A
// repeated identifier thus stays with the first cell that has it, and later cells get a generated
// id.
std::string notebook_cell_id(std::string_view identifier, std::string_view source, CellIds& ids) {
    // The counter advances even when the identifier is used, so a generated id depends on the
    // cell's position and not on how earlier cells got theirs.
    const std::uint64_t n = ids.counter++;
    // Validity is tested first, so an unusable identifier is not entered into the set of used ids.
    if (is_valid_cell_id(identifier) && ids.used.insert(std::string(identifier)).second)
        return std::string(identifier);
    std::string id = generated_cell_id(n, source);
    // A generated id that an earlier cell already took (by its own identifier) is drawn again.
    for (std::size_t salt = 1; !ids.used.insert(id).second; ++salt) id = generated_cell_id(n, source, salt);
    return id;
}

namespace {

// The division of a top-level block that makes a cell of its own, or null.
const Block::Div* cell_division(const Block& block) {
    const auto* div = block.get_if<Block::Div>();
    return div != nullptr && has_class(*div->attr, "cell") ? div : nullptr;
}

Result<JsonValue> build_division_cell(const Block::Div& div, const WriterOptions& options, CellIds& ids) {
    // The order decides for a division with both classes: it becomes a code cell. A cell with
    // neither becomes a Markdown cell.
    if (has_class(*div.attr, "code")) return build_code_cell(div, *options.media, ids);
    if (has_class(*div.attr, "raw")) return build_raw_cell(div, ids);
    return build_markdown_cell(div.blocks, *div.attr, options, ids);
}

// Hands the cells of the notebook to `take` one by one, in document order; the first error of
// any cell, which ends the walk.
template <class Take>
Status for_each_notebook_cell(const Blocks& blocks, const WriterOptions& options, Take&& take) {
    CellIds ids;
    // The blocks from run_start up to the current one, which are not cells, make one markdown cell.
    std::size_t run_start = 0;
    // A run has no division of its own, so its cell gets empty metadata and a generated id.
    const Attr no_attr;
    auto flush_run = [&](std::size_t end) -> Status {
        // Two cell divisions in a row, or one at the very start, leave an empty run, which must
        // not produce an empty cell.
        if (run_start == end) return Unit{};
        Result<JsonValue> cell =
            build_markdown_cell(std::span<const Block>(blocks).subspan(run_start, end - run_start), no_attr, options, ids);
        if (!cell) return std::move(cell).error();
        take(std::move(cell).value());
        return Unit{};
    };
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block::Div* div = cell_division(blocks[i]);
        if (div == nullptr) continue;
        // The run before the division is written first, which keeps the cells and their ids in
        // document order.
        if (Status s = flush_run(i); !s) return std::move(s).error();
        // Moved only after the flush, which still reads the old start. For a division at index 3
        // the next run begins at 4.
        run_start = i + 1;
        Result<JsonValue> cell = build_division_cell(*div, options, ids);
        if (!cell) return std::move(cell).error();
        take(std::move(cell).value());
    }
    // Blocks after the last division, or a whole document without one, are written here.
    return flush_run(blocks.size());
}

}  // namespace

Result<std::vector<JsonValue>> build_notebook(const Blocks& blocks, const WriterOptions& options) {
    std::vector<JsonValue> cells;
    // Takes each cell by value and moves it into the list, so nothing is copied.
    if (Status s = for_each_notebook_cell(blocks, options, [&](JsonValue cell) { cells.push_back(std::move(cell)); });
        !s)
        return std::move(s).error();
    return cells;
}

std::vector<std::pair<std::string, JsonValue>> notebook_metadata_entries(const MetaValue& jupyter) {
    std::vector<std::pair<std::string, JsonValue>> entries;
    const auto* map = jupyter.get_if<MetaValue::Map>();
    // Metadata that is not a map has no entries to offer, which leaves the notebook's metadata
    // object empty.
    if (map == nullptr) return entries;
    for (const auto& [key, value] : *map->value) {
        // notebook_end writes both of these itself with fixed values, so passing them on would put
        // them in the metadata as well.
        if (key == "nbformat" || key == "nbformat_minor") continue;
        entries.emplace_back(std::string(key), meta_value_to_json(value));
    }
    return entries;
}

namespace {

// The start of the notebook object as write_json_pretty writes it, up to its first cell.
constexpr std::string_view kNotebookStart = "{\n \"cells\": ";

// What goes before a cell written after `any_cell` others.
std::string_view cell_separator(bool any_cell) { return any_cell ? ",\n  " : "[\n  "; }

// The rest of the notebook object after its cells.
std::string notebook_end(bool any_cell, const Metadata& meta) {
    // With cells, the array opened by cell_separator is still open and is closed here at its own
    // indent. Without any, no bracket has been written yet, so the whole empty array follows.
    std::string out = any_cell ? "\n ]" : "[]";
    out += ",\n \"nbformat\": 4,\n \"nbformat_minor\": 5,\n \"metadata\": ";
    JsonValue metadata = JsonValue::object();
    if (auto it = meta.find(std::string_view("jupyter")); it != meta.end())
        for (auto& [key, value] : notebook_metadata_entries(it->second))
            metadata.add_new_member(std::move(key), std::move(value));
    // The metadata is a member of the outermost object, so its closing brace belongs at column 1.
    write_json_pretty(metadata, out, 1);
    out += "\n}";
    return out;
}

// The notebook of a document whose blocks come one by one: what write_ipynb writes. The blocks
// between cell divisions make one Markdown cell, whose text grows block by block, each block let
// go once written; the text is kept whole until the cell's id (a hash of it) is drawn.
Result<OutputBuffer> write_ipynb_streamed(BlockStream& stream, const WriterOptions& options) {
    OutputBuffer out = streamed_output_buffer(options);
    out.append(kNotebookStart);
    bool any_cell = false;
    auto take = [&](const JsonValue& cell) {
        std::string text(cell_separator(any_cell));
        // Set after the separator is chosen, so only the first cell opens the array.
        any_cell = true;
        write_json_pretty(cell, text, 2);
        out.append(text);
    };
    const MediaBag& media = *options.media;
    // Made once for all runs. Cells that have a division of their own go through
    // build_markdown_cell, which applies the same rule to `options`.
    const WriterOptions cell_options = markdown_cell_options(options);
    CellIds ids;
    const Attr no_attr;
    std::optional<MarkdownTextWriter> run;
    std::vector<std::string> names;
    std::unordered_set<std::string> named;
    auto flush_run = [&]() -> Status {
        if (!run) return Unit{};
        std::string text = run->finish();
        // Clearing the writer makes the next block outside a cell division start a new Markdown
        // cell.
        run.reset();
        // Attachments belong to a single cell, so an image that appears again in a later cell has
        // to be listed there once more.
        named.clear();
        // The exchange hands the names over and leaves an empty list for the next run.
        Result<std::optional<JsonValue>> attachments = cell_attachments(std::exchange(names, {}), media);
        if (!attachments) return std::move(attachments).error();
        take(markdown_cell(std::move(text), no_attr, std::move(attachments).value(), ids));
        return Unit{};
    };
    FreedMemoryPacer pacer;
    Blocks batch;
    while (stream.next(batch)) {
        for (Block& block : batch) {
            if (const Block::Div* div = cell_division(block)) {
                // The open run comes before this division in the document, so it has to be
                // written, and its id drawn, first.
                if (Status s = flush_run(); !s) return std::move(s).error();
                Result<JsonValue> cell = build_division_cell(*div, options, ids);
                if (!cell) return std::move(cell).error();
                take(cell.value());
                // Taking the block into a local releases it at the end of this branch and not with
                // the whole batch. `div` points into the block and must not be used after this
                // line.
                const Block released = std::move(block);
            } else {
                // The writer is created by the first block of a run, so flush_run can tell an
                // empty run from one that has blocks.
                if (!run) run.emplace(cell_options, kMarkdownDefaultExtensions, false);
                if (!media.empty()) {
                    // point_images_at_attachments works on a list of blocks, so the single block
                    // is wrapped in one and taken out again. The name lists live outside the loop
                    // and collect over the whole run.
                    Blocks one;
                    one.push_back(std::move(block));
                    point_images_at_attachments(one, media, names, named);
                    run->add(std::move(one[0]));
                } else {
                    run->add(std::move(block));
                }
            }
            // The text of the open run is counted too, because it does not reach `out` until the
            // run is flushed.
            pacer.output_at(out.size() + (run ? run->size() : 0));
        }
        // The blocks have been moved from by now; clearing leaves an empty list for the next call
        // of the stream.
        batch.clear();
    }
    // The stream may end inside a run, whose cell has to be written before the array is closed.
    if (Status s = flush_run(); !s) return std::move(s).error();
    out.append(notebook_end(any_cell, options.metadata));
    return out;
}

// Joins the two entry points of the format. Both have to print the same notebook, so a change to
// the layout belongs in the helpers they share: kNotebookStart, cell_separator and notebook_end.
constexpr Writer ipynb_writer_table() {
    Writer table = make_text_writer<kIpynbAnswers, write_ipynb>();
    table.write_streamed = write_ipynb_streamed;
    return table;
}

}  // namespace

// The notebook object as write_json_pretty writes it, each cell written once built and let go.
Result<std::string> write_ipynb(const Document& document, const WriterOptions& options) {
    std::string out;
    out.reserve(options.output_size_hint);
    out += kNotebookStart;
    bool any_cell = false;
    if (Status s = for_each_notebook_cell(document.blocks, options,
                                          [&](const JsonValue& cell) {
                                              // The separator already holds the two spaces of the
                                              // cell's first line, which write_json_pretty leaves
                                              // to its caller.
                                              out += cell_separator(any_cell);
                                              any_cell = true;
                                              // A cell sits in an array inside the outermost
                                              // object, hence two columns for its closing brace.
                                              write_json_pretty(cell, out, 2);
                                          });
        !s)
        return std::move(s).error();
    // Comes after all cells, since it needs to know whether the array was ever opened.
    out += notebook_end(any_cell, document.meta);
    return out;
}

const Writer kIpynbWriterTable = ipynb_writer_table();

}  // namespace varne
