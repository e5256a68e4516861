// The whole alignment procedure in-process against the real camera wrapper, link and workers,
// on the simulated instrument: where it ends, what it tells the user, and how each failure
// ends it.

#include <filesystem>
#include <future>

#include "../../support/eventually.hpp"
#include "alignment_fixture.hpp"

namespace lv::tw::testing {
namespace {

using support::eventually;

constexpr double TILT_TOLERANCE = 0.5;  // degrees
// The camera returns to the sample before the sharpest frame, taken as the truncated mean of
// the sharpest ones: 0.5 to 1 mm short of the best focus at the sweep's 0.5 mm a sample.
constexpr double FOCUS_TOLERANCE = 1.25;  // millimetres

// A start within a degree of the aligned tilt shows the table large and bright.
const Placement NEAR_ALIGNED{.start = {6.0, -3.5, 20}};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class AlignmentRun : public AlignmentTest {
  protected:
    // The alignment on the test's behalf, in the background.
    std::future<void> align_in_background() {
        aligning.emplace(context());
        return std::async(std::launch::async, [this] { align(*aligning); });
    }

    // Once the gimbal moves in the pass named by `message`.
    bool scanning(const std::string& message) {
        return eventually([&] {
            const auto said = told();
            return !said.empty() && said.back() == message && controller->state().axes.x.moving;
        });
    }

    std::vector<std::string> packets_sent() const { return controller->state().packets; }
    bool sent(const std::string& packet) const {
        const auto packets = packets_sent();
        return std::ranges::find(packets, packet) != packets.end();
    }

    void expect_aligned(const Placement& placement) {
        const auto at = axes();
        EXPECT_NEAR(at.x, placement.aligned_tilt.x, TILT_TOLERANCE);
        EXPECT_NEAR(at.y, placement.aligned_tilt.y, TILT_TOLERANCE);
        EXPECT_NEAR(at.z, placement.best_focus, FOCUS_TOLERANCE);
    }

    std::optional<AlignmentContext> aligning;
};

TEST_F(AlignmentRun, FromAMisalignedStartItLocatesRefinesAndFocuses) {
    const Placement placement;  // the table 7.6 degrees away
    build(placement);
    auto aligning = context();
    align(aligning);

    expect_aligned(placement);
    EXPECT_EQ(told(), (std::vector<std::string>{"Locating diamond table...",
                                                "Refining alignment...", "Adjusting focus..."}));
    const auto lines = log->lines();
    const auto at = [&](const std::string& line) {
        return std::ranges::find(lines, line) - lines.begin();
    };
    const auto located = at("INFO||Tarnwick: starting coarse alignment procedure");
    const auto refined = at("INFO||Starting fine alignment procedure");
    const auto focused = at("INFO||Starting autofocus procedure");
    EXPECT_LT(located, refined);
    EXPECT_LT(refined, focused);
    EXPECT_LT(focused, static_cast<long>(lines.size()));
    EXPECT_TRUE(log->contains("DEBUG||Tarnwick: best focus position: "));
    for (const auto* file : {"matrix_scan_locating.png", "matrix_scan_refining.png",
                             "autofocus.png", "best_img.png"}) {
        EXPECT_TRUE(std::filesystem::exists(output_directory() / file)) << file;
    }
    EXPECT_FALSE(sim_camera->is_acquiring()) << "the camera waits in alignment mode";
}

TEST_F(AlignmentRun, NearTheAlignedTiltItRefinesAroundTheAnglesReadWithoutLocating) {
    build(NEAR_ALIGNED);
    auto aligning = context();
    align(aligning);

    expect_aligned(NEAR_ALIGNED);
    EXPECT_EQ(told(), (std::vector<std::string>{"Refining alignment...", "Adjusting focus..."}));
    // x 6 and y -3.5 read, 3 degrees either way, in 0.5 degree steps at x speed 9
    EXPECT_TRUE(sent(R"({"xs":9.0,"ys":18.0,"m_start_x":3.0})"));
    EXPECT_TRUE(sent(R"({"m_end_x":9.0,"m_start_y":-6.5,"m_end_y":-0.5})"));
    EXPECT_TRUE(sent(R"({"m_step_y":0.5})"));
    EXPECT_FALSE(std::filesystem::exists(output_directory() / "matrix_scan_locating.png"));
}

TEST_F(AlignmentRun, AStoneBeyondTheReachIsRefusedTellingWhichWayToTurnIt) {
    struct Case {
        Placement placement;
        std::vector<std::string> told;
        std::string message;
    };
    const std::vector<Case> cases{
        // Read at 23.5 and already aligned there: 23.5 + 3 > 25, before any scan.
        {{.aligned_tilt = {23.5, 0}, .start = {23.5, 0, 20}},
         {},
         "Diamond out of view. Please adjust the position by rotating the jewel clockwise."},
        // Located near -23: -23 - 2.5 < -25.
        {{.aligned_tilt = {-23, 0}, .start = {0, 0, 20}},
         {"Locating diamond table..."},
         "Diamond out of view. Please adjust the position by rotating the jewel "
         "counter-clockwise."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TearDown();
        SetUp();
        build(c.placement);
        auto aligning = context();
        const auto failure = failure_of([&] { align(aligning); });
        EXPECT_EQ(failure.code(), ErrorCode::OUT_OF_RANGE);
        EXPECT_EQ(failure.message(), c.message);
        EXPECT_EQ(told(), c.told);
        EXPECT_FALSE(sent(R"({"m_step_y":0.5})")) << "no refining scan";
    }
}

TEST_F(AlignmentRun, TheButtonOrACancelDuringAScanEndsIt) {
    struct Case {
        std::function<void()> during_the_scan;
        ErrorCode code;
        std::string message;
    };
    const std::vector<Case> cases{
        {[this] { controller->press_button(); }, ErrorCode::BUTTON_PRESSED,
         "Reset button pressed."},
        {[this] { arduino->cancel_request(); }, ErrorCode::CANCELLED, "Action cancelled."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TearDown();
        SetUp();
        build(NEAR_ALIGNED);
        auto running = align_in_background();
        ASSERT_TRUE(scanning("Refining alignment..."));
        c.during_the_scan();
        const auto failure = failure_of([&] { running.get(); });
        EXPECT_EQ(failure.code(), c.code);
        EXPECT_EQ(failure.message(), c.message);
        EXPECT_EQ(told(), (std::vector<std::string>{"Refining alignment..."}));
        EXPECT_FALSE(sim_camera->is_acquiring());
    }
}

TEST_F(AlignmentRun, AStopDuringTheLocatingScanEndsItAtOnce) {
    build();
    auto running = align_in_background();
    ASSERT_TRUE(scanning("Locating diamond table..."));
    const auto stopped = std::chrono::steady_clock::now();
    stop = true;
    arduino->stop_request();  // as the unit does when it is stopped
    const auto failure = failure_of([&] { running.get(); });
    EXPECT_LT(seconds_since(stopped), 1.0);
    EXPECT_EQ(failure.code(), ErrorCode::CANCELLED);
    EXPECT_FALSE(sim_camera->is_acquiring());
}

// Frames lost on the way leave a gap in the numbers; triggers the camera missed leave fewer
// frames than samples. Either would pair frames with the wrong samples.
TEST_F(AlignmentRun, MissingFramesAreACameraCommunicationError) {
    struct Pass {
        const char* name;
        std::function<void(AlignmentContext&)> run;
    };
    const std::vector<Pass> passes{
        {"Matrix scan refining",
         [](AlignmentContext& c) {
             matrix_scan(c, {.x_range = {3, 9},
                             .y_range = {-5, -3},
                             .step_y = 0.5,
                             .speed_x = 9,
                             .move_to_max = false,
                             .debug_step = "refining"});
         }},
        {"Autofocus", [](AlignmentContext& c) { autofocus(c); }},
    };
    struct Fault {
        sim::FrameFaults faults;
        const char* why;
    };
    const std::vector<Fault> faults{{{.drop_every = 10}, "frames are missing"},
                                    {{.miss_trigger_every = 10}, "triggers were missed"}};
    for (const auto& pass : passes) {
        for (const auto& fault : faults) {
            SCOPED_TRACE(std::string(pass.name) + ", " + fault.why);
            TearDown();
            SetUp();
            build(NEAR_ALIGNED);
            sim_camera->set_frame_faults(fault.faults);
            auto aligning = context();
            set_camera_to_alignment_mode(aligning);
            const auto failure = failure_of([&] { pass.run(aligning); });
            EXPECT_EQ(failure.code(), ErrorCode::COM_ERROR);
            EXPECT_EQ(failure.message(), "Camera communication error.");
            EXPECT_TRUE(log->contains(std::string("ERROR||") + pass.name + ": ")) << "in the log";
            EXPECT_TRUE(log->contains(fault.why));
            EXPECT_FALSE(sim_camera->is_acquiring());
        }
    }
}

TEST_F(AlignmentRun, MeasuresThatNeverComeAreACameraCommunicationErrorAfterTheBound) {
    build(NEAR_ALIGNED);
    align_worker.reset();
    auto aligning = context();
    aligning.limits.result_wait = 300ms;
    set_camera_to_alignment_mode(aligning);
    const auto failure = failure_of([&] {
        matrix_scan(aligning, {.x_range = {5, 7}, .y_range = {-4, -3}, .step_y = 1, .speed_x = 9});
    });
    EXPECT_EQ(failure.code(), ErrorCode::COM_ERROR);
    EXPECT_TRUE(log->contains("ERROR||Only 0 of "));
}

TEST_F(AlignmentRun, TheAutofocusWaitsForTheMeasureOfEveryFrameOfItsSweep) {
    build(NEAR_ALIGNED);
    controller->place({.x = 6.5, .y = -4});
    focus_worker.reset();  // measures only once the sweep has ended
    aligning.emplace(context());
    set_camera_to_alignment_mode(*aligning);
    auto focusing = std::async(std::launch::async, [this] { autofocus(*aligning); });
    ASSERT_TRUE(eventually([&] {
        const auto z = controller->state().axes.z;
        return z.position == 28 && !z.moving && !sim_camera->is_acquiring();
    }));
    focus_worker = std::make_unique<FocusWorker>(queues.focus_images, queues.sharpness_gradient,
                                                 queues.sharpness_laplacian);
    focusing.get();
    EXPECT_NEAR(axes().z, NEAR_ALIGNED.best_focus, FOCUS_TOLERANCE);
}

TEST_F(AlignmentRun, ARegionOfInterestThatKeepsNoPixelOfTheScanFramesFailsBeforeTheScan) {
    // Two columns of the user image, but less than one of a frame binned 4 x 4.
    roi = TWROIParams{.startX = 0.5, .startY = 0.2, .endX = 0.502, .endY = 0.8};
    build();
    auto aligning = context();
    EXPECT_THROW(align(aligning), EmptyCropError);
    EXPECT_FALSE(sent(R"({"m_scan":1.0})"));
}

}  // namespace
}  // namespace lv::tw::testing
