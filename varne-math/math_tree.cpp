#include "varne-math/math_tree.h"

namespace varne {

std::vector<ScriptLevel> collect_script_levels(const MathNode& node) {
    std::vector<ScriptLevel> levels;
    if (node.sub || node.sup) {
        ScriptLevel first;
        if (node.sub) first.scripts.emplace_back(&*node.sub, false);
        if (node.sup) first.scripts.emplace_back(&*node.sup, true);
        levels.push_back(std::move(first));
    }
    // The extra scripts in runs of at most one subscript and one superscript; within a level the
    // subscript comes first. Every other level not started right after a group is marked odd,
    // beginning with the first.
    std::size_t unmarked_levels = 0;
    const auto& extra = node.extra_scripts;
    std::size_t i = 0;
    while (i < extra.size()) {
        const MathScript* sub = nullptr;
        const MathScript* sup = nullptr;
        const bool starts_after_group = extra[i].after_group;
        for (; i < extra.size(); ++i) {
            const MathScript*& slot = extra[i].is_superscript ? sup : sub;
            if (slot) break;
            slot = &extra[i];
        }
        ScriptLevel level;
        if (sub) level.scripts.emplace_back(&sub->nodes, false);
        if (sup) level.scripts.emplace_back(&sup->nodes, true);
        if (!starts_after_group) {
            level.odd_level = unmarked_levels % 2 == 0;
            ++unmarked_levels;
        }
        levels.push_back(std::move(level));
    }
    return levels;
}

std::string_view text_space_character(std::uint8_t kind) noexcept {
    switch (kind) {
        case 1: return "\u2005";
        case 2: return "\u00A0";
        case 3: return "\u200A";
        default: return "\u2006";
    }
}

std::string math_text_pieces_to_string(const std::vector<MathTextPiece>& pieces) {
    std::string out;
    for (const auto& piece : pieces) {
        if (const auto* text = piece.get_if<MathTextPiece::Text>()) {
            out += text->text;
        } else if (const auto* space = piece.get_if<MathTextPiece::Space>()) {
            out += text_space_character(space->kind);
        }
    }
    return out;
}

}  // namespace varne
