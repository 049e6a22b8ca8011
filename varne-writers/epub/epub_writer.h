// The operation tables of the `epub`/`epub3` and `epub2` outputs.
#pragma once

#include "varne-writers/writer.h"

namespace varne {

extern const PackageWriter kEpub3WriterTable;
extern const PackageWriter kEpub2WriterTable;

}  // namespace varne
