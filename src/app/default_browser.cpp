#include "app/default_browser.hpp"

#include <sys/wait.h>

#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/child_process.hpp"

namespace app {

bool open_in_default_browser(const std::string& url) {
    const char* browser = std::getenv("BROWSER");
    const std::string command = browser && *browser ? browser : "xdg-open";
    try {
        const pid_t pid = spawn_process({command, url});
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();  // reap, leave no zombie
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace app
