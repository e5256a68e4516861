#include "sio/server.hpp"

#include <algorithm>

#include "sio/client.hpp"

namespace sio {

Server::Server(asio::any_io_executor io, asio::any_io_executor serial, Options options)
    : namespaces_(std::make_shared<NamespaceRegistry>(std::move(serial), options.log, drained_)) {
    const auto connect_timeout = options.connect_timeout;
    auto log = options.log;
    engine_ = std::make_shared<EngineServer>(
        std::move(io), std::move(options),
        [namespaces = namespaces_, connect_timeout,
         log](const std::shared_ptr<EngineSession>& session) {
            Client::attach(session, namespaces, connect_timeout, log);
        },
        drained_);
}

Server::Server(web::Server& web, Options options)
    : Server(web.io().get_executor(), web.serial_executor(), std::move(options)) {}

// The web server may already have taken its I/O down, so only the tasks are stopped here.
Server::~Server() { stop_background_tasks(); }

Namespace& Server::of(const std::string& name, Dispatch dispatch) {
    return namespaces_->of(name, dispatch);
}

BackgroundTask Server::start_background_task(std::function<void(std::stop_token)> task) {
    const auto& log = options().log;
    BackgroundTask started(std::move(task), [log](const char* message) {
        if (log) log(LogLevel::error, std::string("background task failed: ") + message);
    });
    const std::lock_guard lock(tasks_mutex_);
    std::erase_if(tasks_, [](const BackgroundTask& t) { return !t.running(); });
    tasks_.push_back(started);
    return started;
}

void Server::close() {
    engine_->close_all("server shutting down");
    stop_background_tasks();
}

void Server::stop_background_tasks() {
    std::vector<BackgroundTask> tasks;
    {
        const std::lock_guard lock(tasks_mutex_);
        tasks.swap(tasks_);
    }
    for (auto& task : tasks) task.request_stop();
    for (auto& task : tasks) task.join();
}

void Server::handle(std::shared_ptr<web::Exchange> exchange) {
    engine_->handle(std::move(exchange));
}

void Server::upgrade(beast::tcp_stream stream, web::Request request) {
    engine_->upgrade(std::move(stream), std::move(request));
}

}  // namespace sio
