#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>

// This test program run again as a child, for what only a fresh process shows: a locale
// read at start, a bus connection kept for the life of the process, a kill, capabilities
// dropped. The child runs the tests that `testFilter` selects.
namespace ChildProcess {

struct Options {
    QString testFilter = {};
    std::map<QString, QString> environment = {}; // set for the child, beside this process's own
    QStringList unsetEnvironment = {};
    QStringList wrapper = {}; // a command and its arguments that run the program, such as setpriv
};

struct Outcome {
    bool hasEnded = false; // within the bound; a child still running then is killed
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QString output; // standard output and error, merged

    bool succeeded() const {
        return hasEnded && exitStatus == QProcess::NormalExit && exitCode == 0;
    }
};

// The filter that selects the test running now.
QString currentTest();

// Starts the child with its standard output and error merged.
std::unique_ptr<QProcess> start(const Options &options);

// Runs the child to its end, for at most `bound`.
Outcome run(const Options &options, std::chrono::milliseconds bound);

} // namespace ChildProcess
