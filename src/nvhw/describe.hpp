#pragma once
// The full description of a failure, for log lines: its type, its message and its causes.

#include <exception>
#include <string>

namespace nvhw {

// "<demangled type>: <message>", then one line "caused by <type>: <message>" for each
// exception nested in it (std::nested_exception), outermost first.
std::string describe(const std::exception& error);
// As above; "unknown exception" for one that is not a std::exception, empty for none.
std::string describe(std::exception_ptr error);

}  // namespace nvhw
