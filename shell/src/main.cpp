// tessamer: the desktop program.
#include "app/app.h"
#include "app/context.h"
#include "assets/extract.h"
#include "assets/generated.h"
#include "service/local_service.h"
#include "service/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <string>
#include <unistd.h>

using namespace tessamer::shell;
using namespace std::chrono_literals;

namespace {

// 8 MiB, matching the size named in the thread creation error below.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
    // Stays empty if the thread never reaches the emplace, which the check after the join reports
    // as "no result".
    std::optional<Result<Context>> result;
};

void* build_context_thread(void* p) {
    // The job lives on the caller's stack; this is valid only because the caller joins the thread
    // before returning.
    static_cast<ContextJob*>(p)->result.emplace(build_context(generated::client_assets()));
    return nullptr;
}

// The configuration context is built on its own thread with a large stack.
Context build_context_or_exit() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    ContextJob job;
    pthread_t thread;
    if (pthread_create(&thread, &attr, build_context_thread, &job) != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::abort();
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    // Any failure to build the context ends the process with status 101 before a window or service
    // is started.
    if (!job.result || !job.result->ok()) {
        std::fprintf(stderr, "the generated context failed during creation: %s\n",
                     job.result ? job.result->error().message.c_str() : "no result");
        std::exit(101);
    }
    return std::move(job.result->value());
}

std::filesystem::path server_binary() {
    // The server is expected next to the running executable, whose path is resolved at the start
    // of main.
    return executable_path().parent_path() / "tessamer-server";
}

// Without a display the program serves the client from the local service for a browser.
[[noreturn]] void run_headless(const Context& ctx) {
    // Order matters here: only a loopback service URL is started locally, an already answering
    // service ends the run with status 0, and only then are the assets extracted and the server
    // executed in place of this process.
    const auto& url = ctx.settings.service_url;
    auto addr = parse_service_url(url);
    std::fprintf(stderr, "tessamer: no display found (DISPLAY and WAYLAND_DISPLAY are unset).\n");
    if (!addr || !is_loopback_host(addr->host)) {
        std::fprintf(stderr, "tessamer: the service %s is not local; nothing to start.\n",
                     url.c_str());
        std::exit(1);
    }
    if (service_healthy(*addr, 500ms)) {
        std::fprintf(stderr, "tessamer: the local service already answers at %s\n", url.c_str());
        std::exit(0);
    }
    auto dir = extract_assets(ctx.assets, user_cache_dir());
    if (!dir) {
        std::fprintf(stderr, "tessamer: %s\n", dir.error().message.c_str());
        std::exit(1);
    }
    std::string server = server_binary().string();
    std::string listen = listen_argument(*addr);
    std::string data = user_data_dir().string();
    std::string client = dir->string();
    std::error_code ec;
    std::filesystem::create_directories(data, ec);
    std::fprintf(stderr, "tessamer: starting the local service alone; open %s in a browser.\n",
                 url.c_str());
    // data() on these non-const strings gives writable buffers. The strings stay alive across
    // execv because they are locals of this function.
    char* argv[] = {server.data(), const_cast<char*>("--listen"),
                    listen.data(), const_cast<char*>("--data-dir"),
                    data.data(),   const_cast<char*>("--client-dir"),
                    client.data(), nullptr};
    ::execv(argv[0], argv);
    // execv returns only on failure, so reaching this line means the server did not start.
    std::fprintf(stderr, "tessamer: cannot start %s: %s\n", server.c_str(), std::strerror(errno));
    std::exit(1);
}

bool has_display() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    // A variable counts only when it is set and non-empty.
    return (x && *x) || (w && *w);
}

} // namespace

int main(int argc, char** argv) {
    executable_path(); // resolve now, before an update can replace the file
    AppOptions opts;
    // Every argument is recorded in opts.args; "--version" prints and returns before the context
    // is built.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        opts.args.push_back(a);
        if (a == "--automation") {
            opts.automation = true;
        } else if (a == "--version") {
            std::printf("Tessamer %s\n", build_settings().version.c_str());
            return 0;
        }
    }

    Context ctx = build_context_or_exit();
    // run_headless never returns, so the code below runs only with a display.
    if (!has_display())
        run_headless(ctx);

    // Started from the main thread: the child's parent-death signal follows this thread.
    auto service =
        LocalService::ensure(ctx.settings.service_url, server_binary(), user_data_dir(), 15s);
    // A service failure is only logged: the app still runs with a default-constructed
    // LocalService.
    if (!service) {
        std::fprintf(stderr, "[service] %s\n", service.error().message.c_str());
        service = LocalService();
    }
    int status = 0;
    {
        App app(ctx, opts, std::move(service.value()));
        status = app.run(argc, argv);
    }
    return status;
}
