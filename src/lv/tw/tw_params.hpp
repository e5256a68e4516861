#pragma once
// The request records of the Tarnwick unit: its action requests with their alignment
// parameters and region of interest, and its user input.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "lv/json.hpp"
#include "lv/object_reader.hpp"
#include "lv/records.hpp"

namespace lv::tw {

// The action kinds the unit performs, lower case: three submissions and the alignment alone.
inline constexpr std::array<std::string_view, 4> ACTION_KINDS{"fp", "auth", "id", "align"};

// The part of the rotated frame that captures and scan frames keep, in fractions of its width
// and height (0 the left or top edge, 1 the right or bottom edge). Valid only when
// 0 <= startX < endX <= 1 and 0 <= startY < endY <= 1.
struct TWROIParams {
    static constexpr std::string_view record_name = "TWROIParams";

    double startX = 0;
    double startY = 0;
    double endX = 1;
    double endY = 1;

    double width() const noexcept { return endX - startX; }
    double height() const noexcept { return endY - startY; }

    void read_fields(ObjectReader& reader);
    Json to_json() const;
};

// Parameters of every action: the stone type and the region of interest, if any.
struct TWAlignParams : StoneType {
    static constexpr std::string_view record_name = "TWAlignParams";

    std::optional<TWROIParams> roi;

    void read_fields(ObjectReader& reader);
    Json to_json() const;
};

// An action request whose kind is one of ACTION_KINDS.
struct TWActionRequest : ActionRequest {
    static constexpr std::string_view record_name = "TWActionRequest";

    void read_fields(ObjectReader& reader);
};

// The parameters of an action request. Throws ValidationError for parameters that fail the
// record (the region of interest's rules included), ActionRequestError for a request without
// parameters.
TWAlignParams parse_align_params(const std::optional<Json>& params);

// What the browser sends the selected Tarnwick unit: the stone type and, if the user chose
// one, the exposure time in µs.
struct UserInput : StoneType {
    static constexpr std::string_view record_name = "UserInput";

    std::optional<double> exposure;  // not negative
    std::string unit;

    void read_fields(ObjectReader& reader);
    Json to_json() const;
};

}  // namespace lv::tw
