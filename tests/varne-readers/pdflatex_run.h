// Test-only: whether pdflatex compiles a LaTeX document, for the tests of what readers write as
// TeX math.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace varne::pdflatex_run {

inline bool pdflatex_installed() { return std::system("pdflatex --version > /dev/null 2>&1") == 0; }

// Compiles `document` as NAME.tex in a folder of its own under the temporary directory: an empty
// text when pdflatex succeeds (the folder is removed), else the path of the log it left.
inline std::string pdflatex_failure(std::string_view name, std::string_view document) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("varne-" + std::string(name) + "-" + std::to_string(static_cast<long>(::getpid())));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / (std::string(name) + ".tex")) << document;
    const std::string command = "cd '" + dir.string() + "' && pdflatex -no-shell-escape -halt-on-error " +
                                "-interaction=nonstopmode " + std::string(name) + ".tex > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return (dir / (std::string(name) + ".log")).string();
    std::filesystem::remove_all(dir);
    return {};
}

}  // namespace varne::pdflatex_run
