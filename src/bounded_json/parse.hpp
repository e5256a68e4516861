#pragma once
// JSON parsing of text from outside the service, with a limit on how deeply arrays and objects
// nest.
//
// nlohmann's parser and destructor are iterative, but copying, comparing and serialising a
// value recurse once per level, and an ordered object copies its values whenever it grows,
// so text nested some ten thousand levels deep exhausts the stack. No message this service
// exchanges comes near MAX_DEPTH levels; deeper text is refused before any value is built,
// exactly as text that is not JSON is refused.

#include <cstddef>
#include <istream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace bounded_json {

inline constexpr std::size_t MAX_DEPTH = 64;

// The offset of the bracket that opens the first array or object nested more than
// `max_depth` levels deep in `text`, or npos when there is none. Brackets inside strings do
// not count; text that is not JSON is scanned all the same, and the parser refuses it.
std::size_t too_deep_at(std::string_view text, std::size_t max_depth = MAX_DEPTH);

// nlohmann's parse of `text`, refusing text nested more than MAX_DEPTH levels deep as it
// refuses text that is not JSON: with a parse_error, or a discarded value when
// `allow_exceptions` is false.
template <class Json = nlohmann::ordered_json>
Json parse(std::string_view text, bool allow_exceptions = true) {
    if (const auto at = too_deep_at(text); at != std::string_view::npos) {
        if (!allow_exceptions) return Json(Json::value_t::discarded);
        throw Json::parse_error::create(101, at + 1,
                                        "syntax error - arrays and objects nest more than " +
                                            std::to_string(MAX_DEPTH) + " levels deep",
                                        nullptr);
    }
    return Json::parse(text, nullptr, allow_exceptions);
}

// The same for the whole of a stream, such as a file.
template <class Json = nlohmann::ordered_json>
Json parse(std::istream& in, bool allow_exceptions = true) {
    const std::string text(std::istreambuf_iterator<char>(in), {});
    return parse<Json>(text, allow_exceptions);
}

}  // namespace bounded_json
