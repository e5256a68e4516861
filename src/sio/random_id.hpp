#pragma once

#include <string>

namespace sio {

// 20 URL-safe characters drawn from the kernel's cryptographic random source
// (120 bits), for session and socket ids that cannot be guessed.
std::string random_id();

}  // namespace sio
