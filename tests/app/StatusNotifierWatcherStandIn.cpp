/*
 * Runs a small watcher object on a private session-bus connection and its own thread, so that
 * D-Bus calls which block the main thread can still be answered. The constructor moves the object
 * to the thread, starts the thread, then exports the object and claims the service name from
 * inside that thread, waiting until m_isServing holds the result. The destructor drops the named
 * connection before stopping the thread. The thread's finished signal then destroys the watcher on
 * the thread itself.
 */
#include "StatusNotifierWatcherStandIn.h"

#include <QObject>
#include <QStringList>

namespace {

// Used both to open the connection and to drop it in the destructor, so the two calls must name
// the same connection.
const QString connectionName = QStringLiteral("status-notifier-watcher");

class Watcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)

  public:
    // Fixed answers: a host is always reported and the version is always 0; only the item list
    // changes.
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const { return m_items; }

  public Q_SLOTS:
    // No duplicate check: a service registered twice is listed twice, and the signal is emitted
    // for each call.
    void RegisterStatusNotifierItem(const QString &service) {
        m_items.append(service);
        Q_EMIT StatusNotifierItemRegistered(service);
    }

  Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);

  private:
    QStringList m_items;
};

} // namespace

StatusNotifierWatcherStandIn::StatusNotifierWatcherStandIn()
    : m_watcher(std::make_unique<Watcher>())
    , m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)) {
    // Moved before start(), so the object belongs to m_thread from its first event.
    m_watcher->moveToThread(&m_thread);
    // It ends in its own thread, so that its last signal is sent from there.
    QObject::connect(
        &m_thread, &QThread::finished, &m_thread, [this] { m_watcher.reset(); },
        Qt::DirectConnection);
    m_thread.start();
    // Registered from its own thread, where its calls are answered.
    QMetaObject::invokeMethod(
        m_watcher.get(),
        [this] {
            // The && skips registerService when the export fails, and either failure leaves
            // m_isServing false; the blocking call means the value is set before the constructor
            // returns.
            m_isServing = m_bus.registerObject(
                              QStringLiteral("/StatusNotifierWatcher"), m_watcher.get(),
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                  QDBusConnection::ExportAllProperties) &&
                          m_bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        },
        Qt::BlockingQueuedConnection);
}

StatusNotifierWatcherStandIn::~StatusNotifierWatcherStandIn() {
    QDBusConnection::disconnectFromBus(connectionName);
    m_thread.quit();
    m_thread.wait();
}

#include "StatusNotifierWatcherStandIn.moc"
