// Load generator for the service: sign-in rate and latency, and GET /api/workspaces throughput and
// latency over concurrent keep-alive clients.

#include "load.h"

using namespace bench;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tessamer-bench PORT [SECONDS]\n");
        return 2;
    }
    auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    // Each of the eight client threads opens its own keep-alive connection, since make_worker runs
    // once per thread.
    const unsigned clients = 8;

    // The current time in seconds makes the address new on each run, so sign-up does not meet an
    // existing account; two runs in the same second would share it.
    std::string email = "bench-" + std::to_string(std::time(nullptr)) + "@example.com";
    std::string password = "bench-password";
    json credentials = {{"email", email}, {"password", password}};
    Connection setup(port);
    auto signed_up = setup.send(http::verb::post, "/auth/v1/signup", credentials.dump(), "");
    if (signed_up.result_int() != 200) {
        std::fprintf(stderr, "sign-up failed: %s\n", signed_up.body().c_str());
        return 1;
    }
    // The sign-up reply's access token is the bearer for every later request.
    std::string token = json::parse(signed_up.body())["access_token"];
    // Five workspaces give the list something to return; these replies are not checked.
    for (int i = 0; i < 5; ++i)
        setup.send(http::verb::post, "/api/workspaces",
                   json{{"name", "Bench " + std::to_string(i)}}.dump(), token);

    std::printf("| measurement | clients | requests | errors | per second | p50 ms | p99 ms | "
                "max ms |\n|---|---|---|---|---|---|---|---|\n");
    auto sign_in = run(clients, seconds, [&] {
        // A shared_ptr keeps the connection alive inside the copyable worker lambda that run calls
        // repeatedly.
        auto connection = std::make_shared<Connection>(port);
        return [connection, body = credentials.dump()] {
            return connection
                       ->send(http::verb::post, "/auth/v1/token?grant_type=password", body, "")
                       .result_int() == 200;
        };
    });
    print("password sign-in", clients, sign_in);

    // The same token serves all eight connections.
    auto list = run(clients, seconds, [&] {
        auto connection = std::make_shared<Connection>(port);
        return [connection, token] {
            return connection->send(http::verb::get, "/api/workspaces", "", token).result_int() ==
                   200;
        };
    });
    print("GET /api/workspaces", clients, list);
    return 0;
}
