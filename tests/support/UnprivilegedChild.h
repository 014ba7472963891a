#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>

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
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TALLOWMERE_UNPRIVILEGED_CHILD"), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        QStringLiteral("setpriv"),
        {QStringLiteral("--bounding-set"),
         QStringLiteral("-dac_override,-dac_read_search,-fowner,-linux_immutable"),
         QCoreApplication::applicationFilePath(),
         QStringLiteral("--gtest_filter=%1.%2")
             .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()))});
    ASSERT_TRUE(child.waitForFinished(120000)) << child.errorString().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}

} // namespace UnprivilegedChild
