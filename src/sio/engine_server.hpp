#pragma once
// The Engine.IO endpoint: checks each request, performs handshakes over polling or
// WebSocket, and routes later requests and upgrades to their session. Create it with
// std::make_shared; mount it on the web server under its prefix.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "sio/engine_session.hpp"
#include "sio/options.hpp"
#include "web/server.hpp"

namespace sio {

class EngineServer : public web::Mount, public std::enable_shared_from_this<EngineServer> {
  public:
    // Runs on the session's strand before its first packet; sets the session's handlers.
    using OpenHandler = std::function<void(const std::shared_ptr<EngineSession>&)>;

    // `drained` hears of the sessions' shrinking backlogs.
    EngineServer(asio::any_io_executor io, Options options, OpenHandler on_open,
                 std::shared_ptr<DrainSignal> drained = std::make_shared<DrainSignal>());

    void handle(std::shared_ptr<web::Exchange> exchange) override;
    void upgrade(beast::tcp_stream stream, web::Request request) override;

    const Options& options() const { return *options_; }
    // Closes every session and waits up to `timeout` until they are gone (never
    // waiting on an I/O thread's own work: the closing runs on the sessions' strands).
    void close_all(const std::string& reason,
                   std::chrono::milliseconds timeout = std::chrono::seconds(2));
    std::size_t session_count() const;

  private:
    std::shared_ptr<EngineSession> create_session(Strand strand, std::string remote_address,
                                                  std::string sid = {});
    std::shared_ptr<EngineSession> find(const std::string& sid) const;
    bool request_allowed(const web::Request& request) const;

    asio::any_io_executor io_;
    const std::shared_ptr<const Options> options_;
    OpenHandler on_open_;
    const std::shared_ptr<DrainSignal> drained_;
    mutable std::mutex mutex_;
    std::condition_variable sessions_gone_;
    std::unordered_map<std::string, std::shared_ptr<EngineSession>> sessions_;
};

}  // namespace sio
