#include "SecretServiceKeychain.h"

#include "DeadlineWait.h"
#include "SecretServiceItems_p.h"

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

struct JobDeleter {
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};

template <typename JobType> using JobPointer = std::unique_ptr<JobType, JobDeleter>;

template <typename JobType>
JobPointer<JobType> makeJob(const QString &service, const QString &account) {
    JobPointer<JobType> job(new JobType(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

// Starts `job` and waits for it; false when it did not finish in time.
bool runJob(QKeychain::Job &job, Clock &clock, std::chrono::milliseconds timeout) {
    DeadlineWait wait(clock, timeout);
    QObject::connect(&job, &QKeychain::Job::finished, &job, wait.finisher());
    job.start();
    return wait.wait();
}

template <typename JobType>
Keychain::Outcome runForOutcome(JobPointer<JobType> job, Clock &clock,
                                std::chrono::milliseconds timeout) {
    if (!runJob(*job, clock, timeout))
        return {false, SecretServiceItems::timeoutMessage()};
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        return {false, job->errorString()};
    return {true, {}};
}

} // namespace

SecretServiceKeychain::SecretServiceKeychain(QString service, Clock &clock,
                                             std::chrono::milliseconds timeout)
    : m_service(std::move(service))
    , m_clock(clock)
    , m_timeout(timeout) {}

Keychain::ReadResult SecretServiceKeychain::read(const QString &account) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, account);
    if (!runJob(*job, m_clock, m_timeout))
        return {std::nullopt, SecretServiceItems::timeoutMessage()};
    switch (job->error()) {
    case QKeychain::NoError:
        return {job->binaryData(), {}};
    case QKeychain::EntryNotFound:
        return foreignItem(account);
    default:
        return {std::nullopt, job->errorString()};
    }
}

Keychain::Outcome SecretServiceKeychain::write(const QString &account, const QByteArray &data) {
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, account);
    job->setTextData(QString::fromUtf8(data));
    const Outcome written = runForOutcome(std::move(job), m_clock, m_timeout);
    // Earlier versions stored the key base64-encoded in an item of its own, which a read
    // could still come upon instead of the new one.
    if (written.succeeded)
        clearBestEffort(account, QStringLiteral("base64"));
    return written;
}

Keychain::Outcome SecretServiceKeychain::remove(const QString &account) {
    const Outcome removed = runForOutcome(makeJob<QKeychain::DeletePasswordJob>(m_service, account),
                                          m_clock, m_timeout);
    // Items other tools stored would otherwise be read again as the key.
    if (removed.succeeded)
        clearBestEffort(account, {});
    return removed;
}

// `secret-tool` and other tools store under a schema of their own, which QtKeychain does
// not look at. Where no Secret Service runs (QtKeychain on KWallet), there are none, and
// a failed lookup means no item.
Keychain::ReadResult SecretServiceKeychain::foreignItem(const QString &account) {
    ReadResult found = SecretServiceItems::lookup(m_service, account, m_clock, m_timeout);
    found.errorMessage.clear();
    return found;
}

// The key itself is stored or removed already. A failure here means that no Secret
// Service runs, so there are no such items, or a rare fault that leaves an old item
// beside the key; neither undoes what was done.
void SecretServiceKeychain::clearBestEffort(const QString &account, const QString &type) {
    SecretServiceItems::clear(m_service, account, type, m_clock, m_timeout);
}
