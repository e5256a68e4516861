#pragma once
// What the Python rendition (reference/tarnwick_analysis.py) and SciPy gave on the cases of
// reference/make_fixtures.py, which wrote fixtures/.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace lv::tw::testing {

inline const std::string FIXTURES = LV_TW_FIXTURES;

inline const nlohmann::json& expected() {
    static const nlohmann::json loaded =
        nlohmann::json::parse(std::ifstream(FIXTURES + "/expected.json"));
    return loaded;
}

// The cases of one kind, for parameterised tests.
inline std::vector<nlohmann::json> cases(const std::string& kind) {
    const auto& all = expected().at(kind);
    return {all.begin(), all.end()};
}

inline std::string case_name(const ::testing::TestParamInfo<nlohmann::json>& info) {
    return info.param.at("name").get<std::string>();
}

inline cv::Mat read_frame(const std::string& name) {
    cv::Mat frame = cv::imread(FIXTURES + "/" + name + ".png", cv::IMREAD_UNCHANGED);
    if (frame.empty()) throw std::runtime_error("missing fixture " + name);
    return frame;
}

// JSON has no NaN: the fixtures write null for it.
inline double real(const nlohmann::json& value) {
    return value.is_null() ? std::numeric_limits<double>::quiet_NaN() : value.get<double>();
}

inline std::vector<double> reals(const nlohmann::json& values) {
    std::vector<double> out;
    for (const auto& value : values) out.push_back(real(value));
    return out;
}

// Equal to the reference within rounding: the same operations, summed in another order.
inline void expect_close(double actual, double reference, const std::string& what = {}) {
    if (std::isnan(reference)) {
        EXPECT_TRUE(std::isnan(actual)) << what << ": " << actual << " is not NaN";
    } else {
        EXPECT_NEAR(actual, reference, 1e-9 * std::max(1.0, std::abs(reference))) << what;
    }
}

}  // namespace lv::tw::testing
