#pragma once

#include <stdexcept>

namespace sio {

// A packet or payload that breaks the Engine.IO or Socket.IO wire format.
class ProtocolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Thrown by a connect handler to refuse the connection; the client receives the message.
class ConnectionRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace sio
