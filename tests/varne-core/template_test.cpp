// The template language: parsing (directives, comments, stand-alone lines, errors), rendering
// (lookup, loops, conditionals, partials, line ends and indentation), pipes, and the limits that
// keep hostile templates cheap.
#include "varne-core/template/template.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varne {
namespace {

// Checks the template engine by comparing exact text, error messages and, for the parser, whole
// node trees. Most cases pass through run, which parses a template, renders it against a context
// map and folds a failure of either stage into the returned string, so one table can hold
// successes and errors alike. T, L, M and B build the context values, and Partials stands in for a
// source of named sub-templates while recording how often each is asked for. The limit tests at
// the end feed generated templates and large contexts through the same path.
TemplateValue T(std::string s) { return TemplateValue::text(std::move(s)); }
TemplateValue L(std::vector<TemplateValue> items) { return TemplateValue::list(std::move(items)); }
TemplateValue M(TemplateMap entries) { return TemplateValue::map(std::move(entries)); }
TemplateValue B(bool b) { return TemplateValue::boolean(b); }

// Leaves every field but the kind at its default, so comparing the result with a parsed pipe also
// checks that the parser set no borders, width or alignment for a pipe without arguments.
Pipe simple_pipe(Pipe::Kind kind) {
    Pipe pipe;
    pipe.kind = kind;
    return pipe;
}

// Serves partials from a table and counts the calls per name.
struct Partials {
    // Read at call time through the loader, so edits made after loader() was called are seen by
    // the next load.
    std::map<std::string, std::string> texts;
    std::map<std::string, int> calls;

    // The returned function keeps a pointer to this object, so the object must outlive the loader
    // and stay where it is. In return, a test can read or clear the counts between renderings
    // without making a new loader.
    PartialLoader loader() {
        return [this](std::string_view name) -> std::optional<std::string> {
            // Counted before the lookup, so a name that does not exist is counted too; the cache
            // test expects one call for the missing `q`.
            ++calls[std::string(name)];
            auto it = texts.find(std::string(name));
            // No value means that there is no such partial, which the renderer reports as an
            // error. An empty string is different: it is a partial that exists and inserts
            // nothing.
            if (it == texts.end()) return std::nullopt;
            return it->second;
        };
    }
};

// The rendered text, or the failure prefixed with the stage that failed.
std::string run(std::string_view tmpl, const TemplateValue& context = M({}), const PartialLoader& loader = {}) {
    TemplateResult<Template> parsed = parse_template(tmpl);
    // The prefix records the stage, because the same message can come from either one: an
    // unterminated `if` is a parse error in the main template but a render error inside a partial,
    // which is only parsed once rendering reaches it.
    if (!parsed) return "parse error: " + parsed.error();
    TemplateResult<std::string> out = render_template(parsed.value(), context, loader);
    if (!out) return "render error: " + out.error();
    return out.value();
}

// Reserves the full size first, since the tests build templates and values from as many as 200,000
// copies.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The template and the expected text are plain pointers and are meant for string literals; the
// context is held by value, so a table can reuse one context in several rows.
struct RenderCase {
    const char* tmpl;
    TemplateValue context;
    const char* expected;
};

// Renders without a loader, so rows that include partials do not belong in these tables. A
// mismatch does not stop the loop, and the template is printed to tell which row failed.
void check_cases(const std::vector<RenderCase>& cases) {
    for (const RenderCase& c : cases) EXPECT_EQ(run(c.tmpl, c.context), c.expected) << "template: " << c.tmpl;
}

// ---- Parsing --------------------------------------------------------------------------------

TEST(TemplateParse, EveryErrorHasItsExactMessage) {
    // The messages are compared as whole strings, so any rewording in the parser has to be
    // repeated here.
    const char* const kDirective = "unterminated directive (missing closing `$`)";
    const char* const kWidth = "block pipe requires a width";
    const char* const kPartial = "malformed partial (expected `name()`)";
    const char* const kSeparator = "malformed partial separator (expected `[\u2026]`)";
    const char* const kIf = "unterminated `if` (missing `endif`)";
    const char* const kFor = "unterminated `for` (missing `endfor`)";
    const char* const kControl = "unexpected control directive";
    // Each row pairs a template with the one error the parser should stop at. Several rows hold
    // two possible errors and so pin the order of the checks: `$x/foo:p$` has an unknown pipe and
    // a malformed partial, and the partial is reported.
    struct Case {
        const char* tmpl;
        const char* message;
    } cases[] = {
        {"a$", kDirective},
        {"$x", kDirective},
        {"$x\n$", kDirective},
        {"$p()[a\n]$", kDirective},
        {"$x/right 3 \"a b$", kDirective},  // a quote hides the closing dollar sign
        {"$p()[$", kDirective},              // so does a bracket
        {"$x/foo$", "unknown pipe: foo"},
        {"$x/Uppercase$", "unknown pipe: Uppercase"},
        {"$x/$", "unknown pipe: "},
        {"$x//uppercase$", "unknown pipe: "},
        {"$x/left$", kWidth},
        {"$x/center$", kWidth},
        {"$x/left -3$", kWidth},
        {"$x/left +$", kWidth},
        {"$x/left 1a$", kWidth},
        {"$x/left \"\"$", kWidth},
        {"$x/right 18446744073709551616$", kWidth},
        {"$x:y$", kPartial},
        {"$x/left 3 \":\"$", kPartial},
        {"$x/foo:p$", kPartial},  // the partial part is checked before the variable
        {"$x/foo:p()$", "unknown pipe: foo"},
        {"$p() x$", kSeparator},
        {"$p()x]$", kSeparator},
        {"$if(a)$x", kIf},
        {"$if(a)$x$sep$y$endif$", kIf},
        {"$if(a)$x$endfor$", kIf},
        {"$for(a)$x", kFor},
        {"$for(a)$x$endif$", kFor},
        {"$for(a)$x$else$y$endfor$", kFor},
        {"$if(a)$x$else$y$else$z$endif$", "expected `endif`"},
        {"$if(a)$x$else$y", "expected `endif`"},
        {"$for(a)$x$sep$y$sep$z$endfor$", "expected `endfor`"},
        {"$else$", kControl},
        {"$endif$", kControl},
        {"$sep$", kControl},
        {"$elseif(a)$", kControl},
        {"$if(a)$$endif$$endfor$", kControl},
    };
    for (const Case& c : cases) {
        TemplateResult<Template> r = parse_template(c.tmpl);
        // A template that parses by mistake has no message to compare, so the test ends here
        // instead of asking for one.
        ASSERT_FALSE(r.ok()) << c.tmpl;
        EXPECT_EQ(r.error(), c.message) << c.tmpl;
    }
}

TEST(TemplateParse, DirectiveClassification) {
    // The pipes default to none, which keeps the rows for plain paths short; an empty path stands
    // for a directive with nothing but blanks in it.
    auto var = [](std::vector<std::string> path, std::vector<Pipe> pipes = {}) {
        return TemplateVariable{std::move(path), std::move(pipes)};
    };
    // Returns the only node of a template. When parsing fails or gives no node it returns an empty
    // Text node instead of indexing an empty list; no row expects a Text node, so the comparison
    // fails as well and the loop can go on.
    auto single = [](std::string_view tmpl) {
        TemplateResult<Template> r = parse_template(tmpl);
        EXPECT_TRUE(r.ok()) << tmpl << ": " << (r.ok() ? "" : r.error());
        EXPECT_EQ(r.ok() ? r.value().nodes.size() : 0, 1u) << tmpl;
        return r.ok() && !r.value().nodes.empty() ? r.value().nodes[0] : TemplateNode(TemplateNode::Text{});
    };
    // Expected nodes are written out in full. In a block pipe the two strings are the left and
    // right border: `$x/center +7 a b c$` gives width 7 and borders `a` and `b`, and the third
    // word is dropped. A For ends with the name it binds, which is `a` for `a` and for `a/reverse`
    // but absent for the dotted `a.b`.
    struct Case {
        const char* tmpl;
        TemplateNode node;
    } cases[] = {
        {"$   $", TemplateNode::Variable{var({})}},
        {"$ a . b $", TemplateNode::Variable{var({"a", "b"})}},
        {"$a..b$", TemplateNode::Variable{var({"a", "b"})}},
        // Trimming and word splitting know Unicode white space.
        {"$\u00A0x\u2003$", TemplateNode::Variable{var({"x"})}},
        {"$x/left\u00A05$", TemplateNode::Variable{var({"x"}, {Pipe{Pipe::Block, "", "", 5, BlockAlignment::Left}})}},
        {"${x}$", TemplateNode::Variable{var({"{x}"})}},
        {"$if$", TemplateNode::Variable{var({"if"})}},
        {"$for$", TemplateNode::Variable{var({"for"})}},
        {"$iffy$", TemplateNode::Variable{var({"iffy"})}},
        {"$if x$", TemplateNode::Variable{var({"if x"})}},
        {"$x/uppercase extra words$", TemplateNode::Variable{var({"x"}, {simple_pipe(Pipe::Uppercase)})}},
        {"$x/left 10 \"| \" \" |\"$",
         TemplateNode::Variable{var({"x"}, {Pipe{Pipe::Block, "| ", " |", 10, BlockAlignment::Left}})}},
        {"$x/center +7 a b c$", TemplateNode::Variable{var({"x"}, {Pipe{Pipe::Block, "a", "b", 7, BlockAlignment::Center}})}},
        {"$x/right 3 \"a b\" c$", TemplateNode::Variable{var({"x"}, {Pipe{Pipe::Block, "a b", "c", 3, BlockAlignment::Right}})}},
        // Inside brackets a quote does not hide the closing dollar sign; as a word it runs to the end.
        {"$x/right 3 [ \"b c]$", TemplateNode::Variable{var({"x"}, {Pipe{Pipe::Block, "[", "b c]", 3, BlockAlignment::Right}})}},
        {"$x/right 3 a\"b\"$", TemplateNode::Variable{var({"x"}, {Pipe{Pipe::Block, "a\"b\"", "", 3, BlockAlignment::Right}})}},
        {"$x/left 3 \"$\"$", TemplateNode::Variable{var({"x"}, {Pipe{Pipe::Block, "$", "", 3, BlockAlignment::Left}})}},
        {"$p()$", TemplateNode::Partial{"p", std::nullopt, std::nullopt}},
        {"$p()[, ]$", TemplateNode::Partial{"p", std::nullopt, ", "}},
        {"$p()[$]$", TemplateNode::Partial{"p", std::nullopt, "$"}},
        {"$p()[]$", TemplateNode::Partial{"p", std::nullopt, ""}},
        {"$ v.w : p () [ x ] $", TemplateNode::Partial{"p", var({"v", "w"}), " x "}},
        {"$()$", TemplateNode::Partial{"", std::nullopt, std::nullopt}},
        {"$for(a.b)$$endfor$", TemplateNode::For{var({"a", "b"}), {}, {}, std::nullopt}},
        {"$for(a/reverse)$$endfor$", TemplateNode::For{var({"a"}, {simple_pipe(Pipe::Reverse)}), {}, {}, "a"}},
        {"$for ( a )$$endfor$", TemplateNode::For{var({"a"}), {}, {}, "a"}},
        {"$if()$$endif$", TemplateNode::If{{IfBranch{var({}), {}}}, {}}},
    };
    for (const Case& c : cases) EXPECT_EQ(single(c.tmpl), c.node) << c.tmpl;
}

TEST(TemplateParse, StandAloneDirectivesTakeTheirLineEnd) {
    // Both directives are alone on their lines, so each takes the line feed after it and only
    // `yes` keeps its own.
    TemplateResult<Template> r = parse_template("$if(x)$\nyes\n$endif$\n");
    ASSERT_TRUE(r.ok());
    // The line feed after the endif is consumed but still leaves an empty Text node behind. It
    // adds nothing to the output, yet the trees are compared node by node, so it has to be listed.
    Template expected{{
        TemplateNode::If{{IfBranch{TemplateVariable{{"x"}, {}}, {TemplateNode::Text{"yes\n"}}}}, {}},
        TemplateNode::Text{""},
    }};
    EXPECT_EQ(r.value(), expected);

    // Indentation before stand-alone directives stays where it was.
    r = parse_template("  $if(x)$\n  yes\n  $endif$\n");
    ASSERT_TRUE(r.ok());
    // Only the line feed goes with a directive, not the blanks before it. The two blanks before
    // the `if` become a node of their own, and the two before the `endif` end up at the end of the
    // branch's text.
    expected = Template{{
        TemplateNode::Text{"  "},
        TemplateNode::If{{IfBranch{TemplateVariable{{"x"}, {}}, {TemplateNode::Text{"  yes\n  "}}}}, {}},
        TemplateNode::Text{""},
    }};
    EXPECT_EQ(r.value(), expected);
}

// Shows the same rules as rendered text. The indented case follows from the tree in the previous
// test: two blanks, then `  yes`, a line feed and two more blanks, then `end`, which puts four
// blanks before `yes` and two before `end`.
TEST(TemplateParse, StandAloneRulesInOutput) {
    // In the case with a stand-alone `sep`, the body is the item and a line feed and the separator
    // is a comma and a line feed, so the items a and b give the lines a, comma, b. In the case
    // where `A` follows the `if` directly, the `else` and the `endif` both keep their line feeds,
    // hence the leading line feed and the doubled one at the end.
    check_cases({
        {"$if(x)$\nyes\n$endif$\nend", M({{"x", B(true)}}), "yes\nend"},
        {"$if(x)$\nyes\n$endif$\nend", M({}), "end"},
        {"  $if(x)$\n  yes\n  $endif$\nend", M({{"x", B(true)}}), "    yes\n  end"},
        // What precedes a directive on its line is not looked at.
        {"x $if(a)$\nA\n$endif$\n", M({{"a", B(true)}}), "x A\n"},
        {"$if(a)$\r\nA\r\n$endif$\r\n", M({{"a", B(true)}}), "A\r\n"},
        // Text after the directive on its line keeps the line.
        {"$if(x)$ word\n$endif$", M({{"x", B(true)}}), " word\n"},
        // A final run of blanks after the last directive counts as a blank line rest.
        {"$if(x)$\nyes\n$endif$  \t", M({{"x", B(true)}}), "yes\n"},
        {"$if(x)$\nyes\n$endif$  z", M({{"x", B(true)}}), "yes\n  z"},
        // A for followed by a variable is not stand-alone, and neither are its sep and endfor.
        {"$for(author)$$author$$sep$; $endfor$", M({{"author", L({T("A"), T("B")})}}), "A; B"},
        {"$for(x)$\n- $x$\n$endfor$\n", M({{"x", L({T("a"), T("b")})}}), "- a\n- b\n"},
        {"$for(x)$\n$x$\n$sep$\n,\n$endfor$\n", M({{"x", L({T("a"), T("b")})}}), "a\n,\nb\n"},
        {"$if(a)$\nA\n$elseif(b)$\nB\n$else$\nC\n$endif$\n", M({{"a", B(true)}}), "A\n"},
        {"$if(a)$\nA\n$elseif(b)$\nB\n$else$\nC\n$endif$\n", M({{"b", B(true)}}), "B\n"},
        {"$if(a)$\nA\n$elseif(b)$\nB\n$else$\nC\n$endif$\n", M({}), "C\n"},
        // An else inside an if that was not stand-alone keeps its line end.
        {"$if(a)$A\n$else$\nC\n$endif$\n", M({}), "\nC\n\n"},
        // An endif stands alone only when its if did.
        {"$if(a)$x$endif$\n$x$\n", M({{"x", T("1")}}), "\n1\n"},
    });
}

// Dollar signs pair up from the left, so four of them give two. A comment at the very start of a
// line takes its line feed along and the line vanishes; after any other text, even blanks, it ends
// before the line feed, so `a $-- note` still leaves a line.
TEST(TemplateParse, DollarsAndComments) {
    check_cases({
        {"$$", M({}), "$"},
        {"$$$$", M({}), "$$"},
        {"a$$b", M({}), "a$b"},
        {"a\n$-- note\nb", M({}), "a\nb"},
        {"a $-- note\nb", M({}), "a \nb"},
        {"$-- one\n$-- two\nbody", M({}), "body"},
        {"a\n  $-- indented\nb", M({}), "a\n  \nb"},
        {"a$-- at the end", M({}), "a"},
        {"$-", M({}), "parse error: unterminated directive (missing closing `$`)"},
        // `$$` ends a line start just as a directive does.
        {"$$$-- c\nz", M({}), "$\nz"},
        {"$x$$-- c\nz", M({{"x", T("v")}}), "v\nz"},
    });
}

TEST(TemplateParse, NestingIsCapped) {
    // The number 200 is literal here while the templates below are built from kTemplateMaxNesting,
    // so the two have to be changed together.
    const std::string kTooDeep = "parse error: nesting too deep (more than 200 levels of `if` and `for`)";
    // Opens n conditionals around one `x` and closes all of them, so the depth is the only thing
    // that can be wrong with the result.
    auto nested = [](std::size_t n) { return repeat("$if(a)$", n) + "x" + repeat("$endif$", n); };
    // The cap itself is still allowed and one more level is not. The variable must be truthy here
    // for the `x` to appear, whereas the failing cases stop in the parser and need no context.
    EXPECT_EQ(run(nested(kTemplateMaxNesting), M({{"a", B(true)}})), "x");
    EXPECT_EQ(run(nested(kTemplateMaxNesting + 1)), kTooDeep);
    // Far beyond the cap, closed or not: fails at the cap instead of exhausting the stack.
    EXPECT_EQ(run(repeat("$for(a)$", 10000)), kTooDeep);
    EXPECT_EQ(run(nested(10000)), kTooDeep);
}

// ---- Rendering ------------------------------------------------------------------------------

TEST(TemplateRender, LookupTextFormAndTruthiness) {
    // The keys `it`, `if` and `{x}` show that these names are not reserved: outside a loop `it` is
    // an ordinary entry, and the other two are looked up like any name.
    TemplateValue ctx = M({
        {"t", T("text")},
        {"f", B(false)},
        {"m", M({{"k", T("v")}, {"n", M({{"deep", T("d")}})}})},
        {"l", L({T("a"), T("b"), T("c")})},
        {"empty", M({})},
        {"it", T("top")},
        {"if", T("I")},
        {"{x}", T("braced")},
    });
    // A map has the text form `true` even when empty, and a list is its items joined without a
    // gap. A missing value prints nothing, but its length prints as 0; that 0 still does not
    // satisfy an `if`, unlike the length of an empty text that is present. Going on into a text,
    // or into a list by number, finds nothing.
    check_cases({
        {"[$missing$]", ctx, "[]"},
        {"$missing/length$", ctx, "0"},
        {"$if(missing/length)$yes$endif$", ctx, ""},
        {"$t$ $f$ $m$ $l$ $empty$", ctx, "text false true abc true"},
        {"$m.k$ $m.n.deep$ $ m . n . deep $", ctx, "v d d"},
        {"[$m.k.x$][$t.x$][$l.0$][$m.none$]", ctx, "[][][][]"},
        {"$it$", ctx, "top"},
        {"$if$ ${x}$", ctx, "I braced"},
        {"[$  $]", ctx, "[]"},
    });
    // Truthiness by kind.
    struct Case {
        TemplateValue v;
        bool truthy;
    } cases[] = {
        {T(""), false},      {T("x"), true},           {B(false), false},
        {B(true), true},     {M({}), true},            {L({}), false},
        {L({T(""), B(false), L({})}), false},          {L({T(""), L({T("x")})}), true},
        {L({M({})}), true},
    };
    // Each value is tested twice, through the function and through an `if`, so that the two cannot
    // drift apart.
    for (const Case& c : cases) {
        EXPECT_EQ(template_value_is_truthy(c.v), c.truthy) << template_value_text(c.v);
        EXPECT_EQ(run("$if(v)$Y$else$N$endif$", M({{"v", c.v}})), c.truthy ? "Y" : "N");
    }
    // Nested lists are flattened into the text: `a`, then `b` and `true` from the inner list, then
    // `true` for the empty map.
    EXPECT_EQ(template_value_text(L({T("a"), L({T("b"), B(true)}), M({})})), "abtruetrue");
}

TEST(TemplateRender, Conditionals) {
    // The last condition uses `length` to tell a missing value from an empty one: with `c` empty
    // the length is the text 0 and C is chosen, while with no `c` at all the `else` part is.
    const char* tmpl = "$if(a)$A$elseif(b)$B$elseif(c/length)$C$else$E$endif$";
    check_cases({
        {tmpl, M({{"a", T("1")}, {"b", T("1")}}), "A"},
        {tmpl, M({{"b", T("1")}}), "B"},
        {tmpl, M({{"c", T("")}}), "C"},  // "0" is a non-empty text
        {tmpl, M({{"c", L({})}}), "C"},
        {tmpl, M({{"a", B(false)}, {"b", L({})}}), "E"},
        {"$if(a)$A$endif$", M({}), ""},
    });
}

// A value that is not a list is walked once, even when it is false or an empty text; only an empty
// list or a missing value gives no rounds. That differs from `if`, which refuses false and empty
// text too.
TEST(TemplateRender, Loops) {
    TemplateValue ab = L({T("a"), T("b")});
    // In the case that nests `a` in `a`, the outer loop binds `a` to the text 1, so the inner loop
    // walks that single text once rather than the list again, and the result is `<1><2>`.
    check_cases({
        {"$for(x)$[$x$]$endfor$", M({{"x", T("hello")}}), "[hello]"},
        {"$for(x)$[$x$]$endfor$", M({{"x", B(false)}}), "[false]"},
        {"$for(x)$[$x$]$endfor$", M({{"x", T("")}}), "[]"},
        {"$for(x)$[$x$]$endfor$", M({{"x", L({})}}), ""},
        {"$for(x)$[$x$]$endfor$", M({}), ""},
        {"$for(x)$$x$$sep$,$endfor$", M({{"x", ab}}), "a,b"},
        // Between items no item is current: the separator sees the context's x.
        {"$for(x)$$x$$sep$($x$)$endfor$", M({{"x", ab}}), "a(ab)b"},
        {"$for(author)$$it$$sep$; $endfor$", M({{"author", L({T("A"), T("B")})}}), "A; B"},
        {"$for(x)$$it$$endfor$|$it$", M({{"x", ab}, {"it", T("top")}}), "ab|top"},
        {"$for(a)$$for(b)$$a$$b$$sep$,$endfor$$sep$;$endfor$",
         M({{"a", L({T("1"), T("2")})}, {"b", L({T("x"), T("y")})}}), "1x,1y;2x,2y"},
        // `it` is the innermost item; outer bindings stay visible.
        {"$for(a)$$for(b)$$it$$a$$endfor$$endfor$", M({{"a", L({T("1")})}, {"b", L({T("x"), T("y")})}}), "x1y1"},
        // An inner binding hides the outer one of the same name.
        {"$for(a)$$for(a)$<$a$>$endfor$$endfor$", M({{"a", L({T("1"), T("2")})}}), "<1><2>"},
        {"$for(p)$$p.name$$sep$, $endfor$", M({{"p", L({M({{"name", T("A")}}), M({{"name", T("B")}})})}}), "A, B"},
        // A dotted loop variable has no binding; only `it` names the item.
        {"$for(a.b)$[$b$$it$]$endfor$", M({{"a", M({{"b", ab}})}, {"b", T("B")}}), "[Ba][Bb]"},
        {"$for(x/reverse)$$x$$endfor$", M({{"x", ab}}), "ba"},
        {"$for(m)$$m.k$$endfor$", M({{"m", M({{"k", T("v")}})}}), "v"},
    });
}

TEST(TemplateRender, LineEndsAndIndentation) {
    // The lines of a value are indented like its first one only if the output line so far holds
    // nothing but spaces: `x: ` and a tab give no indentation. Empty lines get none, and neither
    // does the position after a final line feed. In the last group a missing value writes nothing,
    // so line feeds are still swallowed after it, while an empty text ends the swallowing.
    check_cases({
        {"  $v$", M({{"v", T("one\ntwo")}}), "  one\n  two"},
        {"x: $v$", M({{"v", T("one\ntwo")}}), "x: one\ntwo"},
        {"$v$", M({{"v", T("one\ntwo")}}), "one\ntwo"},
        {"  $v$", M({{"v", T("one\n\ntwo\n")}}), "  one\n\n  two\n"},
        {"\t$v$", M({{"v", T("one\ntwo")}}), "\tone\ntwo"},
        {"a\n  $v$", M({{"v", T("one\ntwo")}}), "a\n  one\n  two"},
        // The indentation may itself come from values.
        {"$i$$v$", M({{"i", T("  ")}, {"v", T("1\n2")}}), "  1\n  2"},
        {"$i$$v$", M({{"i", T(" x")}, {"v", T("1\n2")}}), " x1\n2"},
        // A value that ends a line swallows the line feeds that follow it.
        {"$body$\nend", M({{"body", T("text\n")}}), "text\nend"},
        {"$body$\n\n\nend", M({{"body", T("text\n")}}), "text\nend"},
        {"$a$$b$", M({{"a", T("x\n")}, {"b", T("\n\ny")}}), "x\ny"},
        // ...until something else is written, even an empty value.
        {"$a$$e$\nz", M({{"a", T("x\n")}, {"e", T("")}}), "x\n\nz"},
        {"$a$$m$\nz", M({{"a", T("x\n")}}), "x\nz"},
        {"$a$ \nz", M({{"a", T("x\n")}}), "x\n \nz"},
    });
}

TEST(TemplateRender, ManyValuesOnOneLongLineStayLinear) {
    // Each indentation check looks at the current line; it must not rescan it per value.
    const std::size_t n = 200000;
    // Every blank comes from a value of its own, so the line grows to 200,000 characters one value
    // at a time. Rescanning it for each value would read about 100,000 characters on average, some
    // 20 billion in all.
    std::string tmpl = repeat("$s$", n) + "$v$";
    std::string out = run(tmpl, M({{"s", T(" ")}, {"v", T("a\nb")}}));
    EXPECT_EQ(out, std::string(n, ' ') + "a\n" + std::string(n, ' ') + "b");
    // Escaped dollar signs also pile up on a single line, this time without any values.
    EXPECT_EQ(run(repeat("$$", n)), std::string(n, '$'));
}

// ---- Partials -------------------------------------------------------------------------------

TEST(TemplatePartials, InsertionCacheAndErrors) {
    Partials p;
    // `p` ends with a line feed that must not show in the middle of a line: `a $p()$ b` gives `a
    // hi b`. `bad` does not parse by itself, and `item` and `g` use `it`, which is set when a
    // partial is applied to a variable.
    p.texts = {{"p", "hi\n"}, {"two", "a\nb"}, {"item", "<$it$>"}, {"bad", "$if(x)$"}, {"loopvar", "[$a$]"},
               {"g", "$g$$it$"}};
    // The loader works on `p` itself, so clearing the counts further down takes effect without a
    // new loader.
    PartialLoader loader = p.loader();
    // `xs` is a list, `one` a single text and `no` an empty list, which apply a partial twice,
    // once and not at all; the separator appears only between two items.
    TemplateValue ctx = M({{"xs", L({T("a"), T("b")})}, {"a", L({T("1"), T("2")})}, {"one", T("v")}, {"no", L({})}});
    struct Case {
        const char* tmpl;
        const char* expected;
    } cases[] = {
        {"a $p()$ b", "a hi b"},
        {"  $two()$", "  a\n  b"},
        {"$xs:item()[, ]$", "<a>, <b>"},
        {"$xs:item()$", "<a><b>"},
        {"$one:item()[, ]$", "<v>"},
        {"[$no:item()[, ]$]", "[]"},
        {"[$missing:item()$]", "[]"},
        {"$for(a)$$loopvar()$$endfor$", "[1][2]"},
        {"$q()$", "render error: partial `q` could not be found"},
        {"$if(missing)$$q()$$endif$ok", "ok"},
        {"$bad()$", "render error: unterminated `if` (missing `endif`)"},
    };
    // The row with `q` inside a false `if` gives `ok`, which shows that a partial is loaded when
    // rendering reaches it and not beforehand.
    for (const Case& c : cases) EXPECT_EQ(run(c.tmpl, ctx, loader), c.expected) << c.tmpl;
    // Enclosing loop bindings stay visible inside a partial with a variable.
    EXPECT_EQ(run("$for(g)$$xs:g()$;$endfor$", M({{"g", L({T("1"), T("2")})}, {"xs", L({T("a"), T("b")})}}), loader),
              "1a1b;2a2b;");

    // One load per name and rendering; a second rendering loads again.
    p.calls.clear();
    // Names `p` twice and then the missing `q`, so one rendering shows both the cache and the
    // failure.
    TemplateResult<Template> t = parse_template("$p()$$p()$$q()$");
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(render_template(t.value(), ctx, loader).error(), "partial `q` could not be found");
    // The whole map is compared, so a load of any other name would fail as well.
    EXPECT_EQ(p.calls, (std::map<std::string, int>{{"p", 1}, {"q", 1}}));
    t = parse_template("$p()$$p()$");
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(render_template(t.value(), ctx, loader).value(), "hihi");
    EXPECT_EQ(render_template(t.value(), ctx, loader).value(), "hihi");
    // One load from the failed rendering and one from each of the two that succeeded make three; a
    // cache kept between renderings would leave the count at 1.
    EXPECT_EQ(p.calls["p"], 3);

    // No loader knows no partials.
    EXPECT_EQ(run("$p()$"), "render error: partial `p` could not be found");
}

TEST(TemplatePartials, StandAloneLine) {
    Partials p;
    p.texts = {{"p", "P\n"}, {"empty", ""}, {"two", "a\nb\n"}};
    PartialLoader loader = p.loader();
    TemplateValue ctx = M({{"v", T("1")}});
    // The partial's text ends with a line feed and the template has one after the directive, yet
    // only one reaches the output.
    EXPECT_EQ(run("x\n$p()$\ny", ctx, loader), "x\nP\ny");
    // An empty partial alone on its line takes the line with it, so no blank line stays between
    // `x` and `y`.
    EXPECT_EQ(run("x\n$empty()$\ny", ctx, loader), "x\ny");
    // The two blanks before the directive apply to both lines of the partial, but not to the `y`
    // after it.
    EXPECT_EQ(run("x\n  $two()$\ny", ctx, loader), "x\n  a\n  b\ny");
    // With a variable the line feed stays in the template.
    EXPECT_EQ(run("x\n$v:p()$\ny", ctx, loader), "x\nP\ny");
    // Compare the case without a variable above: the template's line feed is kept here, so the
    // empty partial leaves a blank line.
    EXPECT_EQ(run("x\n$v:empty()$\ny", ctx, loader), "x\n\ny");
    // In the middle of a line nothing changes.
    EXPECT_EQ(run("x $p()$\ny", ctx, loader), "x P\ny");
}

TEST(TemplatePartials, DepthLimitAndWorkBudget) {
    Partials p;
    // `self` includes itself once and so grows only in depth. The other two include themselves
    // twice, which doubles the work at each level; one writes nothing and the other writes text.
    p.texts = {{"self", "x$self()$"}, {"twice", "$twice()$$twice()$"}, {"twice_text", "ab$twice_text()$$twice_text()$"}};
    PartialLoader loader = p.loader();
    // Each level writes one `x`, so the length of the output is the number of levels rendered.
    // Reaching the depth limit is not an error: the partial beyond it inserts nothing.
    EXPECT_EQ(run("$self()$", M({}), loader), std::string(kTemplateMaxPartialDepth, 'x'));

    // A chain of distinct names: nothing at depth 64 or below is even loaded.
    int chain_calls = 0;
    // Makes up a partial for any name of the form `p` and a number: `p1` holds a call of `p2`, and
    // so on without end. No name comes twice, so the cache cannot cut the number of loads and the
    // count shows the real depth.
    PartialLoader chain = [&](std::string_view name) -> std::optional<std::string> {
        ++chain_calls;
        int n = std::stoi(std::string(name.substr(1)));
        return "$p" + std::to_string(n + 1) + "()$";
    };
    EXPECT_EQ(run("$p1()$", M({}), chain), "");
    EXPECT_EQ(chain_calls, static_cast<int>(kTemplateMaxPartialDepth));

    // Two self-inclusions per level would do 2^64 renderings; the work budget, a few million
    // steps for a small context, stops them early.
    EXPECT_LT(template_work_budget(parse_template("$twice()$").value(), M({})), std::uint64_t{1} << 32);
    // The variant without output shows that the steps themselves are counted, not just the text
    // produced.
    for (const char* tmpl : {"$twice()$", "$twice_text()$"}) {
        EXPECT_EQ(run(tmpl, M({}), loader), "render error: rendering exceeds the work limit");
    }
    // A large context raises the budget, but not by the factor of 2^64 a doubling partial needs.
    std::vector<TemplateValue> many(100000, T("name"));
    EXPECT_EQ(run("$twice()$", M({{"l", L(many)}}), loader), "render error: rendering exceeds the work limit");
}

// ---- Limits ---------------------------------------------------------------------------------

TEST(TemplateLimits, DeepestNestingAcrossPartialsFitsTheStack) {
    // Every partial level opens the most blocks the parser allows: about 12,900 nested levels.
    std::string open = repeat("$if(a)$", kTemplateMaxNesting);
    // Holds as many `endif`s as the opening string holds `if`s, so each partial on its own is
    // exactly at the parser's cap and still valid.
    std::string close = repeat("$endif$", kTemplateMaxNesting);
    // Puts the call of the next partial inside all the open conditionals of this one, so the
    // levels of all partials add up on the stack instead of being left one by one.
    PartialLoader loader = [&](std::string_view name) -> std::optional<std::string> {
        int n = std::stoi(std::string(name.substr(1)));
        return open + "x$p" + std::to_string(n + 1) + "()$" + close;
    };
    // `a` has to be true, or the first `if` would end the descent. One `x` for each partial level
    // proves that the deepest one was reached without an error.
    EXPECT_EQ(run("$p1()$", M({{"a", B(true)}}), loader), std::string(kTemplateMaxPartialDepth, 'x'));
}

TEST(TemplateLimits, AmplifyingTemplatesStopWithAnError) {
    std::vector<TemplateValue> hundred(100, T("x"));
    // A dotted loop variable has no binding, so every nested loop walks the same list again.
    TemplateValue ctx = M({{"d", M({{"l", L(hundred)}})},
                           {"spaces", T(std::string(100000, ' '))},
                           {"lines", T(repeat("\na", 100000))}});
    // Nests n loops over the same 100 items around the body, so the body runs 100 to the power of
    // n times: two loops give 10,000 rounds and, with `$it$` as the body, 10,000 letters.
    auto loops = [](std::size_t n, std::string_view body) {
        return repeat("$for(d.l)$", n) + std::string(body) + repeat("$endfor$", n);
    };
    const char* const kLimit = "render error: rendering exceeds the work limit";
    // 100^8 loop iterations, with and without output.
    EXPECT_EQ(run(loops(8, "$it$"), ctx), kLimit);
    // With an empty body nothing is ever written, so only counting the rounds themselves can stop
    // this one.
    EXPECT_EQ(run(loops(8, ""), ctx), kLimit);
    // 100,000 lines each indented by 100,000 spaces are refused before they are built.
    EXPECT_EQ(run("$spaces$$lines$", ctx), kLimit);
    // A realistic amount of work is far below the limit.
    EXPECT_EQ(run(loops(2, "$it$"), ctx), std::string(10000, 'x'));
}

TEST(TemplateLimits, BudgetGrowsWithTheContext) {
    // A large document body renders however large it is, also more than once.
    std::string body(8u << 20, 'b');
    TemplateValue ctx = M({{"body", T(body)}});
    // Uses the body twice, because a budget that allowed for the data only once would fail a
    // template that repeats it.
    const Template twice = parse_template("$body$|$body$").value();
    // The body must add more than eight steps for each of its 8,388,608 bytes, over 67 million in
    // all, compared with an empty context.
    EXPECT_GT(template_work_budget(twice, ctx), template_work_budget(twice, M({})) + 8 * body.size());
    // Two copies of the body and the bar between them.
    EXPECT_EQ(run("$body$|$body$", ctx).size(), 2 * body.size() + 1);

    // Long lists walked by many loops, also inside a partial: data alone never fails a
    // rendering, whatever its size.
    std::vector<TemplateValue> names;
    // Taking the number modulo 10 keeps every name two characters long, from `n0` to `n9`, so the
    // size of the result can be worked out below.
    for (int i = 0; i < 1000000; ++i) names.push_back(T("n" + std::to_string(i % 10)));
    const TemplateValue people = M({{"author", L(names)}, {"editor", L(names)}});
    // Walks the authors with a separator and the editors with a condition and a pipe, so the
    // budget has to cover more than one step for each item.
    const std::string loop = "$for(author)$<p class=\"author\">$author$</p>$sep$\n$endfor$"
                             "$for(editor)$$if(editor)$<p>$editor/uppercase$</p>$endif$$endfor$";
    Partials p;
    p.texts = {{"item", "<li>$it$</li>"}};
    const std::string rendered = run(loop + "$author:item()$", people, p.loader());
    // The sample string is what one index contributes over the three loops, including the line
    // feed between authors. There is one separator fewer than there are authors, hence the 1 taken
    // off at the end.
    EXPECT_EQ(rendered.size(), 1000000 * (std::string("<p class=\"author\">n0</p>\n<p>N0</p><li>n0</li>").size()) - 1);
}

// ---- Pipes ----------------------------------------------------------------------------------

TEST(TemplatePipes, EffectOnEveryKind) {
    TemplateValue abc = L({T("a"), T("b"), T("c")});
    // A map has a length, but most pipes pass it through unchanged, and it then prints as `true`.
    TemplateValue map_ba = M({{"b", T("2")}, {"a", T("1")}});
    // Block pipes pad to the width inside the borders and never cut. With `center 5` the text `ab`
    // leaves three blanks, one on the left and two on the right, since the odd one goes right.
    // Without a right border, trailing blanks are dropped and only ` ab` remains. The width counts
    // characters, not bytes, so a single accented letter in `right 4` gets three blanks.
    struct Case {
        const char* expr;  // rendered as $x/<expr>$
        TemplateValue x;
        // For `alpha` the letters repeat every 26, with 26 and 0 both giving `z`; the largest
        // 64-bit integer leaves a remainder of 7 and so gives `g`. Text that is not a number in
        // the accepted range comes back unchanged, as does 4000 for `roman`, while 0 becomes empty
        // there.
        const char* expected;
    } cases[] = {
        {"uppercase", T("a\u00DFb\u00E9"), "ASSB\u00C9"},
        {"uppercase", L({T("a"), T("b")}), "AB"},
        {"uppercase", B(false), "false"},
        {"uppercase", M({}), "true"},
        {"lowercase", T("\u00C0B\u0130"), "\u00E0bi\u0307"},
        {"lowercase", T("\u03A3\u0391\u03A3"), "\u03C3\u03B1\u03C3"},  // no final-sigma rule
        {"length", T("h\u00E9\u00E9"), "3"},
        {"length", L({T("a"), T("bb")}), "2"},
        {"length", map_ba, "2"},
        {"length", B(true), "0"},
        {"reverse", T("ab\u00E9"), "\u00E9ba"},
        {"reverse", abc, "cba"},
        {"reverse", map_ba, "true"},
        {"first", abc, "a"},
        {"last", abc, "c"},
        {"first", L({}), ""},
        {"last", L({}), ""},
        {"first", T("abc"), "abc"},
        {"last", B(false), "false"},
        {"rest", abc, "bc"},
        {"allbutlast", abc, "ab"},
        {"rest", L({T("a")}), ""},
        {"allbutlast", L({T("a")}), ""},
        {"rest", T("abc"), "abc"},
        {"alpha", T("1"), "a"},
        {"alpha", T("25"), "y"},
        {"alpha", T("26"), "z"},
        {"alpha", T("27"), "a"},
        {"alpha", T("0"), "z"},
        {"alpha", T("9223372036854775807"), "g"},
        {"alpha", T("-1"), "-1"},
        {"alpha", T("one"), "one"},
        {"alpha", T("+1"), "+1"},
        {"alpha", L({T("1"), T("2")}), "l"},  // the text form "12"
        {"roman", T("3999"), "mmmcmxcix"},
        {"roman", T("14"), "xiv"},
        {"roman", T("0"), ""},
        {"roman", T("4000"), "4000"},
        {"roman", T("-5"), "-5"},
        {"roman", B(true), "true"},
        {"chomp", T("abc\r\n"), "abc"},
        {"chomp", T("abc \n\r\n\n"), "abc "},
        {"chomp", L({T("a"), T("\n")}), "a"},
        {"chomp", B(false), "false"},
        {"nowrap", T("a b\n"), "a b\n"},
        {"left 5", T("ab"), "ab"},
        {"left 5 \"\" |", T("ab"), "ab   |"},
        {"right 5", T("ab"), "   ab"},
        {"right 5", T("ab "), "  ab"},
        {"center 6 [ ]", T("ab"), "[  ab  ]"},
        {"center 5 \"\" |", T("ab"), " ab  |"},
        {"center 5", T("ab"), " ab"},
        {"right 2", T("abcd"), "abcd"},
        {"right 4", T("\u00E9"), "   \u00E9"},
        {"right 5", T("a\nb"), "  a\nb"},
        {"left 5 \"| \"", T(""), "| "},
        {"left 3 \"| \" \" |\"", B(true), "| true |"},
        {"reverse/uppercase", T("abc"), "CBA"},
    };
    for (const Case& c : cases) {
        // The expression may hold arguments or several pipes; `reverse/uppercase` is applied from
        // left to right.
        std::string tmpl = "$x/" + std::string(c.expr) + "$";
        EXPECT_EQ(run(tmpl, M({{"x", c.x}})), c.expected) << tmpl << " on " << template_value_text(c.x);
    }
}

TEST(TemplatePipes, ListResultsAndMissingValues) {
    // `pairs` turns a map into entries in key order and a list into entries numbered from 1. A
    // text passes through as it is, so the loop runs once on an item with no `key` or `value` and
    // prints only `=;`. A block pipe still draws its borders and padding around a missing value,
    // whereas the other pipes shown print nothing.
    check_cases({
        {"$for(x/pairs)$$x.key$=$x.value$;$endfor$", M({{"x", M({{"b", T("2")}, {"a", T("1")}})}}), "a=1;b=2;"},
        {"$for(x/pairs)$$x.key$=$x.value$;$endfor$", M({{"x", L({T("p"), T("q"), T("r")})}}), "1=p;2=q;3=r;"},
        {"$for(x/pairs)$$x.key$=$x.value$;$endfor$", M({{"x", T("t")}}), "=;"},
        {"$for(x/rest)$[$x$]$endfor$", M({{"x", L({T("a")})}}), ""},
        {"$for(x/reverse/rest)$$x$$endfor$", M({{"x", L({T("a"), T("b"), T("c")})}}), "ba"},
        {"[$m/uppercase$][$m/alpha$][$m/left 3 < >$]", M({}), "[][][<   >]"},
        {"$if(m/length)$yes$else$no$endif$", M({}), "no"},
    });
    EXPECT_EQ(pair_entry_value("k", B(true)), M({{"key", T("k")}, {"value", B(true)}}));
    // The flag set to true drops the last item; a value that is not a list comes back unchanged,
    // as the next check shows.
    EXPECT_EQ(list_tail_value(L({T("a"), T("b")}), true), L({T("a")}));
    EXPECT_EQ(list_tail_value(M({}), false), M({}));
}

// The whole text form has to be a number: digits, with at most a minus sign in front. A plus sign,
// blanks or a decimal point rule it out, but leading zeros do not. A list is read through its
// joined text, so the items 1 and 2 make 12.
TEST(TemplatePipes, IntegerReading) {
    struct Case {
        TemplateValue v;
        // No value means that the text is not an integer or does not fit; the smallest 64-bit
        // number is accepted, and the one just above the largest is not.
        std::optional<std::int64_t> n;
    } cases[] = {
        {T("12"), 12},
        {T("-3"), -3},
        {T("007"), 7},
        {T("-9223372036854775808"), INT64_MIN},
        {T("9223372036854775808"), std::nullopt},
        {T("+1"), std::nullopt},
        {T(" 1"), std::nullopt},
        {T("1 "), std::nullopt},
        {T(""), std::nullopt},
        {T("-"), std::nullopt},
        {T("1.0"), std::nullopt},
        {L({T("1"), T("2")}), 12},
        {B(true), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(template_value_as_integer(c.v), c.n) << template_value_text(c.v);
}

// The width is the largest unsigned 64-bit number, which the parser still accepts; one more is an
// error in the parse tests. Rendering has to cap it, or the padding alone could never be
// allocated.
TEST(TemplatePipes, HugeBlockWidthIsClamped) {
    std::string out = run("$x/right 18446744073709551615$", M({{"x", T("ab")}}));
    // The cap applies to the whole padded text, so the two letters are part of this length and not
    // added to it.
    EXPECT_EQ(out.size(), kTemplateMaxBlockWidth);
    EXPECT_TRUE(out.ends_with(" ab"));
    // Left-aligned without a right border the padding is dropped again anyway.
    EXPECT_EQ(run("$x/left 18446744073709551615$", M({{"x", T("ab")}})), "ab");
}

}  // namespace
}  // namespace varne
