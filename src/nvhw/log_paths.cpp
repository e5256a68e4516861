/*
 * Composes the default log location as state directory / organization / application / file name,
 * without creating anything on disk. The state directory comes from an environment variable, or
 * from the home directory when that is unset.
 */
#include <cstdlib>
#include <filesystem>

#include "nvhw/logging.hpp"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace nvhw {

namespace {

std::filesystem::path home_directory() {
#ifdef _WIN32
    const char* home = std::getenv("USERPROFILE");
    // A path must not be built from a null pointer; an empty home makes the result relative.
    return home ? home : "";
#else
    if (const char* home = std::getenv("HOME")) return home;
    // Null when the user has no passwd entry.
    const passwd* user = getpwuid(getuid());
    return user ? user->pw_dir : "";
#endif
}

// A variable that is set but empty gives an empty base: a directory relative to the working one.
std::filesystem::path state_base_directory() {
#ifdef _WIN32
    if (const char* base = std::getenv("LOCALAPPDATA")) return base;
    return home_directory() / "AppData" / "Local";
#else
    if (const char* base = std::getenv("XDG_STATE_HOME")) return base;
    return home_directory() / ".local" / "state";
#endif
}

}  // namespace

std::filesystem::path get_default_log_directory(std::string_view app_name,
                                                std::string_view organization) {
    // With base "/s", organization "o" and application "a" this is "/s/o/a"; an absolute part
    // would replace everything before it.
    return state_base_directory() / organization / app_name;
}

std::filesystem::path get_default_log_file_path(std::string_view file_name,
                                                std::string_view app_name,
                                                std::string_view organization) {
    return get_default_log_directory(app_name, organization) / file_name;
}

}  // namespace nvhw
