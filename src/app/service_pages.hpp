#pragma once

namespace app {

class LVApp;

// The landing redirect, the debugging and developer pages, opening the front end,
// the health check, the log download and the shutdown route.
void register_service_pages(LVApp& app);

}  // namespace app
