#include "gx/feature.hpp"

#include <utility>

#include "gx/errors.hpp"

namespace gx {

Feature FeatureSet::feature(std::string name) { return Feature(*this, std::move(name)); }

Feature::Feature(FeatureSet& owner, std::string name) : owner_(&owner), name_(std::move(name)) {}

Feature::Feature(std::shared_ptr<const void> keep_alive, FeatureSet& owner, std::string name)
    : keep_alive_(std::move(keep_alive)), owner_(&owner), name_(std::move(name)) {}

Value Feature::get() const { return owner_->get_feature(name_); }

void Feature::set(const Value& value) { owner_->set_feature(name_, value); }

Range Feature::get_range() const { return owner_->get_feature_range(name_); }

void Feature::send_command() { owner_->send_feature_command(name_); }

template <>
std::int64_t Feature::get<std::int64_t>() const {
    const Value value = get();
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
    throw InvalidParameter(name_ + " is not an integer feature");
}

template <>
double Feature::get<double>() const {
    const Value value = get();
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return static_cast<double>(*integer);
    if (const auto* number = std::get_if<double>(&value)) return *number;
    throw InvalidParameter(name_ + " is not a numeric feature");
}

template <>
std::string Feature::get<std::string>() const {
    Value value = get();
    if (auto* entry = std::get_if<std::string>(&value)) return std::move(*entry);
    throw InvalidParameter(name_ + " is not an enumeration feature");
}

}  // namespace gx
