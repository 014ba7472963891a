#pragma once

#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <string>

// Resident memory of this process, from /proc/self/status, for benchmarks that report
// what an operation costs in memory.
namespace ProcessMemory {

// A "Vm…:" field of /proc/self/status in MB; 0 when the field is absent.
inline double statusMb(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::strlen(field))) / 1024.0;
    return 0;
}

inline double residentMb() {
    return statusMb("VmRSS:");
}

// The largest resident size since the last resetPeak(), or since the start.
inline double peakResidentMb() {
    return statusMb("VmHWM:");
}

inline void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The largest resident size any child that has ended reached, since the start.
inline double childrenPeakResidentMb() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

} // namespace ProcessMemory
