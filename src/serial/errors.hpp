#pragma once

#include <string>
#include <system_error>

namespace serial {

// A serial port that cannot be opened, read, written or configured, or ports that cannot
// be listed. The code is the operating system's error where there is one.
class SerialError : public std::system_error {
  public:
    using std::system_error::system_error;
};

}  // namespace serial
