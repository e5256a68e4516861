#include "lv/tw/tw_params.hpp"

#include <limits>

namespace lv::tw {
namespace {

bool is_span(double start, double end) { return 0 <= start && start < end && end <= 1; }

}  // namespace

void TWROIParams::read_fields(ObjectReader& reader) {
    startX = reader.required_number("startX");
    startY = reader.required_number("startY");
    endX = reader.required_number("endX");
    endY = reader.required_number("endY");
    if (reader.failed()) return;
    if (!is_span(startX, endX))
        reader.add({reader.location(), "Invalid X coordinates for ROI.", "value_error"});
    if (!is_span(startY, endY))
        reader.add({reader.location(), "Invalid Y coordinates for ROI.", "value_error"});
}

Json TWROIParams::to_json() const {
    return {{"startX", startX}, {"startY", startY}, {"endX", endX}, {"endY", endY}};
}

void TWAlignParams::read_fields(ObjectReader& reader) {
    StoneType::read_fields(reader);
    roi = reader.optional_record<TWROIParams>("roi");
}

Json TWAlignParams::to_json() const {
    Json out = StoneType::to_json();
    out["roi"] = roi ? roi->to_json() : Json(nullptr);
    return out;
}

void TWActionRequest::read_fields(ObjectReader& reader) {
    ActionRequest::read_fields(reader);
    reader.limit_to("action", ACTION_KINDS, Letters::lowered);
}

TWAlignParams parse_align_params(const std::optional<Json>& params) {
    return parse_params<TWAlignParams>(params);
}

void UserInput::read_fields(ObjectReader& reader) {
    StoneType::read_fields(reader);
    exposure = reader.optional_number("exposure", 0, std::numeric_limits<double>::infinity());
    unit = reader.required_text("unit");
}

Json UserInput::to_json() const {
    Json out = StoneType::to_json();
    out["exposure"] = exposure ? Json(*exposure) : Json(nullptr);
    out["unit"] = unit;
    return out;
}

}  // namespace lv::tw
