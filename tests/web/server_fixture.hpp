#pragma once
// A real server on a free loopback port, with its error reports collected, and the
// small synchronisation aids that tests of concurrent handlers need.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http_client.hpp"
#include "web/server.hpp"

namespace web_test {

using namespace std::chrono_literals;

// A condition that threads wait for, with a bound so a broken server fails the test.
class Signal {
  public:
    void raise();
    bool wait(std::chrono::milliseconds limit = 5s);
    bool raised();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

class ServerFixture : public ::testing::Test {
  protected:
    ServerFixture();
    void TearDown() override;

    // Built on first use from `options`; register routes, then start().
    web::Server& server();
    void start();
    Client client() { return Client(server().port()); }
    std::vector<std::string> errors();

    web::ServerOptions options;

  private:
    std::mutex errors_mutex_;
    std::vector<std::string> errors_;
    std::unique_ptr<web::Server> server_;  // reports into errors_, so goes first
};

}  // namespace web_test
