// Request targets: the path and the query parameters, percent-decoded. Decoding never
// lengthens the text.
#include <cstdint>
#include <cstdlib>

#include "records.hpp"
#include "web/target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    try {
        const auto target = web::parse_target(text);
        if (target.path.size() > text.size()) std::abort();
    } catch (const web::BadTarget&) {
    }
    try {
        web::parse_query(text);
    } catch (const web::BadTarget&) {
    }
    for (const bool plus_is_space : {false, true}) {
        try {
            if (web::percent_decode(text, plus_is_space).size() > text.size()) std::abort();
        } catch (const web::BadTarget&) {
        }
    }
    return 0;
}
