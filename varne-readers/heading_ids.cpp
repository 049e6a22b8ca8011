// Identifier numbering for headings and sections.
#include "varne-readers/heading_ids.h"

#include <charconv>

#include "varne-core/text_utils.h"
#include "varne-core/unicode.h"
#include "varne-core/work_meter.h"

namespace varne {

namespace {

void append_number(SmallString& out, std::uint32_t n) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

}  // namespace

SmallString unique_identifier(HeadingIdRegistry& registry, std::string_view base, char32_t separator) {
    if (base.empty()) base = "section";
    if (registry.used_identifiers.insert(SmallString(base)).second) return SmallString(base);

    auto key = std::make_pair(SmallString(base), separator);
    auto stored = registry.next_suffix.find(key);
    std::uint32_t n = stored != registry.next_suffix.end() ? stored->second : 1;
    SmallString candidate;
    for (;;) {
        count_work(1);
        candidate = SmallString(base);
        unicode::append_utf8(candidate, separator);
        append_number(candidate, n);
        if (registry.used_identifiers.insert(candidate).second) break;
        ++n;
    }
    registry.next_suffix.insert_or_assign(std::move(key), n + 1);
    return candidate;
}

void register_identifier(HeadingIdRegistry& registry, std::string_view identifier) {
    registry.used_identifiers.insert(SmallString(identifier));
}

SmallString heading_identifier(HeadingIdRegistry& registry, bool gfm_style, std::string_view text) {
    if (!gfm_style) return unique_identifier(registry, make_auto_identifier(text), U'-');
    SmallString slug = make_gfm_identifier(text);
    auto [entry, inserted] = registry.slug_counts.try_emplace(slug, 0);
    std::uint32_t count = entry->second;
    // The slug itself first (an empty one means no identifier and is not recorded), then its
    // numbered forms from the slug's count on, skipping any already handed out. The count only
    // grows, so every identifier is skipped at most once for its slug.
    if (count == 0) {
        if (slug.empty() || registry.used_identifiers.insert(slug).second) {
            entry->second = 1;
            return slug;
        }
        count = 1;
    }
    SmallString candidate;
    for (;; ++count) {
        count_work(1);
        candidate = slug;
        candidate.push_back('-');
        append_number(candidate, count);
        if (registry.used_identifiers.insert(candidate).second) break;
    }
    entry->second = count + 1;
    return candidate;
}

SmallString assign_heading_identifier(HeadingIdRegistry& registry, std::string_view explicit_identifier,
                                      const Inlines& content) {
    if (registry.style == IdentifierStyle::None) return SmallString(explicit_identifier);
    if (!explicit_identifier.empty()) {
        registry.used_identifiers.insert(SmallString(explicit_identifier));
        return SmallString(explicit_identifier);
    }
    SmallString text = stringify_inlines(content);
    if (registry.fold_ascii) text = fold_to_ascii(text);
    const bool gfm = registry.style == IdentifierStyle::Gfm;
    if (registry.register_all) {
        SmallString base = gfm ? make_gfm_identifier(text) : make_auto_identifier(text);
        return unique_identifier(registry, base, U'-');
    }
    return heading_identifier(registry, gfm, text);
}

}  // namespace varne
