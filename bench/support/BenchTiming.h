#pragma once

#include <QElapsedTimer>

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <vector>

// Timings on a shared machine: a candidate and its anchor are measured in turns, the
// medians compared, and the load they ran under reported with them.
namespace BenchTiming {

template <typename F> double secondsTaken(F &&work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

// CPU time, user and system, of this process and of its children that have ended.
inline double cpuSecondsUsed() {
    const auto seconds = [](const timeval &t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) +
           seconds(children.ru_stime);
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

inline double oneMinuteLoad() {
    std::ifstream loadavg("/proc/loadavg");
    double oneMinute = 0;
    loadavg >> oneMinute;
    return oneMinute;
}

} // namespace BenchTiming
