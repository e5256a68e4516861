// The simulated Tagplate reader over a real pseudo-terminal: command frames in through a
// serial port, the exact frames it answers with out.
#include "sim/tagplate_reader.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "serial/errors.hpp"
#include "serial/serial_port.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;
using namespace tagplate;

// A body as it comes off the wire: its checksum after it.
std::string checked(std::string_view body) { return std::string(body) + checksum(body); }

const PadTag DECIMAL = decimal_tag("175304202");
const PadTag BLANK = blank_tag("3141526535");
// Lower-case hex goes in and the record comes out in upper case; the uid takes just the first 16
// digits, eight bytes.
const PadTag WRITTEN = written_tag("4142434445464748494a");

// The bodies of one scan in wire order: the command's answer, the started event, one event per tag
// and the ending. That makes 3 plus the number of tags, the frame count that callers wait for; an
// empty ending leaves out the last body.
std::vector<std::string> scan_answer(const std::vector<PadTag>& tags,
                                     std::string_view ending = "ASYNCEVENT|3C01") {
    std::vector<std::string> bodies{checked("TUNNEL|524300"), checked("ASYNCEVENT|3C00")};
    for (const auto& tag : tags) bodies.push_back(checked(tag_event(tag.event_type(), tag.record)));
    if (!ending.empty()) bodies.push_back(checked(ending));
    return bodies;
}

// The host's end of the reader's port.
class Host {
  public:
    explicit Host(const std::string& path) : port_(path) {}

    void send(std::string_view body) { port_.write(frame(body)); }
    void send_bytes(std::string_view bytes) { port_.write(bytes); }

    // `bytes` and everything that arrives until `frames` frames are complete or `patience`
    // has passed.
    std::string read(std::size_t frames, std::string bytes = {},
                     std::chrono::milliseconds patience = 2s) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        // The bytes so far are parsed again after each read, so a frame split over reads counts
        // once its end byte is in. Host keeps nothing between calls: surplus bytes go to this
        // caller, so a test must ask for as many frames as it expects.
        while (bodies_of(bytes).size() < frames && std::chrono::steady_clock::now() < deadline)
            bytes += port_.read_some(20ms);
        return bytes;
    }
    std::vector<std::string> bodies(std::size_t frames) { return bodies_of(read(frames)); }
    // What arrives within a short while, when nothing is expected.
    std::string quiet() { return read(1, {}, 200ms); }

    serial::SerialPort& port() { return port_; }

    // The text between each start byte and the next end byte.
    static std::vector<std::string> bodies_of(std::string_view bytes) {
        std::vector<std::string> bodies;
        for (auto start = bytes.find('\n'); start != std::string_view::npos;
             start = bytes.find('\n')) {
            // The search begins at the start byte, so a stray end byte before it closes nothing. A
            // frame still without its end is left out and an empty one is skipped: "\n\r\nab\r\nc"
            // gives just "ab".
            const auto end = bytes.find('\r', start);
            if (end == std::string_view::npos) break;
            if (end > start + 1) bodies.emplace_back(bytes.substr(start + 1, end - start - 1));
            bytes.remove_prefix(end + 1);
        }
        return bodies;
    }

  private:
    serial::SerialPort port_;
};

TEST(TagplateWire, ChecksumsAndFramesMatchTheReadersFixedExamples) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"123456789", "4ED6"},   {"", "0000"}, {"abc", "B5AE"}, {SCAN_COMMAND, "284C"},
        {CLEAR_COMMAND, "8EFE"},
    };
    for (const auto& [body, crc] : cases) EXPECT_EQ(checksum(body), crc) << body;
    EXPECT_EQ(frame(SCAN_COMMAND), "\nTUNNEL|52430F284C\r");
    EXPECT_EQ(frame(CLEAR_COMMAND).size(), 27u);
    EXPECT_EQ(scan_state_event(tagwire::ScanStates::FAILED_UNEXPECTED_ERROR), "ASYNCEVENT|3C04");
}

TEST(TagplateTags, RecordsDecodeToTheirUids) {
    // The records of the reader's documented examples, and the largest decimal UID.
    EXPECT_EQ(DECIMAL.record, "010000000009010203040509060700010209");
    EXPECT_EQ(BLANK.record, "030104010500020605030500");
    EXPECT_EQ(WRITTEN.record, "4142434445464748494A");
    EXPECT_EQ(WRITTEN.uid, "WRITTEN_4142434445464748");
    // 4398046511103 is 2 to the power of 42, minus 1. Zero fills a record of the same 36
    // characters.
    EXPECT_EQ(decimal_tag("4398046511103").record, "010707070709070707070709070707070709");
    EXPECT_EQ(decimal_tag("0").record, "010000000009000000000009000000000009");
    EXPECT_EQ(DECIMAL.event_type(), tagwire::EventTypes::TAG_NRVN2_DECIMAL_FULL);
    EXPECT_EQ(BLANK.event_type(), tagwire::EventTypes::TAG_NRVN2_BLANK_FULL);
    EXPECT_EQ(WRITTEN.event_type(), tagwire::EventTypes::TAG_NRVN2_WRITTEN_FULL);
}

TEST(TagplateTags, RefusesTextsThatWouldNotComeBack) {
    // A leading zero would be lost, 4398046511104 is one past the largest decimal, and a blank tag
    // wants ten digits. A written tag needs whole bytes in hex: 14 digits are seven bytes, one
    // short of the eight its uid uses, 19 leave half a byte, and 66 are too many.
    const std::pair<PadTag (*)(std::string_view), std::string_view> cases[] = {
        {decimal_tag, ""},
        {decimal_tag, "0175"},
        {decimal_tag, "4398046511104"},
        {decimal_tag, "12a"},
        {decimal_tag, "-1"},
        {blank_tag, "314152653"},
        {blank_tag, "314152653x"},
        {written_tag, "41424344454647"},
        {written_tag, "4142434445464748494"},
        {written_tag, "41424344454647zz"},
        {written_tag, std::string(66, 'A')},
    };
    for (const auto& [make, text] : cases) EXPECT_THROW(make(text), std::invalid_argument) << text;
}

class TagplateReaderTest : public ::testing::Test {
  protected:
    // Declared before host, which opens the port at its path. Members are destroyed in reverse
    // order, so the host closes its end first.
    TagplateReader reader;
    Host host{reader.path()};
};

TEST_F(TagplateReaderTest, AScanReportsStartedEachTagOnThePadAndCompleted) {
    host.send(SCAN_COMMAND);
    EXPECT_EQ(host.bodies(3), scan_answer({}));
    reader.lay(DECIMAL);
    reader.lay(BLANK);
    reader.lay(WRITTEN);
    reader.lay(DECIMAL);  // the same tag again is not a second one
    host.send(SCAN_COMMAND);
    EXPECT_EQ(host.bodies(6), scan_answer({DECIMAL, BLANK, WRITTEN}));

    // Two records with the same UID are two tags.
    const auto twin = written_tag("41424344454647480000");
    reader.lay(twin);
    // WRITTEN and its twin share their first 16 digits and hence the uid, so one call lifts both.
    EXPECT_EQ(reader.lift(twin.uid), 2u);
    EXPECT_EQ(reader.tags(), (std::vector{DECIMAL, BLANK}));
    host.send(SCAN_COMMAND);
    EXPECT_EQ(host.bodies(5), scan_answer({DECIMAL, BLANK}));
    EXPECT_EQ(reader.commands().scan, 3u);
}

TEST_F(TagplateReaderTest, TheClearCommandEmptiesTheListThatScansWithoutTheClearFlagKeep) {
    reader.lay(DECIMAL);
    reader.lay(BLANK);
    // The scan command ends in 0F; 0E drops its lowest bit, the clear flag.
    host.send("TUNNEL|52430E");  // every flag but clearing the list
    EXPECT_EQ(host.bodies(5), scan_answer({DECIMAL, BLANK}));
    reader.lift(DECIMAL.uid);
    // The reader's own list outlives the pad: DECIMAL has been lifted, yet a scan that does not
    // clear the list reports it again.
    host.send("TUNNEL|52430E");
    EXPECT_EQ(host.bodies(5), scan_answer({DECIMAL, BLANK}));

    host.send(CLEAR_COMMAND);
    EXPECT_EQ(host.bodies(1), std::vector{checked("TUNNEL|424400")});
    host.send("TUNNEL|52430E");
    EXPECT_EQ(host.bodies(4), scan_answer({BLANK}));
    reader.lift_all();
    // SCAN_COMMAND clears the list by its own flag, so BLANK goes without a second clear command
    // and that count stays at 1.
    host.send(SCAN_COMMAND);
    EXPECT_EQ(host.bodies(3), scan_answer({}));
    EXPECT_EQ(reader.commands().clear, 1u);
}

TEST_F(TagplateReaderTest, OnlyWellFormedCommandFramesAreAnswered) {
    host.send_bytes("\nTUNNEL|52430F0000\r");   // wrong checksum
    host.send_bytes(frame("ASYNCEVENT|3C01"));  // not a command
    host.send_bytes("\n\rnoise\r");             // an empty frame and a stray end byte
    EXPECT_EQ(host.quiet(), "");
    // The wait in quiet() has given the reader time to take in the three writes. The first two
    // count as rejected; the empty frame and the noise do not.
    EXPECT_EQ(reader.commands().rejected, 2u);

    host.send("TUNNEL|1234");  // well-formed, but unknown: answered as not done
    // The answer repeats the command's code and adds a status, 01 here against the 00 that follows
    // 5243 and 4244.
    EXPECT_EQ(host.bodies(1), std::vector{checked("TUNNEL|123401")});
    EXPECT_EQ(reader.commands().unknown, 1u);

    // A command that arrives in pieces, after junk, is still one command.
    const auto command = frame(SCAN_COMMAND);
    host.send_bytes("junk" + command.substr(0, 5));
    // The pause lets the reader take the first piece by itself, so it has to hold a partial frame
    // until the rest comes.
    std::this_thread::sleep_for(60ms);
    host.send_bytes(command.substr(5));
    EXPECT_EQ(host.bodies(3), scan_answer({}));
}

TEST_F(TagplateReaderTest, FaultSwitchesChangeWhatAScanSays) {
    reader.lay(DECIMAL);
    auto answer_with = [&](std::string_view ending) { return scan_answer({DECIMAL}, ending); };
    auto cancelled = answer_with("ASYNCEVENT|3C01");
    // Position 2 is after the answer and the started event and before the tag.
    cancelled.insert(cancelled.begin() + 2,
                     {checked("ASYNCEVENT|3C02"), checked("ASYNCEVENT|3C03")});

    const struct {
        const char* name;
        TagplateFaults faults;
        std::vector<std::string> bodies;
    } cases[] = {
        {"never completes", {.ending = ScanEnding::never}, answer_with("")},
        {"fails", {.ending = ScanEnding::failed}, answer_with("ASYNCEVENT|3C04")},
        {"cancelled states", {.cancelled_states = true}, cancelled},
        {"split writes", {.chunk_bytes = 7}, answer_with("ASYNCEVENT|3C01")},
        {"garbage", {.garbage = true}, answer_with("ASYNCEVENT|3C01")},
    };
    for (const auto& [name, faults, bodies] : cases) {
        SCOPED_TRACE(name);
        // This replaces the whole set of faults, so none carries over from the case before.
        reader.set_faults(faults);
        EXPECT_EQ(reader.faults(), faults);
        host.send(SCAN_COMMAND);
        EXPECT_EQ(host.bodies(bodies.size()), bodies);
        EXPECT_EQ(host.quiet(), "");  // and nothing after
    }
}

TEST_F(TagplateReaderTest, SplitWritesArriveInPiecesAndGarbageSitsBetweenFrames) {
    reader.set_faults({.chunk_bytes = 4});
    host.send(SCAN_COMMAND);
    const auto first = host.port().read_some(1s);
    EXPECT_LE(first.size(), 4u);
    // The first piece is handed to read() because its bytes have already left the port and would
    // otherwise be missing from the first frame.
    EXPECT_EQ(Host::bodies_of(host.read(3, first)), scan_answer({}));

    reader.set_faults({.garbage = true});
    host.send(SCAN_COMMAND);
    const auto bytes = host.read(3);
    EXPECT_EQ(Host::bodies_of(bytes), scan_answer({}));
    // Before each frame: bytes that are no UTF-8 and a stray end byte.
    EXPECT_EQ(bytes.find("\xff\xfejunk\r"), 0u);
    EXPECT_NE(bytes.find("\r\xff\xfe"), std::string::npos);
}

TEST_F(TagplateReaderTest, ASilentReaderReadsCommandsAndAnswersNothing) {
    reader.set_faults({.silent = true});
    host.send(CLEAR_COMMAND);
    host.send(SCAN_COMMAND);
    EXPECT_EQ(host.quiet(), "");
    // Both commands are counted though unanswered. The exact three bodies below show that no late
    // answer to them follows once the fault is off.
    EXPECT_EQ(reader.commands().clear + reader.commands().scan, 2u);
    reader.set_faults({});
    host.send(SCAN_COMMAND);
    EXPECT_EQ(host.bodies(3), scan_answer({}));
}

TEST_F(TagplateReaderTest, UnpluggingRemovesThePortAndReplugGivesANewOne) {
    reader.lay(BLANK);
    const auto old_path = reader.path();
    reader.unplug();
    EXPECT_FALSE(reader.plugged());
    EXPECT_FALSE(std::filesystem::exists(old_path));
    // The host's open port outlives its path, so a read must fail with an error rather than time
    // out with no bytes.
    EXPECT_THROW(host.port().read_some(200ms), serial::SerialError);

    reader.replug();
    ASSERT_TRUE(reader.plugged());
    EXPECT_TRUE(std::filesystem::exists(reader.path()));
    // The old host still holds the port that is gone, so a new one has to open the new path.
    Host replugged(reader.path());
    replugged.send(SCAN_COMMAND);
    EXPECT_EQ(replugged.bodies(4), scan_answer({BLANK}));  // the pad kept its tag
}

}  // namespace
}  // namespace sim
