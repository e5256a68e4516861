#pragma once
// A log argument whose text is made only when its line is written: for texts that cost,
// such as a whole JSON value serialised, on lines that are mostly not written.

#include <fmt/core.h>

#include <algorithm>
#include <utility>

namespace nvhw {

template <class Make>
struct DeferredText {
    Make make;  // returns the text
};

template <class Make>
DeferredText<Make> deferred_text(Make make) {
    return {std::move(make)};
}

}  // namespace nvhw

// Written as it is: the field takes no format options.
template <class Make>
struct fmt::formatter<nvhw::DeferredText<Make>> {
    constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }

    template <class FormatContext>
    auto format(const nvhw::DeferredText<Make>& text, FormatContext& context) const {
        const auto made = text.make();
        return std::copy(made.begin(), made.end(), context.out());
    }
};
