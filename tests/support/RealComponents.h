#pragma once

#include <QString>

#include <gtest/gtest.h>

// Tests against real components (secret service, calendar store, sound server, X
// server) run inside the wrappers of this folder. Outside them the component may be
// missing: such a test skips with a message, except under scripts/test, which sets
// TALLOWMERE_REQUIRE_REAL_COMPONENTS and turns the skip into a failure.
namespace RealComponents {

bool required();

// Empty when the component is there, else why it is not.
QString sessionBusProblem();
QString pulseAudioProblem();
QString displayProblem();

} // namespace RealComponents

#define REQUIRE_REAL_COMPONENT(problemExpression)                                                  \
    do {                                                                                           \
        const QString problem_ = (problemExpression);                                              \
        if (!problem_.isEmpty()) {                                                                 \
            if (RealComponents::required())                                                        \
                FAIL() << "real component missing: " << problem_.toStdString();                    \
            GTEST_SKIP() << "real component missing: " << problem_.toStdString();                  \
        }                                                                                          \
    } while (false)
