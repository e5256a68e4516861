#include "gx/feature.hpp"

#include <gtest/gtest.h>

#include <map>

#include "gx/errors.hpp"

namespace {

// Features kept in a map; enough to see what the Feature handle makes of each value.
class MapFeatures : public gx::FeatureSet {
  public:
    std::map<std::string, gx::Value> values{{"Width", std::int64_t{1600}},
                                            {"ExposureTime", 2500.5},
                                            {"TriggerMode", std::string("ON")}};
    std::string last_command;

  private:
    gx::Value get_feature(const std::string& name) override { return values.at(name); }
    void set_feature(const std::string& name, const gx::Value& value) override {
        values[name] = value;
    }
    gx::Range get_feature_range(const std::string&) override {
        return {std::int64_t{1}, std::int64_t{9}, std::int64_t{1}};
    }
    void send_feature_command(const std::string& name) override { last_command = name; }
};

TEST(Feature, TypedReadsConvertOnlyWhereNothingIsLost) {
    MapFeatures features;
    EXPECT_EQ(features.feature("Width").get<std::int64_t>(), 1600);
    EXPECT_DOUBLE_EQ(features.feature("Width").get<double>(), 1600.0);
    EXPECT_DOUBLE_EQ(features.feature("ExposureTime").get<double>(), 2500.5);
    EXPECT_EQ(features.feature("TriggerMode").get<std::string>(), "ON");

    EXPECT_THROW(features.feature("ExposureTime").get<std::int64_t>(), gx::InvalidParameter);
    EXPECT_THROW(features.feature("TriggerMode").get<double>(), gx::InvalidParameter);
    EXPECT_THROW(features.feature("Width").get<std::string>(), gx::InvalidParameter);
}

TEST(Feature, ForwardsWritesRangesAndCommandsByName) {
    MapFeatures features;
    features.feature("ExposureTime").set(100);  // an int literal becomes an integer value
    EXPECT_EQ(features.values.at("ExposureTime"), gx::Value(std::int64_t{100}));
    features.feature("TriggerMode").set("OFF");
    EXPECT_EQ(features.values.at("TriggerMode"), gx::Value(std::string("OFF")));
    EXPECT_EQ(features.feature("Width").get_range().max, gx::Value(std::int64_t{9}));
    features.feature("TriggerSoftware").send_command();
    EXPECT_EQ(features.last_command, "TriggerSoftware");
}

}  // namespace
