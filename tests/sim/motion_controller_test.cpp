// The simulated motion controller over a real pseudo-terminal: the host's packets written by
// hand through a serial port, the replies and position streams read back, and the camera the
// controller triggers and whose scene it moves.
#include "sim/motion_controller.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <set>

#include "frame_recorder.hpp"
#include "gx/entries.hpp"
#include "serial/errors.hpp"
#include "serial/serial_port.hpp"
#include "sim/camera_simulator.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct StreamSample {
    std::uint64_t index;
    double position;
    bool moving;
};
using Streams = std::map<int, std::vector<StreamSample>>;

// The host's end of the controller's port.
class Host {
  public:
    explicit Host(const std::string& path) : port_(path) {}

    void send(std::string_view packet) { port_.write(packet); }

    // The text of the next reply object, as the host cuts it: through the next "}", from
    // the last "{" before it. Empty when none came in time.
    std::string reply_text(std::chrono::milliseconds patience = 2s) {
        const auto deadline = Clock::now() + patience;
        while (buffer_.find('}') == std::string::npos && Clock::now() < deadline)
            buffer_ += port_.read_some(20ms);
        const auto end = buffer_.find('}');
        if (end == std::string::npos) return {};
        const auto start = buffer_.rfind('{', end);
        std::string text = buffer_.substr(start, end - start + 1);
        buffer_.erase(0, end + 1);
        return text;
    }
    json reply(std::chrono::milliseconds patience = 2s) {
        const auto text = reply_text(patience);
        return text.empty() ? json() : json::parse(text);
    }
    json exchange(std::string_view packet) {
        send(packet);
        return reply();
    }

    // Samples until each motor given has reported moving 0 (or `patience` passed); other
    // lines are skipped. `raw` gets every byte read.
    Streams stream(const std::vector<int>& motors, std::string* raw = nullptr,
                   std::chrono::milliseconds patience = 10s) {
        Streams streams;
        const auto ended = [&] {
            return std::ranges::all_of(motors, [&](int motor) {
                return !streams[motor].empty() && !streams[motor].back().moving;
            });
        };
        const auto deadline = Clock::now() + patience;
        while (!ended() && Clock::now() < deadline) {
            const auto end = buffer_.find('\n');
            if (end == std::string::npos) {
                const auto bytes = port_.read_some(20ms);
                if (raw) *raw += bytes;
                buffer_ += bytes;
                continue;
            }
            static const std::regex LINE(R"((\d+):(\d+):(-?\d+\.\d{3}):([01]))");
            std::smatch match;
            const std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (!std::regex_match(line, match, LINE)) continue;
            streams[std::stoi(match[1])].push_back(
                {std::stoull(match[2]), std::stod(match[3]), match[4] == "1"});
        }
        return streams;
    }

    // What arrives within a short while, when nothing is expected.
    std::string quiet(std::chrono::milliseconds patience = 250ms) {
        const auto deadline = Clock::now() + patience;
        while (Clock::now() < deadline) buffer_ += port_.read_some(20ms);
        return std::exchange(buffer_, {});
    }

    serial::SerialPort& port() { return port_; }

  private:
    serial::SerialPort port_;
    std::string buffer_;  // read and not yet taken
};

std::vector<std::uint64_t> indices(const std::vector<StreamSample>& samples) {
    std::vector<std::uint64_t> result;
    for (const auto& sample : samples) result.push_back(sample.index);
    return result;
}
std::vector<std::uint64_t> from_zero(std::size_t count) {
    std::vector<std::uint64_t> result(count);
    for (std::size_t i = 0; i < count; ++i) result[i] = i;
    return result;
}
// Moving on every sample but the last.
void expect_one_ending(const std::vector<StreamSample>& samples) {
    ASSERT_FALSE(samples.empty());
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) EXPECT_TRUE(samples[i].moving) << i;
    EXPECT_FALSE(samples.back().moving);
}

// The index of the frame that scores highest.
template <class Score>
std::size_t best_frame(const std::vector<gx::RawImage>& frames, Score score) {
    std::vector<double> scores;
    for (const auto& frame : frames) scores.push_back(score(*frame.get_pixel_array()));
    return static_cast<std::size_t>(std::ranges::max_element(scores) - scores.begin());
}
double sharpness(const cv::Mat& frame) {
    cv::Mat edges;
    cv::Laplacian(frame, edges, CV_64F);
    cv::Scalar mean, deviation;
    cv::meanStdDev(edges, mean, deviation);
    return deviation[0];
}
double centre_brightness(const cv::Mat& frame) {
    return cv::mean(frame(cv::Rect(frame.cols / 2 - 4, frame.rows / 2 - 4, 8, 8)))[0];
}

class MotionControllerTest : public ::testing::Test {
  protected:
    // Twice the speeds set: 1 mm per sample at zs 25, 2 degrees at xs 50.
    static constexpr MotionControllerSettings SETTINGS{
        .speed_scale = 2, .sample_period = 20ms, .start_delay = 0ms, .start = {0, 0, 20}};

    // The camera delivers one frame per pulse on line 2.
    void acquire_on_pulses() {
        device->feature("TriggerMode").set(gx::SwitchEntry::ON);
        device->feature("TriggerSource").set(gx::TriggerSourceEntry::LINE2);
        device->data_stream(0).register_capture_callback(recorder.callback());
        device->stream_on();
    }

    // The stream of one motion, then the end-of-stream acknowledgement and its answer.
    Streams motion(std::string_view packet, const std::vector<int>& motors,
                   std::string* raw = nullptr) {
        host.send(packet);
        auto streams = host.stream(motors, raw);
        EXPECT_EQ(host.exchange(R"({"stop_ack":1.0})"), json({{"bon", false}}));
        return streams;
    }

    CameraSimulator simulator;
    std::shared_ptr<SimulatedCamera> camera =
        simulator.add_camera({.serial_number = "SIM-TW", .sensor = {320, 240}});
    std::shared_ptr<gx::Device> device = simulator.open_device_by_sn("SIM-TW");
    testing::FrameRecorder recorder;
    MotionController controller{SETTINGS, camera};
    Host host{controller.path()};
};

TEST_F(MotionControllerTest, EachPacketGetsOneReplyWithItsGroupAndTheButton) {
    // The full status query's integers, then a group query.
    EXPECT_EQ(host.exchange(R"({"read":0})"), json::parse(R"({"xp":0.0,"yp":0.0,"bon":false})"));
    EXPECT_EQ(host.exchange(R"({"read":1.0})"),
              json::parse(R"({"zp":20.0,"zs":50.0,"bon":false})"));
    EXPECT_EQ(host.exchange(R"({"read":3.0})"), json::parse(R"({"zmov":false,"bon":false})"));
    const auto settings = host.exchange(R"({"read":2})");
    EXPECT_EQ(settings["xs"], 20.0);
    EXPECT_EQ(settings["m_step_y"], 1.0);
    EXPECT_EQ(settings["bon"], false);
    // Compact, no line end.
    host.send(R"({"read":0.0})");
    EXPECT_EQ(host.reply_text(), R"({"xp":0.0,"yp":0.0,"bon":false})");
    EXPECT_EQ(host.quiet(), "");

    // Settings are answered and stored; unknown keys and groups are ignored.
    for (const auto packet :
         {R"({"xgp":1000.0,"xgi":0.0,"xgd":0.0})", R"({"xs":9.0,"ys":18.0,"m_start_x":-3.5})",
          R"({"zs":25.0})", R"({"mystery":1.0,"stream_z":1.0})", R"({"read":7.0})"}) {
        EXPECT_EQ(host.exchange(packet), json({{"bon", false}})) << packet;
    }
    const auto stored = host.exchange(R"({"read":2.0})");
    EXPECT_EQ((std::vector{stored["xgp"], stored["xs"], stored["ys"], stored["m_start_x"]}),
              (std::vector<json>{1000.0, 9.0, 18.0, -3.5}));
    EXPECT_EQ(host.exchange(R"({"read":1.0})")["zs"], 25.0);

    // Packets back to back, after junk, are answered in order.
    host.send(R"(junk}{"read":3.0}{"read":0.0})");
    EXPECT_TRUE(host.reply().contains("zmov"));
    EXPECT_TRUE(host.reply().contains("xp"));
    // Something that is no JSON object gets nothing.
    host.send(R"({"read":}[1]})");
    EXPECT_EQ(host.quiet(), "");
    EXPECT_EQ(controller.state().packets_read, 17u);  // the junk and the two halves too
}

TEST_F(MotionControllerTest, TheButtonLatchesUntilAPacketClearsItBeforeItsReply) {
    controller.press_button();
    EXPECT_EQ(host.exchange(R"({"read":0.0})")["bon"], true);
    EXPECT_EQ(host.exchange(R"({"read":3.0})")["bon"], true);
    EXPECT_EQ(host.exchange(R"({"xs":9.0})")["bon"], true);
    EXPECT_TRUE(controller.state().button);

    EXPECT_EQ(host.exchange(R"({"bon":0.0})"), json({{"bon", false}}));
    EXPECT_EQ(host.exchange(R"({"read":3.0})")["bon"], false);
    EXPECT_FALSE(controller.state().button);
}

TEST_F(MotionControllerTest, ACameraMoveStreamsMotorOneWithOnePulsePerSampleAndTheFocusFollowing) {
    camera->scene()->modify([](StoneScene& scene) { scene.best_focus = 24; });
    acquire_on_pulses();
    EXPECT_EQ(host.exchange(R"({"zs":25.0})"), json({{"bon", false}}));

    std::string raw;
    const auto streams = motion(R"({"zr":28.0})", {1}, &raw);
    EXPECT_EQ(streams.size(), 1u);
    const auto& z = streams.at(1);
    ASSERT_EQ(indices(z), from_zero(9));
    for (std::size_t i = 0; i < z.size(); ++i) EXPECT_DOUBLE_EQ(z[i].position, 20.0 + i) << i;
    expect_one_ending(z);
    EXPECT_EQ(raw.find('{'), std::string::npos);  // the move itself is not answered
    EXPECT_EQ(host.quiet(), "");                  // nothing after the acknowledgement

    ASSERT_TRUE(recorder.wait_for(9));
    device->stream_off();
    EXPECT_EQ(recorder.frame_ids(), from_zero(9));
    // Each frame shows the focus of its sample: the sharpest is the one at the best focus.
    EXPECT_EQ(best_frame(recorder.frames(), sharpness), 4u);
    EXPECT_EQ(camera->scene()->get().focus, 28.0);
    EXPECT_EQ(host.exchange(R"({"read":1.0})")["zp"], 28.0);
}

TEST_F(MotionControllerTest, AGimbalMoveStreamsBothMotorsAndMovesTheTiltWithoutPulses) {
    acquire_on_pulses();
    EXPECT_EQ(host.exchange(R"({"xs":50.0,"ys":50.0})"), json({{"bon", false}}));

    auto streams = motion(R"({"xr":6.0})", {11, 12});
    ASSERT_EQ(indices(streams[11]), from_zero(4));
    EXPECT_EQ(indices(streams[12]), from_zero(4));
    std::vector<double> x, y;
    for (const auto& sample : streams[11]) x.push_back(sample.position);
    for (const auto& sample : streams[12]) y.push_back(sample.position);
    EXPECT_EQ(x, (std::vector<double>{0, 2, 4, 6}));
    EXPECT_EQ(y, (std::vector<double>{0, 0, 0, 0}));
    expect_one_ending(streams[11]);
    expect_one_ending(streams[12]);
    EXPECT_EQ(camera->scene()->get().tilt, cv::Point2d(6, 0));

    streams = motion(R"({"xr":-3.0,"yr":30.0})", {11, 12});  // y clamped to its reach
    EXPECT_EQ(streams[11].back().position, -3.0);
    EXPECT_EQ(streams[12].back().position, 25.0);
    EXPECT_EQ(host.exchange(R"({"read":0.0})"),
              json::parse(R"({"xp":-3.0,"yp":25.0,"bon":false})"));
    EXPECT_EQ(camera->frame_counts().delivered, 0u);
}

TEST_F(MotionControllerTest, AMatrixScanCoversItsParametersWithOnePulsePerIndex) {
    camera->scene()->modify([](StoneScene& scene) {
        scene.aligned_tilt = {1, 0};
        scene.tilt_tolerance = 0.7;
    });
    acquire_on_pulses();
    // The scan parameters as the host sends them, each answered.
    for (const auto packet :
         {R"({"xgp":1000.0,"xgi":0.0,"xgd":0.0})", R"({"ygp":1300.0,"ygi":50.0,"ygd":100.0})",
          R"({"xs":25.0,"ys":12.5,"m_start_x":-2.0})",
          R"({"m_end_x":2.0,"m_start_y":-1.0,"m_end_y":1.0})", R"({"m_step_y":1.0})"}) {
        EXPECT_EQ(host.exchange(packet), json({{"bon", false}})) << packet;
    }

    std::string raw;
    auto streams = motion(R"({"m_scan":1.0})", {11, 12}, &raw);
    EXPECT_EQ(raw.find('{'), std::string::npos);  // the scan itself is not answered
    const auto& x = streams[11];
    const auto& y = streams[12];
    // The first corner, three passes of 4 samples at 1 degree each, two y steps of 2 samples.
    ASSERT_EQ(indices(x), from_zero(17));
    ASSERT_EQ(indices(y), from_zero(17));
    expect_one_ending(x);
    expect_one_ending(y);
    std::map<double, std::set<double>> passes;  // the x positions at each y
    for (std::size_t i = 0; i < x.size(); ++i) passes[y[i].position].insert(x[i].position);
    const std::set<double> whole_pass{-2, -1, 0, 1, 2};
    EXPECT_EQ(passes,
              (std::map<double, std::set<double>>{
                  {-1, whole_pass}, {-0.5, {2}}, {0, whole_pass}, {0.5, {-2}}, {1, whole_pass}}));
    EXPECT_EQ((std::pair{x.front().position, y.front().position}), std::pair(-2.0, -1.0));
    EXPECT_EQ((std::pair{x.back().position, y.back().position}), std::pair(2.0, 1.0));

    ASSERT_TRUE(recorder.wait_for(17));
    EXPECT_EQ(host.quiet(), "");
    device->stream_off();
    EXPECT_EQ(recorder.frame_ids(), from_zero(17));
    // Each frame shows the tilt of its sample: the table is brightest at the aligned one.
    const auto brightest = best_frame(recorder.frames(), centre_brightness);
    EXPECT_EQ((std::pair{x[brightest].position, y[brightest].position}), std::pair(1.0, 0.0));
    EXPECT_EQ(camera->scene()->get().tilt, cv::Point2d(2, 1));
}

TEST_F(MotionControllerTest, PlacedAxesRestWhereTheyAreSaidToBeAndTheSceneShowsThem) {
    EXPECT_EQ(host.exchange(R"({"zs":1.0})"), json({{"bon", false}}));
    host.send(R"({"zr":30.0})");  // a slow motion, under way when the axes are placed
    ASSERT_TRUE(host.stream({1}, nullptr, 200ms).contains(1));
    controller.place({.x = 23.5, .y = 40, .z = std::nullopt});

    const auto state = controller.state();
    EXPECT_EQ((std::vector{state.axes.x.position, state.axes.y.position}),
              (std::vector<double>{23.5, 25}))
        << "within the reach";
    EXPECT_FALSE(state.axes.z.moving);
    EXPECT_EQ(state.axes.z.target, state.axes.z.position);
    EXPECT_EQ(camera->scene()->get().tilt, cv::Point2d(23.5, 25));
    host.quiet();  // what the motion streamed before it stopped
    EXPECT_EQ(host.exchange(R"({"read":0.0})"),
              json::parse(R"({"xp":23.5,"yp":25.0,"bon":false})"));
}

TEST(MotionController, AMotionBeginsLateEnoughForTheHostToDropItsInputFirst) {
    MotionController controller;  // the default start delay
    Host host(controller.path());
    const auto sent = Clock::now();
    host.send(R"({"zr":21.0})");
    // As the host does: a pause after the packet, then the input dropped.
    std::this_thread::sleep_for(100ms);
    host.port().discard_input();
    const auto streams = host.stream({1});
    EXPECT_GE(Clock::now() - sent, controller.settings().start_delay);
    EXPECT_EQ(indices(streams.at(1)), from_zero(2));  // 20 and 21 at 50 mm/s
}

TEST_F(MotionControllerTest, AStalledAxisStreamsUntilTheAcknowledgementHaltsIt) {
    controller.set_faults({.stalled_axis = motion::Axis::z});
    host.send(R"({"zr":30.0})");
    const auto streams = host.stream({1}, nullptr, 500ms);
    ASSERT_GE(streams.at(1).size(), 5u);
    for (const auto& sample : streams.at(1)) {
        EXPECT_TRUE(sample.moving);
        EXPECT_EQ(sample.position, 20.0);
    }
    EXPECT_EQ(host.exchange(R"({"read":3.0})")["zmov"], true);
    const auto z = controller.state().axes.z;
    EXPECT_EQ((std::tuple{z.position, z.target, z.moving}), std::tuple(20.0, 30.0, true));

    EXPECT_EQ(host.exchange(R"({"stop_ack":1.0})"), json({{"bon", false}}));
    host.quiet(60ms);  // a sample may have crossed the acknowledgement
    EXPECT_EQ(host.quiet(), "");
    EXPECT_FALSE(controller.state().axes.z.moving);
    EXPECT_EQ(host.exchange(R"({"read":3.0})")["zmov"], false);
}

TEST_F(MotionControllerTest, FaultSwitchesBreakRepliesAndStreamsAsBrokenFirmwareDoes) {
    controller.set_faults({.silent = true});
    EXPECT_EQ(controller.faults(), MotionControllerFaults{.silent = true});
    host.send(R"({"read":0.0})");
    host.send(R"({"zr":22.0})");
    EXPECT_EQ(host.quiet(), "");
    EXPECT_EQ(controller.state().packets_read, 2u);
    EXPECT_EQ(controller.state().axes.z.position, 20.0);  // the move was not taken

    controller.set_faults({.reply_delay = 400ms});
    host.send(R"({"read":0.0})");
    EXPECT_EQ(host.reply_text(250ms), "");
    EXPECT_EQ(host.reply()["xp"], 0.0);

    controller.set_faults({.malformed_replies = true});
    host.send(R"({"read":0.0})");
    const auto broken = host.reply_text();
    EXPECT_EQ(broken, R"({"xp":0.0,"yp":0.0,"bon":})");
    EXPECT_FALSE(json::accept(broken));

    controller.set_faults({.garbage = true});
    std::string raw;
    const auto streams = motion(R"({"zr":24.0})", {1}, &raw);  // 2 mm per sample
    EXPECT_NE(raw.find(motion::STREAM_GARBAGE), std::string::npos);
    EXPECT_EQ(indices(streams.at(1)), from_zero(3));
    expect_one_ending(streams.at(1));

    controller.set_faults({});
    EXPECT_EQ(host.exchange(R"({"read":0.0})")["xp"], 0.0);
}

TEST_F(MotionControllerTest, UnpluggingRemovesThePortAndReplugGivesANewOne) {
    EXPECT_EQ(host.exchange(R"({"xs":50.0})"), json({{"bon", false}}));
    motion(R"({"xr":4.0})", {11, 12});
    const auto old_path = controller.path();
    controller.unplug();
    EXPECT_FALSE(controller.plugged());
    EXPECT_FALSE(std::filesystem::exists(old_path));
    EXPECT_THROW(host.port().read_some(200ms), serial::SerialError);

    controller.replug();
    ASSERT_TRUE(controller.plugged());
    Host replugged(controller.path());
    EXPECT_EQ(replugged.exchange(R"({"read":0.0})")["xp"], 4.0);  // it kept its position
    EXPECT_EQ(replugged.exchange(R"({"read":2.0})")["xs"], 50.0);
}

TEST_F(MotionControllerTest, TheListingKeepsTheLatestPacketsAsPrintableText) {
    host.send("{\"read\":\xff}");
    for (int i = 0; i < 120; ++i) host.send(R"({"read":0.0})");
    host.send("{" + std::string(300, 'x') + "}");
    host.quiet(500ms);
    const auto state = controller.state();
    EXPECT_EQ(state.packets_read, 122u);
    ASSERT_EQ(state.packets.size(), MotionController::PACKET_HISTORY);
    EXPECT_EQ(state.packets.front(), R"({"read":0.0})");
    EXPECT_EQ(state.packets.back(), "{" + std::string(255, 'x'));

    MotionController fresh;
    Host other(fresh.path());
    other.send("{\"read\":\xff}");
    other.quiet();
    EXPECT_EQ(fresh.state().packets, std::vector<std::string>{"{\"read\":\xef\xbf\xbd}"});
}

}  // namespace
}  // namespace sim
