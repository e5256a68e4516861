#pragma once

#include <cstdint>
#include <optional>

namespace genicam {

// Turns the frame ids a camera stamps on its frames into counts since acquisition started,
// from 0. GigE Vision 1.x cameras count in 16 bits, from 1 to 65535 and then 1 again; a
// count that falls back is taken as such a wrap, so ids keep growing over long runs.
class FrameIds {
  public:
    std::uint64_t count(std::uint64_t camera_id);

  private:
    static constexpr std::uint64_t WRAP = 65535;

    std::optional<std::uint64_t> first_;
    std::uint64_t previous_ = 0;
    std::uint64_t wraps_ = 0;
};

}  // namespace genicam
