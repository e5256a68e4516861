#include "sim/backend/submissions.hpp"

#include <algorithm>

namespace sim::backend {
namespace {

using nlohmann::ordered_json;

bool is_text(const ordered_json& value) { return value.is_string(); }
bool is_number(const ordered_json& value) { return value.is_number(); }
bool is_text_or_null(const ordered_json& value) { return value.is_string() || value.is_null(); }
bool is_flag_or_null(const ordered_json& value) { return value.is_boolean() || value.is_null(); }
// Every Base64-encoded PNG begins with the encoded PNG signature.
bool is_png_base64(const ordered_json& value) {
    return value.is_string() && value.get_ref<const std::string&>().starts_with("iVBORw0KGgo");
}

struct Field {
    const char* key;
    bool (*valid)(const ordered_json&);
    const char* expected;
    bool required = true;
};

const Field fields[] = {
    {"deviceType", is_text, "must be text"},
    {"ID", is_text_or_null, "must be text or null"},
    {"deviceID", is_text, "must be text"},
    {"exposure", is_number, "must be a number"},
    {"imageBase64", is_png_base64, "must be a Base64-encoded PNG image"},
    {"LVserviceVersion", is_text, "must be text"},
    {"timestamp", is_number, "must be a number"},
    {"stoneType", is_text, "must be text"},
    {"shape", is_text, "must be text"},
    {"firstRegistration", is_flag_or_null, "must be true, false or null", false},
    {"secondRegistration", is_flag_or_null, "must be true, false or null", false},
};

}  // namespace

ordered_json submission_errors(const ordered_json& body) {
    ordered_json errors = ordered_json::object();
    if (!body.is_object()) {
        errors["body"] = "must be a JSON object";
        return errors;
    }
    for (const Field& field : fields) {
        const auto value = body.find(field.key);
        if (value == body.end()) {
            if (field.required) errors[field.key] = "missing";
        } else if (!field.valid(*value)) {
            errors[field.key] = field.expected;
        }
    }
    return errors;
}

ordered_json StoneRegistry::answer(Action action, const ordered_json& submission) {
    const ordered_json& id = submission["ID"];
    const std::string& stone_type = submission["stoneType"].get_ref<const std::string&>();
    const auto registration = [&](const auto& entry) {
        return id.is_string() && entry.first == id;
    };

    ordered_json answer{{"ID", id}};
    switch (action) {
        case Action::register_stone: {
            if (id.is_string()) {
                std::erase_if(registered_, registration);
                if (registered_.size() == capacity) registered_.erase(registered_.begin());
                registered_.emplace_back(id.get<std::string>(), stone_type);
            }
            answer["status"] = "registered";
            answer["stoneType"] = stone_type;
            break;
        }
        case Action::authenticate: {
            const bool known = std::any_of(registered_.begin(), registered_.end(), registration);
            answer["status"] = known ? "authenticated" : "not_registered";
            answer["authenticated"] = known;
            break;
        }
        case Action::identify: {
            const auto match =
                std::find_if(registered_.rbegin(), registered_.rend(),
                             [&](const auto& entry) { return entry.second == stone_type; });
            const bool found = match != registered_.rend();
            answer["status"] = found ? "identified" : "not_found";
            answer["identified"] = found;
            answer["match"] = found ? ordered_json(match->first) : ordered_json(nullptr);
            break;
        }
    }
    return answer;
}

}  // namespace sim::backend
