// Every conversion in this program gives its whole tree arena back: no list or string made
// during a conversion outlives it (in a cache, a pool or the outcome). Checked once all the
// program's tests have run.
#include <gtest/gtest.h>

#include "varne-core/tree_arena.h"

namespace {

class NoOrphanedTreeChunks : public ::testing::Environment {
public:
    void TearDown() override { EXPECT_EQ(varne::orphaned_tree_chunks(), 0u) << "a tree value outlived its conversion"; }
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new NoOrphanedTreeChunks);

}  // namespace
