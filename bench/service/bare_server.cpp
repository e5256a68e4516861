// The HTTP server alone, with the service's server options and its /api/ping route and
// nothing else: the floor that lv-service's start-up and memory are compared with.
// Usage: bare_server PORT

#include <csignal>
#include <cstdlib>
#include <iostream>

#include "web/server.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: bare_server PORT\n";
        return 2;
    }
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // inherited by the server's threads

    web::ServerOptions options;
    options.address = "127.0.0.1";
    options.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    options.io_threads = 3;
    web::Server server(std::move(options));
    server.route(
        web::http::verb::get, "/api/ping",
        [](const web::Exchange&) {
            return web::json_response(web::http::status::ok, {{"version", "4.3.2"}});
        },
        web::Dispatch::io);
    server.start();
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
    server.wait();
}
