#pragma once
// One browser connection to the relay and its own connection to the board.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "nvhw/logger.hpp"
#include "rfid/tagdeck/socket_proxy_server.hpp"

namespace rfid::tagdeck {

using WebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

class RelayLink : public std::enable_shared_from_this<RelayLink> {
  public:
    struct Target {
        std::string address;
        bool user_defined;
    };
    // The board address for a new link, read when the browser has connected.
    using TargetSource = std::function<std::optional<Target>()>;

    RelayLink(boost::asio::ip::tcp::socket client, TargetSource target,
              const nvhw::LoggerBase& logger, const RelaySettings& settings);

    // Runs the link on the client socket's executor until either side ends.
    void start();
    // Closes both connections; on the link's executor.
    void close();

  private:
    enum class Direction { to_board, to_client };

    void accept();
    bool origin_allowed() const;
    void refuse_origin();
    void open_board(const Target& target);
    void relay_both_ways();
    void forward(Direction direction);
    // Ends one direction of the link, `ended_side` being the connection it ended on.
    void direction_ended(const WebSocket& ended_side, bool failed);
    void refuse_client(std::string_view reason);
    void finish();

    const nvhw::LoggerBase& logger_;
    const RelaySettings& settings_;
    TargetSource target_;
    std::string client_address_;
    WebSocket client_;
    WebSocket board_;
    boost::beast::flat_buffer handshake_buffer_;
    boost::beast::http::request<boost::beast::http::empty_body> handshake_;
    boost::beast::http::response<boost::beast::http::string_body> refusal_;
    std::string board_url_;
    boost::beast::flat_buffer to_board_buffer_;
    boost::beast::flat_buffer to_client_buffer_;
    int directions_running_ = 0;
    bool failed_ = false;
    bool closing_ = false;
};

}  // namespace rfid::tagdeck
