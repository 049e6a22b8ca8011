// Reads TeX formulas, one per line, and writes each formula rendered as Typst math, MathML or
// Office Math, each result followed by a NUL byte; a formula without a rendering gives "-". Used by
// tools/check_math_renderers.mjs.
//   math_render_check typst|mathml|omml [--display] < formulas
#include <iostream>
#include <string>
#include <string_view>

#include "varne-math/math_renderers.h"
#include "varne-math/tex_math_parser.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: math_render_check typst|mathml|omml [--display] < formulas\n";
        return 2;
    }
    const std::string_view format = argv[1];
    const bool display = argc > 2 && std::string_view(argv[2]) == "--display";
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string out = "-";
        if (format == "omml") {
            if (auto rendered = varne::render_math_omml(line, display)) out = std::move(*rendered);
        } else if (auto nodes = varne::parse_tex_math(line)) {
            if (format == "typst") {
                if (auto rendered = varne::render_math_typst(display, *nodes, false)) out = std::move(*rendered);
            } else {
                out.clear();
                for (const varne::MathXmlNode& node : varne::render_math_mathml(*nodes, display, 0)) {
                    if (const auto* e = node.get_if<varne::MathXmlElement>()) varne::write_math_xml_element(*e, out);
                }
            }
        }
        std::cout << out << '\0';
    }
    return 0;
}
