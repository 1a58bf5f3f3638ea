#pragma once
// Where the machine's CPU went during one measurement: the service's, the load generator's own,
// everything else's (kernel threads, loopback networking charged to no process) and idle. The
// service and the load generator share the cores, so a rate is bounded by what both spend.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace bench {

class CpuBudget {
  public:
    // `service_pid` empty: only the machine and this process are counted.
    explicit CpuBudget(std::string service_pid) : m_service_pid(std::move(service_pid)) {
        m_start = sample();
    }

    struct PerOperation {
        double service_us = 0, generator_us = 0, other_us = 0;
        double idle_share = 0; // of all cores' time
        double ceiling = 0;    // operations a second if every core were busy at these costs
    };

    PerOperation per(size_t operations) const {
        Sample end = sample();
        PerOperation p;
        if (operations == 0)
            return p;
        const double us_per_tick = 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
        auto us = [&](long long ticks) { return ticks * us_per_tick / operations; };
        long long busy = end.machine_busy - m_start.machine_busy;
        long long idle = end.machine_idle - m_start.machine_idle;
        p.service_us = us(end.service - m_start.service);
        p.generator_us = us(end.self - m_start.self);
        p.other_us = std::max(0.0, us(busy) - p.service_us - p.generator_us);
        p.idle_share = busy + idle > 0 ? static_cast<double>(idle) / (busy + idle) : 0;
        double total = p.service_us + p.generator_us + p.other_us;
        p.ceiling = total > 0 ? std::thread::hardware_concurrency() * 1e6 / total : 0;
        return p;
    }

  private:
    struct Sample {
        long long service = 0, self = 0, machine_busy = 0, machine_idle = 0;
    };

    static long long process_ticks(const std::string& pid) {
        std::ifstream in("/proc/" + pid + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // The command name may hold spaces; the fields after it are plain numbers.
        auto close = text.rfind(')');
        if (close == std::string::npos)
            return 0;
        std::istringstream fields(text.substr(close + 2));
        std::string skip;
        for (int i = 3; i < 14; ++i)
            fields >> skip;
        long long user = 0, system = 0;
        fields >> user >> system;
        return user + system;
    }

    Sample sample() const {
        Sample s;
        if (!m_service_pid.empty())
            s.service = process_ticks(m_service_pid);
        s.self = process_ticks("self");
        std::ifstream in("/proc/stat");
        std::string cpu;
        long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                  steal = 0;
        in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
        s.machine_busy = user + nice + system + irq + softirq + steal;
        s.machine_idle = idle + iowait;
        return s;
    }

    std::string m_service_pid;
    Sample m_start;
};

inline void print_budget(const char* what, const CpuBudget::PerOperation& p) {
    std::printf("CPU per %s: service %.0f µs, load generator %.0f µs, rest of the machine %.0f µs; "
                "cores idle %.0f %% of the time. At these costs every core busy would allow "
                "%.0f a second.\n",
                what, p.service_us, p.generator_us, p.other_us, p.idle_share * 100, p.ceiling);
}

} // namespace bench
