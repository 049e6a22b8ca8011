// Block text inside containers, kept as a tree whose indentation is written out once.
//
// A writer that renders each container into a string, indents the lines of its content and
// hands the result to the container around it copies everything inside a container once per
// level: blocks nested as deep as a reader lets them (hundreds of list items inside one another,
// each level holding every level below it) take time and memory in the depth times the output.
// A TextTree keeps such text as ranges of items instead: texts, and indented ranges, which hold
// the range they indent and the two prefixes of indent_lines. Joining ranges, and indenting
// one, costs the same whatever they hold; the text is written out once, when the outermost
// range is asked for, each line behind the prefixes of the levels around it.
//
// Ranges are built bottom-up and each is used once: appending or indenting a range hands its
// items over to the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varne {

class TextTree {
public:
    static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
    // The bytes of a range's text that head() tells.
    static constexpr std::size_t kHeadBytes = 4;

    // Items in order; no item writes the empty text.
    struct Range {
        std::uint32_t head = kNone;
        std::uint32_t tail = kNone;

        bool empty() const noexcept { return head == kNone; }
    };

    // How a range is indented: as indent_lines does, the first line behind `first` (also when it
    // is empty), every later line that is not empty behind `following`. With
    // `strip_carriage_return` each line of the content loses one carriage return at its end
    // first; with `drop_last_empty_line` a content that ends in a line feed loses that line feed
    // (its last, empty line is not written). A level that strips carriage returns must have
    // prefixes that are not empty.
    struct Indent {
        std::string_view first;
        std::string_view following;
        bool strip_carriage_return = false;
        bool drop_last_empty_line = false;
    };

    // The range of a text; the empty text gives the empty range.
    Range text(std::string_view text);
    // Appends `more` after the range's text.
    void append(Range& range, Range more);
    void append_text(Range& range, std::string_view more) { append(range, text(more)); }
    // The range indented; an empty range gives the first prefix alone.
    Range indent(Range range, const Indent& indent);

    // The first bytes of the range's text, at most kHeadBytes of them (fewer only when the text
    // is shorter). Ranges whose first item is an indentation that strips carriage returns or
    // drops a last empty line are not told.
    std::string head(Range range) const;
    // The range with its first `count` bytes (at most those of a text item at its front)
    // replaced by `replacement`; only a range that starts with a text item of at least `count`
    // bytes may be asked.
    Range replace_front(Range range, std::size_t count, std::string_view replacement);
    // Whether the range starts with a text item (rather than an indentation).
    bool starts_with_text(Range range) const noexcept;

    // The text of the range.
    std::string flatten(Range range) const;
    void write(Range range, std::string& out) const;

    // Forgets every item; ranges made before are no longer valid.
    void clear();

private:
    struct Item {
        std::uint32_t next = kNone;
        bool indent = false;
        bool strip_carriage_return = false;
        bool drop_last_empty_line = false;
        std::uint8_t head_size = 0;
        char head[kHeadBytes] = {};
        // A text: bytes [offset, offset + size) of texts_. An indentation: its prefixes, at
        // [offset, offset + size) and [following, following + following_size), and the range it
        // indents.
        std::size_t offset = 0;
        std::size_t size = 0;
        std::size_t following = 0;
        std::size_t following_size = 0;
        Range content;
    };

    std::string_view bytes(std::size_t offset, std::size_t size) const noexcept {
        return std::string_view(texts_).substr(offset, size);
    }
    std::uint32_t add_item(Item item);
    void set_head(Item& item, std::string_view first, std::string_view rest);

    std::string texts_;
    std::vector<Item> items_;
};

}  // namespace varne
