// Broadcast server for the fan-out benchmark (bench/sio/fanout.js), the counterpart of
// bench/sio/reference_server.js with the same handlers:
//
//   sio_fanout [--help] [--port N] [--io-threads N]      prints "listening on PORT"
//
// On "start" [scenario, seconds] namespace "/" broadcasts "tick" {seq, t, pad} to all its
// clients, t being the send time in microseconds since the epoch, then "done" {sent}:
//   "a": 1 KB ticks in a loop, waiting after every 10 emits while some client has more than
//        8 KB waiting (the reference yields to its event loop there);
//   "b": a 40 KB tick 10 times a second;
// each for the seconds given (default 10).

#include <boost/asio/signal_set.hpp>
#include <iostream>
#include <string>

#include "sio/server.hpp"
#include "web/server.hpp"

namespace {

using namespace std::chrono_literals;

void print_usage() {
    std::cout << "usage: sio_fanout [--help] [--port N] [--io-threads N]\n\n"
                 "Socket.IO broadcast server for the fan-out benchmark; prints \"listening on "
                 "PORT\"\nonce it accepts connections. A client's \"start\" event with scenario "
                 "\"a\" or \"b\" runs it.\n\n"
                 "  --port N        port on 127.0.0.1; 0 picks a free one (default: 0)\n"
                 "  --io-threads N  I/O threads of the web server (default: "
              << web::ServerOptions{}.io_threads << ")\n";
}

double now_us() {
    return std::chrono::duration<double, std::micro>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void run_scenario(sio::Namespace& ns, const std::string& scenario, double seconds,
                  std::stop_token stop) {
    const bool loop = scenario == "a";
    const std::string pad(loop ? 1024 : 40 * 1024, 'x');
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
    long seq = 0;
    while (std::chrono::steady_clock::now() < end && !stop.stop_requested()) {
        if (loop) {
            for (int i = 0; i < 10; ++i)
                ns.emit("tick", {{"seq", seq++}, {"t", now_us()}, {"pad", pad}});
            ns.wait_until_drained(8 * 1024, stop);
        } else {
            ns.emit("tick", {{"seq", seq++}, {"t", now_us()}, {"pad", pad}});
            sio::sleep_for(stop, 100ms);
        }
    }
    ns.emit("done", {{"sent", seq}});
}

}  // namespace

int main(int argc, char** argv) try {
    web::ServerOptions web_options;
    web_options.address = "127.0.0.1";
    web_options.port = 0;
    for (int i = 1; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--help") {
            print_usage();
            return 0;
        }
        if (i + 1 >= argc) throw std::invalid_argument("option " + flag + " needs a value");
        if (flag == "--port")
            web_options.port = static_cast<std::uint16_t>(std::stoi(argv[i + 1]));
        else if (flag == "--io-threads")
            web_options.io_threads = std::stoi(argv[i + 1]);
        else
            throw std::invalid_argument("unknown option " + flag + " (--help lists the options)");
    }
    web::Server web(web_options);
    sio::Options options;
    options.log = [](sio::LogLevel level, std::string_view message) {
        if (level != sio::LogLevel::debug) std::cerr << "sio: " << message << std::endl;
    };
    auto io = std::make_shared<sio::Server>(web, options);
    auto& root = io->of("/");
    root.on("start", [&](const sio::SocketPtr&, const sio::Json& args, const sio::Ack&) {
        io->start_background_task(
            [&root, scenario = args.at(0).get<std::string>(),
             seconds = args.size() > 1 ? args.at(1).get<double>() : 10.0](std::stop_token stop) {
                run_scenario(root, scenario, seconds, stop);
            });
    });
    web.mount("/socket.io/", io);
    boost::asio::signal_set signals(web.io(), SIGINT, SIGTERM);
    signals.async_wait([&](boost::system::error_code, int) {
        io->close();
        web.stop();
    });
    web.start();
    std::cout << "listening on " << web.port() << std::endl;
    web.wait();
    return 0;
} catch (const std::exception& e) {
    std::cerr << "sio_fanout: " << e.what() << std::endl;
    return 1;
}
