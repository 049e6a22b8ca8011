// Small services of the ODT reader's converters.
#include "varne-readers/odt/odt_utils.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"

namespace varne {

namespace {

constexpr bool is_odt_space(char c) noexcept {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept { return std::min(a + b, kInt32Max); }

// Spends `steps` of the budget's column steps; false (and the budget exhausted) when they run out.
bool spend_steps(OdtPaddingBudget& budget, std::uint64_t steps) noexcept {
    count_work(steps);
    if (steps > budget.steps) {
        budget.exhausted = true;
        return false;
    }
    budget.steps -= steps;
    return true;
}

}  // namespace

void odt_text_to_inlines(std::string_view text, Inlines& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_odt_space(text[i])) {
            std::size_t end = i;
            while (end < text.size() && !is_odt_space(text[end])) ++end;
            out.push_back(Inline::Text{SmallString(text.substr(i, end - i))});
            i = end;
            continue;
        }
        bool breaks = false;
        while (i < text.size() && is_odt_space(text[i])) {
            breaks = breaks || text[i] == '\n' || text[i] == '\r';
            ++i;
        }
        if (breaks)
            out.push_back(Inline::SoftBreak{});
        else
            out.push_back(Inline::Space{});
    }
}

namespace {

enum class FormatKind : std::uint8_t { Strong, Emphasis, Strikeout, Superscript, Subscript, Underline, SmallCaps, None };

FormatKind format_kind(const Inline& inline_) {
    switch (inline_.kind()) {
        case Inline::Kind::Strong: return FormatKind::Strong;
        case Inline::Kind::Emphasis: return FormatKind::Emphasis;
        case Inline::Kind::Strikeout: return FormatKind::Strikeout;
        case Inline::Kind::Superscript: return FormatKind::Superscript;
        case Inline::Kind::Subscript: return FormatKind::Subscript;
        case Inline::Kind::Underline: return FormatKind::Underline;
        case Inline::Kind::SmallCaps: return FormatKind::SmallCaps;
        default: return FormatKind::None;
    }
}

Inline make_wrapper(FormatKind kind, Inlines content) {
    switch (kind) {
        case FormatKind::Strong: return Inline::Strong{std::move(content)};
        case FormatKind::Emphasis: return Inline::Emphasis{std::move(content)};
        case FormatKind::Strikeout: return Inline::Strikeout{std::move(content)};
        case FormatKind::Superscript: return Inline::Superscript{std::move(content)};
        case FormatKind::Subscript: return Inline::Subscript{std::move(content)};
        case FormatKind::Underline: return Inline::Underline{std::move(content)};
        case FormatKind::SmallCaps:
        case FormatKind::None: break;
    }
    return Inline::SmallCaps{std::move(content)};
}

constexpr std::size_t kFormatKinds = 7;

// One element of the list seen as a run: the formats wrapped around it, one inside the other, and
// what they hold.
struct FormatRun {
    std::array<bool, kFormatKinds> formats{};
    Inlines content;
};

// A link whose whole text has formats: the formats written inside it (a link in strong text).
bool is_formatted_link(const Inline& inline_) {
    const auto* link = inline_.get_if<Inline::Link>();
    return link != nullptr && link->content.size() == 1 && format_kind(link->content.front()) != FormatKind::None;
}

FormatRun peel(Inline inline_) {
    if (is_formatted_link(inline_)) {
        auto& link = inline_.as<Inline::Link>();
        FormatRun run = peel(std::move(link.content.front()));
        link.content = std::move(run.content);
        run.content = Inlines{};
        run.content.push_back(std::move(inline_));
        return run;
    }
    FormatRun run;
    while (true) {
        const FormatKind kind = format_kind(inline_);
        if (kind == FormatKind::None || run.formats[static_cast<std::size_t>(kind)]) break;
        run.formats[static_cast<std::size_t>(kind)] = true;
        Inlines inner = std::move(*inline_.content());
        if (inner.size() != 1 || format_kind(inner.front()) == FormatKind::None) {
            run.content = std::move(inner);
            return run;
        }
        Inline next = std::move(inner.front());
        inline_ = std::move(next);
    }
    run.content.push_back(std::move(inline_));
    return run;
}

struct OpenFormat {
    FormatKind kind;
    Inlines content;
};

void close_formats(std::vector<OpenFormat>& open, std::size_t depth, Inlines& out) {
    while (open.size() > depth) {
        OpenFormat top = std::move(open.back());
        open.pop_back();
        merge_adjacent_texts(top.content);
        Inline wrapper = make_wrapper(top.kind, std::move(top.content));
        (open.empty() ? out : open.back().content).push_back(std::move(wrapper));
    }
}

}  // namespace

void regroup_format_wrappers(Inlines& inlines) {
    std::size_t wrappers = 0;
    for (const Inline& i : inlines) wrappers += format_kind(i) != FormatKind::None || is_formatted_link(i) ? 1 : 0;
    if (wrappers < 2) return;
    Inlines out;
    std::vector<OpenFormat> open;
    for (Inline& inline_ : inlines) {
        FormatRun run = peel(std::move(inline_));
        // Keep the open wrappers that this run also has, outermost first; close the rest.
        std::size_t keep = 0;
        while (keep < open.size() && run.formats[static_cast<std::size_t>(open[keep].kind)]) ++keep;
        close_formats(open, keep, out);
        for (std::size_t k = 0; k < open.size(); ++k) run.formats[static_cast<std::size_t>(open[k].kind)] = false;
        for (std::size_t k = 0; k < kFormatKinds; ++k)
            if (run.formats[k]) open.push_back({static_cast<FormatKind>(k), {}});
        Inlines& target = open.empty() ? out : open.back().content;
        for (Inline& leaf : run.content) target.push_back(std::move(leaf));
    }
    close_formats(open, 0, out);
    inlines = std::move(out);
}

void merge_adjacent_texts(Inlines& inlines) {
    bool has_pair = false;
    for (std::size_t i = 1; i < inlines.size() && !has_pair; ++i)
        has_pair = inlines[i - 1].is<Inline::Text>() && inlines[i].is<Inline::Text>();
    if (!has_pair) return;
    Inlines merged;
    merged.reserve(inlines.size());
    for (Inline& inline_ : inlines) {
        if (inline_.is<Inline::Text>() && !merged.empty() && merged.back().is<Inline::Text>())
            merged.back().as<Inline::Text>().text += inline_.as<Inline::Text>().text.view();
        else
            merged.push_back(std::move(inline_));
    }
    inlines = std::move(merged);
}

void odt_append_plain_text(const Inlines& inlines, std::string& out) {
    for (const Inline& inline_ : inlines) {
        switch (inline_.kind()) {
            case Inline::Kind::Text: out += inline_.as<Inline::Text>().text.view(); break;
            case Inline::Kind::Code: out += inline_.as<Inline::Code>().text.view(); break;
            case Inline::Kind::Space: out += ' '; break;
            case Inline::Kind::SoftBreak:
            case Inline::Kind::LineBreak: out += '\n'; break;
            case Inline::Kind::Emphasis:
            case Inline::Kind::Underline:
            case Inline::Kind::Strong:
            case Inline::Kind::Strikeout:
            case Inline::Kind::Superscript:
            case Inline::Kind::Subscript:
            case Inline::Kind::SmallCaps:
            case Inline::Kind::Link:
            case Inline::Kind::Image:
            case Inline::Kind::Span: odt_append_plain_text(*inline_.content(), out); break;
            case Inline::Kind::Quoted:
            case Inline::Kind::Citations:
            case Inline::Kind::Math:
            case Inline::Kind::Raw:
            case Inline::Kind::Note: break;
        }
    }
}

std::string odt_plain_text(const Inlines& inlines) {
    std::string out;
    odt_append_plain_text(inlines, out);
    return out;
}

Inline odt_anchor_span(SmallString identifier) {
    Attr attr;
    attr.identifier = std::move(identifier);
    return Inline::Span{Box<Attr>(std::move(attr)), {}};
}

SmallString identifier_for_name(std::map<std::string, SmallString, std::less<>>& names, HeadingIdRegistry& registry,
                                std::string_view name, std::string_view base) {
    if (auto found = names.find(name); found != names.end()) return found->second;
    SmallString identifier = unique_identifier(registry, base, U'-');
    names.emplace(std::string(name), identifier);
    return identifier;
}

void flush_code_lines(Blocks& blocks, std::vector<std::string>& lines) {
    if (lines.empty()) return;
    std::size_t size = lines.size() - 1;
    for (const std::string& line : lines) size += line.size();
    SmallString text;
    text.reserve(size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    lines.clear();
    blocks.push_back(Block::CodeBlock{{}, std::move(text)});
}

void pad_table_rows_for_spans(std::vector<Row>& rows, std::uint32_t columns, TablePadding& padding,
                              OdtPaddingBudget& budget) {
    const std::int64_t n = static_cast<std::int32_t>(columns);
    // For each column the first row that a row span from above no longer covers (sized on the
    // first span), and the rows at which covered columns become free again, so that a row costs
    // its own cells and spans rather than a pass over every column.
    std::vector<std::int64_t> covered_until;
    std::map<std::int64_t, std::int64_t> frees_at;
    std::int64_t occupied = 0;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (budget.exhausted) return;
        const auto r = static_cast<std::int64_t>(index);
        while (!frees_at.empty() && frees_at.begin()->first <= r) {
            occupied -= frees_at.begin()->second;
            frees_at.erase(frees_at.begin());
        }
        const std::int64_t available = n - occupied;
        Row& row = rows[index];
        std::int64_t position = 0;
        std::int64_t width = 0;
        for (const Cell& cell : row.cells) {
            const std::int64_t span = std::max<std::int64_t>(cell.column_span, 1);
            if (!covered_until.empty()) {
                const std::int64_t start = position;
                while (position < n && covered_until[static_cast<std::size_t>(position)] > r) ++position;
                if (!spend_steps(budget, static_cast<std::uint64_t>(position - start))) return;
            }
            if (cell.row_span > 1 && position < n) {
                if (covered_until.empty()) covered_until.assign(static_cast<std::size_t>(n), 0);
                const std::int64_t until = r + cell.row_span;
                const std::int64_t last = std::min(position + span, n);
                if (!spend_steps(budget, static_cast<std::uint64_t>(last - position))) return;
                for (std::int64_t c = position; c < last; ++c) {
                    std::int64_t& covered = covered_until[static_cast<std::size_t>(c)];
                    if (covered > r) {
                        auto old = frees_at.find(covered);
                        if (--old->second == 0) frees_at.erase(old);
                    } else {
                        ++occupied;
                    }
                    covered = until;
                    ++frees_at[until];
                }
            }
            position = saturating_add(position, span);
            width = saturating_add(width, span);
        }
        count_work(row.cells.size() + 1);
        if (width >= available) continue;
        const auto missing = static_cast<std::uint64_t>(available - width);
        const std::uint64_t granted = padding.take(missing);
        count_work(granted);
        row.cells.resize(row.cells.size() + granted);
        if (granted < missing) {
            budget.exhausted = true;
            return;
        }
    }
}

std::optional<double> parse_odt_length(std::string_view text) {
    text = unicode::trim_white_space(text);
    std::size_t end = 0;
    while (end < text.size() &&
           ((text[end] >= '0' && text[end] <= '9') || text[end] == '+' || text[end] == '-' || text[end] == '.'))
        ++end;
    std::string_view number = text.substr(0, end);
    // from_chars takes no plus sign; one may stand before the digits.
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);
        if (!number.empty() && number.front() == '-') return std::nullopt;
    }
    if (number.empty()) return std::nullopt;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
    const std::string_view unit = unicode::trim_white_space(text.substr(end));
    static constexpr std::pair<std::string_view, double> kUnits[] = {
        {"in", 1.0}, {"cm", 2.54}, {"mm", 25.4}, {"pt", 72.0}, {"pc", 6.0}, {"px", 96.0},
    };
    for (const auto& [name, per_inch] : kUnits)
        if (unit == name) return value / per_inch;
    return std::nullopt;
}

}  // namespace varne
