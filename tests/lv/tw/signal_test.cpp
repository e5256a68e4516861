/*
 * Compares the signal routines with results that NumPy and SciPy gave for the same input, read
 * from the JSON fixtures. Each parameterised suite draws its cases from cases() under one key and
 * takes the test names from the cases themselves. Indices must match exactly, while computed reals
 * go through expect_close, which allows for rounding and treats a null as NaN. Where the fixture
 * has null in place of a whole index list, the routine must throw std::invalid_argument. The plain
 * tests add inputs that are refused without needing a fixture.
 */
#include "lv/tw/signal.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "reference_fixtures.hpp"

namespace lv::tw::testing {
namespace {

// ---- argsort: NumPy's order of equal values ----

class Argsort : public ::testing::TestWithParam<nlohmann::json> {};

// Several orders are valid when values are equal, so a correct sort is not enough: comparing the
// whole index list also pins how ties come out.
TEST_P(Argsort, OrdersEqualValuesAsNumPyDoes) {
    const std::vector<double> values = reals(GetParam().at("values"));
    EXPECT_EQ(argsort(values), GetParam().at("order").get<std::vector<std::size_t>>());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Argsort, ::testing::ValuesIn(cases("argsort")), case_name);

// ---- gaussian_filter1d ----

class GaussianSmoothing : public ::testing::TestWithParam<nlohmann::json> {};

TEST_P(GaussianSmoothing, EqualsSciPyWithMirroredEnds) {
    const nlohmann::json& c = GetParam();
    const std::vector<double> output =
        gaussian_filter1d(reals(c.at("input")), c.at("sigma"), c.at("truncate"));
    const std::vector<double> reference = reals(c.at("output"));
    // Must stop the test on a mismatch, since the loop indexes both vectors by the length of one.
    ASSERT_EQ(output.size(), reference.size());
    for (std::size_t i = 0; i < output.size(); ++i)
        expect_close(output[i], reference[i], "sample " + std::to_string(i));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GaussianSmoothing,
                         ::testing::ValuesIn(cases("gaussian_filter1d")), case_name);

TEST(GaussianSmoothing, RefusesASigmaThatIsNotPositive) {
    const std::vector<double> input{1, 2, 3};
    EXPECT_THROW(gaussian_filter1d(input, 0), std::invalid_argument);
    // The third argument is the truncation, so here sigma is valid and the negative truncation is
    // what gets refused.
    EXPECT_THROW(gaussian_filter1d(input, 1, -1), std::invalid_argument);
    // Empty input is no error when sigma is valid; it gives empty output.
    EXPECT_TRUE(gaussian_filter1d({}, 5).empty());
}

// ---- find_peaks, peak_prominences, peak_widths ----

class PeakFinding : public ::testing::TestWithParam<nlohmann::json> {};

TEST_P(PeakFinding, KeepsThePeaksSciPyKeeps) {
    const nlohmann::json& c = GetParam();
    const std::vector<double> x = reals(c.at("x"));
    PeakConditions conditions;
    // A condition absent from the case keeps its default, so the same test covers distance alone,
    // width alone, both or neither.
    if (c.contains("distance")) conditions.distance = c.at("distance").get<double>();
    if (c.contains("width")) conditions.width = c.at("width").get<double>();
    if (c.at("peaks").is_null()) {
        EXPECT_THROW(find_peaks(x, conditions), std::invalid_argument);
    } else {
        EXPECT_EQ(find_peaks(x, conditions), c.at("peaks").get<std::vector<std::size_t>>());
    }
}

TEST_P(PeakFinding, MeasuresEveryMaximumAsSciPyDoes) {
    const nlohmann::json& c = GetParam();
    const std::vector<double> x = reals(c.at("x"));
    std::vector<std::size_t> maxima;
    for (const auto& maximum : c.at("maxima")) maxima.push_back(maximum.at("peak"));
    // Without conditions, find_peaks returns all local maxima. They feed the measurements below,
    // whose results are matched to the fixture by position, so a differing list has to end the
    // test here.
    ASSERT_EQ(find_peaks(x, {}), maxima);

    const auto prominences = peak_prominences(x, maxima);
    const auto widths = peak_widths(x, maxima);
    // The relative height says how far down its prominence a peak is measured. At 1.0 that is the
    // full prominence: a peak of height 5 and prominence 3 is measured at level 2.
    const auto full_widths = peak_widths(x, maxima, 1.0);
    for (std::size_t j = 0; j < maxima.size(); ++j) {
        const auto& reference = c.at("maxima")[j];
        const std::string at = "peak " + std::to_string(maxima[j]);
        expect_close(prominences[j].prominence, reference.at("prominence"), at);
        // The bases are sample indices and compare exactly; the left_ip and right_ip crossings
        // below are interpolated between samples and need the tolerance.
        EXPECT_EQ(prominences[j].left_base, reference.at("left_base").get<std::size_t>()) << at;
        EXPECT_EQ(prominences[j].right_base, reference.at("right_base").get<std::size_t>()) << at;
        expect_close(widths[j].width, reference.at("width"), at);
        expect_close(widths[j].height, reference.at("height"), at);
        expect_close(widths[j].left_ip, reference.at("left_ip"), at);
        expect_close(widths[j].right_ip, reference.at("right_ip"), at);
        expect_close(full_widths[j].width, reference.at("full_width"), at);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PeakFinding, ::testing::ValuesIn(cases("find_peaks")),
                         case_name);

TEST(PeakFinding, RefusesWhatSciPyRefuses) {
    const std::vector<double> x{0, 1, 0, 2, 0};
    // A distance must be at least 1 sample.
    EXPECT_THROW(find_peaks(x, {.distance = 0.5}), std::invalid_argument);
    // The width condition is set as well because relative height matters only when widths are
    // measured.
    EXPECT_THROW(find_peaks(x, {.width = 1, .rel_height = -0.1}), std::invalid_argument);
    // The signal has five samples, so index 5 is one past the last.
    const std::vector<std::size_t> beyond{5};
    EXPECT_THROW(peak_prominences(x, beyond), std::invalid_argument);
}

// ---- the radius minima of the sharpness measure ----

class RadiusMinima : public ::testing::TestWithParam<nlohmann::json> {};

TEST_P(RadiusMinima, AreTheMinimaSciPyFinds) {
    const nlohmann::json& c = GetParam();
    const std::vector<double> radii = reals(c.at("radii"));
    if (c.at("minima").is_null()) {
        EXPECT_THROW(smoothed_radius_minima(radii), std::invalid_argument);
    } else {
        // Only the minima are compared, though the result carries them as a member of a larger
        // return value.
        EXPECT_EQ(smoothed_radius_minima(radii).minima,
                  c.at("minima").get<std::vector<std::size_t>>());
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RadiusMinima, ::testing::ValuesIn(cases("radius_minima")),
                         case_name);

}  // namespace
}  // namespace lv::tw::testing
