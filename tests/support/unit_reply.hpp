#pragma once
// Unit replies compared and printed in test expectations.

#include <ostream>

#include "nvhw/units/unit.hpp"

namespace nvhw {

inline bool operator==(const UnitReply& a, const UnitReply& b) {
    return a.body == b.body && a.status_code == b.status_code;
}

inline std::ostream& operator<<(std::ostream& out, const UnitReply& reply) {
    return out << reply.status_code << " " << reply.body.dump();
}

}  // namespace nvhw
