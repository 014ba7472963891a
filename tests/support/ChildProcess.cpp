/*
 * Reruns this test program as a child process that a gtest filter narrows to chosen tests. start()
 * builds the child's environment from this process's own, applies the options' insertions and then
 * its removals, puts any wrapper command in front, and merges stdout and stderr. run() builds on
 * start(): it waits up to the bound, kills a child that has not ended, and packs status, code and
 * output into an Outcome.
 */
#include "ChildProcess.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace ChildProcess {

// Gives "Suite.Name" of the test running now, so a child filtered by it runs only that test; meant
// to be called from inside a test body.
QString currentTest() {
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    return QStringLiteral("%1.%2").arg(QString::fromUtf8(test->test_suite_name()),
                                       QString::fromUtf8(test->name()));
}

std::unique_ptr<QProcess> start(const Options &options) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : options.environment)
        environment.insert(name, value);
    // Removals come after insertions, so a name both set and unset ends up absent.
    for (const QString &name : options.unsetEnvironment)
        environment.remove(name);
    // With a wrapper, its command runs and the program path follows the wrapper's arguments; with
    // none, command.first() is the program itself.
    QStringList command = options.wrapper;
    command << QCoreApplication::applicationFilePath()
            << QStringLiteral("--gtest_filter=") + options.testFilter;
    auto child = std::make_unique<QProcess>();
    child->setProcessEnvironment(environment);
    child->setProcessChannelMode(QProcess::MergedChannels);
    child->start(command.first(), command.mid(1));
    return child;
}

Outcome run(const Options &options, std::chrono::milliseconds bound) {
    const std::unique_ptr<QProcess> child = start(options);
    Outcome outcome;
    outcome.hasEnded = child->waitForFinished(static_cast<int>(bound.count()));
    // Taken before kill(), so the message describes why the wait failed.
    const QString problem = child->errorString();
    if (!outcome.hasEnded) {
        child->kill();
        // Waits without bound for the killed child, so its status, code and remaining output can
        // be read.
        child->waitForFinished();
    }
    outcome.exitStatus = child->exitStatus();
    outcome.exitCode = child->exitCode();
    outcome.output = QString::fromUtf8(child->readAll());
    if (!outcome.hasEnded)
        outcome.output +=
            QStringLiteral("\n(no end within %1 ms: %2)").arg(bound.count()).arg(problem);
    return outcome;
}

} // namespace ChildProcess
