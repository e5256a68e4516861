#include "rfid/tagdeck/socket_proxy_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <vector>

#include "rfid/tagdeck/relay_link.hpp"

namespace rfid::tagdeck {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// The relay thread's event loop: the listener and the links it accepted. Its handlers hold it
// by `this`: the loop owns the context that keeps them (a handler holding the loop would keep
// it alive once the thread has ended), and the thread holds the loop while it runs them.
class SocketProxyServer::Loop {
  public:
    Loop(SocketProxyServer& relay) : relay_(relay) {}

    // Serves until shut down; on the relay thread.
    void serve() {
        try {
            const tcp::endpoint endpoint(asio::ip::make_address(relay_.settings_.bind_host),
                                         relay_.settings_.bind_port);
            acceptor_.open(endpoint.protocol());
            acceptor_.set_option(asio::socket_base::reuse_address(true));
            acceptor_.bind(endpoint);
            acceptor_.listen();
            accept();
            io_.run();
        } catch (const std::exception& failure) {
            relay_.logger_->error("Socket proxy server terminated with error: {}", failure.what());
        }
    }

    // Closes the listener and every link; from any thread.
    void shut_down() {
        asio::post(io_, [this] {
            shut_down_ = true;
            error_code ignored;
            acceptor_.close(ignored);
            for (const auto& link : links_) {
                if (auto open = link.lock()) open->close();
            }
        });
    }

    // Ends the loop at once, for links that did not end when closed.
    void halt() { io_.stop(); }

  private:
    void accept() {
        acceptor_.async_accept([this](error_code error, tcp::socket client) {
            if (shut_down_ || !acceptor_.is_open()) return;
            if (!error) {
                std::erase_if(links_, [](const auto& link) { return link.expired(); });
                auto link = std::make_shared<RelayLink>(
                    std::move(client), [this] { return target(); }, *relay_.logger_,
                    relay_.settings_);
                links_.push_back(link);
                link->start();
            }
            accept();
        });
    }

    std::optional<RelayLink::Target> target() const {
        if (auto given = relay_.user_defined_ip()) return RelayLink::Target{*given, true};
        if (auto found = relay_.resolved_target_ip()) return RelayLink::Target{*found, false};
        return std::nullopt;
    }

    SocketProxyServer& relay_;
    asio::io_context io_{1};
    tcp::acceptor acceptor_{io_};
    std::vector<std::weak_ptr<RelayLink>> links_;
    bool shut_down_ = false;
};

SocketProxyServer::SocketProxyServer(std::optional<std::string> resolved_target_ip,
                                     std::shared_ptr<const nvhw::LoggerBase> logger,
                                     RelaySettings settings)
    : logger_(std::move(logger)),
      settings_(std::move(settings)),
      resolved_target_ip_(std::move(resolved_target_ip)) {}

SocketProxyServer::~SocketProxyServer() { stop(); }

bool SocketProxyServer::running() const {
    std::lock_guard lock(lifecycle_mutex_);
    return thread_alive();
}

bool SocketProxyServer::thread_alive() const {
    return thread_ended_.valid() &&
           thread_ended_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void SocketProxyServer::start() {
    std::lock_guard lock(lifecycle_mutex_);
    if (thread_alive()) return;
    join_thread();
    loop_ = std::make_shared<Loop>(*this);
    std::promise<void> ended;
    thread_ended_ = ended.get_future().share();
    thread_ = std::thread([loop = loop_, ended = std::move(ended)]() mutable {
        loop->serve();
        ended.set_value();
    });
    logger_->info("Socket proxy listening on {}:{} targeting upstream port {}", settings_.bind_host,
                  settings_.bind_port, settings_.upstream_port);
}

void SocketProxyServer::stop() {
    std::lock_guard lock(lifecycle_mutex_);
    if (!loop_) return;
    loop_->shut_down();
    if (thread_ended_.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        loop_->halt();
    }
    join_thread();
}

void SocketProxyServer::join_thread() {
    if (thread_.joinable()) thread_.join();
    loop_.reset();
}

std::optional<std::string> SocketProxyServer::resolved_target_ip() const {
    std::lock_guard lock(addresses_mutex_);
    return resolved_target_ip_;
}

void SocketProxyServer::set_resolved_target_ip(std::optional<std::string> address) {
    std::lock_guard lock(addresses_mutex_);
    resolved_target_ip_ = std::move(address);
}

std::optional<std::string> SocketProxyServer::user_defined_ip() const {
    std::lock_guard lock(addresses_mutex_);
    return user_defined_ip_;
}

void SocketProxyServer::set_user_defined_ip(std::optional<std::string> address) {
    std::lock_guard lock(addresses_mutex_);
    user_defined_ip_ = std::move(address);
}

}  // namespace rfid::tagdeck
