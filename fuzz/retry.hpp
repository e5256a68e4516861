#pragma once
// libFuzzer's timer signals interrupt blocking socket calls; the harnesses try them again.
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace fuzz {

// Calls `call(error_code&)` until it is not interrupted; throws any other failure. A connect
// that was interrupted goes on in the kernel: call it on a closed socket each time.
template <class Call>
void retry_interrupted(Call call) {
    boost::system::error_code ec;
    do {
        ec = {};
        call(ec);
    } while (ec == boost::asio::error::interrupted);
    if (ec) throw boost::system::system_error(ec);
}

}  // namespace fuzz
