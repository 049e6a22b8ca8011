// The reStructuredText reader with what it reads from outside the text made explicit: the root
// that included files must lie under, the document's own path, and the clock of "date"
// substitutions. read_rst takes the first two from the options and reads the system clock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "varne-core/ast.h"
#include "varne-core/error.h"
#include "varne-core/options.h"

namespace varne::rst {

struct RstEnvironment {
    // The canonical resource root; without one no file is included.
    std::optional<std::string> resource_root;
    // The path of the document, relative to the working directory or absolute; includes are
    // resolved from its directory when it lies under the root, else from the root.
    std::optional<std::string> source_name;
    // Seconds since 1970 UTC; the system clock when empty.
    std::function<std::int64_t()> clock;
};

Result<Document> read_rst_document(std::string_view text, const ReaderOptions& options, const RstEnvironment& env);

}  // namespace varne::rst
