#include "sim/camera_feature_table.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

#include "gx/errors.hpp"

namespace sim {
namespace {

std::string describe(const gx::Value& value) {
    return std::visit([](const auto& v) { return fmt::format("{}", v); }, value);
}

const char* kind_name(bool integer) { return integer ? "an integer" : "a number"; }

}  // namespace

void FeatureTable::add_integer(const std::string& name, std::int64_t value, std::int64_t min,
                               std::int64_t max, bool writable) {
    features_[name] = {Kind::INTEGER, value, min, max, {}, writable};
}

void FeatureTable::add_float(const std::string& name, double value, double min, double max,
                             bool writable) {
    features_[name] = {Kind::FLOAT, value, min, max, {}, writable};
}

void FeatureTable::add_enumeration(const std::string& name, std::string value,
                                   std::vector<std::string> entries) {
    features_[name] = {Kind::ENUMERATION, std::move(value), {}, {}, std::move(entries), true};
}

void FeatureTable::add_command(const std::string& name) {
    features_[name] = {Kind::COMMAND, {}, {}, {}, {}, true};
}

const FeatureTable::Entry& FeatureTable::at(const std::string& name) const {
    const auto found = features_.find(name);
    if (found == features_.end()) throw gx::UnknownFeature("Unknown feature: " + name);
    return found->second;
}

FeatureTable::Entry& FeatureTable::at(const std::string& name) {
    return const_cast<Entry&>(std::as_const(*this).at(name));
}

gx::Value FeatureTable::get(const std::string& name) const {
    const Entry& feature = at(name);
    if (feature.kind == Kind::COMMAND)
        throw gx::InvalidCall(name + " is a command and has no value");
    return feature.value;
}

gx::Value FeatureTable::checked(const std::string& name, const Entry& feature,
                                const gx::Value& value) {
    switch (feature.kind) {
        case Kind::COMMAND:
            throw gx::InvalidCall(name + " is a command and has no value");
        case Kind::ENUMERATION: {
            const auto* entry = std::get_if<std::string>(&value);
            if (!entry)
                throw gx::InvalidParameter(
                    fmt::format("{} expects one of {}", name, feature.entries));
            if (std::ranges::find(feature.entries, *entry) == feature.entries.end())
                throw gx::InvalidParameter(
                    fmt::format("{}: '{}' is not one of {}", name, *entry, feature.entries));
            return value;
        }
        case Kind::INTEGER:
        case Kind::FLOAT: {
            const bool integer = feature.kind == Kind::INTEGER;
            gx::Value number = value;
            if (!integer && std::holds_alternative<std::int64_t>(value))
                number = static_cast<double>(std::get<std::int64_t>(value));
            if (number.index() != feature.value.index())
                throw gx::InvalidParameter(fmt::format("{} expects {}, not {}", name,
                                                       kind_name(integer), describe(value)));
            if (number < feature.min || number > feature.max)
                throw gx::InvalidParameter(fmt::format("{}: {} is outside [{}, {}]", name,
                                                       describe(value), describe(feature.min),
                                                       describe(feature.max)));
            return number;
        }
    }
    throw gx::InvalidParameter(name);  // unreachable: every kind is handled above
}

void FeatureTable::set(const std::string& name, const gx::Value& value) {
    Entry& feature = at(name);
    if (!feature.writable) throw gx::InvalidCall(name + " is read-only");
    feature.value = checked(name, feature, value);
}

gx::Range FeatureTable::range(const std::string& name) const {
    const Entry& feature = at(name);
    if (feature.kind != Kind::INTEGER && feature.kind != Kind::FLOAT)
        throw gx::InvalidParameter(name + " is not a numeric feature and has no range");
    if (feature.kind == Kind::INTEGER) return {feature.min, feature.max, std::int64_t{1}};
    return {feature.min, feature.max, 0.0};
}

void FeatureTable::check_command(const std::string& name) const {
    if (at(name).kind != Kind::COMMAND) throw gx::InvalidCall(name + " is not a command");
}

std::int64_t FeatureTable::integer(const std::string& name) const {
    return std::get<std::int64_t>(get(name));
}

double FeatureTable::number(const std::string& name) const { return std::get<double>(get(name)); }

const std::string& FeatureTable::entry(const std::string& name) const {
    return std::get<std::string>(at(name).value);
}

void FeatureTable::set_limits(const std::string& name, const gx::Value& min, const gx::Value& max) {
    Entry& feature = at(name);
    feature.min = min;
    feature.max = max;
    feature.value = std::clamp(feature.value, min, max);
}

void FeatureTable::store(const std::string& name, const gx::Value& value) {
    at(name).value = value;
}

}  // namespace sim
