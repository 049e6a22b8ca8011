// Groups that become inlines: fields (hyperlinks and computed text), footnotes, bookmarks, shapes
// and pictures; and the two text services they share with the token loop, the Unicode escape
// and the plain text of a group.
#include <charconv>
#include <utility>

#include "varne-core/media.h"
#include "varne-core/numbers.h"
#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"
#include "varne-readers/rtf/rtf_reader.h"

namespace varne {

namespace {

// The character of a \u value, given the pending first half of a surrogate pair (0: none);
// none for a first half (now pending) or an unmatched second half.
std::optional<char32_t> unicode_escape_char(std::uint32_t& pending, bool has_parameter, std::int32_t parameter) {
    std::int64_t v = has_parameter ? parameter : 0;
    // Negative parameters stand for the upper half of the 16-bit range: -10179 becomes 55357,
    // which is 0xD83D. Anything below -65535 becomes 0.
    if (v < 0) v = v < -65535 ? 0 : v + 65536;
    if (v >= 0xDC00 && v <= 0xDFFF) {
        // The pending half is used up here whether or not it exists, so one first half cannot pair
        // with two second halves.
        const std::uint32_t high = pending;
        pending = 0;
        if (high == 0) return std::nullopt;
        // With high 0xD83D and v 0xDE00 this is 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600.
        return static_cast<char32_t>((high - 0xD800) * 0x400 + (v - 0xDC00) + 0x10000);
    }
    if (v >= 0xD800 && v <= 0xDBFF) {
        // A first half that arrives while another is pending replaces it, and the earlier one
        // yields no character.
        pending = static_cast<std::uint32_t>(v);
        return std::nullopt;
    }
    // An ordinary character drops a waiting first half, so a later second half cannot pair across
    // it.
    pending = 0;
    if (v > unicode::kMaxCodePoint) return std::nullopt;
    return static_cast<char32_t>(v);
}

std::uint32_t uc_value(const RtfToken& t) noexcept {
    if (!t.has_parameter) return 1;
    return t.parameter <= 0 ? 0u : static_cast<std::uint32_t>(t.parameter);
}

// Appends a run of text, a NUL as U+FFFD.
void append_text(SmallString& out, std::string_view text) {
    // For "a", NUL, "b" the loop appends "a" and U+FFFD and cuts both off the view; the "b" is
    // left for the append after the loop.
    for (std::size_t nul = text.find('\0'); nul != std::string_view::npos; nul = text.find('\0')) {
        out.append(text.substr(0, nul));
        unicode::append_utf8(out, unicode::kReplacementCharacter);
        text.remove_prefix(nul + 1);
    }
    out.append(text);
}

SmallString trimmed(const SmallString& text) { return SmallString(unicode::trim_white_space(text.view())); }

// Pushes a builder and a group state, runs the token loop to the end of the current group, and
// pops them again; returns the builder.
RtfBuilder read_into_new_builder(RtfReader& r, RtfGroupState state) {
    // Builder and group state are pushed and popped as a pair around the token loop, so the text
    // read in between goes to the new builder under the given state. The caller must already have
    // moved `pos` past the group's destination word.
    r.builders.push_back(new_rtf_builder(r.table_padding));
    r.group_stack.push_back(state);
    parse_rtf_tokens(r);
    r.group_stack.pop_back();
    // Moved out before the pop, which destroys the element on the stack.
    RtfBuilder builder = std::move(r.builders.back());
    r.builders.pop_back();
    return builder;
}

// The inlines of a block of a field result; nothing for tables and other structures.
void append_block_inlines(Block& block, Inlines& out) {
    Inlines* content = nullptr;
    if (auto* p = block.get_if<Block::Paragraph>()) content = &p->content;
    else if (auto* pl = block.get_if<Block::Plain>()) content = &pl->content;
    else if (auto* h = block.get_if<Block::Header>()) content = &h->content;
    // Code has its text in a string rather than in inlines, so it is turned into one inline here
    // and leaves early; `content` is still null for it.
    if (auto* code = block.get_if<Block::CodeBlock>()) {
        if (!out.empty()) out.push_back(Inline::Space{});
        out.push_back(Inline::Code{Box<Attr>(), std::move(code->text)});
        return;
    }
    // An empty paragraph returns before the space is added, so it does not leave two separators in
    // a row.
    if (content == nullptr || content->empty()) return;
    // Paragraphs of one result keep a space between them.
    if (!out.empty()) out.push_back(Inline::Space{});
    for (Inline& i : *content) out.push_back(std::move(i));
}

// A field result: the text of its paragraphs, the last one unfinished.
Inlines field_result(RtfBuilder& builder) {
    Inlines result;
    for (Block& block : builder.blocks) append_block_inlines(block, result);
    // List paragraphs are held apart from the finished blocks. Their text follows that of the
    // blocks, and what made them list items is dropped.
    for (ListParagraph& lp : builder.list_paragraphs) append_block_inlines(lp.block, result);
    // A space that ends the result still parts it from the text after the field.
    const bool trailing_space = builder.pending_space && builder.paragraph_has_content;
    // The trailing space had to be worked out first, because this call takes the paragraph's
    // pieces out of the builder.
    Inlines last = pieces_to_inlines(take_paragraph_pieces(builder));
    // Noted now because `last` may be moved from below, and the trailing space still depends on
    // it.
    const bool has_last = !last.empty();
    if (result.empty()) {
        result = std::move(last);  // the usual case: taken whole, not moved inline by inline
    } else if (has_last) {
        result.push_back(Inline::Space{});
        for (Inline& i : last) result.push_back(std::move(i));
    }
    if (trailing_space && has_last) result.push_back(Inline::Space{});
    return result;
}

// The instruction text of a \fldinst group, with `pos` after its word.
std::string read_field_instruction(RtfReader& r) {
    std::string text;
    // The \fldinst group itself is already open, hence 1. Text in nested groups is gathered too,
    // and the end that brings the count to 0 is the instruction's own.
    std::size_t open = 1;
    while (r.pos < r.tokens.size()) {
        count_work(1);
        const RtfToken& t = r.tokens[r.pos++];
        switch (t.kind) {
        case RtfToken::Kind::GroupStart: ++open; break;
        case RtfToken::Kind::GroupEnd:
            if (--open == 0) return text;
            break;
        case RtfToken::Kind::Text: text.append(token_text(r, t)); break;
        case RtfToken::Kind::RawByte: unicode::append_utf8(text, decode_rtf_byte(r, static_cast<std::uint8_t>(t.value))); break;
        case RtfToken::Kind::Space: text.push_back(' '); break;
        // An escaped backslash before a field switch arrives as a control symbol and must stay a
        // backslash, since field_link_target looks for one to end the address and to find switch
        // names. The other kinds here leave the same single mark, without their name or value.
        case RtfToken::Kind::ControlWord:
        case RtfToken::Kind::ControlSymbol:
        case RtfToken::Kind::HexByte: text.push_back('\\'); break;
        case RtfToken::Kind::Bytes: break;
        }
    }
    // Reached when the tokens run out before the group closes; the text so far is still used.
    return text;
}

// Wraps the pending inlines in one link and leaves `pending` empty for reuse. An empty run makes
// no link, so a hyperlink field without a result adds nothing to the text.
void flush_link_run(Inlines& pending, const Target& target, Inlines& out) {
    if (pending.empty()) return;
    out.push_back(Inline::Link{Box<Attr>(), std::move(pending), Box<Target>(target)});
    pending = Inlines{};
}


// The \sp group of a shape, with `pos` after its word: its picture property is read into the
// current builder.
void read_shape_property(RtfReader& r) {
    // Carries the property name from the \sn subgroup to the \sv after it. A value that comes
    // before its name finds this empty and is skipped.
    SmallString name;
    for_each_subgroup(r, [&](RtfWord word) {
        if (word == RtfWord::sn) {
            ++r.pos;
            name = trimmed(read_group_text(r));
        } else if (word == RtfWord::sv && name == "pib") {
            ++r.pos;
            // No new builder is pushed, so a picture in the value lands in the text around the
            // shape.
            parse_rtf_tokens(r);
        } else {
            skip_group(r);
        }
    });
}

}  // namespace

void handle_unicode_escape(RtfReader& r, bool has_parameter, std::int32_t parameter) {
    // The pending half lives in the reader, because the two halves of a pair arrive as two
    // separate escapes and thus in two calls.
    const std::optional<char32_t> c = unicode_escape_char(r.pending_high_surrogate, has_parameter, parameter);
    if (c) {
        if (RtfBuilder* b = top_builder(r)) push_rtf_char(*b, *c, current_format(r));
    }
    // Set even when no character came out, since the first half of a pair has fallback characters
    // after it as well.
    r.skip_count = current_uc(r);
}

SmallString read_group_text(RtfReader& r) {
    // The fallback count, the skip and the surrogate half are locals here, kept apart from the
    // reader's fields that handle_unicode_escape works on.
    std::uint32_t uc = current_uc(r);
    std::size_t skip = 0;
    std::uint32_t pending = 0;
    std::size_t open = 1;
    SmallString text;
    while (r.pos < r.tokens.size()) {
        count_work(1);
        // `pos` is not advanced yet, because skip_fallback has to start from this same token while
        // fallback characters remain to be skipped.
        const RtfToken& t = r.tokens[r.pos];
        if (skip > 0) {
            if (t.kind == RtfToken::Kind::GroupEnd) {
                // The skip ends at a closing brace even if it still has characters to go.
                // Otherwise it could swallow the brace and the group count would go wrong.
                skip = 0;
            } else {
                // A token may hold more than the fallback; what skip_fallback returns is kept as
                // text.
                append_text(text, skip_fallback(r, skip));
                continue;
            }
        }
        ++r.pos;
        switch (t.kind) {
        case RtfToken::Kind::GroupStart: ++open; break;
        case RtfToken::Kind::GroupEnd:
            if (--open == 0) return text;
            break;
        case RtfToken::Kind::ControlWord:
            if (t.word == RtfWord::u) {
                if (const std::optional<char32_t> c = unicode_escape_char(pending, t.has_parameter, t.parameter))
                    unicode::append_utf8(text, *c);
                skip = uc;
            } else if (t.word == RtfWord::uc) {
                // Changes the skip for later escapes in this text; one already under way keeps its
                // count.
                uc = uc_value(t);
            } else if (const std::optional<char32_t> c = rtf_symbol_char(t.word)) {
                unicode::append_utf8(text, *c);
            }
            break;
        case RtfToken::Kind::ControlSymbol:
            switch (t.value) {
            case '\\':
            case '{':
            case '}': text.push_back(static_cast<char>(t.value)); break;
            // These three are the soft hyphen, the non-breaking hyphen and the no-break space.
            // Symbols not listed add nothing.
            case '-': unicode::append_utf8(text, 0x00AD); break;
            case '_': unicode::append_utf8(text, 0x2011); break;
            case '~': unicode::append_utf8(text, 0x00A0); break;
            default: break;
            }
            break;
        case RtfToken::Kind::HexByte:
        case RtfToken::Kind::RawByte:
            unicode::append_utf8(text, decode_rtf_byte(r, static_cast<std::uint8_t>(t.value)));
            break;
        case RtfToken::Kind::Text: append_text(text, token_text(r, t)); break;
        case RtfToken::Kind::Space: text.push_back(' '); break;
        case RtfToken::Kind::Bytes: break;
        }
    }
    return text;
}

// Quotes are removed wherever they stand, and trimming comes afterwards, so spaces just inside the
// quotes go as well: " a b " in quotes becomes a b.
SmallString strip_rtf_field_quotes(std::string_view text) {
    std::string unquoted;
    unquoted.reserve(text.size());
    for (char c : text)
        if (c != '"') unquoted.push_back(c);
    return SmallString(unicode::trim_white_space(unquoted));
}

// No value means the field is not a hyperlink, while an empty string means a hyperlink without a
// usable target. handle_field depends on the difference: it makes a link for the second but not
// for the first.
std::optional<SmallString> field_link_target(std::string_view instruction) {
    const std::size_t at = instruction.find("HYPERLINK");
    if (at == std::string_view::npos) return std::nullopt;
    // 9 is the length of HYPERLINK.
    const std::string_view argument = instruction.substr(at + 9);
    const std::size_t first_backslash = argument.find('\\');
    SmallString address = strip_rtf_field_quotes(argument.substr(0, first_backslash));
    // An address before the first backslash wins, and the switches after it are not looked at.
    if (!address.empty() || first_backslash == std::string_view::npos) return address;
    // For the argument \l "top" the name is l, the rest up to the next backslash is "top" in
    // quotes, and the result is #top.
    std::size_t i = first_backslash;
    while (i < argument.size()) {
        // `i` is on a backslash: the switch is the run of ASCII letters after it.
        std::size_t end = i + 1;
        while (end < argument.size() && ((argument[end] >= 'a' && argument[end] <= 'z') ||
                                         (argument[end] >= 'A' && argument[end] <= 'Z')))
            ++end;
        const std::string_view name = argument.substr(i + 1, end - i - 1);
        // Searched from `end`, which is past `i`, so the loop moves forward on each turn even when
        // no letter follows the backslash.
        const std::size_t next = argument.find('\\', end);
        if (name == "l") {
            const std::size_t stop = next == std::string_view::npos ? argument.size() : next;
            SmallString anchor = strip_rtf_field_quotes(argument.substr(end, stop - end));
            if (anchor.empty()) return SmallString();
            SmallString target("#");
            target.append(anchor.view());
            return target;
        }
        if (next == std::string_view::npos) break;
        i = next;
    }
    return SmallString();
}

Inlines link_inlines(Inlines inlines, const Target& target) {
    // A result wholly in one format keeps the format outside the link; any other result is one
    // link around all of it (a bold word in a link text does not cut the link in three).
    if (inlines.size() == 1) {
        switch (inlines.front().kind()) {
        case Inline::Kind::Emphasis:
        case Inline::Kind::Underline:
        case Inline::Kind::Strong:
        case Inline::Kind::Strikeout:
        case Inline::Kind::Superscript:
        case Inline::Kind::Subscript:
        case Inline::Kind::SmallCaps: {
            // A single Strong around text becomes Strong around a link around the text. The call
            // repeats inward, so nested formats such as Strong in Emphasis all stay outside the
            // link.
            Inlines* content = inlines.front().content();
            *content = link_inlines(std::move(*content), target);
            return inlines;
        }
        default: break;
        }
    }
    Inlines out;
    flush_link_run(inlines, target, out);
    return out;
}

// True when every piece of text in the inlines lies inside an underline.
bool all_underlined(const Inlines& inlines) {
    // Spaces and breaks do not count against the result, and an empty list gives true, which is
    // harmless because there is then nothing to unwrap.
    for (const Inline& i : inlines) {
        if (i.is<Inline::Underline>() || i.is<Inline::Space>() || i.is<Inline::SoftBreak>() || i.is<Inline::LineBreak>())
            continue;
        const Inlines* content = i.content();
        // An inline without content, such as plain text, has been reached outside any underline.
        // Other containers are searched, so an underline inside bold still counts.
        if (content == nullptr || !all_underlined(*content)) return false;
    }
    return true;
}

// The inlines with every underline replaced by its content.
Inlines without_underline(Inlines inlines) {
    Inlines out;
    for (Inline& i : inlines) {
        if (auto* u = i.get_if<Inline::Underline>()) {
            // The content is spliced in where the underline stood, so order is kept; the recursion
            // also clears underlines nested within it.
            for (Inline& inner : without_underline(std::move(u->content))) out.push_back(std::move(inner));
            continue;
        }
        if (Inlines* content = i.content()) *content = without_underline(std::move(*content));
        out.push_back(std::move(i));
    }
    return out;
}

void handle_field(RtfReader& r) {
    skip_destination_word(r);
    std::optional<SmallString> target;
    Inlines result;
    // The result is read without the formatting around the field, which wraps it as a whole, so
    // that a field in bold text lies inside the same bold as the text.
    RtfGroupState outer = r.group_stack.empty() ? RtfGroupState{} : r.group_stack.back();
    // Starts out plain, so each swap moves one flag from the copied state into `around` and leaves
    // the plain value behind. The group stack itself is not changed, and the rest of `outer` still
    // applies to the result.
    CharFormat around;
    std::swap(around.bold, outer.format.bold);
    std::swap(around.italic, outer.format.italic);
    std::swap(around.underline, outer.format.underline);
    std::swap(around.strikeout, outer.format.strikeout);
    std::swap(around.superscript, outer.format.superscript);
    std::swap(around.subscript, outer.format.subscript);
    std::swap(around.small_caps, outer.format.small_caps);
    // Target and result are only collected here and joined after the loop, so the two subgroups
    // may come in either order.
    for_each_subgroup(r, [&](RtfWord word) {
        if (word == RtfWord::fldinst) {
            ++r.pos;
            const std::string instruction = read_field_instruction(r);
            // Other kinds of field leave `target` unset, and their result goes into the text
            // without a link.
            if (std::optional<SmallString> found = field_link_target(instruction)) target = std::move(found);
        } else if (word == RtfWord::fldrslt) {
            ++r.pos;
            // `outer` is passed by value, so a further \fldrslt would start from the same state;
            // its result would replace the earlier one.
            RtfBuilder builder = read_into_new_builder(r, outer);
            result = field_result(builder);
        } else {
            skip_group(r);
        }
    });
    if (target) {
        // A link's result is underlined for its look; that underline is not part of the text.
        if (all_underlined(result)) result = without_underline(std::move(result));
        result = link_inlines(std::move(result), Target{*target, SmallString()});
    }
    RtfBuilder* b = top_builder(r);
    if (b == nullptr) return;
    // The formats taken off above are put back here around the whole result, link included.
    push_inlines(*b, std::move(result), around);
}

void handle_footnote(RtfReader& r) {
    skip_destination_word(r);
    // A default state keeps the formatting at the note's mark out of the note's own text.
    RtfBuilder builder = read_into_new_builder(r, RtfGroupState{});
    Blocks blocks = finish_rtf_builder(builder);
    // The note's builder has been popped by now, so the top one is again that of the text holding
    // the mark.
    if (RtfBuilder* b = top_builder(r)) push_inline(*b, Inline::Note{SharedBlocks(std::move(blocks))}, current_format(r));
}

void handle_bookmark(RtfReader& r, bool is_start) {
    skip_destination_word(r);
    // Read for an end as well, which moves past the group; the name is used only for a start.
    SmallString name = trimmed(read_group_text(r));
    RtfBuilder* b = top_builder(r);
    if (b == nullptr) return;
    // Text and space seen so far must be placed before the frames change: ahead of a new span at a
    // start, inside the closing one at an end. The text goes first because the space follows it.
    flush_text_run(*b);
    emit_pending_space(*b);
    if (is_start) {
        open_span_frame(*b, std::move(name));
        return;
    }
    // Ends are first set against starts that opened no span, so that they do not close a span
    // belonging to an outer bookmark.
    if (b->unopened_bookmarks > 0) {
        --b->unopened_bookmarks;
        return;
    }
    // The bottom frame is not a bookmark's and must stay; with fewer than two there is no span to
    // close.
    if (b->frames.size() < 2) return;
    // The innermost open span is closed, without comparing names.
    SpanFrame frame = std::move(b->frames.back());
    b->frames.pop_back();
    if (close_span_frame(*b, std::move(frame))) b->paragraph_has_content = true;
}

void handle_shape(RtfReader& r) {
    skip_destination_word(r);
    for_each_subgroup(r, [&](RtfWord word) {
        if (word == RtfWord::shptxt) {
            ++r.pos;
            // A shape's text is read into the current builder and so becomes part of the
            // surrounding text.
            parse_rtf_tokens(r);
        } else if (word == RtfWord::sp) {
            ++r.pos;
            read_shape_property(r);
        } else {
            skip_group(r);
        }
    });
}

// There are 1440 twips to an inch: 2880 gives "2.0in" and 2160 gives "1.5in".
SmallString twips_to_inches(std::int32_t twips) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, twips / 1440.0, std::chars_format::fixed);
    SmallString out(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
    // The shortest fixed form of a whole number has no point, so 2 is brought to 2.0 here.
    if (out.view().find('.') == std::string_view::npos) out.append(".0");
    out.append("in");
    return out;
}

void read_picture(RtfReader& r) {
    skip_destination_word(r);
    enum class Kind { None, Png, Jpeg, Emf } kind = Kind::None;
    std::string hex;
    Bytes raw;
    std::optional<std::int32_t> width, height;
    while (r.pos < r.tokens.size()) {
        count_work(1);
        const RtfToken& t = r.tokens[r.pos++];
        // Nested groups are skipped whole below, so the first end seen here is the picture's own.
        if (t.kind == RtfToken::Kind::GroupEnd) break;
        switch (t.kind) {
        case RtfToken::Kind::GroupStart: skip_group(r); break;
        case RtfToken::Kind::ControlWord:
            // The first format word decides and later ones are ignored. For the sizes the last
            // word counts, and one without a parameter clears the value.
            if (kind == Kind::None && t.word == RtfWord::pngblip) kind = Kind::Png;
            else if (kind == Kind::None && t.word == RtfWord::jpegblip) kind = Kind::Jpeg;
            else if (kind == Kind::None && t.word == RtfWord::emfblip) kind = Kind::Emf;
            else if (t.word == RtfWord::picwgoal) width = t.has_parameter ? std::optional<std::int32_t>(t.parameter) : std::nullopt;
            else if (t.word == RtfWord::pichgoal) height = t.has_parameter ? std::optional<std::int32_t>(t.parameter) : std::nullopt;
            break;
        case RtfToken::Kind::Text:
            // Anything but hex digits is dropped, so line breaks within the data cannot shift the
            // pairing of digits.
            for (char c : token_text(r, t))
                if (hex_digit_value(static_cast<unsigned char>(c)) >= 0) hex.push_back(c);
            break;
        case RtfToken::Kind::Bytes: {
            // For this kind of token `value` is an index into the reader's binary blocks.
            const Bytes& data = r.data[t.value];
            raw.insert(raw.end(), data.begin(), data.end());
            break;
        }
        default: break;
        }
    }
    // Tested after the loop, so a picture in another format has still been read past.
    if (kind == Kind::None) return;
    Bytes data = std::move(raw);
    // Binary data takes precedence; the hex digits are decoded only when there is none.
    if (data.empty()) {
        data.reserve(hex.size() / 2);
        // Two digits make a byte, the first being the high half. An odd last digit is left out:
        // 89504 gives 0x89 and 0x50.
        for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
            data.push_back(static_cast<std::uint8_t>(hex_digit_value(hex[k]) << 4 | hex_digit_value(hex[k + 1])));
    }
    if (data.empty()) return;
    const std::string_view mime = kind == Kind::Png ? "image/png" : kind == Kind::Jpeg ? "image/jpeg" : "image/emf";
    // The name is computed from the bytes, so this must come before they are moved into the media
    // map. A picture that gets the same name again shares one entry.
    const SmallString name(media_file_name(mime, byte_view(data)));
    r.media.insert_or_assign(name, MediaItem{std::move(data), SmallString(mime)});

    Attr attr;
    // A size missing from the file adds no attribute.
    if (width) attr.attributes.emplace_back("width", twips_to_inches(*width));
    if (height) attr.attributes.emplace_back("height", twips_to_inches(*height));
    Inlines alt;
    alt.push_back(Inline::Text{SmallString("image")});
    Inline image = Inline::Image{Box<Attr>(std::move(attr)), std::move(alt), Box<Target>(Target{name, SmallString()})};
    // Without a builder the image is left out of the text, though its data is already in the media
    // map.
    if (RtfBuilder* b = top_builder(r)) push_inline(*b, std::move(image), current_format(r));
}

}  // namespace varne
