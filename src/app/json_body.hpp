#pragma once
// Routes that take a JSON body and refuse one that fails validation.

#include <functional>

#include "lv/object_reader.hpp"
#include "nvhw/logging.hpp"
#include "web/responses.hpp"
#include "web/server.hpp"

namespace app {

// The service's one refusal answer, the refusal logged.
inline web::Response refusal_response(const web::Exchange& exchange,
                                      const lv::ValidationError& refusal) {
    nvhw::get_logger("lvs.app.api")->info("Refused {}: {}", exchange.path(), refusal.what());
    const auto refused = lv::refusal_answer(refusal);
    return web::json_response(static_cast<web::http::status>(refused.status), refused.body);
}

// `handle`'s answer, or the refusal answer when it throws a ValidationError.
inline web::Response answer_or_refuse(const web::Exchange& exchange,
                                      const std::function<web::Response()>& handle) {
    try {
        return handle();
    } catch (const lv::ValidationError& refusal) {
        return refusal_response(exchange, refusal);
    }
}

// A handler of a JSON body of `Record`; a body that fails validation is refused before it runs.
template <class Record>
web::Handler with_body(std::function<web::Response(const web::Exchange&, Record)> handler) {
    return [handler = std::move(handler)](const web::Exchange& exchange) {
        Record record;
        try {
            record = lv::parse_body<Record>(exchange.request().body());
        } catch (const lv::ValidationError& refusal) {
            return refusal_response(exchange, refusal);
        }
        return handler(exchange, std::move(record));
    };
}

}  // namespace app
