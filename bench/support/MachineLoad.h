#pragma once

#include <fstream>

// The machine is shared: every timing is reported with the load it was measured under.
namespace MachineLoad {

inline double oneMinuteAverage() {
    std::ifstream loadavg("/proc/loadavg");
    double oneMinute = 0;
    loadavg >> oneMinute;
    return oneMinute;
}

} // namespace MachineLoad
