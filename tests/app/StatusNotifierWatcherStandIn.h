#pragma once

#include <QDBusConnection>
#include <QThread>

#include <memory>

class QObject;

// What a desktop panel puts on the session bus for tray icons sent as D-Bus items: a
// watcher that says a host is there to show them and keeps the items that register. It
// answers from a thread of its own, since Qt asks it with calls that block the main thread.
class StatusNotifierWatcherStandIn {
  public:
    StatusNotifierWatcherStandIn();
    ~StatusNotifierWatcherStandIn();
    StatusNotifierWatcherStandIn(const StatusNotifierWatcherStandIn &) = delete;
    StatusNotifierWatcherStandIn &operator=(const StatusNotifierWatcherStandIn &) = delete;

    // Whether it holds the watcher's name and object.
    bool isServing() const { return m_isServing; }

  private:
    QThread m_thread;
    std::unique_ptr<QObject> m_watcher;
    QDBusConnection m_bus;
    bool m_isServing = false;
};
