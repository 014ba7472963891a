#pragma once

#include <QString>

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// One threaded main loop with its context, connected to the sound server. Every call
// that takes the main loop's lock says so; the lock is recursive only in the sense that
// PulseAudio callbacks already run with it held.
class PulseConnection final {
  public:
    struct SourceInfo {
        std::uint32_t index = PA_INVALID_INDEX;
        std::string name;
        pa_sample_spec sampleSpec{};
        bool isMonitor = false;
        bool isRunning = false;
    };
    struct ServerInfo {
        std::string defaultSourceName;
        std::string defaultSinkName;
    };

    // Throws AudioBackendError when the server cannot be reached within the wait.
    static std::shared_ptr<PulseConnection> connect(const char *clientName);
    ~PulseConnection();
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    // RAII holder of the main loop's lock; not to be taken inside PulseAudio callbacks.
    class Lock final {
      public:
        explicit Lock(const PulseConnection &connection);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

      private:
        pa_threaded_mainloop *m_mainloop;
    };

    pa_context *context() const { return m_context; }

    // The rest need the lock.
    // Called once on the server's thread, with the lock held, when the connection fails
    // or the server goes away.
    void setOnLost(std::function<void()> onLost) { m_onLost = std::move(onLost); }
    bool isAlive() const;
    QString lastError() const;
    void signal() const;
    // Waits until `done`, the context fails, or the time is up; true when done.
    bool waitUntil(const std::function<bool()> &done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(3)) const;

    std::optional<ServerInfo> serverInfo() const;
    std::optional<SourceInfo> sourceInfo(const std::string &name) const;
    std::optional<SourceInfo> sourceInfo(std::uint32_t index) const;
    std::optional<std::string> monitorOfSink(const std::string &sinkName) const;
    // The default source when it is a real input, not another sink's monitor.
    std::optional<SourceInfo> defaultInput() const;
    std::optional<SourceInfo> defaultOutputMonitor() const;

  private:
    PulseConnection();
    static void onContextState(pa_context *context, void *self);

    pa_threaded_mainloop *m_mainloop = nullptr;
    pa_context *m_context = nullptr;
    std::function<void()> m_onLost;
};

// Owns one reference to a pending operation.
class PulseOperation final {
  public:
    explicit PulseOperation(pa_operation *operation)
        : m_operation(operation) {}
    ~PulseOperation() {
        if (m_operation)
            pa_operation_unref(m_operation);
    }
    PulseOperation(const PulseOperation &) = delete;
    PulseOperation &operator=(const PulseOperation &) = delete;

    // Lets an operation run on without waiting for it.
    static void letRun(pa_operation *operation) {
        if (operation)
            pa_operation_unref(operation);
    }

    bool isValid() const { return m_operation != nullptr; }
    // Stops callbacks of an operation that is given up on.
    void cancel() {
        if (m_operation && pa_operation_get_state(m_operation) == PA_OPERATION_RUNNING)
            pa_operation_cancel(m_operation);
    }

  private:
    pa_operation *m_operation;
};
