// The inline scanner of the reStructuredText reader, shared by the markup rules (inlines.cpp) and
// the reference rules (references.cpp).
#pragma once

#include <array>
#include <string>

#include "varne-readers/rst/rst_internal.h"

namespace varne::rst {

inline constexpr char32_t kStartOfText = 0xFFFFFFFEu;
inline constexpr char32_t kEndOfText = 0xFFFFFFFFu;

bool rst_may_precede_markup(char32_t c) noexcept;
bool rst_may_follow_reference(char32_t c) noexcept;
// The enclosed-markup rule: true when the construct is refused.
bool rst_enclosed(char32_t before, char32_t after) noexcept;
bool is_rst_space(char32_t c) noexcept;

class InlineScanner {
public:
    InlineScanner(RstState& state, std::u32string_view text) : state_(state), s_(text) {}
    Inlines run();

private:
    // Searches that may be repeated from later starts remember their last answer, so a failed or
    // repeated search never rescans the text it already covered.
    enum EndString : std::size_t { kBackquote = 0, kTwoBackquotes, kBracket, kBar, kEndStringCount };
    struct Memo {
        std::size_t from = std::string::npos;
        std::size_t found = std::string::npos;
    };

    char32_t at(std::size_t k) const noexcept { return k < s_.size() ? s_[k] : kEndOfText; }
    char32_t before(std::size_t k) const noexcept { return k == 0 ? kStartOfText : s_[k - 1]; }
    std::size_t find_end(EndString which, std::size_t from);
    void flush();
    void emit(Inline inline_);

    bool try_emphasis(std::size_t i, std::size_t& next);
    bool try_strong(std::size_t i, std::size_t& next);
    bool try_literal(std::size_t i, std::size_t& next);
    bool try_interpreted(std::size_t i, std::size_t& next);
    bool try_role_prefix(std::size_t i, std::size_t& next);
    bool try_uri(std::size_t i, std::size_t& next);
    bool try_email(std::size_t i, std::size_t& next);
    bool try_smart(std::size_t i, std::size_t& next);
    std::optional<std::pair<std::string, std::size_t>> role_marker(std::size_t k) const;

    // references.cpp
    bool try_internal_target(std::size_t i, std::size_t& next);
    bool try_simple_reference(std::size_t i, std::size_t& next);
    void phrase_reference(std::u32string_view text, std::size_t after, std::size_t& next);
    bool try_note_reference(std::size_t i, std::size_t& next);
    bool try_substitution(std::size_t i, std::size_t& next);
    std::string next_anonymous_target();

    RstState& state_;
    std::u32string_view s_;
    Inlines result_;
    std::u32string pending_;
    std::array<Memo, kEndStringCount> memo_{};
    std::size_t emphasis_fails_from_ = std::string::npos;
    std::size_t strong_fails_from_ = std::string::npos;
    std::array<Memo, 2> quote_memo_{};
};

}  // namespace varne::rst
