// Socket.IO and Engine.IO echo server for protocol tests.
//
//   sio_echo [--help] [--port N] [--ping-interval MS] [--ping-timeout MS] [--max-payload BYTES]
//            [--connect-timeout MS] [--max-buffered-bytes BYTES]
//
// Prints "listening on PORT" once it accepts connections (port 0 picks a free one).
// Namespace "/": emits "auth" with the handshake's auth object on connect; answers
// "message" with "message-back" carrying the same arguments; acks "message-with-ack"
// with all its arguments; on "emit-with-ack" emits "emit-with-ack" with the same
// arguments asking for an ack and reports the answer as "emit-with-ack-answer". For the
// failure tests: "drop-transport" drops the client's connection, "disconnect-me" ends
// its namespace connection, and "flood" [count, size, pause ms] broadcasts, from a
// background task, count events "flood" [i, text of size bytes] with the pause between
// them, then "flood-done", to every client of "/".
// Namespace "/custom": emits "auth" on connect; refuses a client whose auth object has
// "refuse", with that text as the message. Other namespaces are refused.
// "/engine.io/" is a bare Engine.IO endpoint that sends every message straight back.

#include <algorithm>
#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sio/server.hpp"
#include "web/server.hpp"

namespace {

struct Settings {
    std::uint16_t port = 0;
    sio::Options options;
};

long number(const std::string& flag, const char* text) {
    long value = 0;
    const std::string_view view(text);
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size() || value < 0) {
        throw std::invalid_argument(flag + " needs a non-negative number, not '" +
                                    std::string(text) + "'");
    }
    return value;
}

struct Flag {
    std::string_view name;
    std::string_view value;
    std::string help;
    std::function<void(long)> set;
};

std::vector<Flag> flags(Settings& settings) {
    auto& o = settings.options;
    const sio::Options defaults;
    using ms = std::chrono::milliseconds;
    const auto by_default = [](auto value) { return " (default: " + std::to_string(value) + ")"; };
    return {
        {"--port", "N", "port on 127.0.0.1; 0 picks a free one" + by_default(0),
         [&](long v) { settings.port = static_cast<std::uint16_t>(v); }},
        {"--ping-interval", "MS",
         "Engine.IO ping interval" + by_default(defaults.ping_interval.count()),
         [&](long v) { o.ping_interval = ms(v); }},
        {"--ping-timeout", "MS",
         "how long a pong may take" + by_default(defaults.ping_timeout.count()),
         [&](long v) { o.ping_timeout = ms(v); }},
        {"--max-payload", "BYTES",
         "largest message or polling body taken" + by_default(defaults.max_payload),
         [&](long v) { o.max_payload = static_cast<std::size_t>(v); }},
        {"--connect-timeout", "MS",
         "time a connection may stay outside every namespace" +
             by_default(defaults.connect_timeout.count()),
         [&](long v) { o.connect_timeout = ms(v); }},
        {"--max-buffered-bytes", "BYTES",
         "bytes queued for a client before it is dropped" + by_default(defaults.max_buffered_bytes),
         [&](long v) { o.max_buffered_bytes = static_cast<std::size_t>(v); }},
    };
}

void print_usage(const std::vector<Flag>& table) {
    std::cout << "usage: sio_echo [--help] [OPTION VALUE]...\n\n"
                 "Socket.IO and Engine.IO echo server for protocol tests; prints \"listening on "
                 "PORT\"\nonce it accepts connections.\n\n";
    for (const auto& flag : table) {
        const std::string option = std::string(flag.name) + " " + std::string(flag.value);
        std::cout << "  " << option << std::string(28 - option.size(), ' ') << flag.help << '\n';
    }
}

// Prints the usage and exits 0 for --help.
Settings parse(int argc, char** argv) {
    Settings settings;
    const auto table = flags(settings);
    for (int i = 1; i < argc; i += 2) {
        const std::string_view name = argv[i];
        if (name == "--help") {
            print_usage(table);
            std::exit(EXIT_SUCCESS);
        }
        const auto flag = std::ranges::find(table, name, &Flag::name);
        if (flag == table.end() || i + 1 >= argc) {
            throw std::invalid_argument("unknown or incomplete option " + std::string(name) +
                                        " (--help lists the options)");
        }
        flag->set(number(argv[i], argv[i + 1]));
    }
    return settings;
}

void register_root(sio::Server& server, sio::Namespace& root) {
    root.on_connect(
        [](const sio::SocketPtr& socket, const sio::Json& auth) { socket->emit("auth", auth); });
    root.on("message", [](const sio::SocketPtr& socket, const sio::Json& args, const sio::Ack&) {
        socket->emit_args("message-back", args);
    });
    root.on("message-with-ack",
            [](const sio::SocketPtr&, const sio::Json& args, const sio::Ack& ack) { ack(args); });
    root.on("emit-with-ack", [](const sio::SocketPtr& socket, const sio::Json& args,
                                const sio::Ack&) {
        socket->emit_with_ack(
            "emit-with-ack", args, [weak = std::weak_ptr(socket)](std::optional<sio::Json> answer) {
                if (auto s = weak.lock())
                    s->emit_args("emit-with-ack-answer", answer.value_or(sio::Json::array()));
            });
    });
    root.on("drop-transport", [](const sio::SocketPtr& socket, const sio::Json&, const sio::Ack&) {
        socket->drop_connection();
    });
    root.on("disconnect-me", [](const sio::SocketPtr& socket, const sio::Json&, const sio::Ack&) {
        socket->disconnect();
    });
    root.on("flood", [&root, &server](const sio::SocketPtr&, const sio::Json& args,
                                      const sio::Ack&) {
        const auto count = args.at(0).get<int>();
        const auto chunk = std::make_shared<const std::string>(args.at(1).get<std::size_t>(), 'x');
        const auto pause = std::chrono::milliseconds(args.at(2).get<int>());
        server.start_background_task([&root, count, chunk, pause](std::stop_token stop) {
            for (int i = 0; i < count; ++i) {
                root.emit_args("flood", sio::Json::array({i, *chunk}));
                if (!sio::sleep_for(stop, pause)) return;
            }
            root.emit("flood-done", count);
        });
    });
}

void register_custom(sio::Namespace& custom) {
    custom.on_connect([](const sio::SocketPtr& socket, const sio::Json& auth) {
        if (auth.contains("refuse"))
            throw sio::ConnectionRefused(auth["refuse"].get<std::string>());
        socket->emit("auth", auth);
    });
}

}  // namespace

int main(int argc, char** argv) try {
    auto settings = parse(argc, argv);
    settings.options.log = [](sio::LogLevel level, std::string_view message) {
        if (level != sio::LogLevel::debug) std::cerr << "sio: " << message << std::endl;
    };

    web::ServerOptions web_options;
    web_options.address = "127.0.0.1";
    web_options.port = settings.port;
    web::Server web(web_options);
    auto io = std::make_shared<sio::Server>(web, settings.options);
    register_root(*io, io->of("/"));
    register_custom(io->of("/custom"));
    auto echo = std::make_shared<sio::EngineServer>(
        web.io().get_executor(), settings.options,
        [](const std::shared_ptr<sio::EngineSession>& session) {
            session->set_handlers({[weak = std::weak_ptr(session)](sio::EnginePacket message) {
                                       if (auto s = weak.lock()) s->send({std::move(message)});
                                   },
                                   {}});
        });
    web.mount("/socket.io/", io);
    web.mount("/engine.io/", echo);

    boost::asio::signal_set signals(web.io(), SIGINT, SIGTERM);
    signals.async_wait([&](boost::system::error_code, int) {
        io->close();
        echo->close_all("server shutting down");
        web.stop();
    });
    web.start();
    std::cout << "listening on " << web.port() << std::endl;
    web.wait();
    return EXIT_SUCCESS;
} catch (const std::exception& e) {
    std::cerr << "sio_echo: " << e.what() << std::endl;
    return EXIT_FAILURE;
}
