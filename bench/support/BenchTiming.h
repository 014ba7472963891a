#pragma once

#include <QElapsedTimer>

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
