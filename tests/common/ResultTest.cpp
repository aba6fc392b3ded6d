// A result tells a value from a failure by which it holds, not by what the
// value looks like: a null channel or no addresses are values too.
#include "common/Result.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using zorvinka::common::Failure;
using zorvinka::common::Result;

TEST(Result, AnEmptyValueIsStillAValue)
{
    const Result<std::vector<int>> none = std::vector<int>{};
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    const Result<std::shared_ptr<int>> null = std::shared_ptr<int>();
    ASSERT_TRUE(null);
    EXPECT_EQ(*null, nullptr);

    const Result<std::string> blank = std::string();
    ASSERT_TRUE(blank);
    EXPECT_EQ(*blank, "");
}

TEST(Result, AFailureKeepsItsReasonAndHasNoValueUntilOneIsGiven)
{
    Result<std::string> failed = Failure{"it is not paired"};
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.Reason(), "it is not paired");
    EXPECT_THROW(static_cast<void>(*failed), std::bad_optional_access);

    failed = std::string("10.0.0.5");
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, "10.0.0.5");
    EXPECT_EQ(failed.Reason(), "");
}

}  // namespace
