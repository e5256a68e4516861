// Submissions to the stand-in backend on loopback: the endpoints, the body, the post and its
// answers, including the calls that get none.

#include "lv/backend_submission.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

#include "nvhw/units/log_capture.hpp"
#include "sim/backend/standin_backend.hpp"
#include "support/bearer_token.hpp"
#include "support/loopback_socket.hpp"

namespace lv {
namespace {

using sim::backend::Behaviour;
using sim::backend::Failure;
using sim::backend::StandinBackend;

using support::bearer_token;

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

std::string base64_decoded(const std::string& text) {
    std::string bytes(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) throw std::invalid_argument("not Base64: " + text.substr(0, 40));
    const auto fill = text.size() - text.find_last_not_of('=') - 1;  // decoded as zero bytes
    bytes.resize(static_cast<std::size_t>(length) - fill);
    return bytes;
}

sim::backend::StandinOptions standin_options(std::string base_path = "/v2/") {
    sim::backend::StandinOptions options;
    options.base_path = std::move(base_path);
    options.accepted_token = bearer_token;
    return options;
}

// A peer on loopback that takes each connection, reads the request and hangs up unanswered.
class HangingUpPeer {
  public:
    HangingUpPeer() {
        listen(listener_.fd(), 4);
        thread_ = std::thread([this] {
            int peer;
            while ((peer = accept(listener_.fd(), nullptr, nullptr)) >= 0) {
                char request[4096];
                (void)recv(peer, request, sizeof request, 0);
                close(peer);
            }
        });
    }
    ~HangingUpPeer() {
        shutdown(listener_.fd(), SHUT_RDWR);  // ends the accept
        thread_.join();
    }
    std::uint16_t port() const { return listener_.port(); }

  private:
    LoopbackSocket listener_;
    std::thread thread_;
};

struct Emitted {
    std::string event;
    Json payload;
};

class Submission : public nvhw::testing::LogCaptureTest {
  protected:
    Submission() : LogCaptureTest("lvs.lv.tools") {}

    BackendCall call(const std::string& action, std::string backend_url) {
        return {.url = action_url(backend_url, action),
                .token = bearer_token,
                .image = image,
                .body = submission_body(record),
                .status_emitter =
                    [this](std::string_view event, const nvhw::Json& payload) {
                        emitted.push_back({std::string(event), payload});
                    },
                .action = action};
    }
    // The only "action_result" sent.
    Json result() const {
        EXPECT_EQ(emitted.size(), 1u);
        if (emitted.empty()) return nullptr;
        EXPECT_EQ(emitted.front().event, "action_result");
        return emitted.front().payload;
    }
    void expect_token_never_logged() const {
        for (const auto& line : log->lines())
            EXPECT_EQ(line.find(bearer_token), std::string::npos) << line;
    }

    SubmissionRecord record{.device_type = "K47312",
                            .transaction_id = "tx-1",
                            .device_id = "CAM-7",
                            .exposure = 12800.0,
                            .stone_type = "cubic zirconia",
                            .registrations = Registrations{.first = true, .second = false}};
    cv::Mat image = [] {
        cv::Mat gradient(30, 40, CV_8UC1);
        for (int row = 0; row < gradient.rows; ++row)
            for (int column = 0; column < gradient.cols; ++column)
                gradient.at<unsigned char>(row, column) =
                    static_cast<unsigned char>(row * 7 + column);
        return gradient;
    }();
    std::vector<Emitted> emitted;
    StandinBackend backend{standin_options()};
};

TEST(ActionUrl, AppendsTheEndpointWithoutASeparator) {
    EXPECT_EQ(action_url("http://h/v2/", "fp"), "http://h/v2/LVI/register/");
    EXPECT_EQ(action_url("http://h/v2/", "auth"), "http://h/v2/LVI/authenticate/");
    EXPECT_EQ(action_url("http://h/v2/", "id"), "http://h/v2/LVI/identify/");
    EXPECT_EQ(action_url("http://h/v2", "id"), "http://h/v2LVI/identify/");
    EXPECT_THROW(action_url("http://h/v2/", "ID"),
                 std::invalid_argument);  // records lower it first
}

TEST(SubmissionBody, HoldsItsKeysInOrderWithTheRegistrationsOfQuellmarkUnitsOnly) {
    const std::vector<std::string> common{"deviceType", "ID",          "deviceID",
                                          "exposure",   "imageBase64", "LVserviceVersion",
                                          "timestamp",  "stoneType",   "shape"};
    std::vector<std::string> quellmark = common;
    quellmark.insert(quellmark.end(), {"firstRegistration", "secondRegistration"});

    const double before =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const Json fp =
        submission_body({.device_type = "K47310",
                         .transaction_id = "tx-1",
                         .device_id = "CAM-7",
                         .exposure = 12800.0,
                         .stone_type = "cubic zirconia",
                         .registrations = Registrations{.first = true, .second = false}});
    const double after =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_EQ(keys_of(fp), quellmark);
    EXPECT_EQ(fp.dump(), Json({{"deviceType", "K47310"},
                               {"ID", "tx-1"},
                               {"deviceID", "CAM-7"},
                               {"exposure", 12800.0},
                               {"imageBase64", nullptr},
                               {"LVserviceVersion", "4.3.2"},
                               {"timestamp", fp["timestamp"]},
                               {"stoneType", "cubic zirconia"},
                               {"shape", "unknown"},
                               {"firstRegistration", true},
                               {"secondRegistration", false}})
                             .dump());
    EXPECT_GE(fp["timestamp"].get<double>(), before);
    EXPECT_LE(fp["timestamp"].get<double>(), after);

    const Json auth_or_id =
        submission_body({.device_type = "K47310", .registrations = Registrations{}});
    EXPECT_EQ(keys_of(auth_or_id), quellmark);
    EXPECT_EQ(auth_or_id["ID"], nullptr);
    EXPECT_EQ(auth_or_id["firstRegistration"], nullptr);
    EXPECT_EQ(auth_or_id["secondRegistration"], nullptr);

    EXPECT_EQ(keys_of(submission_body({.device_type = "K58640"})), common);  // Tarnwick
}

TEST_F(Submission, PostsTheImageAsPngWithTheTokenAndEmitsTheAnswer) {
    const BackendCall fp = call("fp", backend.base_url());
    post_to_backend(fp);

    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v2/LVI/register/");
    EXPECT_TRUE(requests[0].authorized);
    const Json& sent = requests[0].body;
    EXPECT_EQ(keys_of(sent), keys_of(fp.body));
    for (const auto& [key, value] : fp.body.items()) {
        if (key != "imageBase64") {
            EXPECT_EQ(sent[key], value) << key;
        }
    }

    std::vector<unsigned char> png;
    cv::imencode(".png", image, png, {cv::IMWRITE_PNG_COMPRESSION, 3});
    const std::string& text = sent["imageBase64"].get_ref<const std::string&>();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(base64_decoded(text), std::string(png.begin(), png.end()));

    const Json answer{{"ID", "tx-1"}, {"status", "registered"}, {"stoneType", "cubic zirconia"}};
    EXPECT_EQ(result().dump(),
              Json({{"response", answer}, {"status_code", 200}, {"action", "fp"}}).dump());
    EXPECT_EQ(log->lines(),
              std::vector<std::string>{"DEBUG||Response from backend: " + answer.dump()});
    expect_token_never_logged();
}

TEST_F(Submission, AnErrorAnswerInJsonPassesWithItsStatus) {
    BackendCall id = call("id", backend.base_url());
    id.token = "another-token";
    post_to_backend(id);
    EXPECT_EQ(result().dump(), Json({{"response", {{"detail", "Invalid or missing bearer token."}}},
                                     {"status_code", 401},
                                     {"action", "id"}})
                                   .dump());
}

// Both answer 200: an HTML page, and a text that is not valid UTF-8 either.
TEST_F(Submission, AnAnswerThatIsNotJsonBecomesAnErrorWithStatus500) {
    for (const Failure failure : {Failure::not_json, Failure::not_utf8}) {
        SCOPED_TRACE(sim::backend::failure_name(failure));
        emitted.clear();
        backend.set_behaviour({.failure = failure});
        post_to_backend(call("auth", backend.base_url()));

        const Json payload = result();
        EXPECT_EQ(payload["status_code"], 500);
        EXPECT_EQ(payload["action"], "auth");
        EXPECT_EQ(keys_of(payload["response"]), std::vector<std::string>{"error"});
        EXPECT_NE(payload["response"]["error"].get<std::string>().find("parse error"),
                  std::string::npos);
        EXPECT_NO_THROW(payload.dump()) << "valid UTF-8 for the browser";
        const std::string logged = log->lines().back();
        EXPECT_TRUE(logged.starts_with("DEBUG||Response from backend: {\"error\":")) << logged;
        EXPECT_NO_THROW(Json(logged).dump()) << "logged with the invalid bytes replaced";
    }
}

TEST(SubmissionUrl, IsPercentDecodedOnceAndKeepsItsPlusSigns) {
    struct Case {
        std::string base_path;  // of the backend
        std::string url_path;   // as the browser gives it
    };
    for (const auto& [base_path, url_path] : {Case{"/v 2/", "/v%202/"}, Case{"/v 2/", "/v%25202/"},
                                              Case{"/v+2/", "/v+2/"}, Case{"/v2/", "/%762/"}}) {
        StandinBackend backend(standin_options(base_path));
        std::vector<int> statuses;
        post_to_backend(
            {.url =
                 "http://127.0.0.1:" + std::to_string(backend.port()) + url_path + "LVI/identify/",
             .token = bearer_token,
             .image = cv::Mat(4, 4, CV_8UC1, cv::Scalar(9)),
             .body = submission_body({.device_type = "K47310", .stone_type = "diamond"}),
             .status_emitter =
                 [&](std::string_view, const nvhw::Json& payload) {
                     statuses.push_back(payload["status_code"].get<int>());
                 },
             .action = "id"});
        EXPECT_EQ(statuses, std::vector<int>{200}) << url_path;
        ASSERT_EQ(backend.requests().size(), 1u) << url_path;
        EXPECT_EQ(backend.requests()[0].path, base_path + "LVI/identify/");
    }
}

TEST_F(Submission, ACallWithoutAnAnswerIsLoggedAndReportedWithItsReason) {
    backend.set_behaviour({.delay = std::chrono::seconds(5)});
    const HangingUpPeer hanging_up;
    const LoopbackSocket refusing;
    struct Case {
        std::string name;
        std::string url;
        int status_code;
        std::string reason;  // part of the error text
    };
    const Case cases[] = {
        {"time-out", backend.base_url(), 504, "timed out"},
        {"refused", "http://127.0.0.1:" + std::to_string(refusing.port()) + "/v2/", 503,
         "Failed to connect"},
        {"hung up", "http://127.0.0.1:" + std::to_string(hanging_up.port()) + "/v2/", 502,
         "Empty reply"},
        {"broken escape", "http://127.0.0.1:1/v%2/", 503, "broken percent escape"},
    };
    std::size_t reported = 0;
    for (const Case& failure : cases) {
        emitted.clear();
        post_to_backend(call("fp", failure.url), {.connect = std::chrono::seconds(1),
                                                  .total = std::chrono::milliseconds(300)});

        const Json payload = result();
        EXPECT_EQ(payload["status_code"], failure.status_code) << failure.name;
        EXPECT_EQ(payload["action"], "fp") << failure.name;
        ASSERT_EQ(keys_of(payload["response"]), std::vector<std::string>{"error"}) << failure.name;
        const std::string error = payload["response"]["error"];
        EXPECT_NE(error.find(failure.reason), std::string::npos) << failure.name << ": " << error;
        EXPECT_EQ(log->count("ERROR||Submission for action fp "), ++reported) << failure.name;
        EXPECT_TRUE(log->contains(error)) << failure.name;
    }
    expect_token_never_logged();
}

TEST_F(Submission, AnImageThatCannotBeEncodedIsNotSentButReported) {
    BackendCall fp = call("fp", backend.base_url());
    fp.image = cv::Mat();
    post_to_backend(fp);

    EXPECT_TRUE(backend.requests().empty());
    const Json payload = result();
    EXPECT_EQ(payload["status_code"], 500);
    EXPECT_NE(payload["response"]["error"].get<std::string>().find("could not be encoded as PNG"),
              std::string::npos);
    EXPECT_EQ(log->count("ERROR||Submission for action fp not sent: "), 1u);
}

}  // namespace
}  // namespace lv
