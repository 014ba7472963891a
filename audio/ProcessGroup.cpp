/*
 * Runs child programs under one deadline timer, set in the constructor, and records why they
 * ended. Each child's finished signal reaches onFinished, which keeps the first failure and kills
 * the rest. The timer sets the timed-out flag and kills every running child. waitForAll awaits
 * each child still running, one after another.
 */
#include "ProcessGroup.h"

#include <QStringDecoder>

#include <qcoro/qcorosignal.h>

#include <cerrno>
#include <system_error>

namespace {

QString utf8OrUnknown(const QByteArray &bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    return decoder.hasError() ? QStringLiteral("unknown error") : text.trimmed();
}

} // namespace

ProcessGroup::ProcessGroup(Clock &clock, std::chrono::milliseconds timeout)
    : m_timeout(timeout)
    , m_deadline(clock.singleShot(timeout, [this] {
        m_hasTimedOut = true;
        killAll();
    })) {}

ProcessGroup::~ProcessGroup() {
    // The children are destroyed with the vector after this body, so their finished signals must
    // no longer reach onFinished on this group.
    for (const auto &process : m_processes)
        QObject::disconnect(process.get(), nullptr, nullptr, nullptr);
}

void ProcessGroup::start(const QString &program, const QStringList &arguments) {
    auto process = std::make_unique<QProcess>();
    QProcess *child = process.get();
    m_processes.push_back(std::move(process));
    child->setProgram(program);
    child->setArguments(arguments);
    child->setStandardInputFile(QProcess::nullDevice());
    child->setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(child, &QProcess::finished, child, [this, child] { onFinished(*child); });
    child->start();
    // Blocks with no time limit; a child that fails to start stays in the list, not running, so
    // waitForAll skips it.
    if (!child->waitForStarted(-1))
        throw std::system_error(ENOEXEC, std::generic_category(),
                                "Could not start " + program.toStdString() + ": " +
                                    child->errorString().toStdString());
}

QCoro::Task<void> ProcessGroup::waitForAll() {
    for (const auto &process : m_processes)
        if (process->state() != QProcess::NotRunning)
            co_await qCoro(process.get(), &QProcess::finished);
}

void ProcessGroup::onFinished(QProcess &process) {
    const bool crashed = process.exitStatus() != QProcess::NormalExit;
    // After the deadline or a first failure, later ends are ignored, since the kills that follow
    // them would otherwise be reported as crashes.
    if (m_hasTimedOut || m_failure || (!crashed && process.exitCode() == 0))
        return;
    QString text = utf8OrUnknown(process.readAllStandardError());
    if (crashed && text.isEmpty())
        text = QStringLiteral("stopped by a signal");
    m_failure = Failure{crashed ? -1 : process.exitCode(), text};
    killAll();
}

void ProcessGroup::killAll() {
    for (const auto &process : m_processes)
        if (process->state() != QProcess::NotRunning)
            process->kill();
}
