#include "RealComponents.h"

#include <gtest/gtest.h>

TEST(Desktop, Placeholder) {
    REQUIRE_REAL_COMPONENT(RealComponents::displayProblem());
}
