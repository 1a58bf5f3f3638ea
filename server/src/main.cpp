// tessamer-server: the local service the desktop program and the client talk to.

#include <malloc.h>
#include <sodium.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "core/log.h"
#include "service.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto config = tsm::parse_command_line(args);
    if (!config.ok()) {
        bool help = config.error().kind == tsm::ErrorKind::NotFound;
        std::fputs(config.error().message.c_str(), help ? stdout : stderr);
        std::fputs("\n", help ? stdout : stderr);
        return help ? 0 : 2;
    }
    if (sodium_init() < 0) {
        std::fputs("tessamer-server: libsodium failed to initialise\n", stderr);
        return 1;
    }
    // By default every busy thread gets a malloc arena of its own, each keeping megabytes of
    // freed reply buffers; two arenas serve two cores as fast.
    mallopt(M_ARENA_MAX, 2);
    // Everything the service writes (database, secret, mails) is the user's alone.
    ::umask(077);

    // Signals are taken synchronously on a thread of their own, so stopping is ordinary code.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    auto service = tsm::Service::start(config.value());
    if (!service.ok()) {
        tsm::log::error("service", "cannot start: " + service.error().message);
        return 1;
    }
    std::thread waiter([&] {
        int received = 0;
        sigwait(&signals, &received);
        tsm::log::info("service", "stopping");
        service.value()->stop();
    });
    service.value()->wait();
    waiter.detach();
    return 0;
}
