#pragma once
// The bearer token the tests hand to the service and its backend. It carries the mark that the
// check of the whole run's output looks for, so a token leaked into a log or answer is found.

namespace support {

inline constexpr const char* bearer_token = "s3cr3t-t0ken";

}  // namespace support
