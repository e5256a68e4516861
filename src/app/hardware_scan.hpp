#pragma once
// GET /scan_hardware in its three steps: the local device scan on the serial executor, the
// backend lookup on the blocking pool (it may take many seconds, during which every other
// route goes on), and the building and booting of the units back on the serial executor.
// Scans run one at a time, in the order they came.

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "web/server.hpp"

namespace app {

class RfidChannel;

class HardwareScans : public std::enable_shared_from_this<HardwareScans> {
  public:
    HardwareScans(web::Server& server, std::string default_backend_url,
                  std::shared_ptr<RfidChannel> rfid_channel);

    // On the serial executor: runs the scan, or queues it behind the one running.
    void request(std::shared_ptr<web::Exchange> exchange);

  private:
    void start(std::shared_ptr<web::Exchange> exchange);
    // On the serial executor, with the lookup's entries or its failure.
    void finish(const std::shared_ptr<web::Exchange>& exchange,
                const std::function<web::Response()>& build);
    void next();

    web::Server& server_;
    const std::string default_backend_url_;
    const std::shared_ptr<RfidChannel> rfid_channel_;
    // Touched on the serial executor only.
    bool running_ = false;
    std::deque<std::shared_ptr<web::Exchange>> waiting_;
};

}  // namespace app
