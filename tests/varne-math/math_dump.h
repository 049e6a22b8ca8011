// A compact text form of math trees for tests: one word per node, lists in brackets.
//   x  one character      #12  a number     \alpha  a command     :=  colon-equals
//   SB script base        P2   primes        {}  empty group       G[..]  group
//   scripts follow their nucleus: _[..] ^[..], extra scripts +_[..] +^[..] (+^g[..] after a group),
//   then !L or !N for \limits or \nolimits.
#pragma once

#include <string>
#include <utility>

#include "varne-core/unicode.h"
#include "varne-math/math_tree.h"

namespace varne::test {

// Turns a math tree into one line of text, so that a test can compare a whole tree with a string.
// The dumpers call each other in a cycle: a list joins its nodes with spaces, and a node writes
// its own word and sends its nested lists back through the list dumper, which is why that one is
// declared ahead of its definition. They share no state and return their text by value. A second
// pair of helpers builds a chain of nested groups and takes it apart again; a deep tree from the
// first should go through the second before it is destroyed.
std::string dump_math(const MathList& list);

inline std::string dump_math_char(char32_t c) {
    std::string out;
    unicode::append_utf8(out, c);
    return out;
}

// Two rows of two cells come out as "[a | b / c | d]". No rows at all gives "[]", and so does a
// single row without cells.
inline std::string dump_rows(const std::vector<MathNodeKind::Row>& rows) {
    std::string out = "[";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r) out += " / ";
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            if (c) out += " | ";
            out += dump_math(rows[r][c]);
        }
    }
    return out + "]";
}

inline std::string dump_bracketed(const MathList& list) { return "[" + dump_math(list) + "]"; }

// The text "if", a space of kind 2 and a formula x give ("if" sp2 M[x]). Quotes inside a text are
// not escaped.
inline std::string dump_text_pieces(const std::vector<MathTextPiece>& pieces) {
    std::string out = "(";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += ' ';
        const auto& piece = pieces[i];
        if (const auto* text = piece.get_if<MathTextPiece::Text>()) {
            out += "\"" + text->text + "\"";
        } else if (const auto* space = piece.get_if<MathTextPiece::Space>()) {
            out += "sp" + std::to_string(space->kind);
        } else {
            // Whatever is neither text nor space is taken to be Math without a test, so a new kind
            // of piece needs its own branch above this one.
            out += "M" + dump_bracketed(piece.as<MathTextPiece::Math>().nodes);
        }
    }
    return out + ")";
}

inline std::string dump_math_node(const MathNode& node) {
    using K = MathNodeKind;
    // Stays empty when no branch below matches, so a new node kind without a branch would show up
    // through its scripts and limits mark alone.
    std::string out;
    const auto& kind = node.kind;
    if (const auto* v = kind.get_if<K::Command>()) out = "\\" + v->name;
    else if (const auto* v = kind.get_if<K::Char>()) out = dump_math_char(v->ch);
    else if (kind.is<K::ColonEquals>()) out = ":=";
    else if (const auto* v = kind.get_if<K::Number>()) out = "#" + v->digits;
    else if (kind.is<K::ScriptBase>()) out = "SB";
    else if (const auto* v = kind.get_if<K::Primes>()) out = "P" + std::to_string(v->count);
    else if (kind.is<K::EmptyGroup>()) out = "{}";
    else if (const auto* v = kind.get_if<K::Group>()) out = "G" + dump_bracketed(v->nodes);
    else if (const auto* v = kind.get_if<K::Accent>()) out = "Accent:" + v->name + dump_bracketed(v->body);
    else if (const auto* v = kind.get_if<K::FontStyle>()) out = "Font:" + v->name + dump_bracketed(v->body);
    else if (const auto* v = kind.get_if<K::Fraction>())
        out = std::string(v->text_style ? "TFrac" : "Frac") + dump_bracketed(v->numerator) + dump_bracketed(v->denominator);
    else if (const auto* v = kind.get_if<K::Root>())
        out = "Root" + dump_bracketed(v->radicand) + (v->index ? "idx" + dump_bracketed(*v->index) : "");
    else if (const auto* v = kind.get_if<K::Text>()) out = "Text:" + v->name + dump_text_pieces(v->pieces);
    else if (const auto* v = kind.get_if<K::Binomial>())
        out = "Binom" + std::to_string(v->delimiters) + dump_bracketed(v->top) + dump_bracketed(v->bottom);
    else if (const auto* v = kind.get_if<K::Matrix>()) out = "Matrix" + std::to_string(v->delimiters) + dump_rows(v->rows);
    else if (const auto* v = kind.get_if<K::LeftRight>())
        out = "LR" + std::to_string(static_cast<int>(v->open)) + "," + std::to_string(static_cast<int>(v->close)) +
              dump_bracketed(v->body);
    else if (const auto* v = kind.get_if<K::Delimiter>())
        out = "Mid" + std::to_string(static_cast<int>(v->delimiter)) + (v->is_open ? "o" : "c");
    else if (const auto* v = kind.get_if<K::Mod>())
        out = "Mod" + std::to_string(v->form) + (v->argument ? dump_bracketed(*v->argument) : "");
    else if (const auto* v = kind.get_if<K::NotSymbol>()) out = "Not:" + v->text;
    else if (const auto* v = kind.get_if<K::NotGroup>()) out = "NotG" + dump_bracketed(v->nodes);
    else if (const auto* v = kind.get_if<K::SizedDelimiter>())
        out = "Big" + std::to_string(v->percent) + "(" + dump_math_node(*v->delimiter) + ")";
    else if (const auto* v = kind.get_if<K::Brace>()) out = std::string(v->under ? "Underbrace" : "Overbrace") + dump_bracketed(v->body);
    else if (const auto* v = kind.get_if<K::UnderOver>())
        out = std::string(v->under ? "Under" : "Over") + dump_bracketed(v->annotation) + dump_bracketed(v->base);
    else if (const auto* v = kind.get_if<K::Array>()) {
        // The column values follow each other without a separator: 0, 1 and 2 give "{012}". An
        // empty column list leaves out the braces too.
        out = "Array" + std::to_string(v->kind);
        if (!v->columns.empty()) {
            out += "{";
            for (auto c : v->columns) out += std::to_string(c);
            out += "}";
        }
        out += dump_rows(v->rows);
    } else if (const auto* v = kind.get_if<K::ExtensibleArrow>())
        out = "XArrow:" + std::string(v->arrow) + dump_bracketed(v->over) + (v->under ? "under" + dump_bracketed(*v->under) : "");
    else if (const auto* v = kind.get_if<K::Label>()) out = "Label:" + v->text;
    // A script that is present but empty prints as "_[]", which keeps it apart from an absent one.
    if (node.sub) out += "_" + dump_bracketed(*node.sub);
    if (node.sup) out += "^" + dump_bracketed(*node.sup);
    // Extra scripts keep their stored order, since the sequence is part of what a test compares.
    for (const auto& script : node.extra_scripts) {
        out += std::string("+") + (script.is_superscript ? "^" : "_") + (script.after_group ? "g" : "") +
               dump_bracketed(script.nodes);
    }
    // The default setting leaves no mark, so a missing suffix means that neither command was
    // given.
    if (node.limits == MathLimits::Limits) out += "!L";
    if (node.limits == MathLimits::NoLimits) out += "!N";
    return out;
}

inline std::string dump_math(const MathList& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ' ';
        out += dump_math_node(list[i]);
    }
    return out;
}

// An x inside `levels` nested groups, built by hand (the parser refuses deep nesting).
inline MathList nested_groups(int levels) {
    // Each turn wraps the current list in one more group: 0 levels give "x", 2 levels give
    // "G[G[x]]".
    MathList nodes;
    nodes.emplace_back(MathNodeKind::Char{'x'});
    for (int i = 0; i < levels; ++i) {
        MathList outer;
        // The list is moved into the group, not copied, and gets its new value on the next line.
        outer.emplace_back(MathNodeKind::Group{std::move(nodes)});
        nodes = std::move(outer);
    }
    return nodes;
}

// Takes a tree from nested_groups apart from the inside out, so its release stays shallow.
inline void release_nested_groups(MathList& nodes) {
    // Follows the first node of each list and stops at the first one that is not a group, here the
    // x, or at an empty list.
    while (!nodes.empty() && nodes.front().kind.is<MathNodeKind::Group>()) {
        // The inner list lives inside the list that the next line replaces, so it is moved to a
        // local first. The old group is then empty when it is destroyed, and its destructor has no
        // deep chain to recurse through.
        MathList inner = std::move(nodes.front().kind.as<MathNodeKind::Group>().nodes);
        nodes = std::move(inner);
    }
}

}  // namespace varne::test
