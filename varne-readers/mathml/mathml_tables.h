// The fixed vocabularies of the MathML-to-TeX converter: identifier and operator texts, the
// operators that take limits, accents, enclosures and space widths. Every lookup compares a
// whole text exactly and case-sensitively; nothing here fails or allocates beyond its result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varne {

// The TeX of an "mi" text: a Greek letter or a function name becomes a control word, any other
// text goes through append_tex_math_escaped.
std::string mathml_identifier_to_tex(std::string_view text);

// The TeX of an "mo" text: invisible operators give nothing, function names a control word,
// table operators their TeX (spaced ones with a space on each side), anything else escaped.
std::string mathml_mo_to_tex(std::string_view text);

struct TexOperator {
    std::string_view tex;
    bool spaced = false;
};
// The operator table with its escaping fallback (never spaced).
TexOperator mathml_operator_tex(std::string_view text, std::string& fallback_storage);

bool is_tex_function_name(std::string_view text) noexcept;
bool is_tex_limits_operator(std::string_view tex) noexcept;
std::optional<std::string_view> tex_accent_for(std::string_view over_text) noexcept;
std::optional<std::string_view> tex_enclosure_for(std::string_view notation) noexcept;
std::optional<std::int32_t> mspace_width_to_mu(std::string_view width) noexcept;
std::string tex_space_for_mu(std::int32_t mu);

// The tables themselves, for tests that check every entry.
struct MathmlTableEntry {
    std::string_view key;
    std::string_view tex;
    bool spaced = false;
};
std::span<const MathmlTableEntry> mathml_greek_letters() noexcept;
std::span<const MathmlTableEntry> mathml_operators() noexcept;
std::span<const MathmlTableEntry> mathml_accents() noexcept;
std::span<const std::string_view> tex_function_names() noexcept;
std::span<const std::string_view> tex_limits_operators() noexcept;

}  // namespace varne
