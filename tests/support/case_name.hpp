#pragma once
// Names a parameterised test's case after a text of the case (a path, a logger name), so that
// the test output says which case it is: each character that may not stand in a test name
// becomes "_".

#include <cctype>
#include <string>
#include <string_view>

namespace support {

inline std::string case_name(std::string_view text) {
    std::string name(text);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name.empty() ? "_" : name;
}

}  // namespace support
