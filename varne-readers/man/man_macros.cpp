// Roff macros, strings and conditionals: definitions, calls expanded into lines fed back to the
// dispatcher, string definitions, and "if", "ie" and "el" with their braced blocks.
#include <algorithm>

#include "varne-core/work_meter.h"
#include "varne-readers/man/man_reader.h"

namespace varne::man {

namespace {

std::string_view trim_blanks_start(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i])) ++i;
    return text.substr(i);
}

// Copy mode: two backslashes become one; every other backslash stays.
std::string copy_mode(std::string_view line) {
    std::string stored;
    stored.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        stored.push_back(line[i]);
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\\') ++i;
    }
    return stored;
}

// Adds the brace escapes of `text` to `depth`; true when the depth came back to zero.
bool close_braces(std::string_view text, std::size_t& depth) noexcept {
    count_work(1 + text.size() / 64);
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '\\') continue;
        const char next = text[++i];
        if (next == '{') {
            ++depth;
        } else if (next == '}') {
            if (--depth == 0) return true;
        }
    }
    return false;
}

// A false condition: a braced block is skipped through its matching "\}", anything else is
// the one line.
void skip_conditional_body(ManState& state, std::string_view rest) {
    rest = trim_blanks_start(rest);
    if (rest.substr(0, 2) != "\\{") {
        state.consume();
        return;
    }
    std::size_t depth = 1;
    bool closed = close_braces(rest.substr(2), depth);
    state.consume();
    while (!closed && !state.exhausted()) {
        closed = close_braces(state.current(), depth);
        state.consume();
    }
}

// A true condition: the rest is read as a line of its own; a brace that opens a block goes, and
// the block's lines are read in turn (its closing "\}" produces nothing).
void take_conditional_body(ManState& state, std::string_view rest) {
    rest = trim_blanks_start(rest);
    if (rest.substr(0, 2) == "\\{") rest.remove_prefix(2);
    state.replace_current_line(rest);
}

// The line with the current arguments substituted, at most kManInterpolatedLineBytes long as
// far as arguments are concerned: an argument that would pass it adds nothing.
void append_argument(std::string& out, const std::vector<std::string>& arguments, char digit) {
    const std::size_t index = static_cast<std::size_t>(digit - '1');
    if (index >= arguments.size()) return;
    const std::string& argument = arguments[index];
    if (out.size() + argument.size() > kManInterpolatedLineBytes) return;
    out += argument;
}

}  // namespace

std::string substitute_macro_arguments(std::string_view line, const std::vector<std::string>& arguments) {
    count_work(1 + line.size() / 64);
    if (line.find("\\$") == std::string_view::npos) return std::string(line);
    std::string out;
    out.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c != '\\') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 >= line.size()) {
            out.push_back('\\');
            break;
        }
        const char next = line[i + 1];
        if (next == '\\') {
            out += "\\\\";
            i += 2;
        } else if (next == '$') {
            i += 2;
            if (i >= line.size()) break;
            if (line[i] >= '1' && line[i] <= '9') {
                append_argument(out, arguments, line[i]);
                ++i;
            } else if (line[i] == '0') {
                ++i;
            }
        } else {
            out.push_back('\\');
            ++i;
        }
    }
    return out;
}

void define_man_macro(ManState& state, std::string_view arguments) {
    const std::vector<std::string> parts = split_macro_arguments(arguments);
    state.consume();
    const std::string end_marker = parts.size() >= 2 ? parts[1] : std::string(".");
    std::vector<std::string> body;
    while (!state.exhausted()) {
        const std::string_view line = state.current();
        if (!is_comment_line(line)) {
            const auto control = parse_control_line(line);
            if (control && control->name == end_marker) {
                state.consume();
                break;
            }
        }
        body.push_back(copy_mode(line));
        state.consume();
    }
    if (parts.empty()) return;
    state.aliases.erase(parts[0]);
    state.macros[parts[0]].body = std::move(body);
}

void skip_ignored_block(ManState& state, std::string_view arguments) {
    const std::vector<std::string> parts = split_macro_arguments(arguments);
    state.consume();
    const std::string end_marker = parts.empty() ? std::string(".") : parts[0];
    while (!state.exhausted()) {
        count_work(1);
        const std::string_view line = state.current();
        const auto control = is_comment_line(line) ? std::nullopt : parse_control_line(line);
        const bool end = control && control->name == end_marker;
        state.consume();
        if (end) break;
    }
}

void define_man_alias(ManState& state, std::string_view arguments) {
    const std::vector<std::string> parts = split_macro_arguments(arguments);
    if (parts.size() < 2) return;
    // An alias of an alias names what that one names, so no chain is ever longer than one step.
    const auto earlier = state.aliases.find(parts[1]);
    std::string target = earlier != state.aliases.end() ? earlier->second : parts[1];
    if (target == parts[0]) return;
    state.macros.erase(parts[0]);
    state.aliases.insert_or_assign(parts[0], std::move(target));
}

ManState::Macro* find_man_macro(ManState& state, std::string_view name) {
    auto found = state.macros.find(name);
    if (found == state.macros.end()) {
        const auto alias = state.aliases.find(name);
        if (alias == state.aliases.end()) return nullptr;
        found = state.macros.find(alias->second);
        if (found == state.macros.end()) return nullptr;
    }
    return &found->second;
}

bool call_man_request(ManState& state, std::string_view name, std::string_view arguments) {
    if (find_man_macro(state, name) != nullptr) {
        // The views may point into the line that consuming drops.
        const std::string called(name);
        const std::string copied(arguments);
        state.consume();
        call_man_macro(state, called, copied);
        return true;
    }
    const auto alias = state.aliases.find(name);
    if (alias == state.aliases.end()) return false;
    // Another name of a request: the line is read again under the request's own name.
    std::string renamed = "." + alias->second;
    if (!arguments.empty()) renamed.append(" ").append(arguments);
    state.consume();
    state.pending_lines.push_back(std::move(renamed));
    return true;
}

void call_man_macro(ManState& state, std::string_view name, std::string_view arguments) {
    ManState::Macro* const first = find_man_macro(state, name);
    if (first == nullptr || first->active) return;

    // The lines go onto the end of the pending lines in reverse at the end; until then they
    // pile up past `start`.
    std::vector<std::string>& pending = state.pending_lines;
    const std::size_t start = pending.size();
    std::vector<ManState::MacroFrame>& frames = state.macro_frames;
    frames.clear();
    first->active = true;
    frames.push_back({first, split_macro_arguments(arguments)});
    while (!frames.empty()) {
        ManState::MacroFrame& frame = frames.back();
        if (frame.next >= frame.macro->body.size() || pending.size() - start >= kManLinesPerCall) {
            frame.macro->active = false;
            frames.pop_back();
            continue;
        }
        const std::string& line = frame.macro->body[frame.next++];
        count_work(1);
        if (!state.strings.spend(line.size() + 1)) break;
        const bool comment = is_comment_line(line);
        if (!comment) {
            const auto control = parse_control_line(line);
            ManState::Macro* const callee = control ? find_man_macro(state, control->name) : nullptr;
            if (callee != nullptr) {
                // A call that would recurse produces nothing.
                if (!callee->active) {
                    const std::string substituted = substitute_macro_arguments(control->arguments, frame.arguments);
                    // The arguments live as long as the call: the budget pays for them too.
                    if (!state.strings.spend(substituted.size())) break;
                    std::vector<std::string> callee_arguments = split_macro_arguments(substituted);
                    callee->active = true;
                    frames.push_back({callee, std::move(callee_arguments)});
                }
                continue;
            }
        }
        if (state.fed_lines >= kManFedLinesPerDocument) break;
        std::string produced = comment ? line : substitute_macro_arguments(line, frame.arguments);
        if (!state.strings.spend(produced.size())) break;
        ++state.fed_lines;
        pending.push_back(std::move(produced));
    }
    for (ManState::MacroFrame& frame : frames) frame.macro->active = false;
    frames.clear();
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(start), pending.end());
}

void define_man_string(ManState& state, std::string_view arguments) {
    if (arguments.empty()) return;
    std::size_t blank = 0;
    while (blank < arguments.size() && !is_blank(arguments[blank])) ++blank;
    const std::string_view name = arguments.substr(0, blank);
    std::string_view value = blank < arguments.size() ? arguments.substr(blank + 1) : std::string_view{};
    const std::size_t comment = value.find("\\\"");
    if (comment != std::string_view::npos) value = value.substr(0, comment);
    while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
    state.strings.table.insert_or_assign(std::string(name), std::string(value));
}

void apply_conditional(ManState& state, std::string_view name, std::string_view arguments) {
    if (name == "el") {
        if (state.else_pending) {
            state.else_pending = false;
            take_conditional_body(state, arguments);
        } else {
            skip_conditional_body(state, arguments);
        }
        return;
    }
    std::size_t blank = 0;
    while (blank < arguments.size() && !is_blank(arguments[blank])) ++blank;
    const std::string_view condition = arguments.substr(0, blank);
    const std::string_view rest = blank < arguments.size() ? arguments.substr(blank + 1) : std::string_view{};
    const bool holds = condition == "n" || condition == "1";
    if (name == "ie") state.else_pending = !holds;
    if (holds) {
        take_conditional_body(state, rest);
    } else {
        skip_conditional_body(state, rest);
    }
}

}  // namespace varne::man
