// The Tagplate reader's byte stream: reads of any size (records) cut into frames, and each
// frame's body read as a tag event of each kind, its record decoded to a UID.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "records.hpp"
#include "tagwire/core/frame_buffer.hpp"
#include "tagwire/tags/conversion.hpp"
#include "tagwire/tags/tags.hpp"

namespace {

void read_tag_record(const std::string& body) {
    for (const std::uint8_t kind : {0x51, 0x52, 0x53}) {
        const auto tag = tagwire::make_tag(kind, body);
        if (tag->uid().empty()) std::abort();
        tag->to_string();
        tag->debug_string();
    }
    for (const std::size_t length : {10u, 15u, 20u}) {
        try {
            tagwire::full_octal_to_decimal_uid(tagwire::raw_uid_digits_to_full_octal(body, length));
        } catch (const std::invalid_argument&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tagwire::FrameBuffer frames(512);
    for (const auto& record : fuzz::split_records(fuzz::as_text(data, size))) {
        auto taken = frames.append(record.bytes);
        if (frames.pending().size() > 512) std::abort();
        for (const auto& message : taken.messages) {
            if (message.empty() || message.size() >= 512) std::abort();
            read_tag_record(message);
        }
    }
    return 0;
}
