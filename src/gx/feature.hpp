#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

// Features by name: numbers, enumeration entries (as text, see entries.hpp) and commands.
namespace gx {

using Value = std::variant<std::int64_t, double, std::string>;

// Limits of a numeric feature, in the feature's own type.
struct Range {
    Value min;
    Value max;
    Value inc;
};

class Feature;

// Something that has features: a device or one of its data streams.
class FeatureSet {
  public:
    // A handle on the named feature; it must not outlive this set (see Feature's keep_alive).
    Feature feature(std::string name);

  protected:
    ~FeatureSet() = default;

  private:
    friend class Feature;
    virtual Value get_feature(const std::string& name) = 0;
    virtual void set_feature(const std::string& name, const Value& value) = 0;
    virtual Range get_feature_range(const std::string& name) = 0;
    virtual void send_feature_command(const std::string& name) = 0;
};

class Feature {
  public:
    Feature(FeatureSet& owner, std::string name);
    // A handle that keeps its owner alive through `keep_alive` (the device that owns it).
    Feature(std::shared_ptr<const void> keep_alive, FeatureSet& owner, std::string name);

    const std::string& name() const { return name_; }

    Value get() const;
    // The value as T: std::int64_t (integer features), double (any numeric feature) or
    // std::string (enumeration features); another type fails with InvalidParameter.
    template <class T>
    T get() const;

    void set(const Value& value);
    Range get_range() const;
    void send_command();

  private:
    std::shared_ptr<const void> keep_alive_;
    FeatureSet* owner_;
    std::string name_;
};

template <>
std::int64_t Feature::get<std::int64_t>() const;
template <>
double Feature::get<double>() const;
template <>
std::string Feature::get<std::string>() const;

}  // namespace gx
