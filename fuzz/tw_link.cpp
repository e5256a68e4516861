// The motion controller's link: the bytes it sends, arriving in reads of any size (records;
// tag bit 0 set for a read while a motion streams its position lines, else while waiting for
// a reply), cut into replies and read as the link reads them, or cut into lines and read as
// position samples.
#include <cstdint>
#include <cstdlib>

#include "bounded_json/parse.hpp"
#include "lv/tw/position_stream.hpp"
#include "lv/tw/replies.hpp"
#include "records.hpp"

namespace {

void read_reply(const std::string& frame) {
    const auto reply = bounded_json::parse<nlohmann::json>(frame, false);
    if (reply.is_discarded()) return;
    for (const auto* key : {"xp", "yp", "zp", "zs", "zmov", "bon"}) {
        lv::tw::reply_flag(reply, key);
        lv::tw::reply_number(reply, key);
    }
}

void read_line(const std::string& line) {
    const auto parsed = lv::tw::parse_stream_line(line);
    if (parsed.problem.empty() &&
        (parsed.sample.index < 0 || parsed.sample.index > lv::tw::MAX_SAMPLE_INDEX))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lv::tw::ReplyBuffer replies(1024);
    lv::tw::LineSplitter lines(256);
    for (const auto& record : fuzz::split_records(fuzz::as_text(data, size))) {
        if (record.tag & 1) {
            lines.append(record.bytes);
            while (auto line = lines.next_line()) read_line(*line);
            if (record.tag & 2) read_line(lines.take_rest());
        } else {
            replies.append(record.bytes);
            if (replies.size() > 1024) std::abort();
            while (auto frame = replies.take_frame()) {
                lv::tw::byte_literal(*frame);
                read_reply(*frame);
            }
        }
    }
    return 0;
}
