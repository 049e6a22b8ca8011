#include "varne-readers/csv/delimited_reader.h"

#include "varne-readers/readers.h"

namespace varne {

namespace {

// The white space skipped after a delimiter: after a TAB spaces, after a space TABs, after any
// other delimiter both.
bool skipped_after(char delimiter, char c) {
    if (delimiter == '\t') return c == ' ';
    if (delimiter == ' ') return c == '\t';
    return c == ' ' || c == '\t';
}

template <class Visit>
void for_each_delimited_record(std::string_view text, char delimiter, bool quoting, Visit&& visit) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    DelimitedRecord record;
    std::string field;
    // A field "has characters" once anything was appended to it or a quoted section was opened
    // and closed with something in it; an empty quoted section leaves it open to another quote.
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '"' && quoting && field.empty()) {
            ++i;
            while (i < n) {
                const char q = text[i];
                if (q != '"') {
                    // Copy the run up to the next quote at once.
                    const std::size_t next = text.find('"', i);
                    const std::size_t end = next == std::string_view::npos ? n : next;
                    field.append(text.substr(i, end - i));
                    i = end;
                    continue;
                }
                if (i + 1 < n && text[i + 1] == '"') {
                    field += '"';
                    i += 2;
                    continue;
                }
                ++i;  // the closing quote
                break;
            }
            continue;
        }
        if (c == delimiter) {
            record.push_back(std::move(field));
            field.clear();
            ++i;
            while (i < n && skipped_after(delimiter, text[i])) ++i;
            continue;
        }
        if (c == '\n' || c == '\r') {
            record.push_back(std::move(field));
            field.clear();
            visit(record);
            record.clear();
            ++i;
            if (c == '\r' && i < n && text[i] == '\n') ++i;
            continue;
        }
        // An ordinary run: up to the next delimiter, line end or (when it could open a section)
        // nothing more, since a quote inside a field with characters is ordinary.
        std::size_t j = i + 1;
        while (j < n && text[j] != delimiter && text[j] != '\n' && text[j] != '\r') ++j;
        field.append(text.substr(i, j - i));
        i = j;
    }
    if (!field.empty() || !record.empty()) {
        record.push_back(std::move(field));
        visit(record);
    }
}

}  // namespace

std::vector<DelimitedRecord> parse_delimited_records(std::string_view text, char delimiter, bool quoting) {
    std::vector<DelimitedRecord> records;
    for_each_delimited_record(text, delimiter, quoting, [&](DelimitedRecord& r) { records.push_back(std::move(r)); });
    return records;
}

Cell make_delimited_cell(std::string_view raw) {
    std::string text;
    text.reserve(raw.size());
    for (char c : raw)
        if (c != '\r') text += c;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    Inlines inlines;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            std::size_t j = i;
            std::size_t line_feeds = 0;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n')) {
                if (text[j] == '\n') ++line_feeds;
                ++j;
            }
            if (line_feeds == 0) {
                inlines.emplace_back(Inline::Space{});
            } else {
                for (std::size_t k = 0; k < line_feeds; ++k) inlines.emplace_back(Inline::LineBreak{});
            }
            i = j;
        } else {
            std::size_t j = i;
            while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\n') ++j;
            inlines.emplace_back(Inline::Text{SmallString(std::string_view(text).substr(i, j - i))});
            i = j;
        }
    }
    Cell cell;
    if (!inlines.empty()) cell.blocks.emplace_back(Block::Plain{std::move(inlines)});
    return cell;
}

Row make_delimited_row(DelimitedRecord& record, std::size_t columns, std::size_t& padding_left) {
    Row row;
    const std::size_t taken = std::min(columns, record.size());
    std::size_t width = taken;
    if (taken < columns) {
        const std::size_t pad = std::min(columns - taken, padding_left);
        padding_left -= pad;
        width = taken + pad;
    }
    row.cells.reserve(width);
    for (std::size_t i = 0; i < taken; ++i) row.cells.push_back(make_delimited_cell(record[i]));
    while (row.cells.size() < width) row.cells.push_back(Cell{});
    return row;
}

namespace {

// Builds the table row by row as the records arrive, so no record outlives its row. The padding
// allowance grows with the fields taken so far, which keeps it within the table's own cell
// count plus the fixed allowance.
class TableBuilder {
public:
    explicit TableBuilder(std::size_t input_bytes) : allowance_(std::min(kDelimitedPaddingAllowance, input_bytes)) {}

    void add(DelimitedRecord& record) {
        if (!started_) {
            started_ = true;
            columns_ = record.size();
            table_.column_specs.assign(columns_, ColumnSpec{ColumnWidth::default_width(), Alignment::Default});
            taken_ += columns_;
            padding_left_ = taken_ + allowance_;
            table_.head.rows.push_back(make_delimited_row(record, columns_, padding_left_));
            return;
        }
        const std::size_t taken = std::min(record.size(), columns_);
        taken_ += taken;
        padding_left_ += taken;
        body_.body_rows.push_back(make_delimited_row(record, columns_, padding_left_));
    }

    Document finish() {
        Document doc;
        if (!started_) return doc;
        table_.bodies.push_back(std::move(body_));
        doc.blocks.emplace_back(Block::Table{Box<Table>(std::move(table_))});
        return doc;
    }

private:
    std::size_t allowance_;
    bool started_ = false;
    std::size_t columns_ = 0;
    std::size_t taken_ = 0;
    std::size_t padding_left_ = 0;
    Table table_;
    TableBody body_;
};

Document read_delimited(std::string_view text, char delimiter, bool quoting) {
    TableBuilder builder(text.size());
    for_each_delimited_record(text, delimiter, quoting, [&](DelimitedRecord& r) { builder.add(r); });
    return builder.finish();
}

}  // namespace

Document build_table_document(std::vector<DelimitedRecord> records) {
    TableBuilder builder(kDelimitedPaddingAllowance);
    for (DelimitedRecord& r : records) {
        builder.add(r);
        DelimitedRecord().swap(r);
    }
    return builder.finish();
}

Result<Document> read_csv(std::string_view text, const ReaderOptions&) {
    return read_delimited(text, ',', true);
}

Result<Document> read_tsv(std::string_view text, const ReaderOptions&) {
    return read_delimited(text, '\t', false);
}

}  // namespace varne
