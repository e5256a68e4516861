#pragma once
// One client connection: reads requests, finds what answers them and writes the
// answers, keeping the connection alive between requests.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "web/router.hpp"
#include "web/server.hpp"

namespace web {

class Connection;

// What a connection needs from its server.
class Site {
  public:
    virtual const ServerOptions& options() const = 0;
    virtual const Router& router() const = 0;
    virtual asio::any_io_executor serial_executor() = 0;
    virtual asio::any_io_executor blocking_executor() = 0;
    virtual bool stopping() const = 0;
    virtual void report(std::string_view failure) = 0;
    // Called when a connection is destroyed.
    virtual void closed(Connection& connection) = 0;

  protected:
    ~Site() = default;
};

// The exchange of one request on a connection.
class PendingExchange final : public Exchange,
                              public std::enable_shared_from_this<PendingExchange> {
  public:
    PendingExchange(std::weak_ptr<Connection> connection, Request request, Target target,
                    std::string remote_address);

    const Request& request() const override { return request_; }
    const std::string& path() const override { return target_.path; }
    const Query& query() const override { return target_.query; }
    std::string remote_address() const override { return remote_address_; }
    void respond(Response response) override;
    void drop() override;
    void on_abort(std::function<void()> callback) override;

    // Called by the connection once it has an answer or has lost its peer.
    void settle();
    void abort();

  private:
    std::weak_ptr<Connection> connection_;
    const Request request_;
    const Target target_;
    const std::string remote_address_;
    std::mutex mutex_;
    bool aborted_ = false;
    bool settled_ = false;
    std::function<void()> abort_callback_;
};

// Lives on the I/O context that accepted it; that context's single thread runs all its work.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    using Executor = asio::io_context::executor_type;
    using Socket = asio::basic_stream_socket<asio::ip::tcp, Executor>;

    Connection(Site& site, Socket socket);
    ~Connection();

    void start();
    // Thread-safe: closes the connection now when it is idle or waiting on a mount,
    // else after the answer in progress.
    void stop();
    // Thread-safe: sends the exchange's answer, or without one closes the connection,
    // unless the exchange was answered or abandoned.
    void deliver(std::shared_ptr<PendingExchange> exchange, std::optional<Response> response);

  private:
    enum class Phase { reading, handling, waiting, writing, closed };
    enum class After { next_request, close, linger };

    void read_request();
    void on_header(beast::error_code error, std::size_t);
    void read_body();
    void on_request(beast::error_code error);
    void refuse_unreadable(beast::error_code error);
    void answer(Request request);
    void upgrade(Request request, const Target& target);
    Response run(const Route& route, const Exchange& exchange);
    // Runs the route on `executor` and answers from there.
    void run_later(asio::any_io_executor executor, const Route& route,
                   std::shared_ptr<PendingExchange> exchange);
    void hand_over(Mount& mount, std::shared_ptr<PendingExchange> exchange);
    void watch_peer();
    void on_peer(beast::error_code error, std::size_t bytes);
    void send(const Request& request, Response response, After after = After::next_request);
    void on_sent(beast::error_code error);
    void close();
    void linger();
    void drain();
    void expire_after(std::chrono::steady_clock::duration limit);
    void expire_never();
    void wait_for_deadline();

    Site& site_;
    const Executor executor_;
    Socket socket_;
    const std::string remote_address_;
    // When it passes the socket is closed, which ends the operation waiting on it.
    std::chrono::steady_clock::time_point deadline_;
    asio::steady_timer::rebind_executor<Executor>::other deadline_timer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<PendingExchange> current_;  // the request being answered
    Response response_;                         // the answer being written
    Phase phase_ = Phase::reading;
    After after_ = After::next_request;
    bool watching_ = false;
};

}  // namespace web
