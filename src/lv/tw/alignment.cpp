#include "lv/tw/alignment.hpp"

#include "lv/tw/tw_ctrl_exception.hpp"

namespace lv::tw {

// Placeholder until the procedure is built: every alignment fails as the user would be told.
void align(AlignmentContext&) {
    throw TWCtrlException(ALIGNMENT_ERROR_MESSAGE, ErrorCode::UNKNOWN);
}

}  // namespace lv::tw
