#include "web/server.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "web/connection.hpp"
#include "web/files.hpp"
#include "web/router.hpp"

namespace web {

namespace {

using tcp = asio::ip::tcp;

constexpr std::string_view static_prefix = "/static/";
// How long stop() lets answers in progress reach their clients.
constexpr auto stop_grace = std::chrono::seconds(2);
// Pause before accepting again after a failed accept (for example, out of descriptors).
constexpr auto accept_pause = std::chrono::milliseconds(100);

// One I/O context per I/O thread, each run by that thread alone, so a connection's work
// never runs on two threads at once and never wakes another thread.
class IoContexts {
  public:
    explicit IoContexts(int count) {
        for (int i = 0; i < std::max(1, count); ++i) {
            contexts_.push_back(std::make_unique<asio::io_context>(1));
        }
    }
    // Last first: work queued on the others may hold what mounts keep on the first, and
    // the listener's pending accept holds a socket of another context.
    ~IoContexts() {
        while (!contexts_.empty()) contexts_.pop_back();
    }
    IoContexts(const IoContexts&) = delete;
    IoContexts& operator=(const IoContexts&) = delete;

    asio::io_context& first() { return *contexts_.front(); }
    asio::io_context& last() { return *contexts_.back(); }
    // The context for the next connection, in turn.
    asio::io_context& next() { return *contexts_[next_++ % contexts_.size()]; }
    auto begin() const { return contexts_.begin(); }
    auto end() const { return contexts_.end(); }

  private:
    std::vector<std::unique_ptr<asio::io_context>> contexts_;
    std::size_t next_ = 0;
};

}  // namespace

std::string Exchange::query_value(const std::string& key) const {
    const auto found = query().find(key);
    return found == query().end() ? std::string{} : found->second;
}

struct Server::Impl final : Site {
    explicit Impl(ServerOptions server_options) : options_(std::move(server_options)) {
        if (!options_.static_dir.empty()) {
            router_.add_prefix(http::verb::get, std::string(static_prefix),
                               {[folder = options_.static_dir](const Exchange& exchange) {
                                    return file_response(
                                        folder, exchange.path().substr(static_prefix.size()));
                                },
                                Dispatch::io});
        }
    }

    ~Impl() {
        stop();
        join();
    }

    const ServerOptions& options() const override { return options_; }
    const Router& router() const override { return router_; }
    asio::any_io_executor serial_executor() override { return serial_.get_executor(); }
    asio::any_io_executor blocking_executor() override { return blocking_.get_executor(); }
    bool stopping() const override { return stopping_; }

    void report(std::string_view failure) override {
        if (!options_.on_error) return;
        try {
            options_.on_error(failure);
        } catch (...) {
            // A failing error report has nowhere left to go.
        }
    }

    void closed(Connection& connection) override {
        {
            std::lock_guard lock(mutex_);
            connections_.erase(&connection);
            if (!stopping_ || !connections_.empty()) return;
        }
        stop_contexts();
    }

    void check_not_started(std::string_view what) const {
        if (started_) throw std::logic_error(std::string(what) + " after the server started");
    }

    void start() {
        if (stopping_) throw std::logic_error("server already stopped");
        if (started_.exchange(true)) throw std::logic_error("server already started");
        const tcp::endpoint endpoint(asio::ip::make_address(options_.address), options_.port);
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen(asio::socket_base::max_listen_connections);
        port_ = acceptor_.local_endpoint().port();
        accept();
        for (const auto& context : contexts_) {
            keep_running_.emplace_back(context->get_executor());
            threads_.emplace_back([this, &context = *context] { run_io(context); });
        }
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
        }
        stop_requested_.notify_all();
        asio::post(listener_, [this] { shut_down(); });
    }

    void wait() {
        {
            std::unique_lock lock(mutex_);
            stop_requested_.wait(lock, [this] { return stopping_.load(); });
        }
        join();
    }

    void join() {
        std::lock_guard lock(join_mutex_);
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
        serial_.stop();
        serial_.join();
        blocking_.stop();
        blocking_.join();
    }

    // Once only: a connection destroyed with the contexts must not reach them.
    void stop_contexts() {
        if (contexts_stopped_.exchange(true)) return;
        for (const auto& context : contexts_) context->stop();
    }

    // A handler of a mounted protocol that throws must not end an I/O thread.
    void run_io(asio::io_context& context) {
        for (;;) {
            try {
                context.run();
                return;
            } catch (const std::exception& failure) {
                report(std::string("I/O handler failed: ") + failure.what());
            } catch (...) {
                report("I/O handler failed");
            }
        }
    }

    void accept() {
        acceptor_.async_accept(
            contexts_.next(), [this](beast::error_code error, Connection::Socket socket) {
                if (stopping_ || error == asio::error::operation_aborted) return;
                if (error) {
                    report("accepting a connection failed: " + error.message());
                    accept_pause_.expires_after(accept_pause);
                    accept_pause_.async_wait([this](beast::error_code error) {
                        if (!error) accept();
                    });
                    return;
                }
                auto connection = std::make_shared<Connection>(*this, std::move(socket));
                {
                    std::lock_guard lock(mutex_);
                    connections_.emplace(connection.get(), connection);
                }
                connection->start();
                accept();
            });
    }

    // Runs on the listener's context once stop() was called.
    void shut_down() {
        beast::error_code ignored;
        acceptor_.close(ignored);
        accept_pause_.cancel();
        std::vector<std::shared_ptr<Connection>> open;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [address, connection] : connections_) {
                if (auto alive = connection.lock()) open.push_back(std::move(alive));
            }
            if (open.empty()) return stop_contexts();
        }
        for (const auto& connection : open) connection->stop();
        grace_.expires_after(stop_grace);
        grace_.async_wait([this](beast::error_code error) {
            if (!error) stop_contexts();
        });
    }

    ServerOptions options_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> contexts_stopped_{false};
    std::atomic<std::uint16_t> port_{0};
    std::mutex mutex_;  // guards connections_ and the change of stopping_
    std::condition_variable stop_requested_;
    std::unordered_map<Connection*, std::weak_ptr<Connection>> connections_;
    IoContexts contexts_{options_.io_threads};
    // Destroyed before the I/O contexts: what the mounts keep (sessions with their timers and
    // sockets) goes while the contexts still exist.
    Router router_;
    // Destroyed before the I/O contexts, so that connections held by queued serial work
    // close their sockets while the contexts still exist.
    asio::thread_pool serial_{1};
    asio::thread_pool blocking_{4};
    // Keeps I/O contexts without connections running until the server stops.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running_;
    asio::io_context::executor_type listener_ = contexts_.last().get_executor();
    tcp::acceptor acceptor_{listener_};
    asio::steady_timer accept_pause_{listener_};
    asio::steady_timer grace_{listener_};
    std::mutex join_mutex_;
    std::vector<std::thread> threads_;
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() = default;

void Server::route(http::verb method, std::string path, Handler handler, Dispatch dispatch,
                   Effect effect) {
    impl_->check_not_started("route()");
    impl_->router_.add(method, std::move(path), {std::move(handler), dispatch, effect});
}

void Server::route_deferred(http::verb method, std::string path, DeferredHandler handler,
                            Dispatch dispatch, Effect effect) {
    impl_->check_not_started("route_deferred()");
    if (dispatch == Dispatch::io)
        throw std::invalid_argument("a deferred route runs off the I/O threads");
    impl_->router_.add(method, std::move(path), {{}, dispatch, effect, std::move(handler)});
}

void Server::mount(std::string prefix, std::shared_ptr<Mount> mount) {
    impl_->check_not_started("mount()");
    impl_->router_.mount(std::move(prefix), std::move(mount));
}

void Server::start() { impl_->start(); }
void Server::wait() { impl_->wait(); }
void Server::stop() { impl_->stop(); }
std::uint16_t Server::port() const { return impl_->port_; }
asio::io_context& Server::io() { return impl_->contexts_.first(); }
asio::any_io_executor Server::serial_executor() { return impl_->serial_executor(); }
asio::any_io_executor Server::blocking_executor() { return impl_->blocking_executor(); }

}  // namespace web
