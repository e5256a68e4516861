#include "sim/backend/standin_backend.hpp"

#include <boost/asio/steady_timer.hpp>

#include "bounded_json/parse.hpp"
#include "web/server.hpp"

namespace sim::backend {
namespace {

using nlohmann::ordered_json;
namespace http = web::http;

ordered_json to_json(const RecordedRequest& request) {
    return {{"method", request.method},
            {"path", request.path},
            {"authorized", request.authorized},
            {"body", request.body}};
}

web::Response set_behaviour_route(BackendApi& api, const web::Exchange& exchange) {
    try {
        const auto body = bounded_json::parse<ordered_json>(exchange.request().body());
        // A missing key falls back to its default, so the body {} makes the backend healthy again.
        // A body that is not an object, or a value of the wrong type, throws and ends as a 400.
        const Behaviour behaviour{failure_from_name(body.value("failure", "none")),
                                  std::chrono::milliseconds(body.value("delay_ms", 0))};
        // Checked before set_behaviour(), so a refused body leaves the previous behaviour in
        // force.
        if (behaviour.delay.count() < 0) throw std::invalid_argument("delay_ms is negative");
        api.set_behaviour(behaviour);
        return web::json_response(http::status::ok, {{"failure", failure_name(behaviour.failure)},
                                                     {"delay_ms", behaviour.delay.count()}});
    } catch (const std::exception& error) {
        return web::json_response(http::status::bad_request, {{"detail", error.what()}});
    }
}

web::ServerOptions loopback_server(std::uint16_t port, std::function<void(std::string_view)> log) {
    web::ServerOptions options;
    options.address = "127.0.0.1";
    options.port = port;
    options.on_error = std::move(log);
    return options;
}

}  // namespace

// Everything under the base path; a mount, so that slow answers wait on a timer and
// occupy no thread.
class StandinBackend::Api final : public web::Mount {
  public:
    // Keeps a plain reference, so the StandinBackend must outlive every call to this mount.
    explicit Api(StandinBackend& owner) : owner_(owner) {}

    void handle(std::shared_ptr<web::Exchange> exchange) override {
        // The answer is chosen and recorded before the delay, so a behaviour set during the wait
        // does not change it.
        auto outcome = owner_.api_.answer(exchange->request(), exchange->path());
        if (owner_.log_) {
            owner_.log_(
                std::string(exchange->request().method_string()) + " " + exchange->path() + " -> " +
                (outcome.dropped ? "dropped" : std::to_string(outcome.response.result_int())));
        }
        if (outcome.delay.count() == 0) return conclude(*exchange, std::move(outcome));
        auto timer =
            std::make_shared<boost::asio::steady_timer>(owner_.server_->io(), outcome.delay);
        // The handler shares ownership of the timer and the exchange to keep both alive until it
        // runs; destroying the timer would cancel the wait. It is mutable so that the outcome can
        // be moved out of it.
        timer->async_wait([timer, exchange,
                           outcome = std::move(outcome)](boost::system::error_code error) mutable {
            // A cancelled wait reports an error, and the exchange is then let go without a
            // response.
            if (!error) conclude(*exchange, std::move(outcome));
        });
    }

    // An upgrade request is neither answered nor recorded: the socket is simply closed, and an
    // error in closing it makes no difference.
    void upgrade(web::beast::tcp_stream stream, web::Request) override {
        web::beast::error_code ignored;
        stream.socket().close(ignored);
    }

  private:
    static void conclude(web::Exchange& exchange, Outcome outcome) {
        if (outcome.dropped) return exchange.drop();
        exchange.respond(std::move(outcome.response));
    }

    StandinBackend& owner_;
};

// The server gets its logger from log_, as options.log has been moved from by then. Members are
// initialised in the order of their declaration, so log_ must be declared before server_.
StandinBackend::StandinBackend(StandinOptions options)
    : api_(std::move(options.base_path), std::move(options.units),
           std::move(options.accepted_token)),
      log_(std::move(options.log)),
      server_(std::make_unique<web::Server>(loopback_server(options.port, log_))) {
    server_->mount(api_.base_path(), std::make_shared<Api>(*this));
    add_control_routes();
    server_->start();
}

StandinBackend::~StandinBackend() = default;

// Asks the server instead of keeping the port from the options, and base_url() builds on this
// answer.
std::uint16_t StandinBackend::port() const { return server_->port(); }

std::string StandinBackend::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port()) + api_.base_path();
}

void StandinBackend::stop() { server_->stop(); }

// The handlers capture this object, so it must stay in place for as long as the server can call
// them. Their paths are absolute and do not move with the base path.
void StandinBackend::add_control_routes() {
    server_->route(
        http::verb::post, "/standin/behaviour",
        [this](const web::Exchange& exchange) { return set_behaviour_route(api_, exchange); },
        web::Dispatch::io);
    server_->route(
        http::verb::get, "/standin/requests",
        [this](const web::Exchange&) {
            ordered_json list = ordered_json::array();
            // Walks a copy of the record, so BackendApi's mutex is not held while the JSON is
            // built.
            for (const auto& request : api_.requests()) list.push_back(to_json(request));
            return web::json_response(http::status::ok, list);
        },
        web::Dispatch::io);
    server_->route(
        http::verb::delete_, "/standin/requests",
        [this](const web::Exchange&) {
            api_.clear_requests();
            return web::empty_response(http::status::no_content);
        },
        web::Dispatch::io);
}

}  // namespace sim::backend
