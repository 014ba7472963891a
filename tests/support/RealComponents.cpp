/*
 * Each check reports a component as present only when the environment variable set by its wrapper
 * script is there; nothing is probed. required() reads a separate variable that decides whether a
 * missing component fails the test instead of skipping it.
 */
#include "RealComponents.h"

#include <QFileInfo>

namespace RealComponents {

bool required() {
    return qEnvironmentVariableIsSet("TALLOWMERE_REQUIRE_REAL_COMPONENTS");
}

QString sessionBusProblem() {
    if (!qEnvironmentVariableIsSet("TALLOWMERE_SESSION_BUS"))
        return QStringLiteral("not run inside tests/support/with-session-bus");
    return {};
}

QString pulseAudioProblem() {
    if (!qEnvironmentVariableIsSet("TALLOWMERE_PULSEAUDIO"))
        return QStringLiteral("not run inside tests/support/with-pulseaudio");
    return {};
}

QString displayProblem() {
    if (!qEnvironmentVariableIsSet("TALLOWMERE_XVFB"))
        return QStringLiteral("not run inside tests/support/with-xvfb");
    return {};
}

} // namespace RealComponents
