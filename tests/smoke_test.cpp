/*
 * Checks that isEqual finds two empty int vectors equal.
 */
#include <gtest/gtest.h>
#include "misc.h"
TEST(Smoke, Builds) { EXPECT_TRUE(isEqual(std::vector<int>{}, std::vector<int>{})); }
