/*
 * Builds the strings and verdicts that text writers have in common: list markers, prefixed lines,
 * table forms and cell places, link and HTML forms, and emphasis delimiters. Much of it works on
 * views and hands back a new string, a flag, or an empty optional where a short form does not
 * apply. A few parts carry state between calls: IndentedLineWriter keeps the prefixes of its open
 * levels, TableFormScan what its rows have shown, and CoveredRows the cells that reach down, so
 * rows must be placed from the top. Emphasis is handled in steps of growing reach: a character is
 * picked from the inline list, edges of the finished pieces are mended, and settle_emphasis
 * replays a reader's pairing over a whole piece list.
 */
#include "varne-writers/common/writer_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <functional>

#include "varne-core/html_block_names.h"
#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/utf8.h"
#include "varne-core/work_meter.h"

namespace varne {

namespace {

// Plain range comparisons, so the answer does not depend on the locale as that of std::isalpha
// does. Callers cast to unsigned char first; bytes from 0x80 up then lie outside both ranges.
constexpr bool is_ascii_letter(unsigned char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_hex_digit(unsigned char c) noexcept {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The four ranges are what remains of 0x21 to 0x7E once digits and letters are taken out: 15, 7, 6
// and 4 characters, 32 in all. Symbols such as "$", "+" and "~" therefore count as punctuation
// here.
constexpr bool is_ascii_punctuation(unsigned char c) noexcept {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// A backslash reads as an escape in a link destination or title when an ASCII punctuation
// character follows it, and at the very end it would escape the closing ")" or quote.
bool backslash_needs_doubling(std::string_view text, std::size_t i) noexcept {
    // The length test comes first, so the byte after the last one is never read. The backslash of
    // "a\b" stays single because "b" is no punctuation; that of "a\*" is doubled.
    return i + 1 >= text.size() || is_ascii_punctuation(static_cast<unsigned char>(text[i + 1]));
}

// The HTML-escaped form used inside attribute values.
void append_escaped_attribute(std::string& out, std::string_view text) {
    for (char c : text) {
        // Both kinds of quote are replaced, so the value can stand between either of them.
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
}

// Calls fn(line) for every line of the text, split at each "\n"; a text ending in "\n" has a
// last empty line and the empty text has one empty line.
template <class F>
void for_each_line(std::string_view text, F&& fn) {
    std::size_t start = 0;
    // The loop ends only where no line feed is left. After a final line feed `start` equals the
    // size, where substr still gives an empty view: "a\n" yields "a" and then the empty line.
    while (true) {
        const std::size_t pos = text.find('\n', start);
        if (pos == std::string_view::npos) {
            fn(text.substr(start));
            return;
        }
        fn(text.substr(start, pos - start));
        start = pos + 1;
    }
}

// Looks at the block's own inline list and no deeper: a line break inside an emphasis is not seen
// here. holds_line_break is the test that goes down into nested content. A block other than Plain
// or Paragraph gives false.
bool has_top_level_line_break(const Block& block) {
    const Inlines* content = nullptr;
    if (const auto* p = block.get_if<Block::Plain>()) content = &p->content;
    if (const auto* p = block.get_if<Block::Paragraph>()) content = &p->content;
    if (content == nullptr) return false;
    return std::any_of(content->begin(), content->end(),
                       [](const Inline& i) { return i.is<Inline::LineBreak>(); });
}

// A cell without blocks, or with a single Plain or Paragraph, fits the simpler table forms. A span
// over rows or columns, a second block, or a lone block of another kind such as a list or a code
// block needs a grid.
bool cell_needs_grid(const Cell& cell) {
    if (cell.row_span > 1 || cell.column_span > 1) return true;
    if (cell.blocks.size() > 1) return true;
    if (cell.blocks.size() == 1) {
        const Block& b = cell.blocks.front();
        return !b.is<Block::Plain>() && !b.is<Block::Paragraph>();
    }
    return false;
}

// Sorted by bytes; looked up by bisection.
constexpr std::string_view kKnownOutputUriSchemes[] = {
    "aaa", "aaas", "about", "acap", "acct", "acr", "adiumxtra", "admin", "afp", "afs", "aim", "app",
    "appdata", "apt", "attachment", "aw", "barion", "beshare", "bitcoin", "bitcoincash", "blob", "bolo",
    "browserext", "bzr", "callto", "cap", "chrome", "chrome-extension", "cid", "coap", "coaps",
    "com-eventbrite-attendee", "content", "crid", "cvs", "data", "dav", "dict", "did", "dis",
    "dlna-playcontainer", "dlna-playsingle", "dns", "dntp", "doi", "dtn", "dvb", "ed2k", "ethereum",
    "example", "facetime", "fax", "feed", "feedready", "file", "filesystem", "finger", "fish", "ftp", "geo",
    "gg", "git", "gizmoproject", "go", "gopher", "graph", "gtalk", "h323", "ham", "hcp", "http", "https",
    "hxxp", "hxxps", "hydrazone", "iax", "icap", "icon", "im", "imap", "info", "iotdisco", "ipn", "ipp",
    "ipps", "irc", "irc6", "ircs", "iris", "iris.beep", "iris.lwz", "iris.xpc", "iris.xpcs", "isostore",
    "itms", "jabber", "jar", "jms", "keyparc", "lastfm", "ldap", "ldaps", "lvlt", "magnet", "mailserver",
    "mailto", "maps", "market", "matrix", "message", "mid", "mms", "modem", "monero", "mongodb", "moz",
    "ms-access", "ms-browser-extension", "ms-drive-to", "ms-enrollment", "ms-excel", "ms-gamebarservices",
    "ms-getoffice", "ms-help", "ms-infopath", "ms-media-stream-id", "ms-officeapp", "ms-powerpoint",
    "ms-project", "ms-publisher", "ms-search-repair", "ms-secondary-screen-controller",
    "ms-secondary-screen-setup", "ms-settings", "ms-settings-airplanemode", "ms-settings-bluetooth",
    "ms-settings-camera", "ms-settings-cellular", "ms-settings-cloudstorage",
    "ms-settings-connectabledevices", "ms-settings-displays-topology", "ms-settings-emailandaccounts",
    "ms-settings-language", "ms-settings-location", "ms-settings-lock", "ms-settings-nfctransactions",
    "ms-settings-notifications", "ms-settings-power", "ms-settings-privacy", "ms-settings-proximity",
    "ms-settings-screenrotation", "ms-settings-wifi", "ms-settings-workplace", "ms-spd", "ms-sttoverlay",
    "ms-transit-to", "ms-virtualtouchpad", "ms-visio", "ms-walk-to", "ms-whiteboard", "ms-whiteboard-cmd",
    "ms-word", "msnim", "msrp", "msrps", "mtqp", "mumble", "mupdate", "mvn", "mvrp", "news", "nfs", "ni",
    "nih", "nntp", "notes", "ocf", "oid", "onenote", "onenote-cmd", "opaquelocktoken", "pack", "palm",
    "paparazzi", "payto", "pkcs11", "platform", "pop", "pres", "prospero", "proxy", "psyc", "pwid", "qb",
    "query", "redis", "rediss", "reload", "res", "resource", "rmi", "rsync", "rtmfp", "rtmp", "rtsp",
    "rtsps", "rtspu", "secondlife", "service", "session", "sftp", "sgn", "shttp", "sieve", "sip", "sips",
    "skype", "smb", "sms", "smtp", "snews", "snmp", "soap.beep", "soap.beeps", "soldat", "spotify", "ssh",
    "steam", "stun", "stuns", "submit", "svn", "tag", "teamspeak", "tel", "teliaeid", "telnet", "tftp",
    "things", "thismessage", "tip", "tn3270", "tool", "turn", "turns", "tv", "udp", "unreal", "urn",
    "ut2004", "v-event", "vemmi", "ventrilo", "view-source", "vnc", "wais", "webcal", "wpid", "ws", "wss",
    "wtai", "wyciwyg", "xcon", "xcon-userid", "xfire", "xmlrpc.beep", "xmlrpc.beeps", "xmpp", "xri", "ymsgr",
    "z39.50", "z39.50r", "z39.50s",
};

// Checks the count, not the order. is_known_output_uri_scheme bisects the table, so a name added
// out of byte order could make that name or others unfindable without any error here.
static_assert(std::size(kKnownOutputUriSchemes) == 273);

// Gives the size of the stack buffer in is_known_output_uri_scheme at compile time. The buffer
// thus follows the table when a longer name is added, and the lookup needs no allocation.
constexpr std::size_t longest_scheme_name() {
    std::size_t longest = 0;
    for (std::string_view name : kKnownOutputUriSchemes) longest = std::max(longest, name.size());
    return longest;
}

}  // namespace

// --- List markers ---

std::string alpha_list_number(std::int32_t number, bool upper) {
    if (number < 1) return decimal_text(number);
    const char base = upper ? 'A' : 'a';
    std::string letters;
    // There is no digit for zero in this numbering, hence the decrement before each division. For
    // 28: n becomes 27, 27 % 26 = 1 gives "b", 27 / 26 = 1; then n becomes 0 and gives "a". The
    // letters arrive last first, "ba", and are reversed to "ab". 26 gives "z" and 27 gives "aa".
    for (std::int64_t n = number; n > 0; n /= 26) {
        --n;
        letters.push_back(static_cast<char>(base + n % 26));
    }
    std::reverse(letters.begin(), letters.end());
    return letters;
}

std::string roman_list_number(std::int32_t number, bool upper) {
    // Past 3999 a numeral would need ever more "m"s (two million of them for the largest
    // numbers), so such numbers stay decimal.
    if (number < 1 || number > kMaxRomanListNumber) return decimal_text(number);
    struct Numeral {
        std::int32_t value;
        std::string_view lower;
        std::string_view upper;
    };
    // Values must fall from entry to entry, and the subtractive pairs must be entries of their
    // own: the loop below takes the largest value that fits as often as it fits. 1994 takes 1000,
    // 900, 90 and 4 and becomes "mcmxciv"; without the 900 entry it would go on with "dcccc".
    static constexpr Numeral kNumerals[] = {
        {1000, "m", "M"}, {900, "cm", "CM"}, {500, "d", "D"}, {400, "cd", "CD"}, {100, "c", "C"},
        {90, "xc", "XC"}, {50, "l", "L"},    {40, "xl", "XL"}, {10, "x", "X"},   {9, "ix", "IX"},
        {5, "v", "V"},    {4, "iv", "IV"},   {1, "i", "I"},
    };
    std::string out;
    std::int32_t n = number;
    for (const Numeral& r : kNumerals) {
        while (n >= r.value) {
            out += upper ? r.upper : r.lower;
            n -= r.value;
        }
    }
    return out;
}

// Builds the number first and then puts the delimiter around it: 4 in LowerRoman with
// EnclosingParens gives "(iv)". A style without a case of its own is written in decimal, a
// delimiter without one as a period. Numbers the letter and roman forms cannot express come back
// in decimal from those functions, so 0 in LowerAlpha gives "0.".
std::string ordered_list_marker(std::int32_t number, ListNumberStyle style, ListNumberDelimiter delimiter) {
    std::string form;
    switch (style) {
        case ListNumberStyle::LowerRoman: form = roman_list_number(number, false); break;
        case ListNumberStyle::UpperRoman: form = roman_list_number(number, true); break;
        case ListNumberStyle::LowerAlpha: form = alpha_list_number(number, false); break;
        case ListNumberStyle::UpperAlpha: form = alpha_list_number(number, true); break;
        default: form = decimal_text(number); break;
    }
    switch (delimiter) {
        case ListNumberDelimiter::CloseParen:
            form.push_back(')');
            return form;
        case ListNumberDelimiter::EnclosingParens:
            return "(" + form + ")";
        default:
            form.push_back('.');
            return form;
    }
}

// --- Lines and blocks ---

std::string indent_lines(std::string_view text, std::string_view first, std::string_view following) {
    std::string out;
    out.reserve(text.size() + first.size() + following.size() * 4);
    bool is_first = true;
    for_each_line(text, [&](std::string_view line) {
        if (is_first) {
            out += first;
            out += line;
            is_first = false;
            return;
        }
        out.push_back('\n');
        if (!line.empty()) {
            out += following;
            out += line;
        }
    });
    return out;
}

namespace {

// The text an IndentedLineWriter with a spill target holds before moving it there.
constexpr std::size_t kSpillBytes = std::size_t{64} << 10;

}  // namespace

// Prefixes are kept as offsets into prefix_text_ rather than as views, because appending may move
// that string's storage. The level starts out pending: its first prefix is written by the next
// line, not here. Each open needs a matching close, which removes the innermost level.
void IndentedLineWriter::open(std::string_view first, std::string_view following) {
    const std::size_t at = prefix_text_.size();
    levels_.push_back(Level{at, first.size(), at + first.size(), following.size(), true});
    prefix_text_ += first;
    prefix_text_ += following;
}

void IndentedLineWriter::close() {
    if (levels_.empty()) return;
    // An empty first prefix leaves the empty text empty: nothing to write.
    if (levels_.back().first_pending && levels_.back().first_size > 0) line({});
    const Level& level = levels_.back();
    // Settled levels are the outermost ones, so the innermost is settled only when all are. Its
    // following prefix is then the tail of settled_prefix_ and can be cut off by its length. A
    // level still pending has added nothing there.
    if (settled_levels_ == levels_.size()) {
        --settled_levels_;
        settled_prefix_.resize(settled_prefix_.size() - level.following_size);
    }
    // The innermost level's two prefixes lie last in prefix_text_, so cutting at first_offset
    // removes them and leaves the offsets of the outer levels valid. `level` refers into levels_
    // and must not be used after the pop.
    prefix_text_.resize(level.first_offset);
    levels_.pop_back();
}

void IndentedLineWriter::begin_line() {
    if (blank_pending_) {
        // The empty line belongs to a level whose first line is written; the levels opened since
        // then keep their first prefix for the line that follows.
        blank_pending_ = false;
        if (lines_ > 0) out_.push_back('\n');
        ++lines_;
    }
    // Line feeds go in front of a line instead of behind it, so the last line is left without one.
    // The test is on lines_ and not on out_: out_ is empty again after a spill, and a first line
    // may itself be empty.
    if (lines_ > 0) out_.push_back('\n');
    ++lines_;
}

// Writes what stands before a line: the following prefixes of settled levels, then the first
// prefixes of pending ones, outermost first. With two new levels, "- " and "* ", each followed by
// two spaces, the line "a" comes out as "- * a". Both are settled after it, so the next line "b"
// gets four spaces.
void IndentedLineWriter::write_prefixes(bool empty) {
    const std::size_t open_levels = levels_.size();
    std::size_t last = open_levels;  // one past the innermost pending level that writes a prefix
    if (empty) {
        // An empty line stays empty, at every level, up to the innermost pending level with a
        // first prefix; from there outwards it holds text.
        while (last > settled_levels_ && levels_[last - 1].first_size == 0) --last;
        // No pending level has a first prefix to show. Zero tells the test below to write nothing,
        // so an empty line does not pick up the settled prefixes as trailing spaces.
        if (last == settled_levels_) last = 0;
    }
    if (last > 0 || !empty) {
        out_ += settled_prefix_;
        for (std::size_t k = settled_levels_; k < last; ++k) {
            out_.append(prefix_text_, levels_[k].first_offset, levels_[k].first_size);
        }
    }
    // An empty line uses up the first prefixes too, even those of pending levels inside `last`
    // that were empty and not written. This matches indent_lines, where the first line takes the
    // first prefix whether or not it holds text.
    for (std::size_t k = settled_levels_; k < open_levels; ++k) {
        levels_[k].first_pending = false;
        settled_prefix_.append(prefix_text_, levels_[k].following_offset, levels_[k].following_size);
    }
    settled_levels_ = open_levels;
}

// Only a hint: where the estimate is zero or too large it returns without reserving, and later
// appends grow the string as needed. The limit is checked by dividing max_size by `lines` before
// the product is formed, so that product cannot overflow.
void IndentedLineWriter::reserve_lines(std::uint64_t lines, std::uint64_t width) {
    const std::uint64_t per_line = width + prefix_text_.size() + settled_prefix_.size() + 2;
    if (lines == 0 || per_line > out_.max_size() / lines) return;
    const std::uint64_t wanted = lines * per_line;
    if (wanted > out_.max_size() - out_.size()) return;
    if (spill_ == nullptr) {
        out_.reserve(out_.size() + static_cast<std::size_t>(wanted));
        return;
    }
    const std::size_t held = spill_->size() + out_.size();
    // With a spill target the finished text gathers there, so the room is reserved there. What
    // out_ holds now is counted as well, since it will be moved over.
    if (wanted <= SIZE_MAX / 2 - held) spill_->reserve(held + static_cast<std::size_t>(wanted));
}

// Writes one line behind the prefixes of all open levels. `text` must not hold a line feed: what
// came after it would stand without prefixes and would not be counted in lines_. Text of several
// lines goes through text() instead.
void IndentedLineWriter::line(std::string_view text) {
    // The work meter counts the bytes the renderers hand over, prefixes not counted: a renderer
    // that copies its nested text once per level shows there as a multiple of its output.
    count_work(text.size());
    begin_line();
    write_prefixes(text.empty());
    out_ += text;
    // Checked after a whole line, so out_ can pass kSpillBytes by the length of that line. lines_
    // is left as it is, which is how begin_line still knows that a line feed is due once out_ is
    // empty.
    if (spill_ != nullptr && out_.size() >= kSpillBytes) {
        spill_->append(out_);
        out_.clear();
    }
}

void IndentedLineWriter::text(std::string_view text) {
    // Here the empty text gives no line at all, unlike in indent_lines. A text that ends in a line
    // feed does give a last empty line: "a\n" calls line("a") and then line("").
    if (text.empty()) return;
    for (;;) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            line(text);
            return;
        }
        line(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
}

std::string join_block_texts(std::vector<BlockText> items) {
    // A blank line follows every text, that of a Plain block included: a single line feed would
    // let an indented code block or a lazy line after a Plain block run into its paragraph.
    std::string out;
    bool any = false;
    for (BlockText& item : items) {
        // An empty text adds no separator either, so "a", "" and "b" are joined by a single blank
        // line. The first text with content is moved instead of copied, which saves a copy when it
        // is the only one.
        if (item.second.empty()) continue;
        if (!any) {
            out = std::move(item.second);
            any = true;
            continue;
        }
        out += "\n\n";
        out += item.second;
    }
    return out;
}

std::string join_rendered_blocks(std::string body, const std::vector<std::string>& notes) {
    std::string out = std::move(body);
    // An empty body makes the first note start the result without a blank line before it. Line
    // feeds are trimmed once at the very end, so those at the end of the body stay when a note
    // with text follows.
    bool first = out.empty();
    for (const std::string& note : notes) {
        if (!first) out += "\n\n";
        out += note;
        first = false;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

void append_rendered_notes(OutputBuffer& out, const std::vector<std::string>& notes) {
    // Whatever the buffer already holds plays the part of the body in join_rendered_blocks, so the
    // body is not copied. The end is found by reading backwards and cut in one step; without notes
    // this trims the line feeds of the earlier content.
    bool first = out.empty();
    for (const std::string& note : notes) {
        if (!first) out.append("\n\n");
        out.append(note);
        first = false;
    }
    std::size_t size = out.size();
    while (size > 0 && out[size - 1] == '\n') --size;
    out.truncate(size);
}

// --- Tables ---

TableFormScan::TableFormScan(const Table& table) noexcept : grid_(!table.foot.rows.empty()) {
    // A foot alone decides for a grid. Relative widths are only noted, as they make the difference
    // between Simple and Multiline; a fraction of zero does not count.
    for (const ColumnSpec& spec : table.column_specs) {
        if (spec.width.is_relative() && spec.width.fraction > 0) relative_width_ = true;
    }
}

// Rows may be added one at a time, so a table need not be held as a whole. Once a cell asks for a
// grid nothing can change the answer and further rows return at once; line_break_ may then be
// incomplete, which does no harm because form() tests grid_ first.
void TableFormScan::add(const Row& row) noexcept {
    if (grid_) return;
    for (const Cell& cell : row.cells) {
        if (cell_needs_grid(cell)) {
            grid_ = true;
            return;
        }
        if (cell.blocks.size() == 1 && has_top_level_line_break(cell.blocks.front())) line_break_ = true;
    }
}

TableForm TableFormScan::form() const noexcept {
    if (grid_) return TableForm::Grid;
    return line_break_ || relative_width_ ? TableForm::Multiline : TableForm::Simple;
}

TableForm classify_table_form(const Table& table) {
    TableFormScan scan(table);
    for_each_row_list(table, [&](const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            // This return leaves the lambda, that is, the current list of rows. Lists visited
            // later enter it again and stop at their first row.
            if (scan.grid()) return;
            scan.add(row);
        }
    });
    return scan.form();
}

// Counts cells as they are listed: one spanning three columns counts once, and columns covered
// from above are not counted.
std::uint64_t table_cell_count(const Table& table) noexcept {
    std::uint64_t cells = 0;
    for_each_row_list(table, [&](const std::vector<Row>& rows) {
        for (const Row& row : rows) cells += row.cells.size();
    });
    return cells;
}

std::uint64_t table_row_count(const Table& table) noexcept {
    std::uint64_t rows = 0;
    for_each_row_list(table, [&](const std::vector<Row>& list) { rows += list.size(); });
    return rows;
}

std::vector<RowSlot> place_row_cells(CoveredRows& covered, std::span<const Cell> cells, std::size_t column_count,
                                     std::vector<std::size_t>* free_runs, std::size_t grid_columns) {
    // The runs of the rows above, in column order; those this row passes go on to the next row
    // (one row less) in `next`, and so do the cells spanning down from it, in the order they all
    // come, which is column order: a run that a cell reaches over ends there or starts after it.
    std::vector<CoveredRows::Run> above;
    // The swap with an empty vector leaves covered.runs_ empty, ready to be refilled for the next
    // row, while `above` keeps what reaches into this one.
    above.swap(covered.runs_);
    std::vector<CoveredRows::Run>& next = covered.runs_;
    next.reserve(above.size() + cells.size());
    // The count includes the row being placed until this step, so afterwards it is the number of
    // rows below. It stays at zero if more rows come than were announced.
    if (covered.rows_left_ > 0) --covered.rows_left_;
    const std::uint64_t rows_below = covered.rows_left_;

    std::vector<RowSlot> slots;
    slots.reserve(cells.size());
    std::size_t k = 0;  // the next run of `above`
    std::size_t c = 0;
    auto pass = [&](const CoveredRows::Run& run) {
        // `rows` counts the rows a run still covers, this one included. A run with 1 ends here;
        // one with 3 goes on with 2.
        if (run.rows > 1) next.push_back({run.start, run.end, run.rows - 1});
    };
    auto skip_covered = [&] {
        // A run that no cell has reached over starts at or after c: cells and runs end where the
        // next begins.
        while (k < above.size() && above[k].start == c) {
            // A null cell marks columns taken by a cell from a row above. Example with 2 columns
            // and 2 rows: A spans both rows and B follows it. Row one gives A at 0 and B at 1 and
            // leaves the run [0, 1) with one row, if the padding grants it. Row two with the cell
            // C gives a null slot at 0 and C at 1.
            slots.push_back({nullptr, c, above[k].end - c, 1});
            pass(above[k]);
            c = above[k].end;
            ++k;
        }
    };
    for (const Cell& cell : cells) {
        skip_covered();
        // A span is cut to the columns the table has left, so a huge span from the input costs
        // nothing; a cell beyond the last column takes one column.
        std::size_t span = cell.column_span > 1 ? static_cast<std::size_t>(cell.column_span) : 1;
        // With 3 columns and c at 1 a span of 1000 becomes 2; at c = 3, past the last column, it
        // becomes 1. Spans below 1 were already taken as 1.
        span = std::min(span, c < column_count ? column_count - c : std::size_t{1});
        const std::size_t end = c + span;
        // Runs of the rows above that the cell reaches over end there, or start after it.
        while (k < above.size() && above[k].start < end) {
            // The run sticks out to the right of the cell, so only its part behind the cell lives
            // on. A cell over [0, 2) turns the run [1, 4) into [2, 4), which skip_covered then
            // meets at c = 2. Runs wholly under the cell are stepped over and not passed on.
            if (above[k].end > end) {
                above[k].start = end;
                break;
            }
            ++k;
        }
        std::int32_t row_span = 1;
        if (cell.row_span > 1) {
            // Rows below the table's end need no covering, so the wish is cut to rows_below.
            // take() may return less than asked, and the run gets just that. If a cell spans 5
            // rows with 2 below, 2 are asked for: when both are granted the slot keeps 5, when one
            // is granted it says 1 + 1 = 2.
            const std::uint64_t wanted = std::min<std::uint64_t>(static_cast<std::uint64_t>(cell.row_span) - 1, rows_below);
            const std::uint64_t further = covered.padding_->take(wanted);
            if (further > 0) next.push_back({c, end, further});
            row_span = further == wanted ? cell.row_span : static_cast<std::int32_t>(1 + further);
        }
        // The slot points into `cells`, so the row must outlive the returned slots.
        slots.push_back({&cell, c, span, row_span});
        c = end;
    }
    skip_covered();
    // Reports the stretches after the last slot that no cell and no run from above fills. With
    // limit 5, c = 1 and a run [2, 3) left over, the stretches are 1 column wide and then 2. A
    // separate index j is used because k must still mark the first run not yet passed on.
    if (free_runs != nullptr) {
        free_runs->clear();
        const std::size_t limit = std::max(column_count, grid_columns);
        for (std::size_t j = k; j < above.size() && c < limit; ++j) {
            if (above[j].start > c) free_runs->push_back(std::min(above[j].start, limit) - c);
            c = std::max(c, above[j].end);
        }
        if (c < limit) free_runs->push_back(limit - c);
    }
    // Runs to the right of a short row still cover the rows below it. They are handed on last,
    // which keeps the runs in column order as the next call expects.
    for (; k < above.size(); ++k) pass(above[k]);
    // The 1 makes a row without cells or runs count as work as well.
    count_work(1 + slots.size() + above.size());
    return slots;
}

// --- Inlines ---

std::string single_line_text(std::string_view text) {
    std::string out(text);
    // Each control byte becomes one space, so the length stays the same and "\r\n" turns into two
    // spaces. Bytes from 0x80 up, the parts of longer UTF-8 characters, are left alone.
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return out;
}

std::string percent_encode_url(std::string_view url, std::string_view also) {
    // A "%" is not selected unless `also` names it, so sequences already encoded in the URL are
    // not encoded twice. Bytes from 0x80 up are not selected either.
    return percent_encode(url, [also](unsigned char u) {
        return u <= 0x20 || u == 0x7F || also.find(static_cast<char>(u)) != std::string_view::npos;
    });
}

std::string raw_text_for_format(std::string_view format, std::string_view text, std::string_view wanted,
                                RawTrim trim) {
    // Text meant for another format gives the same empty string as an empty text of the wanted
    // format. For a match, "a\n\n" becomes "a\n" with OneLineFeed and "a" with AllLineFeeds.
    if (!equals_ignoring_ascii_case(format, wanted)) return {};
    if (trim == RawTrim::OneLineFeed && !text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (trim == RawTrim::AllLineFeeds) {
        while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    }
    return std::string(text);
}

bool holds_line_break(std::span<const Inline> inlines) {
    // Lists still to be searched wait in a vector instead of on the call stack, so deep nesting
    // costs heap memory and not stack frames. The order of the search does not matter for a yes or
    // no.
    std::vector<std::span<const Inline>> pending{inlines};
    while (!pending.empty()) {
        const std::span<const Inline> list = pending.back();
        pending.pop_back();
        for (const Inline& inline_ : list) {
            if (inline_.is<Inline::LineBreak>()) return true;
            if (const Inlines* content = inline_.content(); content != nullptr && !content->empty()) {
                pending.emplace_back(*content);
            }
        }
    }
    return false;
}

// --- URI tests ---

bool is_uri_scheme_syntax(std::string_view text) noexcept {
    // The empty text is refused here, which also makes begin() + 1 below valid. The first
    // character must be a letter; digits, "+", "-" and "." may stand from the second on.
    if (text.empty() || !is_ascii_letter(static_cast<unsigned char>(text.front()))) return false;
    return std::all_of(text.begin() + 1, text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
    });
}

std::span<const std::string_view> known_output_uri_schemes() noexcept { return kKnownOutputUriSchemes; }

bool is_known_output_uri_scheme(std::string_view scheme) noexcept {
    // The table is in lower case, so the name is lowered into a buffer on the stack. The length
    // test keeps the loop within the buffer, and only the first scheme.size() bytes take part in
    // the lookup.
    std::array<char, longest_scheme_name()> lowered{};
    if (scheme.size() > lowered.size()) return false;  // longer than every name in the table
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = scheme[i];
        lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return std::binary_search(std::begin(kKnownOutputUriSchemes), std::end(kKnownOutputUriSchemes),
                              std::string_view(lowered.data(), scheme.size()));
}

bool text_matches_url(std::string_view text, std::string_view url) noexcept {
    // Identical strings match even when they hold a "%" that is no valid escape, and without a
    // UTF-8 check.
    if (text == url) return true;
    // Decode and compare in one pass. Any difference, or a "%" without two hexadecimal digits,
    // gives false either way; when the decoded URL equals the text, its UTF-8 validity is the
    // text's own.
    std::size_t t = 0;
    // `t` moves one byte in the text for each decoded byte, while `i` may move three in the URL.
    // For text "a b" and URL "a%20b" the "%" at i = 1 decodes to 0x20, equals the space at t = 1,
    // and i goes on at 4.
    for (std::size_t i = 0; i < url.size(); ++i, ++t) {
        auto byte = static_cast<unsigned char>(url[i]);
        if (byte == '%') {
            if (i + 2 >= url.size()) return false;
            const auto h = static_cast<unsigned char>(url[i + 1]);
            const auto l = static_cast<unsigned char>(url[i + 2]);
            if (!is_hex_digit(h) || !is_hex_digit(l)) return false;
            byte = static_cast<unsigned char>(hex_digit_value(h) * 16 + hex_digit_value(l));
            i += 2;
        }
        if (t >= text.size() || static_cast<unsigned char>(text[t]) != byte) return false;
    }
    // Text left over after the end of the URL is a difference too: the loop only notices when the
    // text is the shorter one.
    return t == text.size() && is_valid_utf8(text);
}

std::string percent_decoded_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hexadecimal digits behind it is copied as it stands, so "100%" comes
        // through unchanged.
        if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(static_cast<unsigned char>(text[i + 1])) &&
            is_hex_digit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(hex_digit_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                            hex_digit_value(static_cast<unsigned char>(text[i + 2]))));
            i += 2;
            continue;
        }
        out.push_back(text[i]);
    }
    // All or nothing: if the decoded bytes are no valid UTF-8 the input comes back with every
    // escape in place. "%C3%A4" is decoded to one character, while "%E4" alone stays "%E4".
    if (!is_valid_utf8(out)) return std::string(text);
    return out;
}

bool is_uri_text(std::string_view text, bool allow_non_ascii) noexcept {
    // "%" is not in the list because it needs the check for two hexadecimal digits below. White
    // space, quotation marks, angle, square and curly brackets and the backslash are absent and
    // make the answer false. The empty text passes, so callers that need content must test for it.
    static constexpr std::string_view kAllowed = "!#$&'()*+,-./:;=?@_~";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            if (!allow_non_ascii) return false;
            continue;
        }
        if (is_ascii_letter(c) || is_ascii_digit(c) || kAllowed.find(static_cast<char>(c)) != std::string_view::npos) {
            continue;
        }
        if (c == '%' && i + 2 < text.size() &&
            is_hex_digit(static_cast<unsigned char>(text[i + 1])) &&
            is_hex_digit(static_cast<unsigned char>(text[i + 2]))) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

bool is_known_scheme_uri(std::string_view text) noexcept {
    // The scheme ends at the first colon. A drive path such as "C:/x" fails because "C" is not in
    // the table, while "http:" with nothing after it passes.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    return is_known_output_uri_scheme(text.substr(0, colon)) && is_uri_text(text, true);
}

// --- Markdown-family text builders ---

std::string code_span(std::string_view code) {
    // Two backticks alone are no code span; a space between them is stripped again where a
    // reader strips the padding, and kept (a one-space code) where it does not.
    if (code.empty()) return "` `";
    // A run of backticks closes a code span only if it is as long as the opening one. A fence one
    // longer than the longest run inside can therefore not be closed early: "a`b" has a longest
    // run of 1 and is fenced by two.
    std::size_t longest = 0;
    std::size_t run = 0;
    for (char c : code) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const std::string fence(longest + 1, '`');
    std::string out;
    out.reserve(code.size() + 2 * fence.size() + 2);
    out += fence;
    // The space keeps a backtick at the edge of the code from joining the fence and lengthening
    // it. It is added on both sides because a reader strips the padding as a pair.
    if (longest > 0) out.push_back(' ');
    out += code;
    if (longest > 0) out.push_back(' ');
    out += fence;
    return out;
}

namespace {

// Emphasis or strong emphasis written between delimiters: with content.
bool delimited_kind(const Inline& inline_, Inline::Kind kind) noexcept {
    // The kind is compared first, so content() is dereferenced only for Emphasis or Strong, the
    // kinds callers pass. Emphasis without content does not count as delimited.
    return inline_.kind() == kind && !inline_.content()->empty();
}

bool is_alphanumeric_at(std::string_view text, bool last) noexcept {
    std::size_t pos = 0;
    if (last) {
        // The last character may take several bytes. Bytes of the form 10xxxxxx continue a
        // character, so the loop below steps back over them to its first byte. `text` must not be
        // empty, or size() - 1 wraps around.
        pos = text.size() - 1;
        while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    }
    const char32_t c = unicode::decode_utf8(text, pos).code_point;
    return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

// Whether an "_" delimiter may stand next to this inline (null: the end of the list) and still
// open or close: a letter or digit there would make it intraword.
bool underscore_fits_beside(const Inline* neighbour, bool neighbour_before) noexcept {
    if (neighbour == nullptr) return true;
    // Kinds not named here count as unfit, since their written form may begin or end with a
    // letter. For a text the touching character decides: its last one if it stands before the
    // delimiter, its first one if after. An empty text tells nothing and counts as unfit.
    switch (neighbour->kind()) {
        case Inline::Kind::Space:
        case Inline::Kind::SoftBreak:
        case Inline::Kind::LineBreak:
        case Inline::Kind::Emphasis:
        case Inline::Kind::Strong:
        case Inline::Kind::Code:
            return true;
        case Inline::Kind::Text: {
            const std::string_view text = neighbour->as<Inline::Text>().text;
            return !text.empty() && !is_alphanumeric_at(text, neighbour_before);
        }
        default:
            return false;
    }
}

}  // namespace

bool underscore_delimiters(std::span<const Inline> inlines, std::size_t i, bool previous_underscored) noexcept {
    const Inline::Kind kind = inlines[i].kind();
    if (kind != Inline::Kind::Emphasis && kind != Inline::Kind::Strong) return false;
    if (!delimited_kind(inlines[i], kind)) return false;
    auto at = [&](std::size_t k) { return k < inlines.size() ? &inlines[k] : nullptr; };
    // An emphasis beside a strong one joins its run just the same ("*a***b**").
    auto delimited = [&](std::size_t k) {
        return delimited_kind(inlines[k], Inline::Kind::Emphasis) || delimited_kind(inlines[k], Inline::Kind::Strong);
    };
    // Two emphases side by side written with one character would merge into a single run, so one
    // of the two changes to "_". The second does it if the first has not and what follows allows
    // it.
    if (i > 0 && delimited(i - 1)) {
        return !previous_underscored && underscore_fits_beside(at(i + 1), false);
    }
    // The first takes "_" when the second cannot. For emphasis "a", emphasis "b" and the text "c",
    // the "c" rules out "_" around "b", so the result is "_a_*b*c". When the second is asked
    // later, previous_underscored keeps it at "*".
    return i + 1 < inlines.size() && delimited(i + 1) &&
           !underscore_fits_beside(at(i + 2), false) && underscore_fits_beside(i > 0 ? &inlines[i - 1] : nullptr, true);
}

// Zero means that the enclosing delimiter forces nothing. Only the first and last inline of a
// content touch the enclosing delimiters, and they need the other character to stay apart from
// them. Inside "_" that is "*", which works beside letters; inside "*" it is "_", provided the
// neighbours allow it.
char nested_emphasis_delimiter(std::span<const Inline> inlines, std::size_t i, char enclosing) noexcept {
    const Inline::Kind kind = inlines[i].kind();
    if (kind != Inline::Kind::Emphasis && kind != Inline::Kind::Strong) return 0;
    if (enclosing == 0 || (i != 0 && i + 1 != inlines.size())) return 0;
    if (enclosing == '_') return '*';
    auto at = [&](std::size_t k) { return k < inlines.size() ? &inlines[k] : nullptr; };
    const bool fits = underscore_fits_beside(i > 0 ? &inlines[i - 1] : nullptr, true) &&
                      underscore_fits_beside(at(i + 1), false);
    return fits ? '_' : 0;
}

// Looks one level down: the outer emphasis takes "_" when its first or last child would need "_"
// inside "*" but has a letter beside it. Strong around the emphasis "a" and the text "b" gives
// "__*a*b__"; with "**" outside, the inner "*" would join the outer run.
bool underscore_for_nested(std::span<const Inline> inlines, std::size_t i, char enclosing) noexcept {
    const Inline::Kind kind = inlines[i].kind();
    if (kind != Inline::Kind::Emphasis && kind != Inline::Kind::Strong) return false;
    if (!delimited_kind(inlines[i], kind) || enclosing == '_') return false;
    // First or last inside "*": the enclosing run forced "*" or "_" already.
    if (enclosing != 0 && (i == 0 || i + 1 == inlines.size())) return false;
    auto at = [&](std::span<const Inline> list, std::size_t k) { return k < list.size() ? &list[k] : nullptr; };
    if (!underscore_fits_beside(i > 0 ? &inlines[i - 1] : nullptr, true) ||
        !underscore_fits_beside(at(inlines, i + 1), false)) {
        return false;
    }
    const Inlines& content = *inlines[i].content();
    auto blocked = [&](std::size_t k) {
        const Inline::Kind inner = content[k].kind();
        if (inner != Inline::Kind::Emphasis && inner != Inline::Kind::Strong) return false;
        if (!delimited_kind(content[k], inner)) return false;
        return nested_emphasis_delimiter(content, k, '*') == 0;
    };
    // delimited_kind was checked above, so the content has at least one inline and size() - 1 is
    // valid.
    return blocked(0) || blocked(content.size() - 1);
}

bool takes_underscore_delimiters(std::span<const Inline> inlines, std::size_t i, char enclosing,
                                 bool previous_underscored) noexcept {
    // What the enclosing delimiter forces comes first, even if the siblings would prefer another
    // character. Only when it forces nothing are the neighbours on the same level asked, and then
    // the children.
    const char nested = nested_emphasis_delimiter(inlines, i, enclosing);
    if (nested != 0) return nested == '_';
    return underscore_delimiters(inlines, i, previous_underscored) || underscore_for_nested(inlines, i, enclosing);
}

namespace {

bool is_flanking_punctuation(char32_t c) noexcept {
    // ASCII is settled by ranges, which spares the category lookup for common text. Beyond ASCII
    // all punctuation and symbol categories count, as the flanking rules of CommonMark have it.
    if (c < 0x80) {
        return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
    }
    using G = unicode::GeneralCategory;
    switch (unicode::general_category(c)) {
        case G::Pc: case G::Pd: case G::Pe: case G::Pf: case G::Pi: case G::Po: case G::Ps:
        case G::Sc: case G::Sk: case G::Sm: case G::So:
            return true;
        default:
            return false;
    }
}

// The code point at the start (or end) of a piece: white space for a space or a break, none for
// an empty word.
std::optional<char32_t> piece_edge(const FillPiece& piece, bool last) noexcept {
    if (!piece.is_word()) return U' ';
    const std::string_view text = piece.text();
    if (text.empty()) return std::nullopt;
    std::size_t pos = 0;
    if (last) {
        pos = text.size() - 1;
        while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    }
    return unicode::decode_utf8(text, pos).code_point;
}

// Whether a delimiter run of `delimiter` opens (or closes) between `before` and `after`.
bool delimiter_works(char delimiter, bool closing, char32_t before, char32_t after) noexcept {
    const bool before_white = unicode::is_white_space(before);
    const bool after_white = unicode::is_white_space(after);
    const bool before_punct = is_flanking_punctuation(before);
    const bool after_punct = is_flanking_punctuation(after);
    // A run is left-flanking if no white space follows it and, where punctuation follows, white
    // space or punctuation stands before it; right-flanking is the mirror image. Between "a" and
    // "b" a run is both, so "*" can open and close there, while "_" can do neither for want of
    // punctuation beside it.
    const bool left = !after_white && (!after_punct || before_white || before_punct);
    const bool right = !before_white && (!before_punct || after_white || after_punct);
    if (delimiter == '_') return closing ? right && (!left || after_punct) : left && (!right || before_punct);
    return closing ? right : left;
}

// The delimiter character of an emphasis piece ("*", "**", "_", "__"), or 0.
char delimiter_of(const Inline& inline_, const FillPiece& piece) noexcept {
    if (!inline_.is<Inline::Emphasis>() && !inline_.is<Inline::Strong>()) return 0;
    const std::string_view text = piece.text();
    // The emphasis may have been written in another form than with delimiters, so the piece has to
    // be exactly one of these four texts.
    if (text != "*" && text != "**" && text != "_" && text != "__") return 0;
    return text.front();
}

// Replaces the first (or last) character of a word, when it is one of `text`'s own, by a
// numeric character reference.
void encode_edge(FillPiece& piece, const Inline& text_inline, bool last) {
    const auto* text = text_inline.get_if<Inline::Text>();
    if (text == nullptr || !piece.is_word()) return;
    const std::string_view word = piece.text();
    const std::string_view source = text->text;
    if (word.empty() || source.empty()) return;
    std::size_t pos = 0;
    std::size_t length = 0;
    if (last) {
        pos = word.size() - 1;
        while (pos > 0 && (static_cast<unsigned char>(word[pos]) & 0xC0) == 0x80) --pos;
        length = word.size() - pos;
        // The edge of the piece must be the edge of the inline's own text. If it differs, the
        // writer put something else there, and replacing it would alter more than one character of
        // content.
        if (!source.ends_with(word.substr(pos))) return;
        // An escaped character stays as it is: a backslash before it is punctuation already.
        if (pos > 0 && word[pos - 1] == '\\') return;
    } else {
        length = unicode::decode_utf8(word, 0).length;
        if (!source.starts_with(word.substr(0, length))) return;
    }
    const char32_t c = unicode::decode_utf8(word, pos).code_point;
    // ASCII punctuation is left as it is: it already counts as punctuation for the flanking rules,
    // so a reference would gain nothing.
    if (c < 0x80 && is_flanking_punctuation(c)) return;
    std::string out;
    out.reserve(word.size() + 8);
    out += word.substr(0, pos);
    append_decimal_reference(out, c);
    out += word.substr(pos + length);
    // `word` is a view of the piece's text, so the piece may be replaced only now that `out` is
    // complete.
    piece = FillPiece::word(std::move(out));
}

}  // namespace

void mend_emphasis_boundary(std::span<const Inline> inlines, std::size_t i, FillPieces& pieces, std::size_t boundary) {
    // `boundary` is the index of the first piece of inline i, and the piece before it is the last
    // of inline i - 1. Without a piece on both sides there is nothing to mend.
    if (i == 0 || boundary == 0 || boundary >= pieces.size()) return;
    const Inline& before = inlines[i - 1];
    const Inline& after = inlines[i];
    // An opener: the text before it may have to end in a reference.
    if (const char d = delimiter_of(after, pieces[boundary]); d != 0 && boundary + 1 < pieces.size()) {
        const std::optional<char32_t> prev = piece_edge(pieces[boundary - 1], true);
        const std::optional<char32_t> next = piece_edge(pieces[boundary + 1], false);
        // For "a" before an emphasis that starts with "(", the "*" stands between a letter and
        // punctuation and cannot open. Written as a reference, the letter ends in ";", which is
        // punctuation, and the "*" opens. The content stays the same for the reader.
        if (prev && next && !delimiter_works(d, false, *prev, *next)) encode_edge(pieces[boundary - 1], before, true);
    }
    // A closer: the text after it may have to begin with one.
    if (const char d = delimiter_of(before, pieces[boundary - 1]); d != 0 && boundary >= 2) {
        const std::optional<char32_t> prev = piece_edge(pieces[boundary - 2], true);
        const std::optional<char32_t> next = piece_edge(pieces[boundary], false);
        // The mirror case: after ")*" a letter keeps the delimiter from closing, and a reference
        // puts a "&" there instead.
        if (prev && next && !delimiter_works(d, true, *prev, *next)) encode_edge(pieces[boundary], after, false);
    }
}

void mend_emphasis_inside(const Inlines& content, FillPieces& pieces, std::size_t first, std::size_t last) {
    // `first` and `last` are the first and last piece of the content, both included, without the
    // delimiters around them.
    if (content.empty() || first > last || last >= pieces.size()) return;
    // White space next to the inner side of a delimiter keeps it from opening or closing. An
    // ordinary space is left out here; characters such as U+00A0, which stay part of a word, are
    // turned into references. If one piece is both first and last, its end is read again after its
    // front was changed.
    auto white = [](std::optional<char32_t> c) { return c && *c != U' ' && unicode::is_white_space(*c); };
    if (pieces[first].is_word() && white(piece_edge(pieces[first], false))) encode_edge(pieces[first], content.front(), false);
    if (pieces[last].is_word() && white(piece_edge(pieces[last], true))) encode_edge(pieces[last], content.back(), true);
}

namespace {

// Also used as the end mark of the linked runs in pairs_as_written, where the values are indexes
// of runs and not of pieces.
constexpr std::size_t kNoPiece = static_cast<std::size_t>(-1);
constexpr std::uint32_t kNoPair = static_cast<std::uint32_t>(-1);
// Pairs of one piece list up to which every choice of delimiter characters may be tried.
constexpr std::size_t kMaxSearchedPairs = 10;

enum class EdgeClass : std::uint8_t { White, Punctuation, Other };

// The piece next to piece k on one side, empty words passed over; kNoPiece at the ends.
std::size_t neighbour_piece(const FillPieces& pieces, std::size_t k, bool before) noexcept {
    if (before) {
        while (k-- > 0) {
            if (!pieces[k].is_word() || !pieces[k].text().empty()) return k;
        }
        return kNoPiece;
    }
    while (++k < pieces.size()) {
        if (!pieces[k].is_word() || !pieces[k].text().empty()) return k;
    }
    return kNoPiece;
}

// What stands on one side of piece k, as the flanking rules see it: the ends of the list, spaces
// and breaks are white space.
EdgeClass side_class(const FillPieces& pieces, std::size_t k, bool before) noexcept {
    const std::size_t n = neighbour_piece(pieces, k, before);
    if (n == kNoPiece) return EdgeClass::White;
    // The side towards the delimiter counts: the last character of a piece standing before it, the
    // first of one standing after it.
    const std::optional<char32_t> c = piece_edge(pieces[n], before);
    if (!c || unicode::is_white_space(*c)) return EdgeClass::White;
    return is_flanking_punctuation(*c) ? EdgeClass::Punctuation : EdgeClass::Other;
}

struct Flanking {
    bool can_open = false;
    bool can_close = false;
};

// The same rules as in delimiter_works, but on classes instead of code points and with the
// reader's dialect taken in: underscore_as_asterisk lifts the extra conditions for "_". The test
// before != Other means that white space or punctuation stands there.
Flanking flanking(char delimiter, EmphasisRules rules, EdgeClass before, EdgeClass after) noexcept {
    const bool left = after != EdgeClass::White && (after != EdgeClass::Punctuation || before != EdgeClass::Other);
    const bool right = before != EdgeClass::White && (before != EdgeClass::Punctuation || after != EdgeClass::Other);
    if (delimiter == '_' && !rules.underscore_as_asterisk) {
        return {left && (!right || before == EdgeClass::Punctuation), right && (!left || after == EdgeClass::Punctuation)};
    }
    return {left, right};
}

Flanking flanking_at(const FillPieces& pieces, std::size_t k, char delimiter, EmphasisRules rules) noexcept {
    return flanking(delimiter, rules, side_class(pieces, k, true), side_class(pieces, k, false));
}

// One delimiter piece of a pair.
struct DelimiterSite {
    std::size_t piece = 0;
    std::uint32_t pair = 0;
    std::uint32_t offset = 0;  // of its first character in its run
    bool opening = false;
};

// Delimiter pieces side by side with one character form one run, as in the reader.
struct DelimiterRun {
    std::size_t first_site = 0;
    std::size_t end_site = 0;
    std::uint32_t length = 0;
    std::uint32_t count = 0;  // characters still unused
    std::size_t prev = kNoPiece;
    std::size_t next = kNoPiece;
    char ch = 0;
    bool can_open = false;
    bool can_close = false;
};

std::uint32_t delimiter_length(const FillPiece& piece) noexcept { return static_cast<std::uint32_t>(piece.text().size()); }
char delimiter_char(const FillPiece& piece) noexcept { return piece.text().empty() ? '\0' : piece.text().front(); }

// Whether the reader pairs the delimiter pieces exactly as `pairs` says. `sites` is sorted by piece.
bool pairs_as_written(const FillPieces& pieces, std::span<const DelimiterPair> pairs, EmphasisRules rules,
                      std::vector<DelimiterSite>& sites, std::vector<DelimiterRun>& runs) {
    // Works in three steps: gather the delimiter pieces into runs, decide from the surroundings
    // what each run may do, then replay the pairing and compare every match with `pairs`. The
    // vectors are passed in so that repeated calls can reuse their storage; `runs` is rebuilt and
    // the offsets in `sites` are set anew each time.
    runs.clear();
    for (std::size_t s = 0; s < sites.size(); ++s) {
        const FillPiece& piece = pieces[sites[s].piece];
        const char ch = delimiter_char(piece);
        // Two pieces join if nothing but empty words lies between them and they use one character.
        // "*" followed by "**" gives a run of length 3 with offsets 0 and 1. The test for an empty
        // list comes first, which keeps s - 1 from being formed at s = 0.
        const bool joins = !runs.empty() && runs.back().ch == ch &&
                           neighbour_piece(pieces, sites[s - 1].piece, false) == sites[s].piece;
        if (!joins) {
            DelimiterRun run;
            run.first_site = s;
            run.ch = ch;
            if (!runs.empty()) {
                run.prev = runs.size() - 1;
                runs.back().next = runs.size();
            }
            runs.push_back(run);
        }
        DelimiterRun& run = runs.back();
        sites[s].offset = run.length;
        run.length += delimiter_length(piece);
        run.end_site = s + 1;
    }
    for (DelimiterRun& run : runs) {
        run.count = run.length;
        // A run is judged as a whole, by what stands before its first piece and after its last.
        // flanking_at judges a single piece, whose neighbour may be a delimiter of the same run.
        const EdgeClass before = side_class(pieces, sites[run.first_site].piece, true);
        const EdgeClass after = side_class(pieces, sites[run.end_site - 1].piece, false);
        const Flanking f = flanking(run.ch, rules, before, after);
        run.can_open = f.can_open;
        run.can_close = f.can_close;
    }
    auto unlink = [&](std::size_t r) {
        if (runs[r].prev != kNoPiece) runs[runs[r].prev].next = runs[r].next;
        if (runs[r].next != kNoPiece) runs[runs[r].next].prev = runs[r].prev;
    };
    // The site of run r whose characters start at `offset` and number `used`, with the given role.
    auto site_at = [&](std::size_t r, std::uint32_t offset, std::uint32_t used, bool opening) -> std::uint32_t {
        // An inexact fit is a failure: if the characters a reader would take are half of one
        // piece, or parts of two, no site has that offset and length and the pairing is not the
        // intended one.
        for (std::size_t s = runs[r].first_site; s < runs[r].end_site; ++s) {
            if (sites[s].offset == offset && sites[s].opening == opening &&
                delimiter_length(pieces[sites[s].piece]) == used) {
                return sites[s].pair;
            }
        }
        return kNoPair;
    };
    std::size_t matched = 0;
    // Openers-bottom table by (character, run length mod 3, can open, characters left 1, 2, 3+).
    std::array<std::size_t, 2 * 3 * 2 * 3> bottom{};
    std::size_t current = runs.empty() ? kNoPiece : 0;
    while (current != kNoPiece) {
        DelimiterRun& closer = runs[current];
        if (!closer.can_close) {
            current = closer.next;
            continue;
        }
        // The table remembers how far back the search for an opener has failed for a closer of
        // this sort, so the same runs are not searched again. The key runs from 0 to 35. A "_" run
        // of length 4 that can open and has 2 characters left gives ((3 + 1) * 2 + 1) * 3 + 1 =
        // 28. The characters left are part of it because the Markdown-family tests below depend on
        // them.
        const std::size_t key = (((closer.ch == '_' ? 1u : 0u) * 3 + closer.length % 3) * 2 + (closer.can_open ? 1 : 0)) * 3 +
                                std::clamp<std::uint32_t>(closer.count, 1, 3) - 1;
        std::size_t found = kNoPiece;
        bool one_character = false;
        for (std::size_t o = closer.prev; o != kNoPiece && o >= bottom[key]; o = runs[o].prev) {
            const DelimiterRun& opener = runs[o];
            if (!opener.can_open || opener.ch != closer.ch) continue;
            const std::uint32_t u = opener.count;
            const std::uint32_t c = closer.count;
            one_character = false;
            // In this dialect an opener with more than three characters left pairs with nothing,
            // and three against three or more take a single character first, so the inner pair is
            // "*" and the outer one "**".
            if (rules.markdown_family) {
                if (u > 3) continue;
                one_character = u == 3 && c >= 3;
            }
            // The rule of three: if either run can both open and close, the original lengths must
            // not add up to a multiple of 3 unless both are multiples themselves. Lengths 1 and 2
            // are refused, 3 and 3 are allowed.
            if ((opener.can_open && opener.can_close) || (closer.can_open && closer.can_close)) {
                const unsigned lu = opener.length % 3;
                const unsigned lc = closer.length % 3;
                if ((lu + lc) % 3 == 0 && !(lu == 0 && lc == 0)) continue;
            }
            if (rules.markdown_family && ((u == 2 && c == 1) || (u == 1 && c == 2))) continue;
            found = o;
            break;
        }
        if (found == kNoPiece) {
            // Later closers of the same sort need not look before this run. The run itself stays
            // linked if it can open, since it may serve a later closer; otherwise it is taken out.
            // `next` is read before that.
            bottom[key] = current;
            const std::size_t next = closer.next;
            if (!closer.can_open) unlink(current);
            current = next;
            continue;
        }
        DelimiterRun& opener = runs[found];
        // Two characters make strong emphasis and are taken whenever both sides have them, except
        // in the one-character case above.
        const std::uint32_t used = one_character || opener.count < 2 || closer.count < 2 ? 1 : 2;
        // An opener gives its characters from the inner end, a closer from its front. With "***"
        // on both sides and two taken, the opener's offset is 3 - 2 = 1 and the closer's 0; then
        // one remains at offset 0 and at 3 - 1 = 2. Both sites must belong to the same pair, or
        // the reader sees another nesting.
        const std::uint32_t pair = site_at(found, opener.count - used, used, true);
        if (pair == kNoPair || site_at(current, closer.length - closer.count, used, false) != pair) return false;
        ++matched;
        opener.count -= used;
        closer.count -= used;
        // Linking the two runs to each other drops the runs between them, which can no longer pair
        // with anything outside this emphasis.
        opener.next = current;
        closer.prev = found;
        const std::size_t after_closer = closer.next;
        if (closer.count == 0) unlink(current);
        if (opener.count == 0) unlink(found);
        // An opener with characters left is looked at again because it may be a closer for runs
        // before it; if not, its link leads on to what follows. Otherwise the closer goes on with
        // its rest, or the run after it is next.
        current = opener.count > 0 ? found : closer.count > 0 ? current : after_closer;
    }
    // A delimiter that stayed plain text produces no false match above, only a missing one, so the
    // count has to agree too.
    return matched == pairs.size();
}

// A piece of escaped text whose first (or last) character may be written as a character
// reference: a letter or the like, not one escaped by a backslash, and not part of a citation key.
bool may_encode_edge(const FillPiece& piece, bool last) noexcept {
    if (!piece.is_word()) return false;
    const std::string_view text = piece.text();
    if (text.empty() || text.find('@') != std::string_view::npos) return false;
    std::size_t pos = 0;
    if (last) {
        pos = text.size() - 1;
        while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
        if (pos > 0 && text[pos - 1] == '\\') return false;
    }
    const char32_t c = unicode::decode_utf8(text, pos).code_point;
    return !unicode::is_white_space(c) && !is_flanking_punctuation(c);
}

void encode_piece_edge(FillPiece& piece, bool last) {
    // Expects a piece for which may_encode_edge holds for the same side: the word must not be
    // empty. `word` views the piece, which is replaced last.
    const std::string_view word = piece.text();
    std::size_t pos = 0;
    if (last) {
        pos = word.size() - 1;
        while (pos > 0 && (static_cast<unsigned char>(word[pos]) & 0xC0) == 0x80) --pos;
    }
    const unicode::Decoded d = unicode::decode_utf8(word, pos);
    std::string out;
    out.reserve(word.size() + 10);
    out += word.substr(0, pos);
    append_decimal_reference(out, d.code_point);
    out += word.substr(pos + d.length);
    piece = FillPiece::word(std::move(out));
}

std::string_view delimiter_text(char ch, std::uint32_t length) noexcept {
    if (ch == '_') return length == 2 ? "__" : "_";
    return length == 2 ? "**" : "*";
}

// Chooses a character for every pair, outer pairs first: one with which its opener opens and its
// closer closes where they stand, that joins no delimiter beside it, whose opener cannot close an
// enclosing pair of that character, and that leaves a child touching it a character of its own.
// Where no character does, a letter of text outside the pair becomes a reference.
void choose_delimiters(FillPieces& pieces, std::span<const DelimiterPair> pairs, EmphasisRules rules) {
    const std::size_t n = pairs.size();
    std::vector<std::uint32_t> parent(n, kNoPair);
    std::vector<char> chosen(n, '\0');
    std::vector<std::uint32_t> stack;
    // Relies on the pairs being sorted by opening piece and nested properly, so an outer pair has
    // the smaller index. For (0, 9), (2, 4) and (5, 7) the second closes before 5 and is dropped
    // from the stack, which leaves the first as parent of both others.
    for (std::uint32_t q = 0; q < n; ++q) {
        while (!stack.empty() && pairs[stack.back()].close < pairs[q].open) stack.pop_back();
        if (!stack.empty()) parent[q] = stack.back();
        stack.push_back(q);
    }
    // The pair whose opening (or closing) piece a piece is.
    auto pair_opening_at = [&](std::size_t piece) -> std::uint32_t {
        if (piece == kNoPiece) return kNoPair;
        const auto it = std::lower_bound(pairs.begin(), pairs.end(), piece,
                                         [](const DelimiterPair& p, std::size_t k) { return p.open < k; });
        return it != pairs.end() && it->open == piece ? static_cast<std::uint32_t>(it - pairs.begin()) : kNoPair;
    };
    std::vector<std::pair<std::size_t, std::uint32_t>> closings;
    closings.reserve(n);
    for (std::uint32_t q = 0; q < n; ++q) closings.emplace_back(pairs[q].close, q);
    std::sort(closings.begin(), closings.end());
    auto pair_closing_at = [&](std::size_t piece) -> std::uint32_t {
        if (piece == kNoPiece) return kNoPair;
        // With pair number 0 the bound falls on the first entry of that closing piece, if there is
        // one.
        const auto it = std::lower_bound(closings.begin(), closings.end(), std::pair<std::size_t, std::uint32_t>(piece, 0));
        return it != closings.end() && it->first == piece ? it->second : kNoPair;
    };
    auto fits = [&](std::uint32_t q, char ch) {
        return flanking_at(pieces, pairs[q].open, ch, rules).can_open &&
               flanking_at(pieces, pairs[q].close, ch, rules).can_close;
    };
    auto other = [](char ch) { return ch == '*' ? '_' : '*'; };
    auto acceptable = [&](std::uint32_t q, char ch) {
        if (!fits(q, ch)) return false;
        // An opener that could also close would end an enclosing emphasis of its own character
        // instead of starting a new one. Every enclosing level is checked, not just the nearest.
        if (flanking_at(pieces, pairs[q].open, ch, rules).can_close) {
            for (std::uint32_t p = parent[q]; p != kNoPair; p = parent[p]) {
                if (chosen[p] == ch) return false;
            }
        }
        // Delimiters already chosen beside it: an enclosing opener, an earlier closer, an enclosing closer.
        const std::size_t before = neighbour_piece(pieces, pairs[q].open, true);
        const std::size_t after = neighbour_piece(pieces, pairs[q].close, false);
        for (const std::uint32_t r : {pair_opening_at(before), pair_closing_at(before), pair_closing_at(after)}) {
            // Only pairs with a smaller index have their final character. Those still to come will
            // look at this one in their turn.
            if (r != kNoPair && r < q && chosen[r] == ch) return false;
        }
        // Children beside its delimiters need the other character.
        const std::uint32_t first = pair_opening_at(neighbour_piece(pieces, pairs[q].open, false));
        const std::uint32_t last = pair_closing_at(neighbour_piece(pieces, pairs[q].close, true));
        for (const std::uint32_t child : {first, last}) {
            // A child that touches this pair's delimiters from inside must use the other
            // character, so that character has to work where the child stands. Otherwise this
            // choice would leave the child without one.
            if (child != kNoPair && child > q && !fits(child, other(ch))) return false;
        }
        return true;
    };
    for (std::uint32_t q = 0; q < n; ++q) {
        const char current = delimiter_char(pieces[pairs[q].open]);
        // The character already written wins if it is acceptable, which keeps the output close to
        // what the writer chose.
        char ch = acceptable(q, current) ? current : acceptable(q, other(current)) ? other(current) : '\0';
        if (ch == '\0') {
            const std::size_t before = neighbour_piece(pieces, pairs[q].open, true);
            const std::size_t after = neighbour_piece(pieces, pairs[q].close, false);
            bool encoded = false;
            // Only text outside the pair is touched, and only if it is not a neighbouring
            // delimiter. The reference puts punctuation beside the delimiter, which can let it
            // open or close where a letter prevented that; hence the second try below.
            if (before != kNoPiece && pair_closing_at(before) == kNoPair && may_encode_edge(pieces[before], true)) {
                encode_piece_edge(pieces[before], true);
                encoded = true;
            }
            if (after != kNoPiece && pair_opening_at(after) == kNoPair && may_encode_edge(pieces[after], false)) {
                encode_piece_edge(pieces[after], false);
                encoded = true;
            }
            if (encoded) ch = acceptable(q, current) ? current : acceptable(q, other(current)) ? other(current) : '\0';
        }
        // No character works even so. The old one is kept for the sake of the pairs after it, and
        // settle_emphasis tests the whole list again afterwards.
        if (ch == '\0') ch = current;
        chosen[q] = ch;
        const std::uint32_t length = delimiter_length(pieces[pairs[q].open]);
        pieces[pairs[q].open] = FillPiece::fixed_word(delimiter_text(ch, length));
        pieces[pairs[q].close] = FillPiece::fixed_word(delimiter_text(ch, length));
    }
}

}  // namespace

void settle_emphasis(FillPieces& pieces, std::span<const DelimiterPair> pairs, EmphasisRules rules) {
    if (pairs.empty()) return;
    std::vector<DelimiterSite> sites;
    sites.reserve(2 * pairs.size());
    for (std::uint32_t q = 0; q < pairs.size(); ++q) {
        sites.push_back({pairs[q].open, q, 0, true});
        sites.push_back({pairs[q].close, q, 0, false});
    }
    std::sort(sites.begin(), sites.end(), [](const DelimiterSite& a, const DelimiterSite& b) { return a.piece < b.piece; });
    std::vector<DelimiterRun> runs;
    // The common case ends here with the pieces untouched. Otherwise three attempts follow: other
    // characters for the pairs, then choose_delimiters with its references, then other characters
    // once more on top of that result. If all fail, the saved pieces are put back.
    if (pairs_as_written(pieces, pairs, rules, sites, runs)) return;
    // Every choice of characters, fewest changes first, where the pairs are few enough.
    auto search = [&]() {
        if (pairs.size() > kMaxSearchedPairs) return false;
        std::string original;
        for (const DelimiterPair& pair : pairs) original.push_back(delimiter_char(pieces[pair.open]));
        // Starts from `original` each time, so masks do not build on one another and mask 0
        // restores the characters found at the start of the search. Both ends of a pair change
        // together.
        auto apply = [&](std::uint32_t mask) {
            for (std::uint32_t q = 0; q < pairs.size(); ++q) {
                const char ch = (mask >> q & 1) ? (original[q] == '*' ? '_' : '*') : original[q];
                const std::uint32_t length = delimiter_length(pieces[pairs[q].open]);
                pieces[pairs[q].open] = FillPiece::fixed_word(delimiter_text(ch, length));
                pieces[pairs[q].close] = FillPiece::fixed_word(delimiter_text(ch, length));
            }
        };
        const std::uint32_t end = 1u << pairs.size();
        // For three pairs the masks come as 1, 2, 4, then 3, 5, 6, then 7, so the first success
        // changes as few pairs as possible. With at most 10 pairs there are no more than 1023
        // masks to try.
        for (int changes = 1; changes <= static_cast<int>(pairs.size()); ++changes) {
            for (std::uint32_t mask = 1; mask < end; ++mask) {
                if (std::popcount(mask) != changes) continue;
                apply(mask);
                if (pairs_as_written(pieces, pairs, rules, sites, runs)) return true;
            }
        }
        apply(0);
        return false;
    };
    // Keep what was written unless a new choice reads back right.
    std::vector<std::pair<std::size_t, FillPiece>> saved;
    for (const DelimiterPair& pair : pairs) {
        for (const std::size_t k : {pair.open, pair.close}) {
            // choose_delimiters may also rewrite the words beside a delimiter, so these are saved
            // with it. A piece can be saved twice; both copies are from before any lasting change,
            // so restoring it twice gives the same result.
            for (const std::size_t around : {neighbour_piece(pieces, k, true), k, neighbour_piece(pieces, k, false)}) {
                if (around != kNoPiece) saved.emplace_back(around, pieces[around]);
            }
        }
    }
    if (search()) return;
    choose_delimiters(pieces, pairs, rules);
    if (pairs_as_written(pieces, pairs, rules, sites, runs) || search()) return;
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) pieces[it->first] = std::move(it->second);
}

bool is_empty_comment(const Block& block) noexcept {
    const auto* raw = block.get_if<Block::Raw>();
    if (raw == nullptr || raw->format != "html") return false;
    std::string_view text = raw->text;
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text == "<!-- -->";
}

namespace {

// Whether a line, its indentation passed over, could interrupt a paragraph of the extended
// dialect: a backtick fence, HTML, a TeX environment, a definition marker, a setext underline, or
// (inside a list item) a list item.
bool may_interrupt_extended_paragraph(std::string_view line) noexcept {
    if (line.empty()) return false;
    const char c = line.front();
    if (line.starts_with("```") || c == '<' || line.starts_with("\\begin")) return true;
    // The end of the line counts as a space, since a marker alone on its line is a marker too.
    auto spaced = [&](std::size_t at) { return at >= line.size() || line[at] == ' ' || line[at] == '\t'; };
    if ((c == ':' || c == '~' || c == '-' || c == '+' || c == '*') && spaced(1)) return true;
    const std::size_t end = line.find_last_not_of(" \t") + 1;
    // A line made of one character, such as "===" or "--", trailing blanks left out, reads as a
    // setext underline.
    if ((c == '=' || c == '-') && line.substr(0, end).find_first_not_of(c) == std::string_view::npos) return true;
    const std::string_view word = line.substr(0, std::min(line.find_first_of(" \t"), line.size()));
    // Covers markers such as "12.", "iv)" and "(a)" without parsing them. Ordinary words such as
    // "etc." pass as well, which costs no more than some extra indentation of that line.
    return word.size() >= 2 && word.size() <= 10 && (word.back() == '.' || word.back() == ')') && spaced(word.size());
}

}  // namespace

std::string indent_line_starts(std::string_view text, bool markdown_family) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        // The first line starts the paragraph and cannot interrupt it, so it is left alone. Every
        // later line has start > 0.
        if (start > 0) {
            std::size_t i = start;
            std::size_t columns = 0;
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
                // A tab goes to the next multiple of 4: after one space it leads to column 4, not
                // 5.
                columns = text[i] == ' ' ? columns + 1 : columns + 4 - columns % 4;
                ++i;
            }
            const auto c = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
            const std::size_t end = text.find('\n', i);
            const bool risky = markdown_family
                                   ? may_interrupt_extended_paragraph(text.substr(i, end == std::string_view::npos ? end : end - i))
                                   : c > 0x20 && c < 0x7F && !is_ascii_letter(c);
            // A line indented by four columns cannot start a block inside a paragraph and stays
            // part of it. A line with one leading space gets three more. The spaces go before the
            // existing ones, which is no matter, since fewer than 4 columns means there was no
            // tab.
            if (columns < 4 && risky) out.append(4 - columns, ' ');
        }
        out += text.substr(start, end == std::string_view::npos ? std::string_view::npos : end + 1 - start);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

void append_control_reference(std::string& out, char c) {
    // Where char is signed a byte from 0x80 up would be negative and turn into a huge code point
    // without the cast.
    append_decimal_reference(out, static_cast<unsigned char>(c));
}

bool is_email_autolink_address(std::string_view text) noexcept {
    static constexpr std::string_view kLocalPunctuation = ".!#$%&'*+/=?^_`{|}~-";
    const std::size_t at = text.find('@');
    if (at == 0 || at == std::string_view::npos) return false;
    for (std::size_t i = 0; i < at; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && kLocalPunctuation.find(text[i]) == std::string_view::npos) {
            return false;
        }
    }
    // Labels of 1 to 63 letters, digits and hyphens, neither starting nor ending with a hyphen,
    // separated by single dots.
    std::size_t label = 0;
    // The loop goes one step past the text so that its end closes the last label as a dot does. In
    // "a@b..c" the second dot finds a label of length 0 and gives false, as does the end in "a@".
    // A domain of one label, as in "a@b", is accepted.
    for (std::size_t i = at + 1; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (label == 0 || text[i - 1] == '-') return false;
            label = 0;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        // A hyphen needs a character of its label before it. A second "@" is refused here too, as
        // it is none of the allowed characters.
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && !(c == '-' && label > 0)) return false;
        if (++label > 63) return false;
    }
    return true;
}

std::optional<std::string> autolink_text(const Inlines& content, const Target& target) {
    // The angle form shows its target as its text, so it fits only a link whose content is a
    // single text. The title in `target` plays no part in the answer.
    if (content.size() != 1) return std::nullopt;
    const auto* text_inline = content.front().get_if<Inline::Text>();
    if (text_inline == nullptr) return std::nullopt;
    const std::string_view text = text_inline->text;
    const std::string_view url = target.url;

    const std::size_t colon = url.find(':');
    if (colon != std::string_view::npos && is_known_output_uri_scheme(url.substr(0, colon)) &&
        is_uri_text(url, true) && text_matches_url(text, url)) {
        // The text as it stands (a reader encodes it into the same URL). Where it cannot stand
        // between angle brackets the link keeps its ordinary form: written encoded, its text
        // would change.
        const bool text_fits = std::none_of(text.begin(), text.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u <= 0x20 || u == 0x7F || c == '<' || c == '>' || c == '\\';
        });
        if (!text_fits) return std::nullopt;
        return "<" + std::string(text) + ">";
    }
    constexpr std::string_view kMailto = "mailto:";
    if (url.size() == kMailto.size() + text.size() && url.starts_with(kMailto) && url.substr(kMailto.size()) == text) {
        // Anything but a plain address ("x@y.z?subject=hi", a space, a bracket) would read back
        // as text or raw HTML; such a link keeps its ordinary form.
        if (is_email_autolink_address(text)) return "<" + std::string(text) + ">";
    }
    return std::nullopt;
}

std::optional<std::string> emoji_shortcode(const Attr& attr, const Inlines& content) {
    // The shortcode has room for the name alone, so an identifier, a second class or another
    // attribute would be lost in it; such a span is refused and left to its ordinary form. The
    // text of the content is not compared with the name.
    if (!attr.identifier.empty() || attr.classes.size() != 1 || attr.classes.front() != "emoji" ||
        attr.attributes.size() != 1 || attr.attributes.front().first != "data-emoji") {
        return std::nullopt;
    }
    if (content.size() != 1 || !content.front().is<Inline::Text>()) return std::nullopt;
    const std::string_view name = attr.attributes.front().second;
    if (name.empty()) return std::nullopt;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (!is_ascii_letter(u) && !is_ascii_digit(u) && c != '+' && c != '-' && c != '_') return std::nullopt;
    }
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back(':');
    out += name;
    out.push_back(':');
    return out;
}

std::string markdown_link_destination(const Target& target) {
    const std::string_view url = target.url;
    const std::string_view title = target.title;
    std::string out;
    out.reserve(url.size() + (title.empty() ? 0 : title.size() + 3));

    // Balanced parentheses may stand bare in a destination; otherwise every one is escaped, so
    // that a ")" cannot end the link early.
    bool balanced = true;
    {
        std::size_t depth = 0;
        for (char c : url) {
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                // A ")" before its "(" is unbalanced even if the numbers agree: "a)b(" gets both
                // escaped, while "a(b)c" stays bare.
                if (depth == 0) {
                    balanced = false;
                    break;
                }
                --depth;
            }
        }
        balanced = balanced && depth == 0;
    }
    for (std::size_t i = 0; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (c == '\\') {
            out += backslash_needs_doubling(url, i) ? "\\\\" : "\\";
        } else if (c == '(' || c == ')') {
            if (!balanced) out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c <= 0x20 || c == 0x7F || c == '<' || c == '>') {
            // White space, controls and angle brackets are percent-encoded rather than escaped, so
            // the destination needs no brackets around it: "a b" becomes "a%20b".
            append_percent_encoded(out, c);
        } else if (c == 0xC2 && i + 1 < url.size() && static_cast<unsigned char>(url[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(url[i + 1]) <= 0x9F) {
            // A C1 control ends a destination just as a C0 control does.
            append_percent_encoded(out, c);
            // Both bytes of the character are encoded, and the index moves past the second: U+0085
            // becomes "%C2%85".
            append_percent_encoded(out, static_cast<unsigned char>(url[i + 1]));
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }

    if (!title.empty()) {
        out += " \"";
        for (std::size_t i = 0; i < title.size(); ++i) {
            const char c = title[i];
            if (c == '\\') {
                out += backslash_needs_doubling(title, i) ? "\\\\" : "\\";
            } else if (c == '"') {
                out += "\\\"";
            } else if (c == '\r' || c == '\n') {
                // A carriage return and the line feed after it become one space, not two. With no
                // line end left the title cannot hold a blank line, which would end the link.
                if (c == '\r' && i + 1 < title.size() && title[i + 1] == '\n') ++i;
                out.push_back(' ');
            } else {
                out.push_back(c);
            }
        }
        out.push_back('"');
    }
    return out;
}

std::string html_title_attribute(std::string_view title) {
    if (title.empty()) return {};
    // The leading space belongs to the result, so it can follow a tag name or another attribute
    // directly, and an empty title adds nothing at all.
    std::string out = " title=\"";
    append_escaped_attribute(out, title);
    out.push_back('"');
    return out;
}

bool has_indented_code_form(std::string_view code) noexcept {
    // A last line feed ends a blank last line, which an indented block would drop.
    if (code.empty()) return false;
    auto blank = [](std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; };
    // Only the outer lines matter, as blank lines inside an indented block are kept. "a\n\nb"
    // passes; "\na" fails on its first line and "a\n" on its last, which is empty.
    const std::size_t first_end = code.find('\n');
    const std::size_t last_start = code.rfind('\n');
    return !blank(code.substr(0, first_end)) &&
           !blank(last_start == std::string_view::npos ? code : code.substr(last_start + 1));
}

std::string indent_code_block(std::string_view code) {
    while (!code.empty() && code.back() == '\n') code.remove_suffix(1);
    if (code.empty()) return {};
    std::string out;
    out.reserve(code.size() + 16);
    bool first = true;
    for_each_line(code, [&](std::string_view line) {
        if (!first) out.push_back('\n');
        first = false;
        // Empty lines stay empty, while a line of blanks gets its indentation like any other, so
        // its own blanks survive. "a\n\nb" becomes "    a\n\n    b".
        if (!line.empty()) {
            out += "    ";
            out += line;
        }
    });
    return out;
}

std::string quote_block_lines(std::string_view text) {
    if (text.empty()) return "> ";
    std::string out;
    out.reserve(text.size() + 16);
    bool first = true;
    for_each_line(text, [&](std::string_view line) {
        if (!first) out.push_back('\n');
        first = false;
        // An empty line still needs its ">", or the quote would end there; the space after it is
        // left out. "a\n\nb" becomes "> a\n>\n> b".
        if (line.empty()) {
            out.push_back('>');
        } else {
            out += "> ";
            out += line;
        }
    });
    return out;
}

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        // Only the text is lowered, so `prefix` must be given in lower case or it cannot match.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
        if (c != prefix[i]) return false;
    }
    return true;
}

std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from) noexcept {
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (starts_with_ignoring_case(text.substr(i), needle)) return i;
    }
    return std::string_view::npos;
}

// HTML blocks that open with script, pre, style or textarea, a comment, a processing
// instruction, a declaration or CDATA run to their closing marker, blank lines included. Such a
// block can be written as it stands when it closes on its own last line: nothing after the
// marker could then be read as a block of its own. One without a closing marker runs to the end
// of its container however it is written: it stands as it is too.
bool closes_on_last_line(std::string_view html) noexcept {
    std::size_t start = 0;
    while (start < 3 && start < html.size() && html[start] == ' ') ++start;
    const std::string_view block = html.substr(start);
    std::size_t end = std::string_view::npos;
    std::size_t marker = 0;
    if (block.starts_with("<!--")) {
        // The search starts behind the opening marker, so that its own hyphens are not taken for
        // the closing one.
        end = block.find("-->", 4);
        marker = 3;
    } else if (block.starts_with("<![CDATA[")) {
        end = block.find("]]>", 9);
        marker = 3;
    } else if (block.starts_with("<?")) {
        end = block.find("?>", 2);
        marker = 2;
    } else if (block.size() > 2 && block.starts_with("<!") &&
               ((block[2] >= 'a' && block[2] <= 'z') || (block[2] >= 'A' && block[2] <= 'Z'))) {
        end = block.find('>', 2);
        marker = 1;
    } else {
        for (std::string_view name : {"script", "pre", "style", "textarea"}) {
            if (!block.starts_with("<")) break;
            const std::string_view rest = block.substr(1);
            if (!starts_with_ignoring_case(rest, name)) continue;
            const std::string_view after = rest.substr(name.size());
            // The name must end here: "<prefix>" starts with "pre" but is another element.
            if (!after.empty() && after[0] != ' ' && after[0] != '\t' && after[0] != '>' && after[0] != '\n') continue;
            std::string closing = "</";
            closing += name;
            closing += '>';
            end = find_ignoring_case(block, closing, 1 + name.size());
            marker = closing.size();
            break;
        }
    }
    // `marker` tells two cases apart: set, the block was opened and never closed, and it stands as
    // it is; zero, the text is none of these kinds and the blank-line treatment applies.
    if (end == std::string_view::npos) return marker != 0;
    // Text after the marker on the same line does no harm. "<pre>\n\n</pre>\n" gives true, since
    // its line feed is the last byte; with a further line behind it the answer is false.
    const std::size_t line_end = block.find('\n', end + marker);
    return line_end == std::string_view::npos || line_end + 1 == block.size();
}

}  // namespace

std::string raw_html_block_text(std::string_view html) {
    if (closes_on_last_line(html)) {
        std::string kept(html);
        if (!kept.empty() && kept.back() == '\n') kept.pop_back();
        return kept;
    }
    std::string out;
    out.reserve(html.size() + 8);
    for (std::size_t i = 0; i < html.size(); ++i) {
        // A blank line would end the HTML block, so the second of two line feeds becomes a
        // reference: "a\n\nb" turns into "a\n&#10;b". Three in a row give "a\n&#10;\nb", again
        // without a blank line.
        if (html[i] == '\n' && i + 1 < html.size() && html[i + 1] == '\n') {
            out += "\n&#10;";
            ++i;
        } else {
            out.push_back(html[i]);
        }
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

void push_html_tag_pieces(FillPieces& pieces, std::string_view html, bool breakable) {
    if (!breakable) {
        pieces.push_back(FillPiece::word(std::string(html)));
        return;
    }
    // A space inside double quotes belongs to an attribute value and must not become a line break.
    // The tag <a href="x y" b> gives the three words <a, href="x y" and b>. Single quotes are not
    // tracked.
    bool in_quotes = false;
    bool first = true;
    std::size_t word_start = 0;
    auto end_word = [&](std::size_t end) {
        const std::string_view word = html.substr(word_start, end - word_start);
        // A space goes before each word but the first. Of two spaces in a row each yields a space
        // piece, and the empty word between them is left out.
        if (!first) pieces.push_back(FillPiece::space());
        if (!word.empty()) pieces.push_back(FillPiece::word(std::string(word)));
        first = false;
    };
    for (std::size_t i = 0; i < html.size(); ++i) {
        const char c = html[i];
        if (c == '"') {
            in_quotes = !in_quotes;
        } else if (c == ' ' && !in_quotes) {
            end_word(i);
            word_start = i + 1;
        }
    }
    end_word(html.size());
}

bool starts_html_block(std::string_view html) noexcept {
    if (html.size() < 2 || html[0] != '<') return false;
    if (html[1] == '!' || html[1] == '?') return true;
    std::size_t i = html[1] == '/' ? 2 : 1;
    std::string name;
    while (i < html.size() && name.size() < 12 &&
           ((html[i] >= 'a' && html[i] <= 'z') || (html[i] >= 'A' && html[i] <= 'Z') || (html[i] >= '0' && html[i] <= '9'))) {
        // Setting bit 0x20 lowers a letter and leaves a digit as it is, so "H1" becomes "h1".
        name.push_back(static_cast<char>(html[i] | 0x20));
        ++i;
    }
    if (name.empty()) return false;
    return is_block_level_tag_name(name) || name == "pre" || name == "script" || name == "style" || name == "textarea";
}

bool html_block_ends_on_its_line(std::string_view html) noexcept {
    while (!html.empty() && html.back() == '\n') html.remove_suffix(1);
    const std::size_t line_start = html.rfind('\n');
    const std::string_view last = html.substr(line_start == std::string_view::npos ? 0 : line_start + 1);
    auto starts = [&](std::string_view prefix) {
        if (html.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            if ((html[i] | 0x20) != prefix[i]) return false;
        }
        return true;
    };
    if (starts("<!--")) return last.find("-->") != std::string_view::npos;
    if (starts("<?")) return last.find("?>") != std::string_view::npos;
    if (starts("<![cdata[")) return last.find("]]>") != std::string_view::npos;
    if (html.size() > 2 && html[0] == '<' && html[1] == '!' && is_ascii_letter(static_cast<unsigned char>(html[2]))) {
        return last.find('>') != std::string_view::npos;
    }
    // The element's closing tag, in any case.
    auto closes = [&](std::string_view name) {
        for (std::size_t at = last.find("</"); at != std::string_view::npos; at = last.find("</", at + 1)) {
            // The length is checked before the ">" is read: for "pre" at least six characters must
            // remain, as in "</pre>". A closing tag with a space before its ">" does not count.
            if (last.size() < at + name.size() + 3 || last[at + 2 + name.size()] != '>') continue;
            bool same = true;
            for (std::size_t i = 0; i < name.size() && same; ++i) same = (last[at + 2 + i] | 0x20) == name[i];
            if (same) return true;
        }
        return false;
    };
    for (const std::string_view name : {"script", "pre", "style", "textarea"}) {
        if (html.size() < name.size() + 1 || html[0] != '<') continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) same = (html[1 + i] | 0x20) == name[i];
        const char after = html.size() > name.size() + 1 ? html[name.size() + 1] : '\0';
        if (!same || (after != '\0' && after != ' ' && after != '\t' && after != '>')) continue;
        return closes(name);
    }
    // An ordinary element such as "<div>" gives false: its block runs on to a blank line, whatever
    // its last line holds.
    return false;
}

bool may_be_lone_html_tag(std::string_view html) noexcept {
    // The index of the name's first character. The size test asks for that character and a ">"
    // behind it, so "<a>" and "</a>" are the shortest texts that pass.
    const std::size_t name = html.starts_with("</") ? 2 : 1;
    if (html.size() < name + 2 || html[0] != '<' || html.back() != '>') return false;
    const char c = html[name];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    // A second "<" means more than one tag, as in "<b>x</b>". The attributes are not parsed, so
    // true means no more than that the text may be one tag.
    return html.find('<', 1) == std::string_view::npos;
}

std::string fold_smart_punctuation(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // The characters folded here share the UTF-8 bytes E2 80 and differ in the third. An en
        // dash becomes two hyphens, an em dash three, an ellipsis three periods, and curly quotes
        // turn straight.
        if (static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0x80) {
            const unsigned char third = static_cast<unsigned char>(text[i + 2]);
            std::string_view replacement;
            switch (third) {
                case 0x93: replacement = "--"; break;
                case 0x94: replacement = "---"; break;
                case 0x98:
                case 0x99: replacement = "'"; break;
                case 0x9C:
                case 0x9D: replacement = "\""; break;
                case 0xA6: replacement = "..."; break;
                default: break;
            }
            // No replacement means another character of that block. Its first byte is copied
            // below, and the other two follow on the next turns.
            if (!replacement.empty()) {
                out += replacement;
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

// Gives nothing as soon as one block is neither Plain nor Paragraph, even if others before it were
// usable. No blocks at all give an empty list, which is a valid caption and not a refusal. Line
// breaks take the place of the borders between blocks.
std::optional<Inlines> caption_inlines(const Blocks& blocks) {
    Inlines out;
    bool first = true;
    for (const Block& block : blocks) {
        const Inlines* content = nullptr;
        if (const auto* plain = block.get_if<Block::Plain>()) content = &plain->content;
        if (const auto* para = block.get_if<Block::Paragraph>()) content = &para->content;
        if (content == nullptr) return std::nullopt;
        if (!first) out.emplace_back(Inline::LineBreak{});
        out.insert(out.end(), content->begin(), content->end());
        first = false;
    }
    return out;
}

void for_each_flat_text(std::span<const Block> blocks, const std::function<void(std::string_view)>& on_text) {
    // One piece of work: a block, or an inline list whose text is one piece.
    struct Item {
        const Block* block = nullptr;
        const Inlines* inlines = nullptr;
    };
    // `work` is a stack, `children` the parts of one item in reading order. They are pushed in
    // reverse so that the first part is taken next: of the blocks A and B, A is on top, and all
    // its parts come before B. Nesting thus uses heap memory instead of the call stack. The items
    // hold pointers, so the blocks must stay unchanged while the walk runs, also by on_text.
    std::vector<Item> work;
    std::vector<Item> children;
    auto add_blocks = [&](std::span<const Block> list) {
        for (const Block& b : list) children.push_back(Item{&b, nullptr});
    };
    auto add_rows = [&](const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            for (const Cell& cell : row.cells) add_blocks(cell.blocks);
        }
    };
    // The notes of an inline list, at any depth, in reading order; their blocks follow the text.
    auto add_notes = [&](const Inlines& inlines) {
        struct Frame {
            const Inline* next;
            const Inline* end;
        };
        std::vector<Frame> frames{{inlines.data(), inlines.data() + inlines.size()}};
        while (!frames.empty()) {
            Frame& top = frames.back();
            if (top.next == top.end) {
                frames.pop_back();
                continue;
            }
            // The frame is advanced before anything is pushed, because push_back may move the
            // frames and leave `top` dangling.
            const Inline& node = *top.next++;
            if (const auto* note = node.get_if<Inline::Note>()) {
                // A note's blocks are only queued here. Notes inside them are found when those
                // blocks are taken from `work` in their turn.
                add_blocks(note->blocks.get());
            } else if (const Inlines* content = node.content(); content != nullptr && !content->empty()) {
                frames.push_back({content->data(), content->data() + content->size()});
            }
        }
    };
    add_blocks(blocks);
    work.assign(children.rbegin(), children.rend());
    while (!work.empty()) {
        const Item item = work.back();
        work.pop_back();
        children.clear();
        if (item.inlines != nullptr) {
            // The text of the whole list is reported as one piece before the blocks of its notes,
            // so a note does not split the sentence it hangs on.
            const SmallString text = stringify_inlines(*item.inlines);
            if (!text.empty()) on_text(text.view());
            add_notes(*item.inlines);
            work.insert(work.end(), children.rbegin(), children.rend());
            continue;
        }
        const Block& block = *item.block;
        auto add_inlines = [&](const Inlines& inlines) { children.push_back(Item{nullptr, &inlines}); };
        switch (block.kind()) {
            case Block::Kind::Plain: add_inlines(block.as<Block::Plain>().content); break;
            case Block::Kind::Paragraph: add_inlines(block.as<Block::Paragraph>().content); break;
            case Block::Kind::Header: add_inlines(block.as<Block::Header>().content); break;
            case Block::Kind::LineBlock:
                for (const Inlines& line : block.as<Block::LineBlock>().lines) add_inlines(line);
                break;
            case Block::Kind::CodeBlock: {
                std::string_view text = block.as<Block::CodeBlock>().text.view();
                // One line feed at the end is dropped, and on_text is called only if something is
                // left. Together with the test for inline text this means that it never gets an
                // empty view.
                if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
                if (!text.empty()) on_text(text);
                break;
            }
            case Block::Kind::Raw:
            case Block::Kind::HorizontalRule: break;
            case Block::Kind::BlockQuote: add_blocks(block.as<Block::BlockQuote>().blocks); break;
            case Block::Kind::Div: add_blocks(block.as<Block::Div>().blocks); break;
            case Block::Kind::OrderedList:
                for (const Blocks& entry : block.as<Block::OrderedList>().items) add_blocks(entry);
                break;
            case Block::Kind::BulletList:
                for (const Blocks& entry : block.as<Block::BulletList>().items) add_blocks(entry);
                break;
            case Block::Kind::DefinitionList:
                for (const DefinitionItem& entry : block.as<Block::DefinitionList>().items) {
                    add_inlines(entry.term);
                    for (const Blocks& definition : entry.definitions) add_blocks(definition);
                }
                break;
            case Block::Kind::Table: {
                const Table& table = *block.as<Block::Table>().table;
                // The caption comes before the rows of a table. For a figure the order is the
                // other way round: its blocks first, then the caption.
                add_blocks(table.caption.blocks);
                add_rows(table.head.rows);
                for (const TableBody& body : table.bodies) {
                    add_rows(body.head_rows);
                    add_rows(body.body_rows);
                }
                add_rows(table.foot.rows);
                break;
            }
            case Block::Kind::Figure:
                add_blocks(block.as<Block::Figure>().blocks);
                add_blocks(block.as<Block::Figure>().caption->blocks);
                break;
        }
        work.insert(work.end(), children.rbegin(), children.rend());
    }
}

std::string flat_blocks_text(std::span<const Block> blocks) {
    std::string out;
    for_each_flat_text(blocks, [&](std::string_view text) {
        // A non-empty `out` means that a piece came before, which holds because no empty piece is
        // reported. The result has blank lines between its pieces and none at either end.
        if (!out.empty()) out += "\n\n";
        out += text;
    });
    return out;
}

}  // namespace varne
