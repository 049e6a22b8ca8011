// Text services over the tree: plain text, identifiers, ASCII folding, normalisation, number
// texts, fixed tables and target walkers.
#include "varne-core/text_utils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "varne-core/stack_runner.h"
#include "varne-core/unicode.h"

namespace varne {

using namespace std::string_view_literals;

namespace {

// --- Fixed tables ---

#include "varne-core/html_entities.inc"

// clang-format off
constexpr std::string_view kUriSchemes[] = {
    "aaa"sv, "aaas"sv, "about"sv, "acap"sv, "acct"sv, "acr"sv, "adiumxtra"sv, "afp"sv, "afs"sv,
    "aim"sv, "apt"sv, "attachment"sv, "aw"sv, "barion"sv, "beshare"sv, "bitcoin"sv, "blob"sv,
    "bolo"sv, "browserext"sv, "callto"sv, "cap"sv, "chrome"sv, "chrome-extension"sv, "cid"sv,
    "coap"sv, "coaps"sv, "com-eventbrite-attendee"sv, "content"sv, "crid"sv, "cvs"sv, "data"sv,
    "dav"sv, "dict"sv, "dlna-playcontainer"sv, "dlna-playsingle"sv, "dns"sv, "dntp"sv, "dtn"sv,
    "dvb"sv, "ed2k"sv, "example"sv, "facetime"sv, "fax"sv, "feed"sv, "feedready"sv, "file"sv,
    "filesystem"sv, "finger"sv, "fish"sv, "ftp"sv, "geo"sv, "gg"sv, "git"sv, "gizmoproject"sv,
    "go"sv, "gopher"sv, "gtalk"sv, "h323"sv, "ham"sv, "hcp"sv, "http"sv, "https"sv, "hxxp"sv,
    "hxxps"sv, "iax"sv, "icap"sv, "icon"sv, "im"sv, "imap"sv, "info"sv, "iotdisco"sv, "ipn"sv,
    "ipp"sv, "ipps"sv, "irc"sv, "irc6"sv, "ircs"sv, "iris"sv, "isostore"sv, "itms"sv, "jabber"sv,
    "jar"sv, "jms"sv, "keyparc"sv, "lastfm"sv, "ldap"sv, "ldaps"sv, "lvlt"sv, "magnet"sv,
    "mailserver"sv, "mailto"sv, "maps"sv, "market"sv, "message"sv, "mid"sv, "mms"sv, "modem"sv,
    "mongodb"sv, "moz"sv, "ms-access"sv, "ms-browser-extension"sv, "ms-drive-to"sv,
    "ms-enrollment"sv, "ms-excel"sv, "ms-gamebarservices"sv, "ms-getoffice"sv, "ms-help"sv,
    "ms-infopath"sv, "ms-media-stream-id"sv, "ms-officeapp"sv, "ms-powerpoint"sv, "ms-project"sv,
    "ms-publisher"sv, "ms-search-repair"sv, "ms-secondary-screen-controller"sv,
    "ms-secondary-screen-setup"sv, "ms-settings"sv, "ms-settings-airplanemode"sv,
    "ms-settings-bluetooth"sv, "ms-settings-camera"sv, "ms-settings-cellular"sv,
    "ms-settings-cloudstorage"sv, "ms-settings-connectabledevices"sv,
    "ms-settings-displays-topology"sv, "ms-settings-emailandaccounts"sv, "ms-settings-language"sv,
    "ms-settings-location"sv, "ms-settings-lock"sv, "ms-settings-nfctransactions"sv,
    "ms-settings-notifications"sv, "ms-settings-power"sv, "ms-settings-privacy"sv,
    "ms-settings-proximity"sv, "ms-settings-screenrotation"sv, "ms-settings-wifi"sv,
    "ms-settings-workplace"sv, "ms-spd"sv, "ms-sttoverlay"sv, "ms-transit-to"sv,
    "ms-virtualtouchpad"sv, "ms-visio"sv, "ms-walk-to"sv, "ms-whiteboard"sv, "ms-whiteboard-cmd"sv,
    "ms-word"sv, "msnim"sv, "msrp"sv, "msrps"sv, "mtqp"sv, "mumble"sv, "mupdate"sv, "mvn"sv,
    "news"sv, "nfs"sv, "ni"sv, "nih"sv, "nntp"sv, "notes"sv, "ocf"sv, "oid"sv, "onenote"sv,
    "onenote-cmd"sv, "opaquelocktoken"sv, "pack"sv, "palm"sv, "paparazzi"sv, "pkcs11"sv,
    "platform"sv, "pop"sv, "pres"sv, "prospero"sv, "proxy"sv, "psyc"sv, "pwid"sv, "qb"sv, "query"sv,
    "redis"sv, "rediss"sv, "reload"sv, "res"sv, "resource"sv, "rmi"sv, "rsync"sv, "rtmfp"sv,
    "rtmp"sv, "rtsp"sv, "rtsps"sv, "rtspu"sv, "secondlife"sv, "service"sv, "session"sv, "sftp"sv,
    "sgn"sv, "shttp"sv, "sieve"sv, "sip"sv, "sips"sv, "skype"sv, "smb"sv, "sms"sv, "smtp"sv,
    "snews"sv, "snmp"sv, "soap.beep"sv, "soap.beeps"sv, "soldat"sv, "spotify"sv, "ssh"sv, "steam"sv,
    "stun"sv, "stuns"sv, "submit"sv, "svn"sv, "tag"sv, "teamspeak"sv, "tel"sv, "teliaeid"sv,
    "telnet"sv, "tftp"sv, "things"sv, "thismessage"sv, "tip"sv, "tn3270"sv, "tool"sv, "turn"sv,
    "turns"sv, "tv"sv, "udp"sv, "unreal"sv, "urn"sv, "ut2004"sv, "v-event"sv, "vemmi"sv,
    "view-source"sv, "vnc"sv, "wais"sv, "webcal"sv, "wpid"sv, "ws"sv, "wss"sv, "wtai"sv,
    "wyciwyg"sv, "xcon"sv, "xcon-userid"sv, "xfire"sv, "xmlrpc.beep"sv, "xmlrpc.beeps"sv, "xmpp"sv,
    "xri"sv, "ymsgr"sv, "z39.50"sv, "z39.50r"sv, "z39.50s"sv,
};
// clang-format on

template <class T, std::size_t N, class Key>
constexpr bool is_strictly_ascending(const T (&table)[N], Key key) {
    // Starting at 1 lets each entry be compared with its predecessor, and a one-entry table
    // passes. Because the comparison is strict, two equal keys fail just as a reversed pair does.
    for (std::size_t i = 1; i < N; ++i)
        if (!(key(table[i - 1]) < key(table[i]))) return false;
    return true;
}

// Bisection needs strict byte order; a table edited out of order fails to compile.
static_assert(std::size(kHtmlEntities) == 2125);
// lookup_html_entity bisects by the same name and the same string_view order, so this check is
// what lets it trust lower_bound.
static_assert(is_strictly_ascending(kHtmlEntities, [](const HtmlEntity& e) { return e.name; }));
// The count pins the table's size: adding or dropping an entry must be matched by a change here,
// so an accidental deletion stops the build.
static_assert(std::size(kUriSchemes) == 253);
static_assert(is_strictly_ascending(kUriSchemes, [](std::string_view s) { return s; }));

// Accented Latin letters and the plain letter they fold to, by ascending code point.
struct AsciiFold {
    // Both ends are inclusive; a range of a single character has first equal to last.
    char32_t first;
    char32_t last;
    // Lower case in each entry, for capitals as well: U+00C9 and U+00E9 both fold to 'e'.
    char letter;
};

// Gaps between ranges matter as much as the ranges. U+00D7 lies after 0x00D6 and before 0x00D9, so
// it folds to nothing.
constexpr AsciiFold kAsciiFolds[] = {
    {0x00C0, 0x00C5, 'a'}, {0x00C7, 0x00C7, 'c'}, {0x00C8, 0x00CB, 'e'}, {0x00CC, 0x00CF, 'i'},
    {0x00D1, 0x00D1, 'n'}, {0x00D2, 0x00D6, 'o'}, {0x00D9, 0x00DC, 'u'}, {0x00DD, 0x00DD, 'y'},
    {0x00E0, 0x00E5, 'a'}, {0x00E7, 0x00E7, 'c'}, {0x00E8, 0x00EB, 'e'}, {0x00EC, 0x00EF, 'i'},
    {0x00F1, 0x00F1, 'n'}, {0x00F2, 0x00F6, 'o'}, {0x00F9, 0x00FC, 'u'}, {0x00FD, 0x00FD, 'y'},
    {0x00FF, 0x00FF, 'y'}, {0x0100, 0x0105, 'a'}, {0x0106, 0x010D, 'c'}, {0x010E, 0x010F, 'd'},
    {0x0112, 0x011B, 'e'}, {0x011C, 0x0123, 'g'}, {0x0124, 0x0125, 'h'}, {0x0128, 0x0131, 'i'},
    {0x0134, 0x0135, 'j'}, {0x0136, 0x0137, 'k'}, {0x0139, 0x013E, 'l'}, {0x0143, 0x0148, 'n'},
    {0x014C, 0x0151, 'o'}, {0x0154, 0x0159, 'r'}, {0x015A, 0x0161, 's'}, {0x0162, 0x0165, 't'},
    {0x0168, 0x0173, 'u'}, {0x0174, 0x0175, 'w'}, {0x0176, 0x0178, 'y'}, {0x0179, 0x017E, 'z'},
    {0x01A0, 0x01A1, 'o'}, {0x01AF, 0x01B0, 'u'}, {0x01CD, 0x01CE, 'a'}, {0x01CF, 0x01D0, 'i'},
    {0x01D1, 0x01D2, 'o'}, {0x01D3, 0x01DC, 'u'}, {0x01DE, 0x01E1, 'a'}, {0x01E6, 0x01E7, 'g'},
    {0x01E8, 0x01E9, 'k'}, {0x01EA, 0x01ED, 'o'}, {0x01F0, 0x01F0, 'j'}, {0x01F4, 0x01F5, 'g'},
    {0x01F8, 0x01F9, 'n'}, {0x01FA, 0x01FB, 'a'}, {0x0200, 0x0203, 'a'}, {0x0204, 0x0207, 'e'},
    {0x0208, 0x020B, 'i'}, {0x020C, 0x020F, 'o'}, {0x0210, 0x0213, 'r'}, {0x0214, 0x0217, 'u'},
    {0x0218, 0x0219, 's'}, {0x021A, 0x021B, 't'}, {0x021E, 0x021F, 'h'}, {0x0226, 0x0227, 'a'},
    {0x0228, 0x0229, 'e'}, {0x022A, 0x0231, 'o'}, {0x0232, 0x0233, 'y'}, {0x1E00, 0x1E01, 'a'},
    {0x1E02, 0x1E07, 'b'}, {0x1E08, 0x1E09, 'c'}, {0x1E0A, 0x1E13, 'd'}, {0x1E14, 0x1E1D, 'e'},
    {0x1E1E, 0x1E1F, 'f'}, {0x1E20, 0x1E21, 'g'}, {0x1E22, 0x1E2B, 'h'}, {0x1E2C, 0x1E2F, 'i'},
    {0x1E30, 0x1E35, 'k'}, {0x1E36, 0x1E3D, 'l'}, {0x1E3E, 0x1E43, 'm'}, {0x1E44, 0x1E4B, 'n'},
    {0x1E4C, 0x1E53, 'o'}, {0x1E54, 0x1E57, 'p'}, {0x1E58, 0x1E5F, 'r'}, {0x1E60, 0x1E69, 's'},
    {0x1E6A, 0x1E71, 't'}, {0x1E72, 0x1E7B, 'u'}, {0x1E7C, 0x1E7F, 'v'}, {0x1E80, 0x1E89, 'w'},
    {0x1E8A, 0x1E8D, 'x'}, {0x1E8E, 0x1E8F, 'y'}, {0x1E90, 0x1E95, 'z'}, {0x1E96, 0x1E96, 'h'},
    {0x1E97, 0x1E97, 't'}, {0x1E98, 0x1E98, 'w'}, {0x1E99, 0x1E99, 'y'}, {0x1EA0, 0x1EB7, 'a'},
    {0x1EB8, 0x1EC7, 'e'}, {0x1EC8, 0x1ECB, 'i'}, {0x1ECC, 0x1EE3, 'o'}, {0x1EE4, 0x1EF1, 'u'},
    {0x1EF2, 0x1EF9, 'y'},
};

// Compares the starts only. Whoever edits the table must also keep each last at or above its first
// and below the next entry's first, since ascii_fold_of looks at a single range.
static_assert(is_strictly_ascending(kAsciiFolds, [](const AsciiFold& f) { return f.first; }));

// Finds the first range that starts after c, then steps back to the one candidate that can contain
// it. For U+00EA the search stops at 0x00EC, the step back reaches 0x00E8 to 0x00EB, and the
// result is 'e'. For U+00D7 the candidate ends at 0x00D6, so the result is 0, meaning no plain
// letter.
char ascii_fold_of(char32_t c) noexcept {
    const auto* end = std::end(kAsciiFolds);
    const auto* it = std::upper_bound(std::begin(kAsciiFolds), end, c,
                                      [](char32_t v, const AsciiFold& f) { return v < f.first; });
    // A character below U+00C0 comes before the first range; stepping back from there would leave
    // the table.
    if (it == std::begin(kAsciiFolds)) return 0;
    --it;
    return c <= it->last ? it->letter : 0;
}

bool is_ascii_alnum(char32_t c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// --- Walkers ---

void walk_inlines(Inlines& inlines, const TargetVisitor& visitor);

// Declared ahead because the two walkers call each other: a note among inlines holds blocks, and a
// paragraph among blocks holds inlines.
void walk_blocks(Blocks& blocks, const TargetVisitor& visitor);

// The short caption is optional and comes first, so its targets are reported before those of the
// full caption.
void walk_caption(Caption& caption, const TargetVisitor& visitor) {
    if (caption.short_caption) walk_inlines(*caption.short_caption, visitor);
    walk_blocks(caption.blocks, visitor);
}

void walk_rows(std::vector<Row>& rows, const TargetVisitor& visitor) {
    for (Row& row : rows)
        for (Cell& cell : row.cells) walk_blocks(cell.blocks, visitor);
}

// One call per nesting level, so each level checks the stack before going deeper.
void walk_inlines(Inlines& inlines, const TargetVisitor& visitor) {
    with_stack_guard([&] {
        for (Inline& node : inlines) {
            if (auto* link = node.get_if<Inline::Link>()) {
                // The visitor gets the target by reference and may change it in place; true marks
                // a link, false an image. A link's own target is reported before those nested in
                // its content.
                visitor(*link->target, true);
                walk_inlines(link->content, visitor);
            } else if (auto* image = node.get_if<Inline::Image>()) {
                visitor(*image->target, false);
                walk_inlines(image->content, visitor);
            } else if (auto* cites = node.get_if<Inline::Citations>()) {
                // For each citation the prefix goes before the suffix; the content of the whole
                // group follows once the citations are done.
                for (Citation& c : cites->citations) {
                    walk_inlines(c.prefix, visitor);
                    walk_inlines(c.suffix, visitor);
                }
                walk_inlines(cites->content, visitor);
            } else if (auto* note = node.get_if<Inline::Note>()) {
                // Notes are entered here, unlike in walk_plain_text, so a link in a footnote is
                // reported at the place where the note is anchored.
                walk_blocks(note->blocks.mut(), visitor);
            } else if (Inlines* content = node.content()) {
                // Catches the remaining containers, such as emphasis or quotations; a null content
                // means there is nothing to descend into. The branches above must stay ahead of
                // this one, since links, images and citations have content too and would lose
                // their special handling here.
                walk_inlines(*content, visitor);
            }
        }
    });
}

void walk_blocks(Blocks& blocks, const TargetVisitor& visitor) {
    with_stack_guard([&] {
        for (Block& block : blocks) {
            // The lambda is instantiated once per block type, and `if constexpr` discards the
            // branches that do not fit, which is why each may name members other types lack. A
            // block type without a branch is passed over silently, so a new type that holds
            // inlines needs one here.
            std::visit(
                [&](auto& b) {
                    using T = std::decay_t<decltype(b)>;
                    if constexpr (std::is_same_v<T, Block::Plain> || std::is_same_v<T, Block::Paragraph> ||
                                  std::is_same_v<T, Block::Header>) {
                        walk_inlines(b.content, visitor);
                    } else if constexpr (std::is_same_v<T, Block::LineBlock>) {
                        for (Inlines& line : b.lines) walk_inlines(line, visitor);
                    } else if constexpr (std::is_same_v<T, Block::BlockQuote> ||
                                         std::is_same_v<T, Block::Div>) {
                        walk_blocks(b.blocks, visitor);
                    } else if constexpr (std::is_same_v<T, Block::OrderedList> ||
                                         std::is_same_v<T, Block::BulletList>) {
                        for (Blocks& item : b.items) walk_blocks(item, visitor);
                    } else if constexpr (std::is_same_v<T, Block::DefinitionList>) {
                        for (DefinitionItem& item : b.items) {
                            // A definition list is walked item by item, the term before its
                            // definitions, which keeps document order.
                            walk_inlines(item.term, visitor);
                            for (Blocks& def : item.definitions) walk_blocks(def, visitor);
                        }
                    } else if constexpr (std::is_same_v<T, Block::Table>) {
                        // Returns from the visiting lambda only: a table block without a table is
                        // skipped and the loop goes on to the next block.
                        if (!b.table.has_value()) return;
                        Table& t = *b.table;
                        walk_caption(t.caption, visitor);
                        walk_rows(t.head.rows, visitor);
                        // A table body carries head rows of its own, which come before its
                        // ordinary rows. With the caption, head and foot around this loop, targets
                        // are reported from top to bottom.
                        for (TableBody& body : t.bodies) {
                            walk_rows(body.head_rows, visitor);
                            walk_rows(body.body_rows, visitor);
                        }
                        walk_rows(t.foot.rows, visitor);
                    } else if constexpr (std::is_same_v<T, Block::Figure>) {
                        if (b.caption.has_value()) walk_caption(*b.caption, visitor);
                        walk_blocks(b.blocks, visitor);
                    }
                    // CodeBlock, Raw and HorizontalRule hold no inlines.
                },
                block.value);
        }
    });
}

// Appends the exponent form d1 "." rest "e" exponent used outside the positional range.
void append_exponent_form(SmallString& out, std::string_view digits, int exponent) {
    // Needs at least one digit. Digits "15" with exponent 7 give "1.5e7"; a lone "1" gets a zero
    // after the point and becomes "1.0e7". A negative exponent keeps its minus sign, while a
    // positive one gets no plus.
    out.push_back(digits[0]);
    out.push_back('.');
    if (digits.size() > 1)
        out.append(digits.substr(1));
    else
        out.push_back('0');
    out.push_back('e');
    // A double's decimal exponent has at most three digits and a sign, so four characters are the
    // longest text written here.
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, exponent);
    out.append(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

}  // namespace

// --- Text of inlines ---

namespace {

// The one traversal behind the plain-text operations: reports, in document order, each piece of
// plain text (the text of Text, Math and Code; " " for spaces and breaks) and where each
// quotation opens and closes. Raw inlines and notes give nothing; other containers give their
// content. A work list rather than recursion: the nesting depth is the input's to choose.
template <class OnText, class OnQuoteOpen, class OnQuoteClose>
void walk_plain_text(std::span<const Inline> inlines, OnText&& on_text, OnQuoteOpen&& on_quote_open,
                     OnQuoteClose&& on_quote_close) {
    // The unread rest of one list, from next up to but not including end. closes_quote is set when
    // the list is a quotation's content, so that running out of it reports the closing.
    struct Frame {
        const Inline* next;
        const Inline* end;
        bool closes_quote;
    };
    // The list being read, and below it those it interrupted: a flat list of inlines, the common
    // case, needs no stack.
    Frame top{inlines.data(), inlines.data() + inlines.size(), false};
    std::vector<Frame> stack;
    for (;;) {
        // A finished list reports its closing quotation before its parent resumes, which keeps the
        // open and close calls properly nested. The loop then tests again, since the parent may be
        // at its end as well. The outermost list has no closing to report.
        if (top.next == top.end) {
            if (top.closes_quote) on_quote_close();
            if (stack.empty()) return;
            top = stack.back();
            stack.pop_back();
            continue;
        }
        // The pointer moves on before any descent, so the frame saved on the stack already points
        // at the next sibling. Saving it earlier would read the same container again on return.
        const Inline& node = *top.next++;
        switch (node.kind()) {
            case Inline::Kind::Text:
                on_text(node.as<Inline::Text>().text.view());
                break;
            case Inline::Kind::Math:
                on_text(node.as<Inline::Math>().text.view());
                break;
            case Inline::Kind::Code:
                on_text(node.as<Inline::Code>().text.view());
                break;
            case Inline::Kind::Space:
            case Inline::Kind::SoftBreak:
            case Inline::Kind::LineBreak:
                on_text(std::string_view(" "));
                break;
            case Inline::Kind::Raw:
            case Inline::Kind::Note:
                break;
            case Inline::Kind::Quoted: {
                const auto& quoted = node.as<Inline::Quoted>();
                on_quote_open(quoted.kind);
                stack.push_back(top);
                // A quotation is entered even when its content is empty: the next round finds the
                // list finished and reports the closing that matches the opening above.
                top = {quoted.content.data(), quoted.content.data() + quoted.content.size(), true};
                break;
            }
            case Inline::Kind::Emphasis:
            case Inline::Kind::Underline:
            case Inline::Kind::Strong:
            case Inline::Kind::Strikeout:
            case Inline::Kind::Superscript:
            case Inline::Kind::Subscript:
            case Inline::Kind::SmallCaps:
            case Inline::Kind::Citations:
            case Inline::Kind::Link:
            case Inline::Kind::Image:
            case Inline::Kind::Span: {
                const Inlines& content = *node.content();
                // An empty container has no closing to report, so it can be passed over without
                // touching the stack.
                if (!content.empty()) {
                    stack.push_back(top);
                    top = {content.data(), content.data() + content.size(), false};
                }
                break;
            }
        }
    }
}

}  // namespace

// Appends to whatever the buffer already holds. The quotation callbacks do nothing, so quoted
// words come out without marks.
void append_inlines_text(std::span<const Inline> inlines, SmallString& buffer) {
    walk_plain_text(
        inlines, [&](std::string_view text) { buffer.append(text); }, [](QuoteKind) {}, [] {});
}

SmallString stringify_inlines(std::span<const Inline> inlines) {
    SmallString out;
    append_inlines_text(inlines, out);
    return out;
}

void flatten_inlines_into(const Inlines& inlines, Inlines& out) {
    // The list each text goes to: that of the innermost open quotation. Only the last list is
    // ever appended to, so the pointers into the lists below it stay valid.
    std::vector<Inlines*> targets{&out};
    // The result holds only texts and quotations; formatting is dropped and a space becomes a text
    // of " ". Neighbouring texts are not merged. The walk keeps raw pointers into the input, so
    // out must not be the list being read or a list inside it.
    walk_plain_text(
        inlines, [&](std::string_view text) { targets.back()->push_back(Inline::Text{SmallString(text)}); },
        [&](QuoteKind kind) {
            Inlines& dest = *targets.back();
            // The quotation goes in empty and is filled through the pointer pushed next. That
            // pointer must be taken after the push, because growing the list can move its
            // elements.
            dest.push_back(Inline::Quoted{kind, {}});
            targets.push_back(&dest.back().as<Inline::Quoted>().content);
        },
        [&] { targets.pop_back(); });
}

Inlines flatten_inlines(const Inlines& inlines) {
    Inlines out;
    flatten_inlines_into(inlines, out);
    return out;
}

// --- Identifiers ---

SmallString make_auto_identifier(std::string_view text) {
    // "1. Hello, Big World!" becomes "hello-big-world": the digit, point and space come before the
    // first letter and vanish, the comma and the exclamation mark are dropped, and each later
    // space turns into a dash. A text without letters gives an empty identifier.
    SmallString out;
    bool seen_letter = false;  // nothing before the first letter survives
    // A dash waits here until another character is kept, so a run of spaces yields one dash and
    // trailing spaces yield none. Dropped characters leave it waiting: "a & b" gives "a-b". A
    // literal dash is kept beside it, so "a - b" gives "a---b".
    bool pending_dash = false;
    for (std::size_t i = 0; i < text.size();) {
        unicode::Decoded d = unicode::decode_utf8(text, i);
        i += d.length;
        unicode::CaseMapping lower = unicode::to_lowercase(d.code_point);
        // Lowering one character can give several, and each must pass the filter below by itself.
        for (char32_t c : lower.view()) {
            // U+00A0 counts as a space here, like every other white-space character.
            if (unicode::is_white_space(c)) {
                // Takes the value of seen_letter rather than true, so that white space ahead of
                // the first letter cannot put a dash at the front.
                pending_dash = seen_letter;
                continue;
            }
            bool letter = unicode::is_letter(c);
            if (!seen_letter) {
                // The first character kept must be a letter; digits, dashes, points and
                // underscores count only after it.
                if (!letter) continue;
                seen_letter = true;
            } else if (!letter && !unicode::is_numeric(c) && c != '-' && c != '.' && c != '_') {
                continue;
            }
            if (pending_dash) {
                out.push_back('-');
                pending_dash = false;
            }
            unicode::append_utf8(out, c);
        }
    }
    return out;
}

namespace {

// What an ASCII character (already in lower case) becomes in a GitHub identifier; 0 for nothing.
char gfm_identifier_byte(char32_t c) noexcept {
    // Expects c below 0x80 and already lowered. A capital would pass this test unchanged, so both
    // callers lower first.
    if (is_ascii_alnum(c) || c == '-' || c == '_') return static_cast<char>(c);
    return unicode::is_white_space(c) ? '-' : '\0';
}

}  // namespace

// Appends what survives of characters that the caller has already lowered. Beyond ASCII, letters,
// numbers and marks stay, so a combining accent is kept with its letter; white space becomes a
// dash and the rest is dropped.
void push_gfm_identifier_chars(std::u32string_view characters, SmallString& buffer) {
    for (char32_t c : characters) {
        if (c < 0x80) {
            if (const char b = gfm_identifier_byte(c)) buffer.push_back(b);
        } else if (unicode::is_alphabetic(c) || unicode::is_numeric(c) || unicode::is_mark(c)) {
            unicode::append_utf8(buffer, c);
        } else if (unicode::is_white_space(c)) {
            buffer.push_back('-');
        }
    }
}

// Unlike make_auto_identifier, this keeps leading digits, drops points and turns each white-space
// character into its own dash: "1. Big  Plan", with two spaces before the last word, becomes
// "1-big--plan".
SmallString make_gfm_identifier(std::string_view text) {
    SmallString out;
    for (std::size_t i = 0; i < text.size();) {
        // A run of ASCII, most of a heading, needs no decoding: a letter lowers to its small
        // letter, every other character to itself.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            char run[64];
            std::size_t n = 0;
            // The limit applies to the kept characters, since dropped ones advance i without using
            // room in run. A longer stretch of ASCII is taken up again by the outer loop.
            for (; i < text.size() && n < sizeof run; ++i) {
                const auto b = static_cast<unsigned char>(text[i]);
                // Leaves i on the first non-ASCII byte, so that the outer loop decodes the
                // character from its start.
                if (b >= 0x80) break;
                if (const char c = gfm_identifier_byte(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b)) run[n++] = c;
            }
            out.append(std::string_view(run, n));
            continue;
        }
        unicode::Decoded d = unicode::decode_utf8(text, i);
        i += d.length;
        // A non-ASCII character can lower to an ASCII one, as the Kelvin sign does to k, so the
        // result goes through the function that handles both ranges.
        push_gfm_identifier_chars(unicode::to_lowercase(d.code_point).view(), out);
    }
    return out;
}

// ASCII passes through with its case unchanged, whereas a folded letter comes out small: "Élan
// Vital" becomes "elan Vital". Characters outside the fold table are dropped, and a combining
// accent after a plain letter simply disappears.
SmallString fold_to_ascii(std::string_view text) {
    SmallString out;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        unicode::Decoded d = unicode::decode_utf8(text, i);
        i += d.length;
        if (char letter = ascii_fold_of(d.code_point)) out.push_back(letter);
    }
    return out;
}

// --- Other text services ---

Inlines text_to_inlines(std::string_view text) {
    // Each white-space character ends a text and adds one Space, so "a  b" with two spaces gives
    // a, Space, an empty text, Space, b. Empty input gives a single empty text.
    Inlines out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        unicode::Decoded d = unicode::decode_utf8(text, i);
        if (unicode::is_white_space(d.code_point)) {
            out.push_back(Inline::Text{SmallString(text.substr(start, i - start))});
            out.push_back(Inline::Space{});
            // Computed while i still points at the white space, whose encoding may take several
            // bytes; the next text starts after all of them.
            start = i + d.length;
        }
        i += d.length;
    }
    out.push_back(Inline::Text{SmallString(text.substr(start))});
    return out;
}

Inlines trim_inline_spaces(Inlines inlines) {
    // A LineBreak is not trimmed and stops the search, as does a Text, even one that holds nothing
    // but blanks.
    auto is_trimmed = [](const Inline& i) { return i.is<Inline::Space>() || i.is<Inline::SoftBreak>(); };
    // base() turns the reverse position into the one just after the last inline to keep. If the
    // list is nothing but spaces, that is its beginning, so the first erase empties it and the
    // second has nothing to do.
    auto last = std::find_if_not(inlines.rbegin(), inlines.rend(), is_trimmed).base();
    inlines.erase(last, inlines.end());
    auto first = std::find_if_not(inlines.begin(), inlines.end(), is_trimmed);
    inlines.erase(inlines.begin(), first);
    return inlines;
}

// Removes one leading byte order mark and turns both "\r\n" and a lone "\r" into "\n": "a\r\nb\rc"
// becomes "a\nb\nc".
NormalizedText normalize_input_text(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"sv)) text.remove_prefix(3);
    std::size_t cr = text.find('\r');
    // Text without a carriage return needs no rewriting, so the view itself goes into the result
    // and no string is built.
    if (cr == std::string_view::npos) return {text};
    std::string out;
    // Replacing line ends never lengthens the text, so this one reservation is enough.
    out.reserve(text.size());
    out.append(text.substr(0, cr));
    for (std::size_t i = cr; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\r') {
            out.push_back(c);
            continue;
        }
        out.push_back('\n');
        // Skips the line feed of a pair, whose line end has just been written. The bounds test
        // covers a carriage return at the very end.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return {std::move(out)};
}

// Writes exponents from -1 to 6 positionally and others in exponent form, with a digit on each
// side of the point: 12.5 gives "12.5", 100 gives "100.0", 0.25 gives "0.25", 0.05 gives "5.0e-2"
// and 1.5e7 gives "1.5e7". Zero of either sign, infinities and NaN give "0.0".
SmallString format_float_text(double x) {
    if (x == 0.0 || !std::isfinite(x)) return SmallString("0.0");
    // Shortest round-trip scientific form, e.g. "1.5e+07": digits and a decimal exponent.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::size_t e_pos = sci.find('e');
    // The shortest form of a double that reads back exactly has at most 17 significant digits, so
    // 32 bytes are ample.
    char digit_buf[32];
    std::size_t digit_count = 0;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digit_buf[digit_count++] = c;
    std::string_view digits(digit_buf, digit_count);
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    // from_chars accepts a minus sign but not a plus, which the scientific form writes for
    // exponents of zero and above.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    SmallString out;
    if (x < 0) out.push_back('-');
    if (exponent >= 7 || exponent <= -2) {
        append_exponent_form(out, digits, exponent);
    } else if (exponent == -1) {
        out.append("0.");
        out.append(digits);
    } else {
        // The number of digits ahead of the point. For 12.5 the digits are "125" and whole is 2,
        // so the point goes after "12". For 100 the digit is "1" and whole is 3, so two zeros are
        // filled in before ".0".
        auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() > whole) {
            out.append(digits.substr(0, whole));
            out.push_back('.');
            out.append(digits.substr(whole));
        } else {
            out.append(digits);
            out.append(whole - digits.size(), '0');
            out.append(".0");
        }
    }
    return out;
}

// Rounds to five decimals and then removes what carries no information: 2.5 is written as
// "2.50000" and cut to "2.5", while 100 goes from "100.00000" to "100".
SmallString format_decimal_trimmed(double x) {
    if (std::isnan(x)) return SmallString("NaN");
    if (std::isinf(x)) return SmallString(x < 0 ? "-inf" : "inf");
    // to_chars rather than printf: the host's locale must not turn the point into a comma. The
    // largest double has 309 integer digits; with sign, point and five decimals 320 bytes do.
    char buf[320];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 5);
    std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    while (text.ends_with('0')) text.remove_suffix(1);
    // The point stops the removal of zeros, which protects those of the whole part, so it may
    // itself go only afterwards.
    if (text.ends_with('.')) text.remove_suffix(1);
    return SmallString(text);
}

// --- Fixed tables ---

std::span<const HtmlEntity> html_entities() noexcept {
    return kHtmlEntities;
}

std::optional<std::string_view> lookup_html_entity(std::string_view name) noexcept {
    const auto* end = std::end(kHtmlEntities);
    const auto* it = std::lower_bound(std::begin(kHtmlEntities), end, name,
                                      [](const HtmlEntity& e, std::string_view n) { return e.name < n; });
    // lower_bound gives the first name not less than the one sought, which may be a longer or
    // different name, or the end of the table. The match is exact, including case.
    if (it == end || it->name != name) return std::nullopt;
    return it->value;
}

std::span<const std::string_view> known_uri_schemes() noexcept {
    return kUriSchemes;
}

bool is_known_uri_scheme(std::string_view scheme) noexcept {
    // The table is in lower case and the comparison is exact, so "HTTP" is not found unless the
    // caller lowers it first.
    return std::binary_search(std::begin(kUriSchemes), std::end(kUriSchemes), scheme);
}

bool is_document_relative_path(std::string_view url) noexcept {
    const auto is_hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    // An address with a scheme.
    if (const std::size_t colon = url.find(':'); colon != std::string_view::npos && colon > 0) {
        const bool scheme = std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                   c == '-' || c == '.';
        });
        // A colon alone does not settle it. In "a/b:c" the slash cannot belong to a scheme, so the
        // checks go on and the address passes, its colon lying beyond the first segment.
        if (scheme) return false;
    }
    // A network-path reference names another host.
    if (url.starts_with("//")) return false;
    // Not a valid relative reference; brackets belong to an authority only, which it has none of.
    for (std::size_t i = 0; i < url.size(); ++i) {
        const auto b = static_cast<unsigned char>(url[i]);
        // Refuses control characters, the space, DEL and non-ASCII bytes, which may appear only
        // percent-encoded.
        if (b < 0x21 || b > 0x7E) return false;
        switch (url[i]) {
            case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '}': case '|':
            case '[': case ']':
                return false;
            case '%':
                // Both hex digits must lie within the text: in "a%4" the percent sign is at 1 and
                // the size is 3, so the first test refuses it before anything past the end is
                // read.
                if (i + 2 >= url.size() || !is_hex(url[i + 1]) || !is_hex(url[i + 2])) return false;
                break;
            default:
                break;
        }
    }
    const std::size_t segment_end = std::min(url.find_first_of("/?#"), url.size());
    // A colon in the first segment would read as the end of a scheme. This catches what the scheme
    // test let through, such as ":a" or "a%20:b".
    if (url.substr(0, segment_end).find(':') != std::string_view::npos) return false;
    // The path must not be empty: "?q=1" and "#top" put their mark at position 0 and fail, while
    // "a#top" has it at 1 and passes.
    return std::min(url.find_first_of("?#"), url.size()) > 0;
}

// Only A to Z are folded, so bytes of non-ASCII characters must match exactly. The size check
// comes first because the loop indexes b by the length of a.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// --- Walkers ---

void walk_inline_targets(Inlines& inlines, const TargetVisitor& visitor) {
    walk_inlines(inlines, visitor);
}

void walk_block_targets(Blocks& blocks, const TargetVisitor& visitor) {
    walk_blocks(blocks, visitor);
}

// The callback may change each target in place. Images are filtered out but still entered, so a
// link inside an image's description is found.
void for_each_link_target(Blocks& blocks, const std::function<void(Target&)>& callback) {
    walk_blocks(blocks, [&](Target& target, bool is_link) {
        if (is_link) callback(target);
    });
}

// The counterpart for images: an image used as a link's content is reached, because the walk
// descends into links whatever the filter wants.
void for_each_image_target(Blocks& blocks, const std::function<void(Target&)>& callback) {
    walk_blocks(blocks, [&](Target& target, bool is_link) {
        if (!is_link) callback(target);
    });
}

}  // namespace varne
