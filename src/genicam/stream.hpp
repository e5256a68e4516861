#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "genicam/frame_ids.hpp"
#include "genicam/link.hpp"
#include "gx/data_stream.hpp"
#include "gx/frame_delivery.hpp"

namespace genicam {

// A GenICam camera's first data stream: Aravis receives into a fixed set of buffers sized
// from the camera's payload; this stream's own thread takes each filled buffer and hands it,
// as a frame whose pixels are the buffer's own, to the capture callback (on that thread) or
// to get_image. The buffer goes back to Aravis when the frame's last holder lets it go. At
// most half the buffers are out that way: while that many are held, frames get copies of
// their pixels instead, so a holder of many frames never leaves the camera without buffers.
//
// Its one feature, StreamTransferSize, is the driver's: Aravis sizes its transfers itself,
// so it has the single value 0 and refuses any other.
class BufferReturn;

class Stream final : public gx::DataStream {
  public:
    static constexpr std::size_t BUFFER_COUNT = 8;

    explicit Stream(Link& link) : link_(link) {}
    ~Stream();

    // Opens the stream with buffers of `payload_size` bytes and starts taking frames.
    void start(std::size_t payload_size);
    // Stops taking frames and releases the stream and its buffers; frames not yet taken
    // by get_image are dropped.
    void stop();
    bool running() const { return stream_ != nullptr; }

    // Frames Aravis completed and failed since start, for checks and benchmarks.
    struct Statistics {
        std::uint64_t completed = 0;
        std::uint64_t failures = 0;
        std::uint64_t underruns = 0;
    };
    Statistics statistics() const;

    void register_capture_callback(gx::CaptureCallback callback) override;
    void unregister_capture_callback() override;

  private:
    std::optional<gx::RawImage> wait_for_image(std::chrono::milliseconds timeout) override;
    gx::Value get_feature(const std::string& name) override;
    void set_feature(const std::string& name, const gx::Value& value) override;
    gx::Range get_feature_range(const std::string& name) override;
    void send_feature_command(const std::string& name) override;

    void take_frames();
    gx::RawImage frame_of(arv::Buffer* buffer);

    Link& link_;
    arv::Stream* stream_ = nullptr;
    std::thread taker_;
    std::atomic<bool> taking_ = false;
    FrameIds frame_ids_;
    std::shared_ptr<BufferReturn> returns_;
    gx::FrameDelivery delivery_;
};

}  // namespace genicam
