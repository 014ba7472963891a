#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <dlfcn.h>
#include <mutex>
#include <thread>
#include <vector>

// Every fdatasync of this test program passes through here, so a test can see which
// thread syncs and hold a sync up as a slow network disk would.
class SyncProbe final {
  public:
    SyncProbe() { state().arm(); }
    ~SyncProbe() { state().disarm(); }

    void hold() {
        state().set([](State &s) { s.isHolding = true; });
    }
    void release() {
        state().set([](State &s) { s.isHolding = false; });
    }
    void failWith(int error) {
        state().set([error](State &s) { s.failure = error; });
    }
    // Whether `count` syncs have ended (or, with `started`, begun); false after 30 s.
    bool waitFor(int count, bool started = false) { return state().waitFor(count, started); }
    int callsOnThisThread() const { return state().callsOn(std::this_thread::get_id()); }
    bool heldTooLong() const { return state().wasHeldTooLong; }

    static int sync(int fd) { return state().sync(fd); }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool isArmed = false;
        bool isHolding = false;
        bool wasHeldTooLong = false;
        int failure = 0;
        int started = 0;
        int ended = 0;
        std::vector<std::thread::id> threads;
        std::thread::id armingThread;

        void arm() {
            const std::lock_guard lock(mutex);
            isArmed = true;
            armingThread = std::this_thread::get_id();
            isHolding = wasHeldTooLong = false;
            failure = started = ended = 0;
            threads.clear();
        }
        void disarm() {
            set([](State &s) {
                s.isArmed = false;
                s.isHolding = false;
            });
        }
        template <typename Change> void set(Change change) {
            const std::lock_guard lock(mutex);
            change(*this);
            changed.notify_all();
        }
        bool waitFor(int count, bool ofStarts) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(30),
                                    [&] { return (ofStarts ? started : ended) >= count; });
        }
        int callsOn(std::thread::id thread) {
            const std::lock_guard lock(mutex);
            return static_cast<int>(std::count(threads.begin(), threads.end(), thread));
        }
        int sync(int fd) {
            using Real = int (*)(int);
            static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fdatasync"));
            std::unique_lock lock(mutex);
            if (!isArmed)
                return (lock.unlock(), real(fd));
            threads.push_back(std::this_thread::get_id());
            ++started;
            changed.notify_all();
            // Never held on the arming thread, whose sync the test reports without waiting;
            // elsewhere the time-out is a safety net against a writer that waits for its sync.
            if (std::this_thread::get_id() != armingThread &&
                !changed.wait_for(lock, std::chrono::seconds(30), [this] { return !isHolding; }))
                wasHeldTooLong = true;
            const int error = failure;
            lock.unlock();
            const int result = error ? (errno = error, -1) : real(fd);
            set([](State &s) { ++s.ended; });
            return result;
        }
    };
    static State &state() {
        static State instance;
        return instance;
    }
};
