#include "varne-readers/csv/delimited_reader.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>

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

// The records of a text one at a time, each a span of views of its field texts (valid until the
// next call). The fields of a record are gathered in one buffer that every record reuses.
class DelimitedRecords {
public:
    DelimitedRecords(std::string_view text, char delimiter, bool quoting)
        : text_(text), delimiter_(delimiter), quoting_(quoting) {
        if (text_.size() >= 3 && text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
    }

    // The next record; false once the text has no more.
    bool next(std::span<const std::string_view>& record) {
        bytes_.clear();
        ends_.clear();
        field_start_ = 0;
        // A field "has characters" once anything was appended to it or a quoted section was
        // opened and closed with something in it; an empty quoted section leaves it open to
        // another quote.
        const std::string_view text = text_;
        const std::size_t n = text.size();
        std::size_t i = at_;
        while (i < n) {
            const char c = text[i];
            if (c == '"' && quoting_ && bytes_.size() == field_start_) {
                ++i;
                while (i < n) {
                    const char q = text[i];
                    if (q != '"') {
                        // Copy the run up to the next quote at once.
                        const std::size_t next = text.find('"', i);
                        const std::size_t end = next == std::string_view::npos ? n : next;
                        bytes_.append(text.substr(i, end - i));
                        i = end;
                        continue;
                    }
                    if (i + 1 < n && text[i + 1] == '"') {
                        bytes_ += '"';
                        i += 2;
                        continue;
                    }
                    ++i;  // the closing quote
                    break;
                }
                continue;
            }
            if (c == delimiter_) {
                end_field();
                ++i;
                while (i < n && skipped_after(delimiter_, text[i])) ++i;
                continue;
            }
            if (c == '\n' || c == '\r') {
                end_field();
                ++i;
                if (c == '\r' && i < n && text[i] == '\n') ++i;
                at_ = i;
                record = finish_record();
                return true;
            }
            // An ordinary run: up to the next delimiter, line end or (when it could open a
            // section) nothing more, since a quote inside a field with characters is ordinary.
            std::size_t j = i + 1;
            while (j < n && text[j] != delimiter_ && text[j] != '\n' && text[j] != '\r') ++j;
            bytes_.append(text.substr(i, j - i));
            i = j;
        }
        at_ = n;
        if (bytes_.size() == field_start_ && ends_.empty()) return false;
        end_field();
        record = finish_record();
        return true;
    }

private:
    void end_field() {
        ends_.push_back(bytes_.size());
        field_start_ = bytes_.size();
    }
    std::span<const std::string_view> finish_record() {
        fields_.clear();
        std::size_t begin = 0;
        for (std::size_t end : ends_) {
            fields_.emplace_back(bytes_.data() + begin, end - begin);
            begin = end;
        }
        return fields_;
    }

    std::string_view text_;
    char delimiter_;
    bool quoting_;
    std::size_t at_ = 0;               // where the next record starts in text_
    std::string bytes_;                // the record's field texts one after the other
    std::vector<std::size_t> ends_;    // where each field of the record ends in bytes_
    std::size_t field_start_ = 0;
    std::vector<std::string_view> fields_;
};

// The widest record of a text (its field count) and the fields of all its records, read ahead of
// the table: every record sets the width, and a row is padded only once the width is known.
struct RecordShape {
    std::size_t widest = 0;
    std::uint64_t fields = 0;
};

RecordShape measure_records(DelimitedRecords records) {
    RecordShape shape;
    std::span<const std::string_view> record;
    while (records.next(record)) {
        shape.widest = std::max(shape.widest, record.size());
        shape.fields += record.size();
    }
    return shape;
}

// Calls visit(fields) for each record.
template <class Visit>
void for_each_delimited_record(std::string_view text, char delimiter, bool quoting, Visit&& visit) {
    DelimitedRecords records(text, delimiter, quoting);
    std::span<const std::string_view> record;
    while (records.next(record)) visit(record);
}

bool is_cell_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n'; }

// The inlines of a cell's text (carriage returns already gone, the one line feed that may end it
// too): a word per run of other characters, a space per run of white space without a line feed,
// a line break per line feed of a run that has some. Counted first, so that the list is
// allocated once at its size.
void append_cell_inlines(std::string_view text, Inlines& inlines) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (is_cell_space(text[i])) {
            std::size_t line_feeds = 0;
            for (; i < text.size() && is_cell_space(text[i]); ++i) line_feeds += text[i] == '\n';
            count += line_feeds == 0 ? 1 : line_feeds;
        } else {
            while (i < text.size() && !is_cell_space(text[i])) ++i;
            ++count;
        }
    }
    inlines.reserve(count);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        if (is_cell_space(text[i])) {
            std::size_t line_feeds = 0;
            for (; i < text.size() && is_cell_space(text[i]); ++i) line_feeds += text[i] == '\n';
            if (line_feeds == 0) inlines.emplace_back(Inline::Space{});
            for (std::size_t k = 0; k < line_feeds; ++k) inlines.emplace_back(Inline::LineBreak{});
        } else {
            while (i < text.size() && !is_cell_space(text[i])) ++i;
            inlines.emplace_back(Inline::Text{SmallString(text.substr(start, i - start))});
        }
    }
}

Row make_row(std::span<const std::string_view> fields, std::size_t columns, TablePadding& padding) {
    Row row;
    row.cells.reserve(fields.size());
    for (const std::string_view field : fields) row.cells.push_back(make_delimited_cell(field));
    padding.fill(row.cells, columns);
    return row;
}

}  // namespace

std::vector<DelimitedRecord> parse_delimited_records(std::string_view text, char delimiter, bool quoting) {
    std::vector<DelimitedRecord> records;
    for_each_delimited_record(text, delimiter, quoting, [&](std::span<const std::string_view> fields) {
        records.emplace_back(fields.begin(), fields.end());
    });
    return records;
}

Cell make_delimited_cell(std::string_view raw) {
    // Carriage returns are dropped before the text is cut into words; most cells have none and
    // are read in place.
    std::string without_returns;
    std::string_view text = raw;
    if (raw.find('\r') != std::string_view::npos) {
        without_returns.reserve(raw.size());
        for (char c : raw)
            if (c != '\r') without_returns += c;
        text = without_returns;
    }
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    Cell cell;
    if (text.empty()) return cell;
    Inlines inlines;
    append_cell_inlines(text, inlines);
    cell.blocks.emplace_back(Block::Plain{std::move(inlines)});
    return cell;
}

Row make_delimited_row(DelimitedRecord& record, std::size_t columns, TablePadding& padding) {
    const std::vector<std::string_view> fields(record.begin(), record.end());
    return make_row(fields, columns, padding);
}

namespace {

// Builds the table row by row as the records arrive, so no record outlives its row. The table is
// as wide as its widest record, and every field of every record counts as one of its own cells
// for padding.
class TableBuilder {
public:
    TableBuilder(std::uint64_t input_bytes, RecordShape shape)
        : allowance_(input_bytes), padding_(allowance_, shape.fields), columns_(shape.widest) {}
    TableBuilder(const TableBuilder&) = delete;
    TableBuilder& operator=(const TableBuilder&) = delete;

    void add(std::span<const std::string_view> record) {
        if (!started_) {
            started_ = true;
            table_.column_specs.assign(columns_, ColumnSpec{ColumnWidth::default_width(), Alignment::Default});
            table_.head.rows.push_back(make_row(record, columns_, padding_));
            return;
        }
        body_.body_rows.push_back(body_row(record));
    }

    // The row of a record after the first, made without being kept.
    Row body_row(std::span<const std::string_view> record) { return make_row(record, columns_, padding_); }

    // What body_row carries from row to row, so that the rows after a point can be made again.
    TablePadding::Mark counts() const noexcept { return padding_.mark(); }
    void restore(TablePadding::Mark counts) noexcept { padding_.restore(counts); }

    // The table with the rows added so far; none without a record.
    Document finish() {
        Document doc;
        if (!started_) return doc;
        table_.bodies.push_back(std::move(body_));
        doc.blocks.emplace_back(Block::Table{Box<Table>(std::move(table_))});
        return doc;
    }

private:
    TablePaddingAllowance allowance_;
    TablePadding padding_;
    bool started_ = false;
    std::size_t columns_ = 0;
    Table table_;
    TableBody body_;
};

Document read_delimited(std::string_view text, char delimiter, bool quoting) {
    TableBuilder builder(text.size(), measure_records(DelimitedRecords(text, delimiter, quoting)));
    for_each_delimited_record(text, delimiter, quoting, [&](std::span<const std::string_view> r) { builder.add(r); });
    return builder.finish();
}

// The table of a text as a stream of one block. Built whole by default; for a writer that
// defers the rows, the table comes with its head row alone and the body rows follow in batches,
// made from the records as they are asked for, so the whole table never exists.
class DelimitedTableStream final : public BlockStream {
public:
    DelimitedTableStream(std::string_view text, char delimiter, bool quoting)
        : text_(text), delimiter_(delimiter), quoting_(quoting), records_(text, delimiter, quoting),
          rows_start_(records_), shape_(measure_records(records_)) {
        builder_.emplace(text.size(), shape_);
    }

    bool next(Blocks& out) override {
        if (handed_out_) return false;
        handed_out_ = true;
        std::span<const std::string_view> record;
        if (rows_deferred_) {
            if (records_.next(record)) builder_->add(record);
            rows_start_ = records_;
            counts_start_ = builder_->counts();
        } else {
            while (records_.next(record)) builder_->add(record);
        }
        Document doc = builder_->finish();
        if (doc.blocks.empty()) return false;
        for (Block& block : doc.blocks) out.push_back(std::move(block));
        return true;
    }

    bool rewind() override {
        records_ = DelimitedRecords(text_, delimiter_, quoting_);
        builder_.emplace(text_.size(), shape_);
        handed_out_ = false;
        return true;
    }

    void defer_table_rows() override { rows_deferred_ = true; }

    bool restart_table_rows() override {
        if (!rows_deferred_ || !handed_out_) return false;
        records_ = rows_start_;
        builder_->restore(counts_start_);
        return true;
    }

    bool next_table_rows(std::vector<Row>& rows) override {
        if (!rows_deferred_ || !handed_out_) return false;
        std::span<const std::string_view> record;
        std::size_t added = 0;
        while (added < kRowBatch && records_.next(record)) {
            rows.push_back(builder_->body_row(record));
            ++added;
        }
        return added > 0;
    }

private:
    // Rows per batch: enough that a batch costs little per row, few enough to stay small.
    static constexpr std::size_t kRowBatch = 64;

    std::string_view text_;
    char delimiter_;
    bool quoting_;
    DelimitedRecords records_;
    DelimitedRecords rows_start_;
    RecordShape shape_;
    std::optional<TableBuilder> builder_;  // made again in place on rewind
    // Where the deferred rows start (rows_start_: the records after the head) and the counts there.
    TablePadding::Mark counts_start_;
    bool handed_out_ = false;
    bool rows_deferred_ = false;
};

Result<StreamedDocument> read_delimited_streamed(std::string_view text, char delimiter, bool quoting) {
    StreamedDocument doc;
    doc.blocks = std::make_unique<DelimitedTableStream>(text, delimiter, quoting);
    return doc;
}

}  // namespace

Document build_table_document(std::vector<DelimitedRecord> records) {
    RecordShape shape;
    for (const DelimitedRecord& r : records) {
        shape.widest = std::max(shape.widest, r.size());
        shape.fields += r.size();
    }
    TableBuilder builder(kTablePaddingAllowance, shape);
    for (DelimitedRecord& r : records) {
        const std::vector<std::string_view> fields(r.begin(), r.end());
        builder.add(fields);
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

Result<StreamedDocument> read_csv_streamed(std::string_view text, const ReaderOptions&) {
    return read_delimited_streamed(text, ',', true);
}

Result<StreamedDocument> read_tsv_streamed(std::string_view text, const ReaderOptions&) {
    return read_delimited_streamed(text, '\t', false);
}

}  // namespace varne
