// The `docx` output format: Office Open XML word-processing packages.
#pragma once

#include "varne-writers/writer.h"

namespace varne {

// The `docx` output format's operation table (build_docx_package of package_writers.h).
extern const PackageWriter kDocxWriterTable;

}  // namespace varne
