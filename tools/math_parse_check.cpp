// Reads TeX formulas, one per line, and writes for each line "ok" when the TeX math parser
// accepts it and "fail" when it does not. Used by tools/check_math_katex.py.
#include <iostream>
#include <string>

#include "varne-math/tex_math_parser.h"

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::cout << (varne::parse_tex_math(line) ? "ok" : "fail") << '\n';
    }
    return 0;
}
