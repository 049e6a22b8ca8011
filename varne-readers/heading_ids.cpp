// Identifier numbering for headings and sections.
#include "varne-readers/heading_ids.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>

#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"

namespace varne {

namespace {

// Makes heading and section identifiers and keeps the generated ones distinct within one registry.
// assign_heading_identifier chooses the route: an explicit identifier is recorded and returned,
// otherwise the heading's text becomes a base that unique_identifier or the GFM loop in
// heading_identifier numbers. Both routes let the insert into used_identifiers decide whether a
// candidate is free, so testing and recording are one step, and both keep the next number to try
// in a second table. Generated identifiers step around only what was recorded before them, so the
// order of calls matters.
void append_number(SmallString& out, std::uint32_t n) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// Must be a power of two: probing wraps with size - 1 as a bit mask, and doubling keeps that true.
constexpr std::size_t kFirstSlots = 16;
constexpr std::size_t kFirstBlock = 1024;
constexpr unsigned kBlockDoublings = 6;  // blocks grow to 64 KiB
// Where every empty key points: a taken slot never has null data.
constexpr char kEmptyKey[1] = {};

}  // namespace

std::size_t IdentifierTable::hash(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }

// Enters each key afresh instead of copying the slots, whose pointers lead into blocks owned by
// the other table.
IdentifierTable::IdentifierTable(const IdentifierTable& other) {
    for (const Slot& slot : other.slots_) {
        if (slot.data != nullptr) try_emplace(std::string_view(slot.data, slot.size), slot.value);
    }
}

IdentifierTable& IdentifierTable::operator=(const IdentifierTable& other) {
    if (this != &other) *this = IdentifierTable(other);
    return *this;
}

// Needs a non-empty table with at least one free slot; a search for an absent key ends only there.
std::size_t IdentifierTable::probe(std::string_view key, std::size_t hash) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.data == nullptr) return i;
        if (slot.hash == hash && std::string_view(slot.data, slot.size) == key) return i;
    }
}

const std::uint32_t* IdentifierTable::find(std::string_view key) const noexcept {
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[probe(key, hash(key))];
    return slot.data != nullptr ? &slot.value : nullptr;
}

std::pair<std::uint32_t*, bool> IdentifierTable::try_emplace(std::string_view key, std::uint32_t value,
                                                             std::size_t hash) {
    // Grows before probing, because growing moves the slots. With 16 slots the eighth key still
    // fits (8 * 2 = 16), while a ninth doubles the table to 32.
    if ((size_ + 1) * 2 > slots_.size()) grow();
    Slot& slot = slots_[probe(key, hash)];
    if (slot.data != nullptr) return {&slot.value, false};
    slot = Slot{keep(key), key.size(), hash, value};
    ++size_;
    return {&slot.value, true};
}

void IdentifierTable::grow() {
    std::vector<Slot> old(std::max(kFirstSlots, slots_.size() * 2));
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.data == nullptr) continue;
        // The stored hash gives the new place without reading the string, and as the keys are
        // already distinct, the first free slot will do.
        std::size_t i = slot.hash & mask;
        while (slots_[i].data != nullptr) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

const char* IdentifierTable::keep(std::string_view key) {
    // A null pointer marks a free slot, so an empty key needs a real address.
    if (key.empty()) return kEmptyKey;
    if (key.size() > left_) {
        // Blocks run 1024, 2048 and so on up to 65536 bytes from the seventh on; a longer key gets
        // a block of exactly its size. The unused tail of the previous block is given up.
        const std::size_t block =
            std::max(key.size(), kFirstBlock << std::min<std::size_t>(blocks_.size(), kBlockDoublings));
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
        free_ = blocks_.back().get();
        left_ = block;
    }
    char* at = free_;
    std::memcpy(at, key.data(), key.size());
    free_ += key.size();
    left_ -= key.size();
    return at;
}

SmallString unique_identifier(HeadingIdRegistry& registry, std::string_view base, char32_t separator) {
    if (base.empty()) base = "section";
    if (registry.used_identifiers.insert(base)) return SmallString(base);

    SmallString key;
    // The separator leads the key so that one base is counted apart for each separator.
    key.append(std::string_view(reinterpret_cast<const char*>(&separator), sizeof separator));
    key.append(base);
    // This pointer survives the loop below because the loop enters keys only into
    // used_identifiers, not into next_suffix.
    std::uint32_t* next = registry.next_suffix.try_emplace(key, 1).first;
    std::uint32_t n = *next;
    SmallString candidate(base);
    unicode::append_utf8(candidate, separator);
    const std::size_t stem = candidate.size();
    // If "intro" and "intro-1" are taken and the stored number is 1, "intro-1" fails, "intro-2" is
    // returned and 3 is stored.
    for (;;) {
        count_work(1);
        candidate.truncate(stem);
        append_number(candidate, n);
        if (registry.used_identifiers.insert(candidate)) break;
        ++n;
    }
    *next = n + 1;
    return candidate;
}

void register_identifier(HeadingIdRegistry& registry, std::string_view identifier) {
    registry.used_identifiers.insert(identifier);
}

SmallString identifier_of_name(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        // Decodes whole code points, so white space outside ASCII is noticed too.
        const unicode::Decoded d = unicode::decode_utf8(name, i);
        if (unicode::is_white_space(d.code_point)) return make_auto_identifier(name);
        i += d.length;
    }
    return SmallString(name);
}

SmallString heading_identifier(HeadingIdRegistry& registry, bool gfm_style, std::string_view text) {
    if (!gfm_style) return unique_identifier(registry, make_auto_identifier(text), U'-');
    SmallString slug = make_gfm_identifier(text);
    // The slug goes into both tables: hashed once.
    const std::size_t slug_hash = IdentifierTable::hash(slug);
    std::uint32_t* entry = registry.slug_counts.try_emplace(slug, 0, slug_hash).first;
    std::uint32_t count = *entry;
    // The slug itself first (an empty one means no identifier and is not recorded), then its
    // numbered forms from the slug's count on, skipping any already handed out. The count only
    // grows, so every identifier is skipped at most once for its slug.
    if (count == 0) {
        if (slug.empty() || registry.used_identifiers.insert(slug, slug_hash)) {
            *entry = 1;
            return slug;
        }
        // The slug was already taken by some other route, so numbering starts at 1. Slugs "a",
        // "a", "a-1" give "a", "a-1", "a-1-1".
        count = 1;
    }
    SmallString candidate(slug);
    candidate.push_back('-');
    const std::size_t stem = candidate.size();
    for (;; ++count) {
        count_work(1);
        candidate.truncate(stem);
        append_number(candidate, count);
        if (registry.used_identifiers.insert(candidate)) break;
    }
    *entry = count + 1;
    return candidate;
}

SmallString assign_heading_identifier(HeadingIdRegistry& registry, std::string_view explicit_identifier,
                                      const Inlines& content) {
    if (registry.style == IdentifierStyle::None) return SmallString(explicit_identifier);
    if (!explicit_identifier.empty()) {
        // The result of the insert is ignored: an explicit identifier is returned unchanged even
        // when it is already in use.
        registry.used_identifiers.insert(explicit_identifier);
        return SmallString(explicit_identifier);
    }
    SmallString text = stringify_inlines(content);
    if (registry.fold_ascii) text = fold_to_ascii(text);
    const bool gfm = registry.style == IdentifierStyle::Gfm;
    if (registry.register_all) {
        // On this route GFM slugs are counted in next_suffix, not slug_counts, and an empty one
        // becomes "section".
        SmallString base = gfm ? make_gfm_identifier(text) : make_auto_identifier(text);
        return unique_identifier(registry, base, U'-');
    }
    return heading_identifier(registry, gfm, text);
}

}  // namespace varne
