/*
 * Turns SIGINT, SIGTERM and SIGHUP into a call to the quit function by way of a self-pipe. The
 * handler writes one byte to a non-blocking pipe, and a socket notifier on the read end runs
 * drain() on the GUI thread. The pipe lives at file scope because a plain signal handler has no
 * object to reach.
 */
#include "TerminationSignals.h"

#include "Log.h"

#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::array<int, 2> wakePipe{-1, -1};
constexpr std::array<int, 3> handledSignals{SIGINT, SIGTERM, SIGHUP};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
}

void setHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : handledSignals)
        ::sigaction(signal, &action, nullptr);
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void()> quit, QObject *parent)
    : QObject(parent)
    , m_quit(std::move(quit)) {
    // On failure m_notifier stays null, so the handlers are never installed and the destructor
    // skips all cleanup.
    if (::pipe2(wakePipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        Logger(QStringLiteral("App")).error("Termination signals are not handled");
        return;
    }
    m_notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);
    setHandler(onSignal);
}

TerminationSignals::~TerminationSignals() {
    if (!m_notifier)
        return;
    // Defaults are restored before the pipe is closed, so no late signal writes to a closed
    // descriptor.
    setHandler(SIG_DFL);
    delete m_notifier;
    ::close(wakePipe[0]);
    ::close(wakePipe[1]);
    wakePipe = {-1, -1};
}

void TerminationSignals::drain() {
    char bytes[16];
    // The read end is non-blocking, so this loop stops once the pipe is empty; several signals
    // queued together lead to one quit call.
    while (::read(wakePipe[0], bytes, sizeof bytes) > 0) {
    }
    m_quit();
}
