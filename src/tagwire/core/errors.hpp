#pragma once
// The driver's errors. Where one wraps an underlying failure, it is thrown with
// std::throw_with_nested, so the cause stays reachable through std::rethrow_if_nested.

#include <stdexcept>

namespace tagwire {

class RfidReaderError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The link could not be opened, or is not open.
class ConnectionError : public RfidReaderError {
  public:
    using RfidReaderError::RfidReaderError;
};

// The reader could not be reached or written to.
class DeviceError : public RfidReaderError {
  public:
    using RfidReaderError::RfidReaderError;
};

// A scan that cannot start.
class ScanError : public RfidReaderError {
  public:
    using RfidReaderError::RfidReaderError;
};

class TagError : public RfidReaderError {
  public:
    using RfidReaderError::RfidReaderError;
};

}  // namespace tagwire
