#include "rfid/tagdeck/relay_link.hpp"

#include <fmt/core.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

namespace rfid::tagdeck {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {

constexpr std::string_view no_target_reason = "Could not connect to tagdeck device";
constexpr std::string_view board_unreachable_reason = "Tagdeck device not reachable";

// Time limits, keep-alive pings and the message limit; and no Nagle delay: a message the relay
// passes on must not wait for the peer to acknowledge the one before it.
void configure(WebSocket& socket, const RelaySettings& settings) {
    error_code ignored;
    beast::get_lowest_layer(socket).socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    websocket::stream_base::timeout timeout;
    timeout.handshake_timeout = settings.board_handshake_timeout;
    timeout.idle_timeout = settings.idle_timeout;
    timeout.keep_alive_pings = true;
    socket.set_option(timeout);
    socket.read_message_max(settings.message_limit);
}

// The connection ended, cleanly or not, as opposed to a fault in the relay itself.
bool is_connection_end(const error_code& error) {
    return error == websocket::error::closed || error == asio::error::eof ||
           error == asio::error::connection_reset || error == asio::error::broken_pipe ||
           error == asio::error::operation_aborted || error == asio::error::not_connected ||
           error == asio::error::bad_descriptor || error == beast::error::timeout ||
           error.category() == error_code(websocket::error::closed).category();
}

std::string describe(const beast::flat_buffer& message, bool text) {
    if (text) return beast::buffers_to_string(message.data());
    return fmt::format("<{} bytes>", message.size());
}

}  // namespace

RelayLink::RelayLink(asio::ip::tcp::socket client, TargetSource target,
                     const nvhw::LoggerBase& logger, const RelaySettings& settings)
    : logger_(logger),
      settings_(settings),
      target_(std::move(target)),
      client_(std::move(client)),
      board_(client_.get_executor()) {
    error_code ignored;
    const auto peer = beast::get_lowest_layer(client_).socket().remote_endpoint(ignored);
    client_address_ = fmt::format("{}:{}", peer.address().to_string(), peer.port());
}

void RelayLink::start() {
    // The handshake is read first, for its Origin, within the time a handshake may take.
    auto& tcp = beast::get_lowest_layer(client_);
    tcp.expires_after(settings_.board_handshake_timeout);
    http::async_read(tcp, handshake_buffer_, handshake_,
                     [self = shared_from_this()](error_code error, std::size_t) {
                         if (error || self->closing_) return;
                         beast::get_lowest_layer(self->client_).expires_never();
                         if (!self->origin_allowed()) return self->refuse_origin();
                         self->accept();
                     });
}

bool RelayLink::origin_allowed() const {
    const auto origin = handshake_.find(http::field::origin);
    if (origin == handshake_.end() || !settings_.allows_origin) return true;
    return settings_.allows_origin(
        std::string_view(origin->value().data(), origin->value().size()));
}

void RelayLink::refuse_origin() {
    logger_.info("Refused a tagdeck socket from {} for its origin {}", client_address_,
                 std::string_view(handshake_[http::field::origin].data(),
                                  handshake_[http::field::origin].size()));
    refusal_ = {http::status::forbidden, handshake_.version()};
    refusal_.keep_alive(false);
    refusal_.prepare_payload();
    auto& tcp = beast::get_lowest_layer(client_);
    tcp.expires_after(settings_.board_handshake_timeout);
    http::async_write(tcp, refusal_, [self = shared_from_this()](error_code, std::size_t) {
        error_code ignored;
        beast::get_lowest_layer(self->client_)
            .socket()
            .shutdown(asio::socket_base::shutdown_both, ignored);
    });
}

void RelayLink::accept() {
    configure(client_, settings_);
    client_.async_accept(handshake_, [self = shared_from_this()](error_code error) {
        // A browser that never finishes its handshake has no link to end.
        if (error || self->closing_) return;
        self->logger_.debug("Client connected to tagdeck socket: {}", self->client_address_);
        const auto target = self->target_();
        if (!target) {
            self->logger_.error("{}", no_target_reason);
            self->refuse_client(no_target_reason);
            return;
        }
        if (target->user_defined) {
            self->logger_.debug("Using given ip: {}", target->address);
        } else {
            self->logger_.debug("Using found ip address: {}", target->address);
        }
        self->open_board(*target);
    });
}

void RelayLink::open_board(const Target& target) {
    const auto port = std::to_string(settings_.upstream_port);
    board_url_ = fmt::format("ws://{}:{}", target.address, port);
    directions_running_ = 0;
    auto fail = [self = shared_from_this()](const error_code& error) {
        if (error == beast::error::timeout) {
            self->logger_.error("Timeout error in proxy: {}", error.message());
        } else {
            self->logger_.error("Error in proxy: {}", error.message());
        }
        self->refuse_client(board_unreachable_reason);
        self->finish();
    };
    auto resolver = std::make_shared<asio::ip::tcp::resolver>(board_.get_executor());
    resolver->async_resolve(
        target.address, port,
        [self = shared_from_this(), resolver, fail, host = target.address + ":" + port](
            error_code error, asio::ip::tcp::resolver::results_type endpoints) {
            if (error) return fail(error);
            if (self->closing_) return fail(asio::error::operation_aborted);
            auto& tcp = beast::get_lowest_layer(self->board_);
            tcp.expires_after(self->settings_.board_handshake_timeout);
            tcp.async_connect(endpoints, [self, fail, host](error_code error, const auto&) {
                if (error) return fail(error);
                beast::get_lowest_layer(self->board_).expires_never();
                configure(self->board_, self->settings_);
                self->board_.async_handshake(host, "/", [self, fail](error_code error) {
                    if (error) return fail(error);
                    if (self->closing_) return fail(asio::error::operation_aborted);
                    self->logger_.debug("Connected to tagdeck device on {}", self->board_url_);
                    self->relay_both_ways();
                });
            });
        });
}

void RelayLink::relay_both_ways() {
    directions_running_ = 2;
    forward(Direction::to_board);
    forward(Direction::to_client);
}

void RelayLink::forward(Direction direction) {
    const bool to_board = direction == Direction::to_board;
    auto& source = to_board ? client_ : board_;
    auto& buffer = to_board ? to_board_buffer_ : to_client_buffer_;
    source.async_read(buffer, [self = shared_from_this(), direction, to_board, &source, &buffer](
                                  error_code error, std::size_t) {
        if (error) {
            // A clean close, or one this link began, ends the direction without a word.
            const bool quiet = error == websocket::error::closed || self->closing_;
            if (!quiet && is_connection_end(error)) {
                self->logger_.info(to_board ? "Client connection to tagdeck closed"
                                            : "Tagdeck connection closed");
            }
            const bool fault = !quiet && !is_connection_end(error);
            if (fault) {
                self->logger_.error(to_board ? "Issue with forwarding message to the tagdeck"
                                             : "Issue with forwarding message to the client");
            }
            return self->direction_ended(source, fault);
        }
        auto& sink = to_board ? self->board_ : self->client_;
        // Only a debug log needs the message as text: no copy of each message otherwise.
        if (self->logger_.is_enabled_for(nvhw::Level::DEBUG)) {
            self->logger_.debug(to_board ? "Client -> Tagdeck: {}" : "Tagdeck -> Client: {}",
                                describe(buffer, source.got_text()));
        }
        sink.text(source.got_text());
        sink.async_write(buffer.data(), [self, direction, to_board, &sink, &buffer](
                                            error_code error, std::size_t) {
            buffer.clear();
            if (error) {
                const bool fault = !is_connection_end(error);
                if (fault) {
                    self->logger_.error(to_board ? "Issue with forwarding message to the tagdeck"
                                                 : "Issue with forwarding message to the client");
                } else if (!self->closing_) {
                    self->logger_.info(to_board ? "Client connection to tagdeck closed"
                                                : "Tagdeck connection closed");
                }
                return self->direction_ended(sink, fault);
            }
            self->forward(direction);
        });
    });
}

void RelayLink::direction_ended(const WebSocket& ended_side, bool failed) {
    failed_ = failed_ || failed;
    if (--directions_running_ > 0) {
        // Either side ending ends the link: the side still open is closed, so a quiet board
        // does not keep a connection for a browser that has left. A direction ends on its
        // reading side or, when a send fails, on its writing side.
        closing_ = true;
        auto& other = &ended_side == &client_ ? board_ : client_;
        other.async_close(websocket::close_code::normal,
                          [self = shared_from_this()](error_code) {});
        return;
    }
    if (failed_) logger_.error("Error in proxy: ");
    finish();
}

void RelayLink::refuse_client(std::string_view reason) {
    client_.async_close(
        websocket::close_reason(websocket::close_code::try_again_later, std::string(reason)),
        [self = shared_from_this()](error_code) {});
}

void RelayLink::finish() { logger_.info("Client disconnected: {}", client_address_); }

void RelayLink::close() {
    closing_ = true;
    error_code ignored;
    beast::get_lowest_layer(client_).socket().shutdown(asio::socket_base::shutdown_both, ignored);
    beast::get_lowest_layer(client_).close();
    beast::get_lowest_layer(board_).close();
}

}  // namespace rfid::tagdeck
