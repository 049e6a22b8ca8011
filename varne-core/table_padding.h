// Filling short table rows with empty cells, bounded the same way in every reader: a table adds
// at most as many empty cells as it holds of its own, plus what is left of one allowance for the
// whole document, of kTablePaddingAllowance cells or as many as the input has bytes when that is
// fewer. Rows past that stay short (every writer takes a short row), so a wide first row or a
// wide column specification cannot multiply a long table of one-cell rows. The writers bound
// what a cell spanning rows costs in the rows below it the same way (see CoveredRows).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace varne {

inline constexpr std::uint64_t kTablePaddingAllowance = 1'000'000;

// The allowance of one document read: made once per read and shared by all of its tables,
// nested ones included.
class TablePaddingAllowance {
public:
    explicit TablePaddingAllowance(std::uint64_t input_bytes) noexcept
        : left_(std::min(kTablePaddingAllowance, input_bytes)) {}

    std::uint64_t left() const noexcept { return left_; }

private:
    friend class TablePadding;
    std::uint64_t left_;
};

// The padding of one table: its own cells pay first, the document's allowance after them. A
// table read a row at a time counts its cells as they come.
class TablePadding {
public:
    TablePadding(TablePaddingAllowance& document, std::uint64_t own_cells = 0) noexcept
        : document_(&document), own_(own_cells) {}

    void add_own_cells(std::uint64_t cells) noexcept { own_ += cells; }

    // Up to `wanted` empty cells, as many as are left.
    std::uint64_t take(std::uint64_t wanted) noexcept {
        const std::uint64_t from_own = std::min(wanted, own_);
        own_ -= from_own;
        const std::uint64_t from_document = std::min(wanted - from_own, document_->left_);
        document_->left_ -= from_document;
        return from_own + from_document;
    }

    // Appends empty cells to `cells` up to `width` entries, as far as the padding reaches.
    template <class CellT>
    void fill(std::vector<CellT>& cells, std::size_t width) {
        if (cells.size() >= width) return;
        cells.resize(cells.size() + static_cast<std::size_t>(take(width - cells.size())));
    }

    // What is left, for a reader that makes some rows again from a point (the document's share
    // as it stood there goes with it).
    struct Mark {
        std::uint64_t own = 0;
        std::uint64_t document = 0;
    };
    Mark mark() const noexcept { return {own_, document_->left_}; }
    void restore(Mark mark) noexcept {
        own_ = mark.own;
        document_->left_ = mark.document;
    }

private:
    TablePaddingAllowance* document_;
    std::uint64_t own_;  // the table's own cells not yet spent on padding
};

}  // namespace varne
