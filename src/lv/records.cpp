#include "lv/records.hpp"

namespace lv {
namespace {

template <class T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

void AuthModel::read_fields(ObjectReader& reader) {
    url = reader.required_text("url");
    token = reader.optional_text("token");
}

Json AuthModel::to_json() const { return {{"url", url}, {"token", or_null(token)}}; }

void StoneType::read_fields(ObjectReader& reader) {
    stoneType = reader.one_of("stoneType", STONE_TYPES, "diamond", Letters::lowered);
}

Json StoneType::to_json() const { return {{"stoneType", stoneType}}; }

void CancelRequest::read_fields(ObjectReader& reader) {
    serial_number = reader.required_text("serial_number");
}

Json CancelRequest::to_json() const { return {{"serial_number", serial_number}}; }

void ActionRequest::read_fields(ObjectReader& reader) {
    AuthModel::read_fields(reader);
    serial_number = reader.required_text("serial_number");
    action = reader.required_text("action", Letters::lowered);
    transaction_id = reader.optional_text("transaction_id");
    params = reader.optional_object("params");
}

Json ActionRequest::to_json() const {
    Json out = AuthModel::to_json();
    out["serial_number"] = serial_number;
    out["action"] = action;
    out["transaction_id"] = or_null(transaction_id);
    out["params"] = or_null(params);
    return out;
}

void ScanHardwareResponse::read_fields(ObjectReader& reader) { units = reader.text_list("units"); }

Json ScanHardwareResponse::to_json() const { return {{"units", units}}; }

}  // namespace lv
