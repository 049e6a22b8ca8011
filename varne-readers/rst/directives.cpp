// Directives: cutting a directive into argument, options and content, and the blocks each known
// directive appends; unknown names become a division with the name as class.
#include "varne-readers/rst/rst_internal.h"
#include "varne-readers/rst/rst_limits.h"

namespace varne::rst {

namespace {

// Cuts a directive's lines into argument, options and content and turns them into blocks.
// handle_rst_directive drives the work: it finds the column where the body starts, has
// split_rst_directive_body cut the lines with the help of parse_rst_option_line, then picks a
// branch by name that appends to out or changes the parser state. Where a branch needs parsed
// content, parse_rst_blocks gets the same state object. The helpers gather options into attributes
// and build divs, code, maths and line blocks.
struct OptionsAttr {
    SmallString identifier;
    std::vector<SmallString> classes;
    std::vector<std::pair<SmallString, SmallString>> attributes;
};

OptionsAttr rst_options_attr(const std::vector<RstOption>& options) {
    OptionsAttr a;
    for (const RstOption& o : options) {
        if (o.name == "name") a.identifier = o.value;
        else if (o.name == "class")
            for (std::string_view w : split_words(o.value)) a.classes.emplace_back(w);
        else a.attributes.emplace_back(o.name, o.value);
    }
    return a;
}

// The directive name is the first class and the words of the class option follow: "topic" with
// ":class: a b" gives topic, a, b.
Block make_rst_directive_div(std::string_view name, const std::vector<RstOption>& options, Blocks blocks) {
    OptionsAttr a = rst_options_attr(options);
    Attr attr;
    attr.identifier = std::move(a.identifier);
    attr.classes.emplace_back(name);
    for (SmallString& c : a.classes) attr.classes.push_back(std::move(c));
    attr.attributes = std::move(a.attributes);
    return Block::Div{Box<Attr>(std::move(attr)), std::move(blocks)};
}

Block strong_paragraph(RstState& state, std::string_view text) {
    Inlines content;
    content.push_back(Inline::Strong{parse_rst_trimmed_inlines(state, text)});
    return Block::Paragraph{std::move(content)};
}

// Blank lines at the end are dropped, while one between others stays as an empty line of the
// block. Each line is parsed by itself, so markup cannot run from one line into the next.
Block build_rst_line_block(RstState& state, const LineList& content) {
    std::size_t end = content.size();
    while (end > 0 && is_blank_rst_line(content[end - 1])) --end;
    Block::LineBlock block;
    for (std::size_t k = 0; k < end; ++k) block.lines.push_back(parse_rst_trimmed_inlines(state, trim(content[k])));
    return block;
}

Block code_block(std::string_view argument, const std::vector<RstOption>& options, const LineList& content) {
    Attr attr;
    if (!trim(argument).empty()) attr.classes.emplace_back(trim(argument));
    for (const RstOption& o : options) {
        if (o.name == "name") {
            attr.identifier = o.value;
        } else if (o.name == "class") {
            for (std::string_view w : split_words(o.value)) attr.classes.emplace_back(w);
        } else if (o.name == "number-lines") {
            // ":number-lines: 5" gives the class numberLines and a startFrom of 5; without a value
            // only the class is set.
            attr.classes.emplace_back("numberLines");
            if (!trim(o.value).empty()) attr.attributes.emplace_back("startFrom", trim(o.value));
        } else {
            attr.attributes.emplace_back(o.name, o.value);
        }
    }
    // Line ends at the tail are removed, so blank lines closing the block leave nothing behind;
    // the front is not trimmed.
    std::string text = join_lines(content);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return Block::CodeBlock{Box<Attr>(std::move(attr)), SmallString(text)};
}

// Each formula becomes a display maths inline of its own, and they share one paragraph. The
// argument "a" with the content lines "b", "c", blank, "d" gives three formulas: a, then b and c
// joined by a line end, then d.
Block math_block(std::string_view argument, const std::vector<RstOption>& options, const LineList& content) {
    Inlines maths;
    if (!trim(argument).empty()) maths.push_back(Inline::Math{MathKind::Display, SmallString(trim(argument))});
    std::string group;
    // Tells whether the group has a line yet, so several blank lines in a row produce no empty
    // formula.
    bool open = false;
    auto close_group = [&] {
        if (open) maths.push_back(Inline::Math{MathKind::Display, SmallString(trim(group))});
        group.clear();
        open = false;
    };
    for (std::string_view line : content) {
        if (is_blank_rst_line(line)) {
            close_group();
            continue;
        }
        if (open) group.push_back('\n');
        group.append(line);
        open = true;
    }
    close_group();
    OptionsAttr a = rst_options_attr(options);
    // Without options the maths goes straight into the paragraph; the span exists only to carry an
    // identifier, classes or attributes.
    if (a.identifier.empty() && a.classes.empty() && a.attributes.empty()) return Block::Paragraph{std::move(maths)};
    Attr attr;
    attr.identifier = std::move(a.identifier);
    attr.classes = std::move(a.classes);
    attr.attributes = std::move(a.attributes);
    Inlines span;
    span.push_back(Inline::Span{Box<Attr>(std::move(attr)), std::move(maths)});
    return Block::Paragraph{std::move(span)};
}

// The match is exact and case-sensitive. "admonition" is not in the list because its title comes
// from the argument, in a branch of its own.
bool is_admonition(std::string_view name) {
    static constexpr std::string_view kNames[] = {"note",    "tip",     "hint",      "error",    "danger",
                                                  "warning", "caution", "attention", "important"};
    for (std::string_view n : kNames)
        if (n == name) return true;
    return false;
}

}  // namespace

// Gives nothing for a line that is no field marker or has an empty name, which is how
// split_rst_directive_body finds the end of the options.
std::optional<RstOption> parse_rst_option_line(std::string_view text) {
    const std::optional<FieldMarker> marker = parse_rst_field_marker(text);
    if (!marker || marker->name.empty()) return std::nullopt;
    // The field marker's name ends at a colon followed by a space or the end; skip that colon and
    // one space.
    const std::size_t after = 1 + marker->name.size() + 1;
    // For ":width: 50" the name has 5 characters, so after is 7, where the space stands, and the
    // value starts at 8. In ":name:" after equals the size and the value is empty.
    std::string_view value = after < text.size() ? text.substr(after + 1) : std::string_view();
    return RstOption{marker->name, trim(value)};
}

// A first line that is neither empty nor an option is the argument, and only that one line: text
// right below it is already content. Options must follow without a gap, since the first line that
// is not an option ends them.
RstDirectiveBody split_rst_directive_body(const LineList& lines) {
    RstDirectiveBody body;
    std::size_t k = 0;
    if (!lines.empty() && !lines[0].empty() && !parse_rst_option_line(lines[0])) {
        body.argument = lines[0];
        k = 1;
    }
    while (k < lines.size()) {
        const std::optional<RstOption> option = parse_rst_option_line(lines[k]);
        if (!option) break;
        body.options.push_back(*option);
        ++k;
    }
    while (k < lines.size() && lines[k].empty()) ++k;
    body.content.assign(lines.begin() + static_cast<std::ptrdiff_t>(k), lines.end());
    return body;
}

// The role and default-role branches append nothing: they change the state for text parsed later,
// so directives have to be handled in source order.
void handle_rst_directive(RstState& state, std::string_view name, const LineList& lines, std::size_t index,
                          std::size_t end, Blocks& out) {
    std::string_view line = index < lines.size() ? trim_start(lines[index]) : std::string_view();
    if (line.starts_with("..")) line = trim_start(line.substr(2));
    std::size_t column;
    // One space may stand between the name and the colons.
    const std::size_t space = line.starts_with(name) && line.substr(name.size()).starts_with(" ::") ? 1 : 0;
    if (line.starts_with(name) && line.substr(name.size() + space).starts_with("::")) {
        const std::string_view full = index < lines.size() ? lines[index] : std::string_view();
        // The column just past the "::" in the untrimmed line. For ".. note:: Hi" the 3 characters
        // ahead of the name, the 4 of the name and the 2 colons give 9.
        column = char_count(full) - char_count(line) + char_count(name) + space + 2;
    } else {
        column = index < lines.size() ? char_count(lines[index]) : 0;
    }
    const LineList directive_lines = collect_rst_body_lines(lines, index, end, column);
    const RstDirectiveBody body = split_rst_directive_body(directive_lines);
    const std::string_view argument = trim(body.argument);
    // Kept as a lambda so that content is parsed only in the branches that want blocks; code, math
    // and raw use the lines as they are.
    auto content_blocks = [&] { return parse_rst_blocks(state, body.content); };

    if (is_admonition(name)) {
        std::string title(name);
        if (title[0] >= 'a' && title[0] <= 'z') title[0] = static_cast<char>(title[0] - 'a' + 'A');
        Blocks blocks;
        Inlines title_text;
        title_text.push_back(Inline::Text{SmallString(title)});
        Blocks title_blocks;
        title_blocks.push_back(Block::Paragraph{std::move(title_text)});
        blocks.push_back(make_rst_class_div({SmallString("title")}, std::move(title_blocks)));
        // The split above takes a first text line for the argument, but in a "note" that line is
        // already the text. So the content is cut again from directive_lines, skipping only
        // leading options and the empty lines after them.
        std::size_t k = 0;
        if (!directive_lines.empty() && parse_rst_option_line(directive_lines[0])) {
            while (k < directive_lines.size() && parse_rst_option_line(directive_lines[k])) ++k;
            while (k < directive_lines.size() && directive_lines[k].empty()) ++k;
        }
        const LineList rest(directive_lines.begin() + static_cast<std::ptrdiff_t>(k), directive_lines.end());
        for (Block& b : parse_rst_blocks(state, rest)) blocks.push_back(std::move(b));
        out.push_back(make_rst_directive_div(name, body.options, std::move(blocks)));
    } else if (name == "admonition") {
        Blocks blocks;
        if (!argument.empty()) blocks.push_back(Block::Paragraph{parse_rst_trimmed_inlines(state, argument)});
        for (Block& b : content_blocks()) blocks.push_back(std::move(b));
        out.push_back(make_rst_class_div({SmallString("admonition")}, std::move(blocks)));
    } else if (name == "topic" || name == "sidebar") {
        Blocks blocks;
        if (!argument.empty()) {
            std::string title(argument);
            if (name == "sidebar")
                for (const RstOption& o : body.options)
                    if (o.name == "subtitle") {
                        // The first subtitle joins the title before markup is read: "A" and "B"
                        // give the strong text "A: B".
                        title += ": " + std::string(trim(o.value));
                        break;
                    }
            blocks.push_back(strong_paragraph(state, title));
        }
        for (Block& b : content_blocks()) blocks.push_back(std::move(b));
        out.push_back(make_rst_directive_div(name, body.options, std::move(blocks)));
    } else if (name == "rubric") {
        out.push_back(strong_paragraph(state, argument));
    } else if (name == "epigraph" || name == "highlights" || name == "pull-quote") {
        out.push_back(Block::BlockQuote{content_blocks()});
    } else if (name == "compound") {
        for (Block& b : content_blocks()) out.push_back(std::move(b));
    } else if (name == "container") {
        std::vector<SmallString> classes{SmallString("container")};
        for (std::string_view w : split_words(argument)) classes.emplace_back(w);
        out.push_back(make_rst_class_div(std::move(classes), content_blocks()));
    } else if (name == "class") {
        std::vector<SmallString> classes;
        for (std::string_view w : split_words(argument)) classes.emplace_back(w);
        // Without content there is nothing to wrap, so an empty div goes out with
        // kPendingClassMarker as its first class, ahead of the named ones.
        if (body.content.empty()) {
            classes.insert(classes.begin(), SmallString(kPendingClassMarker));
            out.push_back(make_rst_class_div(std::move(classes), {}));
        } else {
            out.push_back(make_rst_class_div(std::move(classes), content_blocks()));
        }
    } else if (name == "code" || name == "code-block" || name == "sourcecode") {
        out.push_back(code_block(body.argument, body.options, body.content));
    } else if (name == "math") {
        out.push_back(math_block(body.argument, body.options, body.content));
    } else if (name == "raw") {
        out.push_back(Block::Raw{SmallString(argument), SmallString(join_lines(body.content))});
    } else if (name == "line-block") {
        out.push_back(build_rst_line_block(state, body.content));
    } else if (name == "table") {
        Blocks blocks = content_blocks();
        if (!argument.empty()) {
            Inlines title = parse_rst_trimmed_inlines(state, argument);
            // The first table among the blocks gets the title. The loop has to stop there, because
            // the title has then been moved from.
            for (Block& b : blocks) {
                if (Block::Table* t = b.get_if<Block::Table>()) {
                    Caption caption;
                    caption.blocks.push_back(Block::Plain{std::move(title)});
                    t->table->caption = std::move(caption);
                    break;
                }
            }
        }
        for (Block& b : blocks) out.push_back(std::move(b));
    } else if (name == "csv-table") {
        build_rst_csv_table(state, body.argument, body.options, body.content, out);
    } else if (name == "list-table") {
        build_rst_list_table(state, body.argument, body.options, body.content, out);
    } else if (name == "image") {
        build_rst_image(state, body.argument, body.options, out);
    } else if (name == "figure") {
        build_rst_figure(state, body.argument, body.options, body.content, out);
    } else if (name == "role") {
        register_rst_custom_role(state, body.argument, body.options);
    } else if (name == "default-role") {
        // Without an argument the default goes back to title-reference. The inline scanner reads
        // this value for interpreted text that names no role.
        state.default_role = argument.empty() ? std::string("title-reference") : std::string(argument);
    } else if (name == "include") {
        // A refused include gives no value and adds no block. The included text is read with a
        // state of its own, so a default role set in it does not reach this one.
        if (std::optional<Blocks> included = parse_rst_include(state, argument))
            for (Block& b : *included) out.push_back(std::move(b));
    } else {
        Blocks blocks;
        if (!argument.empty()) blocks.push_back(Block::Paragraph{parse_rst_trimmed_inlines(state, argument)});
        for (Block& b : content_blocks()) blocks.push_back(std::move(b));
        out.push_back(make_rst_directive_div(name, body.options, std::move(blocks)));
    }
}

}  // namespace varne::rst
