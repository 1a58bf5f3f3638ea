/*
 * Writes each log event as one line on stderr. Each line (time, level, area, and the message with
 * line breaks turned into spaces) is built in full before the mutex is taken, so concurrent lines
 * never interleave and the lock covers only the write. set_quiet silences info only; warnings and
 * errors always print.
 */
#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/clock.h"

namespace tsm::log {
namespace {

std::mutex g_mutex;
// Atomic, so set_quiet may run while other threads log.
std::atomic<bool> g_quiet{false};

void write(std::string_view level, std::string_view area, std::string_view message) {
    std::string line = iso8601_now();
    line += ' ';
    line += level;
    line += " [";
    line += area;
    line += "] ";
    // Keep one event on one line, whatever the message holds.
    for (char c : message)
        line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    // One fwrite per line under the lock keeps each line whole.
    std::lock_guard lock(g_mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

void set_quiet(bool quiet) {
    g_quiet = quiet;
}
void info(std::string_view area, std::string_view message) {
    if (!g_quiet)
        write("info", area, message);
}
void warn(std::string_view area, std::string_view message) {
    write("warn", area, message);
}
void error(std::string_view area, std::string_view message) {
    write("error", area, message);
}

} // namespace tsm::log
