// The inline content of DOCX paragraphs: runs with their formatting, hyperlinks, content
// controls and tracked insertions, Office Math, and inside runs the text, breaks, tabs,
// symbols, pictures, field codes and note references.
#include "varne-core/media.h"
#include "varne-core/unicode.h"
#include "varne-readers/docx/docx_limits.h"
#include "varne-readers/docx/docx_reader.h"
#include "varne-readers/docx/omml.h"

namespace varne {

namespace {

// None marks text that needs no mapping. map_symbol_font takes every value but Symbol for
// Wingdings, so None has to be sorted out before it is called, as convert_run_content does.
enum class SymbolFont : std::uint8_t { Symbol, Wingdings, None };

// The characters 0x20 to 0x7E of text set in a symbol font; 0 keeps the character.
constexpr char32_t kSymbolFont[95] = {
    0x00A0, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B,  // 20-2B
    0x002C, 0x2212, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                                      // 2C-37
    0, 0, 0, 0, 0, 0, 0, 0, 0x2245, 0x0391, 0x0392, 0x03A7,                                            // 38-43
    0x2206, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399, 0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F,  // 44-4F
    0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x2126, 0x039E, 0x03A8, 0x0396, 0x005B,  // 50-5B
    0x2234, 0x005D, 0x22A5, 0x005F, 0xF8E5, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3,  // 5C-67
    0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF, 0x03C0, 0x03B8, 0x03C1, 0x03C3,  // 68-73
    0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C,          // 74-7E
};

// Indexed like the table above, by character less 0x20. Its single 0 is the first entry, so a
// space stays a space. For example 'J' is 0x4A, index 42, and gives U+263A.
constexpr char32_t kWingdingsFont[95] = {
    0,       0x1F589, 0x2702,  0x2701,  0x1F453, 0x1F56D, 0x1F56E, 0x1F56F, 0x1F57F, 0x2706,  0x1F582, 0x1F583,  // 20-2B
    0x1F4EA, 0x1F4EB, 0x1F4EC, 0x1F4ED, 0x1F4C1, 0x1F4C2, 0x1F4C4, 0x1F5CF, 0x1F5D0, 0x1F5C4, 0x231B,  0x1F5AE,  // 2C-37
    0x1F5B0, 0x1F5B2, 0x1F5B3, 0x1F5B4, 0x1F5AB, 0x1F5AC, 0x2707,  0x270D,  0x1F58E, 0x270C,  0x1F44C, 0x1F44D,  // 38-43
    0x1F44E, 0x261C,  0x261E,  0x261D,  0x261F,  0x1F590, 0x263A,  0x1F610, 0x2639,  0x1F4A3, 0x2620,  0x1F3F3,  // 44-4F
    0x1F3F1, 0x2708,  0x263C,  0x1F4A7, 0x2744,  0x1F546, 0x271E,  0x1F548, 0x2720,  0x2721,  0x262A,  0x262F,   // 50-5B
    0x0950,  0x2638,  0x2648,  0x2649,  0x264A,  0x264B,  0x264C,  0x264D,  0x264E,  0x264F,  0x2650,  0x2651,   // 5C-67
    0x2652,  0x2653,  0x1F670, 0x1F675, 0x25CF,  0x1F53E, 0x25A0,  0x25A1,  0x1F790, 0x2751,  0x2752,  0x2B27,   // 68-73
    0x29EB,  0x25C6,  0x2756,  0x2B25,  0x2327,  0x2BB9,  0x2318,  0x1F3F5, 0x1F3F6, 0x1F676, 0x1F677,            // 74-7E
};

// Works byte by byte and returns UTF-8. In Symbol, 'a' (0x61, index 65) becomes U+03B1, while a
// digit has the entry 0 and comes out as it went in.
std::string map_symbol_font(std::string_view text, SymbolFont font) {
    const char32_t* table = font == SymbolFont::Symbol ? kSymbolFont : kWingdingsFont;
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // The range check guards the table index. It also lets the bytes of multi-byte UTF-8
        // sequences, all 0x80 or above, through untouched, so characters outside ASCII survive
        // whole.
        if (b >= 0x20 && b <= 0x7E && table[b - 0x20] != 0) unicode::append_utf8(out, table[b - 0x20]);
        else out += c;
    }
    return out;
}

// Reads the run's own properties and not its style chain. A null argument, or properties without
// rFonts, gives None.
SymbolFont symbol_font_of(const XmlDomElement* run_properties) {
    const XmlDomElement* fonts = run_properties != nullptr ? docx_child(*run_properties, "rFonts") : nullptr;
    if (fonts == nullptr) return SymbolFont::None;
    // "ascii" is asked first and "hAnsi" next, and the first of them to name a symbol font
    // decides: Arial with Symbol gives Symbol. The names must match exactly.
    for (std::string_view attribute : {"ascii", "hAnsi"}) {
        auto value = docx_attribute(*fonts, attribute);
        if (value == "Symbol") return SymbolFont::Symbol;
        if (value == "Wingdings") return SymbolFont::Wingdings;
    }
    return SymbolFont::None;
}

Inline math_inline(const XmlDomElement& math, MathKind kind) {
    return Inline::Math{kind, SmallString(omml_math_to_tex(math))};
}

// Asks the shared lookup first and builds a type from the extension when that has no answer. A
// path without a dot gets the general binary type.
std::string picture_mime_type(std::string_view path) {
    if (auto mime = image_mime_from_path(path)) return std::string(*mime);
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string extension(path.substr(dot + 1));
    // Lowercased by hand for ASCII letters, so the result does not depend on the locale and "EMF"
    // matches "emf" below.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (extension == "emf") return "image/x-emf";
    if (extension == "wmf") return "image/x-wmf";
    return "image/" + extension;
}

// The words of the text as Text inlines with one Space between neighbours.
void append_words(std::string_view text, Inlines& out) {
    std::size_t start = 0;
    // Ends the word that began at `start`. An empty stretch adds nothing, so repeated, leading and
    // trailing white space leave no trace: " a  b " gives Text a, Space, Text b.
    auto word = [&](std::size_t end) {
        if (end == start) return;
        if (!out.empty()) out.push_back(Inline::Space{});
        out.push_back(Inline::Text{SmallString(text.substr(start, end - start))});
    };
    for (std::size_t i = 0; i < text.size();) {
        const unicode::Decoded d = unicode::decode_utf8(text, i);
        if (unicode::is_white_space(d.code_point)) {
            word(i);
            // The next word begins after the whole white-space character, which may be several
            // bytes long in UTF-8.
            start = i + d.length;
        }
        i += d.length;
    }
    // The last word has no white space after it to end it, so it is closed here.
    word(text.size());
}

// The first element below `element`, in document order, for which `found` holds; text box content
// is tested but not entered, as it belongs to the paragraphs of its box. Null when there is none.
template <class Found>
const XmlDomElement* find_outside_text_boxes(const XmlDomElement& element, Found found) {
    // Document order comes from the walk itself. Stop ends it at the match, and Skip passes over
    // what lies below a text box while its siblings are still visited.
    return visit_xml_descendants(element, [&](const XmlDomNode& node) {
        const XmlDomElement* child = node.get_if<XmlDomElement>();
        if (child == nullptr) return XmlVisit::Enter;
        if (found(*child)) return XmlVisit::Stop;
        return docx_local_name(child->name) == "txbxContent" ? XmlVisit::Skip : XmlVisit::Enter;
    });
}

// Compares names without their prefix, so the lookup does not depend on which prefix the document
// binds to a namespace.
const XmlDomElement* find_picture_part(const XmlDomElement& picture, std::string_view local_name) {
    return find_outside_text_boxes(picture, [&](const XmlDomElement& e) { return docx_local_name(e.name) == local_name; });
}

// The content of the text boxes drawn by a drawing or picture element, in document order.
void collect_text_boxes(const XmlDomElement& shape, std::vector<const XmlDomElement*>& out) {
    // The predicate collects and then answers false, so the walk runs to its end instead of
    // stopping at the first box. A box nested in another box is not collected here, since the walk
    // does not enter box content.
    find_outside_text_boxes(shape, [&](const XmlDomElement& e) {
        if (docx_local_name(e.name) == "txbxContent") out.push_back(&e);
        return false;
    });
}

// Alternate content draws the same text box once for each choice and once more as its fallback:
// its text is read once, from the first choice that has a text box, else from the fallback.
void collect_alternate_text_boxes(const XmlDomElement& alternate, std::vector<const XmlDomElement*>& out) {
    // `out` may already hold boxes from earlier in the document, so a choice counts as having one
    // when the size grows, not when the list is non-empty.
    const std::size_t before = out.size();
    for (const XmlDomNode& node : alternate.children) {
        const XmlDomElement* choice = node.get_if<XmlDomElement>();
        if (choice == nullptr || docx_local_name(choice->name) != "Choice") continue;
        collect_text_boxes(*choice, out);
        if (out.size() > before) return;
    }
    if (const XmlDomElement* fallback = docx_child(alternate, "Fallback")) collect_text_boxes(*fallback, out);
}

// Tries the DrawingML blip first and then the VML imagedata. A blip that carries neither id falls
// through to imagedata. For a blip, an embedded picture is preferred to a linked one.
std::optional<std::string_view> picture_relationship_id(const XmlDomElement& picture) {
    if (const XmlDomElement* blip = find_picture_part(picture, "blip")) {
        if (auto id = get_attribute_qualified(blip->attributes, "r:embed", "embed")) return id;
        if (auto id = get_attribute_qualified(blip->attributes, "r:link", "link")) return id;
    }
    if (const XmlDomElement* data = find_picture_part(picture, "imagedata")) {
        if (auto id = get_attribute_qualified(data->attributes, "r:id", "id")) return id;
        if (auto id = get_attribute_qualified(data->attributes, "r:link", "link")) return id;
    }
    return std::nullopt;
}

// Gives nothing when the picture has no relationship id or the current part does not define it.
// The part matters: the same id can mean different targets in the body and in the notes.
std::optional<Inline> convert_picture(DocxReaderState& state, const XmlDomElement& picture) {
    auto id = picture_relationship_id(picture);
    if (!id) return std::nullopt;
    auto rel = state.part->relationships.find(*id);
    if (rel == state.part->relationships.end()) return std::nullopt;
    Inlines alternative;
    if (const XmlDomElement* properties = find_picture_part(picture, "docPr")) {
        if (auto description = docx_attribute(*properties, "descr")) {
            append_words(*description, alternative);
        }
    }
    std::string url;
    // An external target becomes the image's address as it stands, and no bytes are stored for it.
    if (rel->second.external) {
        url = rel->second.target;
    } else {
        const std::string part = resolve_docx_target(rel->second.target, state.part->folder);
        // The media key and the image's target are this same string, so the two must stay in step.
        // "word/media/image1.png" becomes "media/image1.png"; a part outside "word/" keeps its
        // full path.
        url = std::string_view(part).starts_with("word/") ? part.substr(5) : part;
        // A picture used several times is copied into the media once. If the part cannot be found,
        // the image is still returned, without a media entry.
        if (!state.media.contains(std::string_view(url))) {
            if (const std::optional<std::string_view> bytes = state.find_part(part))
                state.media.emplace(SmallString(url), MediaItem{Bytes(bytes->begin(), bytes->end()),
                                                                SmallString(picture_mime_type(url))});
        }
    }
    return Inline::Image{Box<Attr>(docx_drawing_size_attr(picture)), std::move(alternative),
                         Box<Target>(Target{SmallString(url), {}})};
}

// Ruby: the base text, then the reading in parentheses (none when the reading gives nothing).
void convert_ruby(DocxReaderState& state, const XmlDomElement& ruby, const RunFormat& format, DocxInlineBuilder& builder,
                  unsigned depth) {
    // Ruby can hold runs that hold ruby again, so it takes part in the depth limit. Both
    // conversions below pass depth + 1.
    if (depth >= kDocxMaxRunDepth) return;
    if (const XmlDomElement* base = docx_child(ruby, "rubyBase")) convert_docx_run(state, *base, builder, depth + 1);
    const XmlDomElement* text = docx_child(ruby, "rt");
    if (text == nullptr) return;
    // The reading goes into a builder of its own, so that it is known to be empty or not before
    // the opening parenthesis is written.
    DocxInlineBuilder reading;
    convert_docx_run(state, *text, reading, depth + 1);
    // The loop below reads the items directly, so text still held back in the builder has to
    // become items first.
    flush_docx_text(reading);
    if (!reading.has_content) return;
    // The parentheses take the format of the run that holds the ruby, while the reading keeps the
    // formats of its own runs. Base 漢 with the reading kan gives 漢(kan).
    add_docx_text(builder, format, "(");
    for (StyledInline& piece : reading.items) {
        // Words, spaces and line breaks go back through the builder call for their kind, as if
        // they came straight from a run. Other inlines are moved over whole.
        if (const auto* words = piece.inline_.get_if<Inline::Text>())
            add_docx_text(builder, piece.format, words->text.view());
        else if (piece.inline_.is<Inline::Space>())
            add_docx_space(builder, piece.format);
        else if (piece.inline_.is<Inline::LineBreak>())
            add_docx_line_break(builder, piece.format);
        else
            add_docx_inline(builder, std::move(piece.format), std::move(piece.inline_));
    }
    add_docx_text(builder, format, ")");
}

// Handles one child of a run, chosen by its local name. A name not listed here adds nothing, so
// run properties and deleted text stay out of the result.
void convert_run_content(DocxReaderState& state, const XmlDomElement& element, const RunFormat& format, SymbolFont font,
                         DocxInlineBuilder& builder, unsigned depth) {
    const std::string_view name = docx_local_name(element.name);
    if (name == "t") {
        // The common case of a single text node with no symbol font is passed on directly, without
        // building a copy. Split text is joined first, and mapping needs a new string anyway.
        const XmlDomNode::Text* only =
            element.children.size() == 1 ? element.children.front().get_if<XmlDomNode::Text>() : nullptr;
        if (only != nullptr && font == SymbolFont::None) {
            add_docx_text(builder, format, only->text);
            return;
        }
        std::string text;
        append_text_content(element, text);
        if (font != SymbolFont::None) text = map_symbol_font(text, font);
        add_docx_text(builder, format, text);
    } else if (name == "br") {
        auto type = docx_attribute(element, "type");
        // A break without a type is a line break. Other types, such as page and column breaks,
        // leave nothing in the inline content.
        if (!type || *type == "textWrapping") add_docx_line_break(builder, format);
    } else if (name == "cr") {
        add_docx_line_break(builder, format);
    } else if (name == "tab") {
        add_docx_space(builder, format);
    } else if (name == "noBreakHyphen") {
        add_docx_text(builder, format, "\u2011");
    } else if (name == "sym") {
        // A missing or unreadable code adds nothing. The character goes out as parsed, without
        // passing through the symbol tables.
        if (auto code = docx_attribute(element, "char")) {
            if (auto c = parse_docx_char_code(*code)) {
                std::string text;
                unicode::append_utf8(text, *c);
                add_docx_text(builder, format, text);
            }
        }
    } else if (name == "oMath") {
        add_docx_inline(builder, format, math_inline(element, MathKind::Inline));
    } else if (name == "fldChar") {
        // The marks of one field usually lie in different runs, so the state between them lives in
        // the builder. They must reach it in document order, with the instruction text between
        // begin and separate.
        auto type = docx_attribute(element, "fldCharType");
        if (type == "begin") begin_docx_field(builder);
        else if (type == "separate") separate_docx_field(builder);
        else if (type == "end") end_docx_field(builder);
    } else if (name == "instrText") {
        std::string text;
        append_text_content(element, text);
        add_docx_field_instruction(builder, text);
    } else if (name == "footnoteReference" || name == "endnoteReference") {
        // No value comes back for an unknown note, or when the depth or size limit is reached; the
        // reference is then left out. Notes and pictures are added with an empty format, so the
        // run's bold or italic does not wrap them.
        if (auto note = convert_docx_note_reference(state, element, name == "endnoteReference"))
            add_docx_inline(builder, RunFormat{}, std::move(*note));
    } else if (name == "drawing" || name == "pict") {
        if (auto image = convert_picture(state, element)) add_docx_inline(builder, RunFormat{}, std::move(*image));
    } else if (name == "ruby") {
        convert_ruby(state, element, format, builder, depth);
    }
}

void convert_hyperlink(DocxReaderState& state, const XmlDomElement& link, DocxInlineBuilder& builder, unsigned depth) {
    // The link's content is built apart, because its outer spaces and shared formatting must be
    // taken off before it becomes one inline of the outer builder.
    DocxInlineBuilder inner;
    convert_docx_run(state, link, inner, depth + 1);
    flush_docx_text(inner);
    // Spaces at either end of the link's text stand beside the link: the words around it stay
    // apart.
    if (inner.leading_space) add_docx_space(builder, *inner.leading_space);
    // A link of nothing but spaces ends at the empty check below, so its pending space is put out
    // now.
    if (!inner.has_content && inner.pending_space) add_docx_space(builder, *inner.pending_space);
    // Copied before `inner` is moved away, and added after the link at the end.
    const std::optional<RunFormat> trailing_space = inner.has_content ? inner.pending_space : std::nullopt;
    // Formatting taken from the items goes on the link as a whole. This must come before
    // finish_docx_inlines, which consumes them.
    RunFormat shared = take_docx_link_format(inner.items);
    Inlines content = finish_docx_inlines(std::move(inner));
    if (content.empty()) return;
    std::string url;
    // An anchor points inside the document: "intro" gives "#intro". A relationship id that the
    // part does not define leaves the address empty, but the link and its text are kept.
    if (auto anchor = docx_attribute(link, "anchor")) {
        url = "#" + std::string(*anchor);
    } else if (auto id = get_attribute_qualified(link.attributes, "r:id", "id")) {
        if (auto rel = state.part->relationships.find(*id); rel != state.part->relationships.end()) url = rel->second.target;
    }
    add_docx_inline(builder, std::move(shared),
                    Inline::Link{Box<Attr>(), std::move(content), Box<Target>(Target{SmallString(url), {}})});
    if (trailing_space) add_docx_space(builder, *trailing_space);
}

// Code runs take the early path and return. For others the format is settled first, from the style
// chain and then the run's own properties, and the children are converted with it.
void convert_run(DocxReaderState& state, const XmlDomElement& run, DocxInlineBuilder& builder, unsigned depth) {
    const XmlDomElement* properties = docx_child(run, "rPr");
    std::optional<std::string_view> style_id;
    if (properties != nullptr)
        if (const XmlDomElement* style = docx_child(*properties, "rStyle")) style_id = docx_attribute(*style, "val");
    // The run's own style comes first and the styles it is based on follow. The loops below rely
    // on that order.
    std::vector<const DocxStyle*> chain;
    if (style_id) chain = docx_style_chain(state, *style_id);

    bool verbatim = false;
    // One match anywhere in the chain is enough, so a style based on the verbatim one makes code
    // as well.
    for (const DocxStyle* style : chain) verbatim = verbatim || style->compared_name == "verbatim char";
    if (verbatim) {
        // Code holds a plain string, so children are reduced to characters here: breaks become
        // newlines and tabs stay tabs, where ordinary runs get line break and space inlines.
        std::string text;
        for (const XmlDomNode& node : run.children) {
            const XmlDomElement* c = node.get_if<XmlDomElement>();
            if (c == nullptr) continue;
            const std::string_view name = docx_local_name(c->name);
            if (name == "t") append_text_content(*c, text);
            else if (name == "br" || name == "cr") text += '\n';
            else if (name == "tab") text += '\t';
            else if (name == "noBreakHyphen") text += "\u2011";
        }
        // The code run's own bold, italic and the like hold around it (so that bold text with
        // code inside stays one); what its style sets is how code looks.
        RunFormat direct;
        if (properties != nullptr) {
            const RunProps props = read_docx_run_props(properties->children);
            // With no inherited value to switch off, Off and Unset come to the same thing here.
            for (std::size_t i = 0; i < kRunFlagCount; ++i) direct.flags[i] = props.values[i] == RunProp::On;
        }
        add_docx_inline(builder, std::move(direct), Inline::Code{Box<Attr>(), SmallString(text)});
        return;
    }

    RunFormat format;
    // Just the run's own style is recorded, not its bases, and not when it is a known style, whose
    // meaning needs no custom name.
    if (state.styles_extension && !chain.empty()) {
        const DocxStyle& style = *chain.front();
        if (!style.name.empty() && !is_known_docx_style(style.compared_name)) format.custom_styles.push_back(style.name);
    }
    // A property has three states. Unset keeps what was there, while On and Off both overwrite it:
    // bold On in a base style, Unset in the derived one and Off in the run ends as not bold.
    auto apply = [&](const RunProps& props) {
        for (std::size_t i = 0; i < kRunFlagCount; ++i)
            if (props.values[i] != RunProp::Unset) format.flags[i] = props.values[i] == RunProp::On;
    };
    // Goes from the farthest base to the run's own style, so that the nearer style wins.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // A copy, because the underline may be cleared below and the style itself serves other
        // runs too.
        RunProps props = (*it)->run;
        // The Hyperlink style underlines to show a link; that underline is no content.
        if ((*it)->compared_name == "hyperlink") props.values[static_cast<std::size_t>(RunFlag::Underline)] = RunProp::Unset;
        apply(props);
    }
    // Applied last, so the run's own properties override its styles. An underline set here counts
    // even inside the Hyperlink style.
    if (properties != nullptr) apply(read_docx_run_props(properties->children));
    const SymbolFont font = symbol_font_of(properties);

    // Text boxes drawn in the run: their paragraphs follow the paragraph that holds it.
    for (const XmlDomNode& node : run.children) {
        const XmlDomElement* c = node.get_if<XmlDomElement>();
        if (c == nullptr) continue;
        const std::string_view name = docx_local_name(c->name);
        if (name == "AlternateContent") {
            // Boxes may come from a choice, but inline content is read from the fallback alone, so
            // what both versions draw is not added twice.
            collect_alternate_text_boxes(*c, state.text_boxes);
            if (const XmlDomElement* fallback = docx_child(*c, "Fallback"))
                for (const XmlDomNode& inner : fallback->children)
                    if (const XmlDomElement* e = inner.get_if<XmlDomElement>())
                        convert_run_content(state, *e, format, font, builder, depth);
            continue;
        }
        // The boxes are queued in the state for later, while the same element may still give a
        // picture through the call below.
        if (name == "drawing" || name == "pict") collect_text_boxes(*c, state.text_boxes);
        convert_run_content(state, *c, format, font, builder, depth);
    }
}

}  // namespace

// Walks the inline children of a paragraph or container and calls itself for nested containers.
// Names not listed are passed over, so insertions are kept while deletions and the source of a
// move drop out.
void convert_docx_run(DocxReaderState& state, const XmlDomElement& element, DocxInlineBuilder& builder, unsigned depth) {
    for (const XmlDomNode& node : element.children) {
        const XmlDomElement* child = node.get_if<XmlDomElement>();
        if (child == nullptr) continue;
        const std::string_view name = docx_local_name(child->name);
        if (name == "r") {
            convert_run(state, *child, builder, depth);
        } else if (name == "ins" || name == "moveTo" || name == "smartTag") {
            // Containers nested too deeply are dropped with their content, which keeps the
            // recursion, and so the stack, bounded.
            if (depth < kDocxMaxRunDepth) convert_docx_run(state, *child, builder, depth + 1);
        } else if (name == "sdt") {
            // The content sits one level down, in sdtContent; the control's own properties are not
            // text.
            if (depth < kDocxMaxRunDepth)
                if (const XmlDomElement* content = docx_child(*child, "sdtContent"))
                    convert_docx_run(state, *content, builder, depth + 1);
        } else if (name == "hyperlink") {
            if (depth < kDocxMaxRunDepth) convert_hyperlink(state, *child, builder, depth);
        } else if (name == "oMath") {
            add_docx_inline(builder, RunFormat{}, math_inline(*child, MathKind::Inline));
        } else if (name == "oMathPara") {
            if (const XmlDomElement* math = docx_child(*child, "oMath"))
                add_docx_inline(builder, RunFormat{}, math_inline(*math, MathKind::Display));
        }
    }
}

std::optional<Inline> convert_docx_note_reference(DocxReaderState& state, const XmlDomElement& reference, bool is_endnote) {
    // Notes can refer to notes, even to themselves. The depth limit ends such a chain, and a spent
    // budget stops further conversions before any work is done.
    if (state.note_budget.exhausted() || state.note_depth >= kDocxMaxNoteDepth) return std::nullopt;
    auto id = docx_attribute(reference, "id");
    if (!id) return std::nullopt;
    DocxNotesPart& notes = is_endnote ? state.endnotes : state.footnotes;
    auto note = notes.notes.find(*id);
    if (note == notes.notes.end()) return std::nullopt;

    // A note converts the same at the same depth, so each further reference shares the first
    // conversion; every copy still counts against the document's budget.
    auto key = std::make_tuple(is_endnote, std::string(*id), state.note_depth);
    // Depth belongs in the key because a note met deeper down reaches the depth limit sooner and
    // may lose notes inside it.
    if (auto done = state.converted_notes.find(key); done != state.converted_notes.end()) {
        if (!state.note_budget.charge(done->second.nodes)) return std::nullopt;
        return Inline::Note{done->second.blocks};
    }
    // Read before the conversion, so that the difference afterwards is what the nested notes cost.
    const std::uint64_t used_before = state.note_budget.used();
    const bool front_matter = state.in_front_matter;
    const DocxPartContext* part = state.part;
    ++state.note_depth;
    state.in_front_matter = false;
    // Relationship ids inside a note belong to the notes part, so links and pictures there must be
    // looked up in it. Part, depth and front matter flag are put back right after the conversion,
    // before any return.
    state.part = &notes.part;
    Blocks blocks = convert_docx_body(state, note->second);
    state.part = part;
    state.in_front_matter = front_matter;
    --state.note_depth;
    // The notes inside this one were charged as they were made.
    const std::uint64_t own = count_nodes_outside_notes(blocks) + 1;
    // With 10 nodes outside inner notes, own is 11; an inner note charged at 5 makes nested 5.
    // Just 11 is charged now, but 16 is stored, the full price of each later copy.
    const std::uint64_t nested = state.note_budget.used() - used_before;
    if (!state.note_budget.charge(own)) return std::nullopt;
    SharedBlocks shared(std::move(blocks));
    // Stored after the charge has succeeded, so a note that broke the budget is not kept for
    // reuse.
    state.converted_notes.emplace(std::move(key), DocxConvertedNote{shared, own + nested});
    return Inline::Note{std::move(shared)};
}

}  // namespace varne
