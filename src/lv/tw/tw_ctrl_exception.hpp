#pragma once
// The error of the motion controller link and of the alignment procedure.

#include <stdexcept>
#include <string>

namespace lv::tw {

enum class ErrorCode {
    BUTTON_PRESSED = 0,
    TIMEOUT = 1,
    CANCELLED = 2,
    COM_ERROR = 3,
    OUT_OF_RANGE = 4,
    UNKNOWN = 10,
};

// The message is the exception's text; the alignment shows it to the user.
class TWCtrlException : public std::runtime_error {
  public:
    static constexpr const char* DEFAULT_MESSAGE = "TW controller error.";

    explicit TWCtrlException(const std::string& message = DEFAULT_MESSAGE,
                             ErrorCode code = ErrorCode::UNKNOWN)
        : std::runtime_error(message), code_(code) {}

    std::string message() const { return what(); }
    ErrorCode code() const noexcept { return code_; }

  private:
    ErrorCode code_;
};

// The messages of the link's own failures.
inline constexpr const char* BUTTON_PRESSED_MESSAGE = "Reset button pressed.";
inline constexpr const char* CANCELLED_MESSAGE = "Action cancelled.";
inline constexpr const char* ALIGNMENT_ERROR_MESSAGE = "Alignment error. Please retry.";

}  // namespace lv::tw
