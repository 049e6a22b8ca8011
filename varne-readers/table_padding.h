// The readers fill short table rows with the padding of varne-core/table_padding.h.
#pragma once

#include "varne-core/table_padding.h"
