// Resident memory of the test process, in KiB, for the soak tests.
#pragma once

#include <fstream>
#include <string>

inline long ResidentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}
