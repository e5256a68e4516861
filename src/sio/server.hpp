#pragma once
// Socket.IO v5 server over Engine.IO v4. Mount it on the web server under
// "/socket.io/"; register namespaces and their handlers before clients connect.
//
//   auto io = std::make_shared<sio::Server>(web, options);
//   web.mount("/socket.io/", io);
//   io->of("/chat").on("say", [](const sio::SocketPtr& s, const sio::Json& args, const sio::Ack&
//   ack) { ... });

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sio/background_task.hpp"
#include "sio/engine_server.hpp"
#include "sio/errors.hpp"
#include "sio/namespace.hpp"
#include "sio/options.hpp"
#include "sio/socket.hpp"
#include "web/server.hpp"

namespace sio {

class Server : public web::Mount {
  public:
    // `io` runs the network; `serial` runs the handlers of Dispatch::serial namespaces.
    Server(asio::any_io_executor io, asio::any_io_executor serial, Options options = {});
    // On the web server's I/O threads and serial executor.
    explicit Server(web::Server& web, Options options = {});
    ~Server() override;

    // The namespace of that name, created on first use with the given dispatch.
    Namespace& of(const std::string& name, Dispatch dispatch = Dispatch::serial);

    // Starts a thread that runs `task` until it returns or is asked to stop; close()
    // stops and joins it.
    BackgroundTask start_background_task(std::function<void(std::stop_token)> task);

    // Closes every connection and stops every background task; call it before the web
    // server stops. Repeatable.
    void close();

    const Options& options() const { return engine_->options(); }
    std::size_t connection_count() const { return engine_->session_count(); }

    void handle(std::shared_ptr<web::Exchange> exchange) override;
    void upgrade(beast::tcp_stream stream, web::Request request) override;

  private:
    void stop_background_tasks();

    const std::shared_ptr<DrainSignal> drained_ = std::make_shared<DrainSignal>();
    std::shared_ptr<NamespaceRegistry> namespaces_;
    std::shared_ptr<EngineServer> engine_;
    std::mutex tasks_mutex_;
    std::vector<BackgroundTask> tasks_;
};

}  // namespace sio
