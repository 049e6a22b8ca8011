// Conversion of metadata values to template values and JSON.
#include "varne/template_metadata.h"

#include "varne-core/stack_runner.h"
#include "varne-core/text_utils.h"

namespace varne {

namespace {

// Wraps a plain string as a single text inline, so that text values can go through the same
// write_inlines call as parsed inlines.
Inlines single_text(const SmallString& text) {
    Inlines out;
    out.emplace_back(Inline::Text{text});
    return out;
}

}  // namespace

// Builds the template value and its JSON form in one walk, so each leaf is rendered by the writer
// once and both forms come from that one result. They can differ only for block values, which get
// a separate separator in each form. The first writer error, at whatever depth, ends the whole
// conversion and drops what was built so far.
Result<TemplateValueWithJson> meta_to_template_value_joined(const MetaValue& value, const Writer& writer,
                                                            const WriterOptions& options,
                                                            std::string_view block_separator,
                                                            std::string_view json_separator) {
    // Nested maps and lists call the function again, so the guard is entered at every level of
    // nesting and not just at the top.
    return with_stack_guard([&]() -> Result<TemplateValueWithJson> {
        switch (value.kind()) {
        case MetaValue::Kind::Map: {
            TemplateMap map;
            MetaJson json = MetaJson::object();
            for (const auto& [key, item] : *value.as<MetaValue::Map>().value) {
                auto converted = meta_to_template_value_joined(item, writer, options, block_separator, json_separator);
                if (!converted) return converted.error();
                // The two moves take different members of the same result, so the second is
                // unaffected by the first.
                map.insert_or_assign(key.str(), std::move(converted->value));
                json[key.str()] = std::move(converted->json);
            }
            return TemplateValueWithJson{TemplateValue::map(std::move(map)), std::move(json)};
        }
        case MetaValue::Kind::List: {
            std::vector<TemplateValue> items;
            MetaJson json = MetaJson::array();
            for (const MetaValue& item : value.as<MetaValue::List>().value) {
                auto converted = meta_to_template_value_joined(item, writer, options, block_separator, json_separator);
                if (!converted) return converted.error();
                items.push_back(std::move(converted->value));
                json.push_back(std::move(converted->json));
            }
            return TemplateValueWithJson{TemplateValue::list(std::move(items)), std::move(json)};
        }
        case MetaValue::Kind::Bool: {
            bool b = value.as<MetaValue::Bool>().value;
            return TemplateValueWithJson{TemplateValue::boolean(b), MetaJson(b)};
        }
        case MetaValue::Kind::Text:
        case MetaValue::Kind::Inlines: {
            Result<std::string> text =
                value.is<MetaValue::Text>()
                    ? writer.write_inlines(single_text(value.as<MetaValue::Text>().value), options)
                    : writer.write_inlines(value.as<MetaValue::Inlines>().value, options);
            if (!text) return text.error();
            // The JSON copy has to be taken before the next line moves the string out of the
            // result.
            MetaJson json(*text);
            return TemplateValueWithJson{TemplateValue::text(std::move(text).value()), std::move(json)};
        }
        case MetaValue::Kind::Blocks: {
            Result<std::string> rendered = writer.write_blocks(value.as<MetaValue::Blocks>().value, options);
            if (!rendered) return rendered.error();
            std::string r = std::move(rendered).value();
            // Copied before any separator is added, so that each form gets only its own. With
            // "abc" rendered, a block separator of "\n" and an empty JSON separator, the template
            // sees "abc\n" and the JSON holds "abc".
            std::string for_json = r;
            // Blocks that render to nothing stay an empty string in both forms instead of turning
            // into a lone separator.
            if (!r.empty()) {
                r += block_separator;
                for_json += json_separator;
            }
            return TemplateValueWithJson{TemplateValue::text(std::move(r)), MetaJson(std::move(for_json))};
        }
        }
        // The cases above all return, so this is reached only by a kind they don't list. It is
        // thrown, while writer failures come back as an error result.
        throw std::logic_error("unknown metadata kind");
    });
}

// Converts without a JSON form. The separator also selects how block values are treated: with one
// they are rendered as blocks, without one they are reduced to inline content. The choice is
// passed down unchanged, so it holds for every nested value too.
Result<TemplateValue> meta_to_template_value_direct(const MetaValue& value, const Writer& writer,
                                                    const WriterOptions& options,
                                                    std::optional<std::string_view> separator) {
    return with_stack_guard([&]() -> Result<TemplateValue> {
        switch (value.kind()) {
        case MetaValue::Kind::Map: {
            TemplateMap map;
            for (const auto& [key, item] : *value.as<MetaValue::Map>().value) {
                auto converted = meta_to_template_value_direct(item, writer, options, separator);
                if (!converted) return converted.error();
                map.insert_or_assign(key.str(), std::move(converted).value());
            }
            return TemplateValue::map(std::move(map));
        }
        case MetaValue::Kind::List: {
            std::vector<TemplateValue> items;
            for (const MetaValue& item : value.as<MetaValue::List>().value) {
                auto converted = meta_to_template_value_direct(item, writer, options, separator);
                if (!converted) return converted.error();
                items.push_back(std::move(converted).value());
            }
            return TemplateValue::list(std::move(items));
        }
        case MetaValue::Kind::Bool:
            return TemplateValue::boolean(value.as<MetaValue::Bool>().value);
        case MetaValue::Kind::Text:
        case MetaValue::Kind::Inlines: {
            Result<std::string> text =
                value.is<MetaValue::Text>()
                    ? writer.write_inlines(single_text(value.as<MetaValue::Text>().value), options)
                    : writer.write_inlines(value.as<MetaValue::Inlines>().value, options);
            if (!text) return text.error();
            return TemplateValue::text(std::move(text).value());
        }
        case MetaValue::Kind::Blocks: {
            const Blocks& blocks = value.as<MetaValue::Blocks>().value;
            // Tests whether a separator was given, not whether it has characters: an empty one
            // still selects block rendering.
            if (separator) {
                Result<std::string> rendered = writer.write_blocks(blocks, options);
                if (!rendered) return rendered.error();
                std::string r = std::move(rendered).value();
                if (!r.empty()) r += *separator;
                return TemplateValue::text(std::move(r));
            }
            // Only a lone plain block or paragraph has inlines to offer here. Two paragraphs, or a
            // single block of another type, give null, and the writer is then handed an empty
            // inline list, so none of their content reaches the template.
            const Inlines* inlines = single_block_inlines(blocks);
            Result<std::string> text = writer.write_inlines(inlines ? *inlines : Inlines{}, options);
            if (!text) return text.error();
            return TemplateValue::text(std::move(text).value());
        }
        }
        throw std::logic_error("unknown metadata kind");
    });
}

// Copies the texts as they stand, without rendering anything. A separator already appended to a
// block value therefore shows up in the JSON as well, unlike in the joined conversion, which keeps
// the two apart.
MetaJson template_value_to_json(const TemplateValue& value) {
    return with_stack_guard([&]() -> MetaJson {
        switch (value.kind()) {
        case TemplateValue::Kind::Text:
            return MetaJson(value.as<TemplateValue::Text>().value);
        case TemplateValue::Kind::List: {
            MetaJson out = MetaJson::array();
            for (const TemplateValue& item : value.as<TemplateValue::List>().value)
                out.push_back(template_value_to_json(item));
            return out;
        }
        case TemplateValue::Kind::Map: {
            MetaJson out = MetaJson::object();
            for (const auto& [key, item] : *value.as<TemplateValue::Map>().value) out[key] = template_value_to_json(item);
            return out;
        }
        case TemplateValue::Kind::Bool:
            return MetaJson(value.as<TemplateValue::Bool>().value);
        }
        throw std::logic_error("unknown template value kind");
    });
}

// Maps, lists and booleans give an empty pair, as do blocks other than one plain block or
// paragraph. A list isn't walked, so its items have to be passed in one by one.
std::pair<SmallString, Inlines> meta_value_text_pair(const MetaValue& value) {
    switch (value.kind()) {
    case MetaValue::Kind::Text: {
        const SmallString& text = value.as<MetaValue::Text>().value;
        return {text, single_text(text)};
    }
    case MetaValue::Kind::Inlines: {
        const Inlines& inlines = value.as<MetaValue::Inlines>().value;
        return {stringify_inlines(inlines), flatten_inlines(inlines)};
    }
    case MetaValue::Kind::Blocks:
        if (const Inlines* inlines = single_block_inlines(value.as<MetaValue::Blocks>().value))
            return {stringify_inlines(*inlines), flatten_inlines(*inlines)};
        return {};
    default:
        return {};
    }
}

// Layers three sources by key, later ones winning: option defaults, the document's own metadata,
// then option metadata. If the defaults set a key to "a" and the document to "b", the result is
// "b"; if the option metadata also sets it to "c", the result is "c". A winning value replaces the
// earlier one whole, so nested maps are not combined.
void merge_option_metadata(Document& document, const WriterOptions& options) {
    if (options.metadata.empty() && options.metadata_defaults.empty()) return;
    Metadata merged = options.metadata_defaults;
    // Moves the values out of the document, whose metadata is not usable again until the final
    // assignment replaces it. The options are const and get copied, so they stay intact for
    // further use.
    for (auto& [key, value] : document.meta) merged.insert_or_assign(key, std::move(value));
    for (const auto& [key, value] : options.metadata) merged.insert_or_assign(key, value);
    document.meta = std::move(merged);
}

}  // namespace varne
