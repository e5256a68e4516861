/*
 * Turns an exception into text: the demangled type and message first, then one line per cause,
 * found by recursing through the nested exceptions. The exception_ptr overload rethrows its
 * exception to get at the object and hands it to the other overload.
 */
#include "nvhw/describe.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <typeinfo>

namespace nvhw {

namespace {

constexpr std::string_view UNKNOWN = "unknown exception";

std::string demangled(const std::type_info& type) {
    int status = 0;
    // The demangler allocates with malloc, hence std::free. On failure status is not 0 and the raw
    // type name is used.
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    std::string text = status == 0 ? name.get() : type.name();
    // std::throw_with_nested wraps the thrown type; show the type the code threw.
    constexpr std::string_view wrapper = "std::_Nested_exception<";
    if (text.starts_with(wrapper) && text.ends_with('>')) {
        // "std::_Nested_exception<a::B>" becomes "a::B"; the extra 1 drops the closing bracket.
        text = text.substr(wrapper.size(), text.size() - wrapper.size() - 1);
    }
    return text;
}

std::string one_line(const std::exception& error) {
    return demangled(typeid(error)) + ": " + error.what();
}

void append_causes(const std::exception& error, std::string& text) {
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    // The pointer is null when nothing was being handled at construction, and rethrowing null is
    // not allowed.
    if (!nested || !nested->nested_ptr()) return;
    try {
        std::rethrow_exception(nested->nested_ptr());
    } catch (const std::exception& cause) {
        text += "\ncaused by " + one_line(cause);
        // Recursion happens inside the handler, while `cause` is still alive.
        append_causes(cause, text);
    } catch (...) {
        text += "\ncaused by ";
        text += UNKNOWN;
    }
}

}  // namespace

std::string describe(const std::exception& error) {
    std::string text = one_line(error);
    append_causes(error, text);
    return text;
}

std::string describe(std::exception_ptr error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return describe(failure);
    } catch (...) {
        return std::string(UNKNOWN);
    }
}

}  // namespace nvhw
