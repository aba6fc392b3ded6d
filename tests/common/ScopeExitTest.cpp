// The guard that undoes on every way out of a scope: a return or an
// exception, once.
#include "common/ScopeExit.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using zorvinka::common::ScopeExit;

int LeaveEarly(int& runs, bool early)
{
    const ScopeExit count([&runs] { ++runs; });
    if (early) return 1;
    return 2;
}

TEST(ScopeExit, RunsOnceOnEveryReturn)
{
    for (const bool early : {true, false}) {
        SCOPED_TRACE(early ? "early return" : "last return");
        int runs = 0;
        LeaveEarly(runs, early);
        EXPECT_EQ(runs, 1);
    }
}

TEST(ScopeExit, RunsWhileAnExceptionLeavesTheScope)
{
    int runs = 0;
    bool ranBeforeTheHandler = false;
    try {
        const ScopeExit count([&runs] { ++runs; });
        throw std::runtime_error("fails");
    } catch (const std::runtime_error&) {
        ranBeforeTheHandler = runs == 1;
    }
    EXPECT_TRUE(ranBeforeTheHandler);
    EXPECT_EQ(runs, 1);
}

}  // namespace
