#include "sim/tag_board.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <functional>
#include <future>
#include <vector>

namespace sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// One board connection: echoes what it reads and sends the tag messages at each tick; writes
// go out one at a time from a queue.
class BoardConnection : public std::enable_shared_from_this<BoardConnection> {
  public:
    BoardConnection(tcp::socket socket, std::chrono::milliseconds tick,
                    std::atomic<int>& open_connections)
        : socket_(std::move(socket)),
          tick_(tick),
          timer_(socket_.get_executor()),
          open_connections_(open_connections) {}

    ~BoardConnection() {
        if (counted_) --open_connections_;
    }

    void start() {
        socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        socket_.async_accept([self = shared_from_this()](error_code error) {
            if (error) return;
            self->counted_ = true;
            ++self->open_connections_;
            self->read();
            self->schedule_tick();
        });
    }

    void close() {
        error_code ignored;
        beast::get_lowest_layer(socket_).close();
        timer_.cancel(ignored);
    }

  private:
    void read() {
        socket_.async_read(buffer_, [self = shared_from_this()](error_code error, std::size_t) {
            if (error) return self->close();
            self->send(beast::buffers_to_string(self->buffer_.data()), self->socket_.got_text());
            self->buffer_.clear();
            self->read();
        });
    }

    void schedule_tick() {
        timer_.expires_after(tick_);
        timer_.async_wait([self = shared_from_this()](error_code error) {
            if (error) return;
            self->send(std::string(TagBoard::tag_message), true);
            self->send(std::string(TagBoard::tag_message), false);
            self->schedule_tick();
        });
    }

    void send(std::string message, bool text) {
        outbox_.push_back({std::move(message), text});
        if (outbox_.size() == 1) write_next();
    }

    void write_next() {
        socket_.text(outbox_.front().second);
        socket_.async_write(asio::buffer(outbox_.front().first),
                            [self = shared_from_this()](error_code error, std::size_t) {
                                if (error) return self->close();
                                self->outbox_.pop_front();
                                if (!self->outbox_.empty()) self->write_next();
                            });
    }

    websocket::stream<beast::tcp_stream> socket_;
    std::chrono::milliseconds tick_;
    asio::steady_timer timer_;
    std::atomic<int>& open_connections_;
    bool counted_ = false;
    beast::flat_buffer buffer_;
    std::deque<std::pair<std::string, bool>> outbox_;
};

}  // namespace

class TagBoard::Impl : public std::enable_shared_from_this<Impl> {
  public:
    Impl(const TagBoardSettings& settings, std::atomic<bool>& slow,
         std::atomic<int>& open_connections, std::atomic<int>& accepted_connections)
        : tick_(settings.tick),
          slow_(slow),
          open_connections_(open_connections),
          accepted_connections_(accepted_connections) {
        listen(tcp::endpoint(asio::ip::make_address(settings.address), settings.port));
        endpoint_ = acceptor_.local_endpoint();
    }

    std::uint16_t port() const { return endpoint_.port(); }

    // Runs `step` on the board's thread and waits for it.
    void on_board_thread(std::function<void()> step) {
        std::packaged_task<void()> task(std::move(step));
        auto done = task.get_future();
        asio::post(io_, std::move(task));
        done.get();
    }

    void switch_on() {
        if (acceptor_.is_open()) return;
        listen(endpoint_);
        accept();
    }

    void accept() {
        acceptor_.async_accept([self = shared_from_this()](error_code error, tcp::socket socket) {
            if (error == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
            if (!error) {
                ++self->accepted_connections_;
                if (self->slow_) {
                    // Held open and never read: the peer's handshake goes unanswered.
                    self->stalled_.push_back(std::move(socket));
                } else {
                    auto connection = std::make_shared<BoardConnection>(
                        std::move(socket), self->tick_, self->open_connections_);
                    std::erase_if(self->connections_, [](const auto& c) { return c.expired(); });
                    self->connections_.push_back(connection);
                    connection->start();
                }
            }
            self->accept();
        });
    }

    void run() { io_.run(); }

    // Closes the listener and every connection.
    void switch_off() {
        error_code ignored;
        acceptor_.close(ignored);
        stalled_.clear();
        for (const auto& connection : connections_) {
            if (auto open = connection.lock()) open->close();
        }
        connections_.clear();
    }

    void stop() {
        asio::post(io_, [self = shared_from_this()] {
            self->switch_off();
            self->keep_running_.reset();
        });
    }

  private:
    void listen(const tcp::endpoint& endpoint) {
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen();
    }

    asio::io_context io_{1};
    // The loop runs while switched off too, to be switched on again.
    asio::executor_work_guard<asio::io_context::executor_type> keep_running_{io_.get_executor()};
    tcp::acceptor acceptor_{io_};
    tcp::endpoint endpoint_;
    std::chrono::milliseconds tick_;
    std::atomic<bool>& slow_;
    std::atomic<int>& open_connections_;
    std::atomic<int>& accepted_connections_;
    std::vector<tcp::socket> stalled_;
    std::vector<std::weak_ptr<BoardConnection>> connections_;
};

TagBoard::TagBoard(TagBoardSettings settings)
    : impl_(std::make_shared<Impl>(settings, slow_handshake_, open_connections_,
                                   accepted_connections_)),
      address_(settings.address),
      port_(impl_->port()) {
    impl_->accept();
    thread_ = std::thread([impl = impl_] { impl->run(); });
}

void TagBoard::set_on(bool on) {
    impl_->on_board_thread(
        [this, on, impl = impl_.get()] { on ? impl->switch_on() : impl->switch_off(); });
    on_ = on;
}

TagBoard::~TagBoard() {
    impl_->stop();
    thread_.join();
}

}  // namespace sim
