#include "serial/serial_port.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "serial/errors.hpp"
#include "sim/pseudo_terminal.hpp"

namespace serial {
namespace {

using namespace std::chrono_literals;
using sim::PseudoTerminal;

class SerialPortTest : public ::testing::Test {
  protected:
    // Waits for bytes the device sent to arrive at the port.
    void await_waiting(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        while (port.bytes_waiting() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_EQ(port.bytes_waiting(), count);
    }

    PseudoTerminal device;
    SerialPort port{device.path()};
};

TEST_F(SerialPortTest, CarriesBytesBothWays) {
    port.write("{\"read\":0}");
    port.drain();
    EXPECT_EQ(device.receive(10), "{\"read\":0}");

    device.send(std::string("\n\x00\xff\r", 4));
    EXPECT_EQ(port.read_some(1s), std::string("\n\x00\xff\r", 4));
}

TEST_F(SerialPortTest, ReadTimesOutEmptyWhenTheDeviceIsSilent) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.read_some(100ms), "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST_F(SerialPortTest, ReadTakesWhatIsWaitingUpToTheLimit) {
    device.send("abcde");
    await_waiting(5);
    EXPECT_EQ(port.read_some(0ms, 2), "ab");
    EXPECT_EQ(port.bytes_waiting(), 3u);
    EXPECT_EQ(port.read_some(0ms), "cde");
    EXPECT_EQ(port.read_some(0ms), "");
}

TEST_F(SerialPortTest, DiscardDropsPendingInput) {
    device.send("stale");
    await_waiting(5);
    port.discard_input();
    EXPECT_EQ(port.bytes_waiting(), 0u);
    device.send("fresh");
    EXPECT_EQ(port.read_some(1s), "fresh");
}

TEST_F(SerialPortTest, WriteGoesOutWhileAnotherThreadWaitsToRead) {
    auto reply = std::async(std::launch::async, [&] { return port.read_some(5s); });
    port.write("ping");
    ASSERT_EQ(device.receive(4), "ping");
    device.send("pong");
    EXPECT_EQ(reply.get(), "pong");
}

TEST_F(SerialPortTest, DtrPulseIsSkippedWithoutModemLines) {
    EXPECT_FALSE(port.pulse_dtr());
    port.write("still usable");
    EXPECT_EQ(device.receive(12), "still usable");
}

TEST_F(SerialPortTest, HungUpDeviceFailsTheReadInsteadOfBlocking) {
    device.hang_up();
    EXPECT_THROW(port.read_some(5s), SerialError);
}

TEST_F(SerialPortTest, ClosedPortRefusesEveryCall) {
    port.close();
    port.close();
    EXPECT_FALSE(port.is_open());
    try {
        port.write("x");
        FAIL() << "write on a closed port succeeded";
    } catch (const SerialError& error) {
        EXPECT_EQ(error.code(), std::errc::bad_file_descriptor);
        EXPECT_NE(std::string(error.what()).find(device.path()), std::string::npos) << error.what();
    }
    EXPECT_THROW(port.read_some(0ms), SerialError);
    EXPECT_THROW(port.bytes_waiting(), SerialError);
    EXPECT_THROW(port.discard_input(), SerialError);
    EXPECT_THROW((void)port.pulse_dtr(), SerialError);
}

TEST(SerialPortWrite, DeviceThatStopsReadingFailsTheWriteAfterItsTimeout) {
    PseudoTerminal device;
    SerialPort port(device.path(), {.write_timeout = 100ms});
    const std::string flood(4 * 1024 * 1024, 'x');  // far beyond what the terminal buffers
    try {
        port.write(flood);
        FAIL() << "a write that nobody reads completed";
    } catch (const SerialError& error) {
        EXPECT_EQ(error.code(), std::errc::timed_out);
    }
}

TEST(SerialPortOpen, MissingPathFailsNamingIt) {
    try {
        SerialPort port("/dev/no-such-serial-port");
        FAIL() << "opened a missing port";
    } catch (const SerialError& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_STREQ(error.what(),
                     "cannot open serial port /dev/no-such-serial-port: No such file or directory");
    }
}

TEST(SerialPortOpen, FileThatIsNoTerminalIsRefused) {
    EXPECT_THROW(SerialPort("/dev/null"), SerialError);
}

void expect_busy(const std::string& path) {
    try {
        SerialPort second(path);
        FAIL() << "opened " << path << " a second time";
    } catch (const SerialError& error) {
        EXPECT_EQ(error.code(), std::errc::device_or_resource_busy);
        EXPECT_STREQ(error.what(),
                     ("cannot open serial port " + path + ": Device or resource busy").c_str());
    }
}

TEST(SerialPortOpen, PortOpenInThisProcessIsRefusedUntilClosed) {
    PseudoTerminal device;
    {
        SerialPort first(device.path());
        expect_busy(device.path());
        first.close();
        SerialPort again(device.path());
        expect_busy(device.path());
    }
    SerialPort after_destruction(device.path());
    after_destruction.write("ok");
    EXPECT_EQ(device.receive(2), "ok");
}

TEST(SerialPortOpen, PortOpenInAnotherProcessIsRefusedUntilItEnds) {
    PseudoTerminal device;
    int opened[2], release[2];
    ASSERT_EQ(::pipe(opened), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Holds the port until the parent closes its end of `release`.
        SerialPort port(device.path());
        char byte = 1;
        if (::write(opened[1], &byte, 1) != 1) ::_exit(1);
        ::close(release[1]);
        (void)::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(release[0]);
    char byte = 0;
    ASSERT_EQ(::read(opened[0], &byte, 1), 1);
    expect_busy(device.path());
    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
    EXPECT_NO_THROW(SerialPort(device.path()));
    ::close(opened[0]);
    ::close(opened[1]);
}

// A pseudo-terminal keeps 8 data bits without parity whatever it is asked, so only the
// speed, the stop bits and the flow control can be read back here.
struct LineSettingsCase {
    PortSettings settings;
    speed_t speed;
    bool two_stop_bits;
};

void PrintTo(const LineSettingsCase& line, std::ostream* out) {
    *out << line.settings.baud_rate << " baud";
}

class SerialPortSettings : public ::testing::TestWithParam<LineSettingsCase> {};

TEST_P(SerialPortSettings, ReachTheTerminal) {
    const auto& expected = GetParam();
    PseudoTerminal device;
    SerialPort port(device.path(), expected.settings);
    termios line{};
    ASSERT_EQ(::tcgetattr(device.terminal(), &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), expected.speed);
    EXPECT_EQ((line.c_cflag & CSTOPB) != 0, expected.two_stop_bits);
    EXPECT_EQ(line.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SerialPortSettings,
    ::testing::Values(LineSettingsCase{{}, B115200, false},
                      LineSettingsCase{
                          {.baud_rate = 9600, .stop_bits = StopBits::two}, B9600, true}),
    [](const auto& info) { return "baud" + std::to_string(info.param.settings.baud_rate); });

TEST(SerialPortOpen, SettingTheDeviceCannotTakeFailsNamingThePort) {
    PseudoTerminal device;
    try {
        SerialPort port(device.path(), {.data_bits = 7});
        FAIL() << "a pseudo-terminal took 7 data bits";
    } catch (const SerialError& error) {
        EXPECT_EQ(
            std::string(error.what()).rfind("cannot configure serial port " + device.path(), 0), 0u)
            << error.what();
    }
}

}  // namespace
}  // namespace serial
