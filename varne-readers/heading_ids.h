// Per-document identifier registry: makes heading and section identifiers unique in the two
// numbering schemes the readers use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/ast.h"

namespace varne {

enum class IdentifierStyle : std::uint8_t {
    Plain = 0,  // make_auto_identifier, numbered by unique_identifier
    Gfm = 1,    // make_gfm_identifier
    None = 2,   // nothing generated; explicit identifiers pass through
};

// A set of strings, each with a number: open addressing over views of the strings, whose bytes
// the table keeps in blocks of its own (a string stays where it was put until the table goes).
class IdentifierTable {
public:
    IdentifierTable() = default;
    IdentifierTable(const IdentifierTable& other);
    IdentifierTable& operator=(const IdentifierTable& other);
    IdentifierTable(IdentifierTable&&) noexcept = default;
    IdentifierTable& operator=(IdentifierTable&&) noexcept = default;

    // The number of `key`, entered with `value` when the key is new; the second is whether it
    // was. The pointer holds until the next key is entered.
    std::pair<std::uint32_t*, bool> try_emplace(std::string_view key, std::uint32_t value) {
        return try_emplace(key, value, hash(key));
    }
    // The same with the key's hash already known, for a key that goes into several tables.
    std::pair<std::uint32_t*, bool> try_emplace(std::string_view key, std::uint32_t value, std::size_t hash);
    // Enters `key`; whether it was new.
    bool insert(std::string_view key) { return try_emplace(key, 0).second; }
    bool insert(std::string_view key, std::size_t hash) { return try_emplace(key, 0, hash).second; }
    static std::size_t hash(std::string_view key) noexcept;
    bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
    // The number of `key`, or null when it is not in the table.
    const std::uint32_t* find(std::string_view key) const noexcept;
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

private:
    struct Slot {
        const char* data = nullptr;  // null: a free slot
        std::size_t size = 0;
        std::size_t hash = 0;
        std::uint32_t value = 0;
    };

    // The slot of `key` with that hash: its own, or the free one where it would go.
    std::size_t probe(std::string_view key, std::size_t hash) const noexcept;
    void grow();
    const char* keep(std::string_view key);

    std::vector<Slot> slots_;  // a power of two in size, at most half of them taken
    std::size_t size_ = 0;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;
    std::size_t left_ = 0;
};

// One per document, never shared: every reader creates a fresh one.
struct HeadingIdRegistry {
    // Every identifier handed out or registered so far.
    IdentifierTable used_identifiers;
    // GFM slug -> how often it was handed out in GFM numbering, or past that when numbered forms
    // that were already used had to be skipped: the number its next numbered form starts from.
    IdentifierTable slug_counts;
    // (separator, base) -> the next number to try, so repeated bases do not rescan from 1. The
    // key is the separator's four bytes followed by the base.
    IdentifierTable next_suffix;
    IdentifierStyle style = IdentifierStyle::Plain;
    // Number generated identifiers of either style through unique_identifier; when clear, GFM
    // identifiers are numbered from slug_counts (still skipping identifiers already used).
    bool register_all = false;
    // Fold generated identifiers to ASCII (the ascii_identifiers extension): the heading's text
    // goes through fold_to_ascii before the identifier is made from it and numbered.
    bool fold_ascii = false;
};

// `base` (or "section" when empty) if unused, else base + separator + n with the smallest
// n from the stored next suffix on that is unused. The result is registered.
SmallString unique_identifier(HeadingIdRegistry& registry, std::string_view base, char32_t separator);

// Marks `identifier` as used, so that generated identifiers avoid it; one already used stays once.
void register_identifier(HeadingIdRegistry& registry, std::string_view identifier);

// GFM style: the slug of the text, numbered "-1", "-2", ... by how often it was handed out
// before, where a numbered form already used is skipped for the next number (an empty slug stays
// empty and is not recorded). Otherwise unique_identifier of the text's make_auto_identifier
// with "-". Either way the result is recorded as used.
SmallString heading_identifier(HeadingIdRegistry& registry, bool gfm_style, std::string_view text);

// The identifier a heading gets: the explicit one when given (registered, so that generated
// ones step around it), else one generated from the heading's plain text (folded to ASCII first
// when the registry says so); with style None the explicit identifier, empty or not, is returned
// and nothing is registered.
SmallString assign_heading_identifier(HeadingIdRegistry& registry, std::string_view explicit_identifier,
                                      const Inlines& content);

// The identifier a document's own name for a place (a bookmark's) gives: the name itself, or,
// when it holds white space and so is no identifier, make_auto_identifier of it.
SmallString identifier_of_name(std::string_view name);

}  // namespace varne
