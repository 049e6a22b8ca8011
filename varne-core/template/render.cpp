// Template rendering: variable lookup through loop frames and the context, conditionals, loops,
// partials with their cache, and the line-end and indentation rules of written values.
//
// Every step is charged to a work budget; nesting across partials continues on a fresh stack
// segment when the current one runs low.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varne-core/numbers.h"
#include "varne-core/stack_runner.h"
#include "varne-core/template/template.h"
#include "varne-core/template/template_internal.h"

namespace varne {

namespace template_detail {

namespace {

// Walks a value depth first without recursion, calling visit on every value until it answers
// false.
template <class Visit>
void walk_values(const TemplateValue& root, Visit&& visit) {
    std::vector<const TemplateValue*> pending{&root};
    while (!pending.empty()) {
        const TemplateValue* v = pending.back();
        pending.pop_back();
        if (!visit(*v)) return;
        if (const auto* list = v->get_if<TemplateValue::List>()) {
            for (auto it = list->value.rbegin(); it != list->value.rend(); ++it) pending.push_back(&*it);
        } else if (const auto* map = v->get_if<TemplateValue::Map>()) {
            for (auto it = map->value->rbegin(); it != map->value->rend(); ++it) pending.push_back(&it->second);
        }
    }
}

}  // namespace

void append_text_form(std::string& out, const TemplateValue& value, std::uint64_t& work) {
    // Maps are not entered: their text form is "true" whatever they hold.
    std::vector<std::pair<const TemplateValue::List*, std::size_t>> lists;
    const TemplateValue* cur = &value;
    while (true) {
        ++work;
        if (const auto* text = cur->get_if<TemplateValue::Text>()) out += text->value;
        else if (cur->is<TemplateValue::Map>()) out += "true";
        else if (const auto* b = cur->get_if<TemplateValue::Bool>()) out += b->value ? "true" : "false";
        else lists.emplace_back(&cur->as<TemplateValue::List>(), 0);
        cur = nullptr;
        while (!lists.empty()) {
            auto& [list, next] = lists.back();
            if (next < list->value.size()) {
                cur = &list->value[next++];
                break;
            }
            lists.pop_back();
        }
        if (!cur) return;
    }
}

bool is_truthy(const TemplateValue& value, std::uint64_t& work) {
    // A list is truthy when some value below it that is not a list is truthy.
    bool truthy = false;
    std::uint64_t visited = 0;
    auto visit = [&](const TemplateValue& v) {
        ++visited;
        if (const auto* text = v.get_if<TemplateValue::Text>()) truthy = !text->value.empty();
        else if (v.is<TemplateValue::Map>()) truthy = true;
        else if (const auto* b = v.get_if<TemplateValue::Bool>()) truthy = b->value;
        return !truthy;
    };
    if (!value.is<TemplateValue::List>()) {
        visit(value);
    } else {
        std::vector<std::pair<const TemplateValue::List*, std::size_t>> lists{{&value.as<TemplateValue::List>(), 0}};
        while (!lists.empty() && !truthy) {
            auto& [list, next] = lists.back();
            if (next >= list->value.size()) {
                lists.pop_back();
                continue;
            }
            const TemplateValue& v = list->value[next++];
            if (const auto* inner = v.get_if<TemplateValue::List>()) {
                ++visited;
                lists.emplace_back(inner, 0);
            } else {
                visit(v);
            }
        }
    }
    work += visited;
    return truthy;
}

std::uint64_t value_weight(const TemplateValue& value) {
    std::uint64_t weight = 0;
    walk_values(value, [&](const TemplateValue& v) {
        ++weight;
        if (const auto* text = v.get_if<TemplateValue::Text>()) weight += text->value.size();
        else if (const auto* map = v.get_if<TemplateValue::Map>())
            for (const auto& [key, item] : *map->value) weight += key.size();
        return true;
    });
    return weight;
}

}  // namespace template_detail

std::string template_value_text(const TemplateValue& value) {
    std::string out;
    std::uint64_t work = 0;
    template_detail::append_text_form(out, value, work);
    return out;
}

bool template_value_is_truthy(const TemplateValue& value) {
    std::uint64_t work = 0;
    return template_detail::is_truthy(value, work);
}

namespace {

// Budget units. A node costs more than a byte: rendering one allocates, looks things up and
// recurses. A template whose loops each walk one list of the context, however long, does work in
// proportion to the context's size times its own: that much is always allowed, on top of a fixed
// allowance, so data alone never exhausts the budget. Work beyond it takes a template that
// multiplies work (nested loops over the same list, partials that include themselves twice),
// which stops within a second for a small context.
constexpr std::uint64_t kNodeCost = 64;
constexpr std::uint64_t kBaseBudget = std::uint64_t{1} << 27;
constexpr std::uint64_t kBudgetPerContextUnit = 16;
constexpr std::uint64_t kTemplateCostFactor = 2;

constexpr std::string_view kWorkLimit = "rendering exceeds the work limit";

// Stack for the deepest rendering: kTemplateMaxPartialDepth levels of partials, each with up to
// kTemplateMaxNesting nested blocks, about 12,900 levels. A level takes about 5 KiB with
// sanitizers and far less without.
constexpr std::size_t kRenderStackNeed = 128 * kMiB;

struct LoopFrame {
    const std::string* binding;  // null: visible only as `it`
    const TemplateValue* item;
};

// The result of a lookup: missing, a value in the context or a loop frame, or a value made by a
// pipe.
class ResolvedValue {
public:
    ResolvedValue() = default;
    explicit ResolvedValue(const TemplateValue* ref) : ref_(ref) {}

    bool found() const { return ref_ != nullptr || owned_.has_value(); }
    const TemplateValue& get() const { return owned_ ? *owned_ : *ref_; }
    void replace(TemplateValue v) { owned_ = std::move(v); }

private:
    const TemplateValue* ref_ = nullptr;
    std::optional<TemplateValue> owned_;
};

struct TemplateOutput {
    std::string text;
    bool value_ended_line = false;
    // Kept up to date on every append so that the indentation rule never rescans the output.
    std::size_t line_start = 0;
    bool line_all_spaces = true;

    void append(std::string_view s) {
        std::size_t lf = s.rfind('\n');
        std::string_view tail = s;
        if (lf != std::string_view::npos) {
            line_start = text.size() + lf + 1;
            line_all_spaces = true;
            tail = s.substr(lf + 1);
        }
        for (char c : tail)
            if (c != ' ') {
                line_all_spaces = false;
                break;
            }
        text.append(s);
    }
};

struct RenderState {
    const TemplateValue& context;
    const PartialLoader& loader;
    // A null template marks a name the loader did not know.
    std::map<std::string, std::shared_ptr<const Template>, std::less<>> partials;
    std::vector<LoopFrame> loops;
    std::uint64_t work = 0;
    std::uint64_t budget = 0;
    std::uint64_t context_weight = 0;
    std::optional<std::string> error;

    bool spend(std::uint64_t units) {
        work = saturating_add(work, units);
        if (work <= budget) return true;
        if (!error) error = std::string(kWorkLimit);
        return false;
    }
    bool fail(std::string message) {
        if (!error) error = std::move(message);
        return false;
    }
};

std::string_view drop_leading_line_feeds(std::string_view s) {
    std::size_t n = s.find_first_not_of('\n');
    return n == std::string_view::npos ? std::string_view() : s.substr(n);
}

bool write_template_text(TemplateOutput& out, std::string_view text, RenderState& st) {
    if (out.value_ended_line) text = drop_leading_line_feeds(text);
    std::size_t indent = out.text.size() - out.line_start;
    bool indented = indent > 0 && out.line_all_spaces && text.find('\n') != std::string_view::npos;
    if (!indented) {
        if (!st.spend(text.size())) return false;
        out.append(text);
    } else {
        // Every further non-empty line gets the indentation; price it before building it.
        std::uint64_t lines = 0;
        for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1))
            if (lf + 1 < text.size() && text[lf + 1] != '\n') ++lines;
        if (!st.spend(saturating_add(text.size(), saturating_mul(lines, indent)))) return false;
        std::string buf;
        buf.reserve(text.size() + lines * indent);
        std::size_t start = 0;
        while (true) {
            std::size_t lf = text.find('\n', start);
            std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
            if (start > 0 && start < end && text[start] != '\n') buf.append(indent, ' ');
            buf.append(text.substr(start, end - start));
            if (lf == std::string_view::npos) break;
            start = end;
        }
        out.append(buf);
    }
    out.value_ended_line = !text.empty() && text.back() == '\n';
    return true;
}

// The value a variable's path names before its pipes, or null. `work` grows with the frames
// searched and the key bytes compared, which a template can make large.
const TemplateValue* lookup_path(const TemplateVariable& var, const RenderState& st, std::uint64_t& work) {
    if (var.path.empty()) return nullptr;
    for (const std::string& segment : var.path) work += segment.size();
    const std::string& first = var.path[0];
    const TemplateValue* cur = nullptr;
    if (!st.loops.empty()) {
        if (first == "it") {
            cur = st.loops.back().item;
        } else {
            for (auto it = st.loops.rbegin(); it != st.loops.rend(); ++it) {
                ++work;
                if (it->binding && *it->binding == first) {
                    cur = it->item;
                    break;
                }
            }
        }
    }
    if (!cur) {
        const auto* map = st.context.get_if<TemplateValue::Map>();
        if (!map) return nullptr;
        auto found = map->value->find(first);
        if (found == map->value->end()) return nullptr;
        cur = &found->second;
    }
    for (std::size_t i = 1; i < var.path.size(); ++i) {
        const auto* map = cur->get_if<TemplateValue::Map>();
        if (!map) return nullptr;
        auto found = map->value->find(var.path[i]);
        if (found == map->value->end()) return nullptr;
        cur = &found->second;
    }
    return cur;
}

bool apply_pipes(ResolvedValue& value, const std::vector<Pipe>& pipes, RenderState& st) {
    for (const Pipe& pipe : pipes) {
        TemplateValue next = apply_pipe(value.get(), pipe);
        if (!st.spend(template_detail::value_weight(next))) return false;
        value.replace(std::move(next));
    }
    return true;
}

// Used for variables, conditions, loops and partial variables alike. False only when the budget
// ran out; a missing value is reported through `found()`.
bool resolve_template_variable(const TemplateVariable& var, RenderState& st, ResolvedValue& result) {
    std::uint64_t work = 0;
    result = ResolvedValue(lookup_path(var, st, work));
    if (!st.spend(work)) return false;
    if (!result.found()) return true;
    return apply_pipes(result, var.pipes, st);
}

bool write_value(TemplateOutput& out, const TemplateValue& value, RenderState& st) {
    if (const auto* text = value.get_if<TemplateValue::Text>()) return write_template_text(out, text->value, st);
    std::string s;
    std::uint64_t work = 0;
    template_detail::append_text_form(s, value, work);
    return st.spend(work) && write_template_text(out, s, st);
}

bool render_template_nodes(const TemplateNodes& nodes, RenderState& st, std::size_t depth, TemplateOutput& out);

// Calls body once per item: the elements of a list, or any other value once.
template <class Body>
bool for_each_item(const TemplateValue& value, RenderState& st, Body&& body) {
    if (const auto* list = value.get_if<TemplateValue::List>()) {
        for (std::size_t i = 0; i < list->value.size(); ++i)
            if (!st.spend(kNodeCost) || !body(list->value[i], i)) return false;
        return true;
    }
    return st.spend(kNodeCost) && body(value, 0);
}

bool render_with_frame(const TemplateNodes& nodes, LoopFrame frame, RenderState& st, std::size_t depth,
                       TemplateOutput& out) {
    st.loops.push_back(frame);
    bool ok = render_template_nodes(nodes, st, depth, out);
    st.loops.pop_back();
    return ok;
}

// The parsed partial of that name, loading and parsing it on first use; null on failure.
std::shared_ptr<const Template> find_partial(const std::string& name, RenderState& st) {
    auto found = st.partials.find(name);
    if (found == st.partials.end()) {
        std::optional<std::string> text;
        if (st.loader) text = st.loader(name);
        std::shared_ptr<const Template> parsed;
        if (text) {
            std::string_view body = *text;
            if (body.ends_with('\n')) body.remove_suffix(1);
            TemplateResult<Template> result = parse_template(body);
            if (!result) {
                st.fail(result.error());
                return nullptr;
            }
            parsed = std::make_shared<const Template>(std::move(result).value());
            // A partial is template text like the main one: the data may be walked once more
            // for each of its nodes.
            st.budget = saturating_add(
                st.budget, saturating_mul(st.context_weight, kTemplateCostFactor * template_cost(*parsed)));
        }
        found = st.partials.emplace(name, std::move(parsed)).first;
    }
    if (!found->second) {
        st.fail("partial `" + name + "` could not be found");
        return nullptr;
    }
    return found->second;
}

bool render_partial(const TemplateNode::Partial& node, RenderState& st, std::size_t depth, TemplateOutput& out) {
    if (depth >= kTemplateMaxPartialDepth) return true;
    if (!st.spend(node.name.size())) return false;
    std::shared_ptr<const Template> partial = find_partial(node.name, st);
    if (!partial) return false;

    if (!node.variable) {
        TemplateOutput sub;
        if (!render_template_nodes(partial->nodes, st, depth + 1, sub)) return false;
        // The parser took the line feed after a partial alone on its line; give it back when the
        // partial wrote something, so that the next line does not run on.
        if (node.standalone && !sub.text.empty() && sub.text.back() != '\n') sub.text += '\n';
        return write_template_text(out, sub.text, st);
    }

    ResolvedValue items;
    if (!resolve_template_variable(*node.variable, st, items)) return false;
    if (!items.found()) return true;
    std::string joined;
    bool ok = for_each_item(items.get(), st, [&](const TemplateValue& item, std::size_t index) {
        TemplateOutput sub;
        if (!render_with_frame(partial->nodes, LoopFrame{nullptr, &item}, st, depth + 1, sub)) return false;
        std::size_t separator = index > 0 && node.separator ? node.separator->size() : 0;
        if (!st.spend(separator + sub.text.size())) return false;
        if (separator > 0) joined += *node.separator;
        joined += sub.text;
        return true;
    });
    return ok && write_template_text(out, joined, st);
}

bool render_node(const TemplateNode& node, RenderState& st, std::size_t depth, TemplateOutput& out) {
    switch (node.kind()) {
    case TemplateNode::Kind::Text: {
        std::string_view text = node.as<TemplateNode::Text>().text;
        if (out.value_ended_line) text = drop_leading_line_feeds(text);
        if (!st.spend(text.size())) return false;
        out.append(text);
        out.value_ended_line = false;
        return true;
    }
    case TemplateNode::Kind::Variable: {
        const TemplateVariable& var = node.as<TemplateNode::Variable>().variable;
        ResolvedValue value;
        if (!resolve_template_variable(var, st, value)) return false;
        if (!value.found()) {
            if (var.pipes.empty()) return true;
            // A missing variable still goes through its pipes, so that `length` gives 0.
            value.replace(TemplateValue::text(""));
            if (!apply_pipes(value, var.pipes, st)) return false;
        }
        return write_value(out, value.get(), st);
    }
    case TemplateNode::Kind::If: {
        const auto& node_if = node.as<TemplateNode::If>();
        for (const IfBranch& branch : node_if.branches) {
            ResolvedValue cond;
            if (!resolve_template_variable(branch.condition, st, cond)) return false;
            if (!cond.found()) continue;
            std::uint64_t work = 0;
            bool truthy = template_detail::is_truthy(cond.get(), work);
            if (!st.spend(work)) return false;
            if (truthy) return render_template_nodes(branch.body, st, depth, out);
        }
        return render_template_nodes(node_if.otherwise, st, depth, out);
    }
    case TemplateNode::Kind::For: {
        const auto& node_for = node.as<TemplateNode::For>();
        ResolvedValue items;
        if (!resolve_template_variable(node_for.variable, st, items)) return false;
        if (!items.found()) return true;
        const std::string* binding = node_for.binding ? &*node_for.binding : nullptr;
        return for_each_item(items.get(), st, [&](const TemplateValue& item, std::size_t index) {
            // The separator sees the enclosing loops only: no item is current between two.
            if (index > 0 && !render_template_nodes(node_for.separator, st, depth, out)) return false;
            return render_with_frame(node_for.body, LoopFrame{binding, &item}, st, depth, out);
        });
    }
    case TemplateNode::Kind::Partial:
        return render_partial(node.as<TemplateNode::Partial>(), st, depth, out);
    }
    return true;
}

bool render_template_nodes(const TemplateNodes& nodes, RenderState& st, std::size_t depth, TemplateOutput& out) {
    // render_template already made room for the deepest nesting; this only catches a frame size
    // far beyond that estimate.
    return with_stack_guard([&]() -> bool {
        for (const TemplateNode& node : nodes)
            if (!st.spend(kNodeCost) || !render_node(node, st, depth, out)) return false;
        return true;
    });
}

}  // namespace

std::uint64_t template_cost(const Template& tmpl) {
    std::uint64_t cost = 0;
    auto variable_cost = [](const TemplateVariable& var) {
        std::uint64_t c = kNodeCost * var.pipes.size();
        for (const std::string& segment : var.path) c += segment.size();
        return c;
    };
    std::vector<const TemplateNodes*> pending{&tmpl.nodes};
    while (!pending.empty()) {
        const TemplateNodes& nodes = *pending.back();
        pending.pop_back();
        for (const TemplateNode& node : nodes) {
            cost += kNodeCost;
            if (const auto* text = node.get_if<TemplateNode::Text>()) {
                cost += text->text.size();
            } else if (const auto* var = node.get_if<TemplateNode::Variable>()) {
                cost += variable_cost(var->variable);
            } else if (const auto* node_if = node.get_if<TemplateNode::If>()) {
                for (const IfBranch& branch : node_if->branches) {
                    cost += variable_cost(branch.condition);
                    pending.push_back(&branch.body);
                }
                pending.push_back(&node_if->otherwise);
            } else if (const auto* node_for = node.get_if<TemplateNode::For>()) {
                cost += variable_cost(node_for->variable);
                pending.push_back(&node_for->body);
                pending.push_back(&node_for->separator);
            } else if (const auto* partial = node.get_if<TemplateNode::Partial>()) {
                cost += partial->name.size() + (partial->separator ? partial->separator->size() : 0);
                if (partial->variable) cost += variable_cost(*partial->variable);
            }
        }
    }
    return cost;
}

namespace {

std::uint64_t work_budget(const Template& tmpl, std::uint64_t context_weight) {
    const std::uint64_t per_unit = kBudgetPerContextUnit + kTemplateCostFactor * template_cost(tmpl);
    return saturating_add(kBaseBudget, saturating_mul(per_unit, context_weight));
}

}  // namespace

std::uint64_t template_work_budget(const Template& tmpl, const TemplateValue& context) {
    return work_budget(tmpl, template_detail::value_weight(context));
}

TemplateResult<std::string> render_template(const Template& tmpl, const TemplateValue& context,
                                            const PartialLoader& loader) {
    // Nesting is bounded by the parser's cap times the partial depth, which is deeper than a
    // small thread stack allows: make room for all of it once, up front, rather than hopping
    // between segments level by level (a loop at a segment boundary would start a thread per
    // item). Every level still guards itself, so when no segment can be had the rendering runs
    // here and only a deeply nested one fails.
    auto render = [&]() -> TemplateResult<std::string> {
        const std::uint64_t weight = template_detail::value_weight(context);
        RenderState st{context, loader, {}, {}, 0, work_budget(tmpl, weight), weight, std::nullopt};
        TemplateOutput out;
        if (!render_template_nodes(tmpl.nodes, st, 0, out))
            return TemplateError{st.error.value_or(std::string(kWorkLimit))};
        return std::move(out.text);
    };
    const std::optional<std::size_t> left = remaining_stack();
    if (left && *left >= kRenderStackNeed) return render();
    return run_on_new_stack_or_here(kLargeStackSize, render);
}

}  // namespace varne
