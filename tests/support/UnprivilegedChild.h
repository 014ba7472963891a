#pragma once

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

// Root ignores file modes. A test about a folder the application may not write runs its
// own body again in a child process of this program that lacks the capabilities which
// override them; any other user meets the modes in-process.
namespace UnprivilegedChild {

inline bool mustRunInChild() {
    return ::geteuid() == 0 && !qEnvironmentVariableIsSet("TALLOWMERE_UNPRIVILEGED_CHILD");
}

// Runs the current test in the child; its failures become this test's.
inline void runCurrentTest() {
    const ChildProcess::Outcome child =
        ChildProcess::run({.testFilter = ChildProcess::currentTest(),
                           .environment = {{"TALLOWMERE_UNPRIVILEGED_CHILD", "1"}},
                           .wrapper = {"setpriv", "--bounding-set",
                                       "-dac_override,-dac_read_search,-fowner,-linux_immutable"}},
                          std::chrono::minutes(2));
    EXPECT_TRUE(child.succeeded()) << child.output.toStdString();
}

} // namespace UnprivilegedChild
