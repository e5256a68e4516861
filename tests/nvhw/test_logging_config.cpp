#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "logging_test_support.hpp"
#include "nvhw/logging.hpp"

namespace nvhw {
namespace {

using testing::LoggingTest;
using testing::read_lines;
using testing::StderrCapture;

// Sets or unsets an environment variable for the life of the object.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedVariable() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string message_of(const std::string& line) {
    const auto parsed = testing::parse_default_line(line);
    return parsed ? parsed->message : "<not a log line: " + line + ">";
}

std::vector<std::string> messages(const std::vector<std::string>& lines) {
    std::vector<std::string> result;
    for (const auto& line : lines) result.push_back(message_of(line));
    return result;
}

class GetLogger : public LoggingTest {};

TEST_F(GetLogger, NamesEveryLoggerBelowTheRoot) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "nvhw"},
        {"nvhw", "nvhw.nvhw"},
        {"nvhw.cameras.daheng", "nvhw.cameras.daheng"},
        {"lvs.app.api", "nvhw.lvs.app.api"},
        {"nvhwx", "nvhw.nvhwx"},
    };
    for (const auto& [name, full_name] : cases)
        EXPECT_EQ(get_logger(name)->name(), full_name) << name;
    EXPECT_EQ(get_logger()->name(), "nvhw");
}

TEST_F(GetLogger, RegistersOneConsoleHandlerAtTheDefaultLevel) {
    const auto logger = get_logger("lvs.app.api");
    EXPECT_EQ(get_logger("lvs.app.api"), logger);
    ASSERT_EQ(logger->handlers().size(), 1u);
    EXPECT_EQ(logger->level(), Level::INFO);
    EXPECT_FALSE(logger->propagate());

    const StderrCapture captured;
    logger->debug("hidden");
    logger->info("Attempting to send logs");
    EXPECT_EQ(messages(captured.lines()), std::vector<std::string>{"Attempting to send logs"});
}

class FileOutput : public LoggingTest {
  protected:
    const StderrCapture console_output;  // keeps what the tests do not look at off the test output

    LoggingOptions to_file(const std::filesystem::path& path) const {
        LoggingOptions options;
        options.log_to_file = true;
        options.log_file_path = path;
        return options;
    }
};

TEST_F(FileOutput, OnEveryRecordReachesItsConsoleOnceAndTheFile) {
    const auto early =
        get_logger("lvs.app.api");  // registered before configuration, as modules are
    const auto path = folder / "logs" / "lv-service.log";
    EXPECT_EQ(configure_logging(to_file(path)), path);
    EXPECT_EQ(get_active_log_file(), path);
    const auto late = get_logger("LVService");

    EXPECT_TRUE(early->propagate());
    EXPECT_TRUE(late->propagate());
    EXPECT_FALSE(logger_named("nvhw")->propagate());
    EXPECT_EQ(log_files_reaching(*early), std::vector{path});

    const StderrCapture captured;
    early->info("from the api");
    late->warning("from the service");
    EXPECT_EQ(messages(captured.lines()),
              (std::vector<std::string>{"from the api", "from the service"}));
    const auto file_lines = read_lines(path);
    EXPECT_EQ(messages(file_lines), (std::vector<std::string>{"from the api", "from the service"}));
    EXPECT_NE(file_lines[0].find(" :: INFO    :: nvhw.lvs.app.api          :: "),
              std::string::npos);
}

TEST_F(FileOutput, OffRecordsReachOnlyTheirConsole) {
    const auto path = folder / "lv-service.log";
    const auto logger = get_logger("lvs.app.api");
    configure_logging(to_file(path));
    logger->info("while on");

    EXPECT_EQ(configure_logging({}), std::nullopt);
    EXPECT_EQ(get_active_log_file(), std::nullopt);
    EXPECT_FALSE(logger->propagate());
    EXPECT_TRUE(log_files_reaching(*logger).empty());
    EXPECT_TRUE(log_files_reaching(*logger_named("nvhw")).empty());

    const StderrCapture captured;
    logger->info("while off");
    EXPECT_EQ(messages(captured.lines()), std::vector<std::string>{"while off"});
    EXPECT_EQ(messages(read_lines(path)), std::vector<std::string>{"while on"});
}

TEST_F(FileOutput, ConfiguringAgainReplacesTheFile) {
    const auto logger = get_logger("lvs.Lumivane");
    configure_logging(to_file(folder / "first.log"));
    configure_logging(to_file(folder / "second.log"));
    logger->info("after the switch");

    EXPECT_EQ(log_files_reaching(*logger), std::vector{folder / "second.log"});
    EXPECT_TRUE(read_lines(folder / "first.log").empty());
    EXPECT_EQ(messages(read_lines(folder / "second.log")),
              std::vector<std::string>{"after the switch"});
}

TEST_F(FileOutput, UnwritableDirectoryIsALogDirectoryErrorAndTheEarlierFileStays) {
    const auto earlier = folder / "earlier.log";
    configure_logging(to_file(earlier));
    std::ofstream(folder / "blocker") << "a file where a directory should be";
    const auto directory = folder / "blocker" / "logs";

    try {
        configure_logging(to_file(directory / "lv-service.log"));
        FAIL() << "no error";
    } catch (const LogDirectoryError& error) {
        try {
            error.rethrow_nested();
        } catch (const std::filesystem::filesystem_error& cause) {
            EXPECT_EQ(error.what(), "Unable to create log directory '" + directory.string() +
                                        "': " + cause.code().message());
        }
    }
    EXPECT_EQ(get_active_log_file(), earlier);
    get_logger("lvs.app.api")->info("still logged");
    EXPECT_EQ(messages(read_lines(earlier)), std::vector<std::string>{"still logged"});
}

TEST_F(FileOutput, UnopenableFileReachesTheCallerAndLeavesFileOutputOff) {
    configure_logging(to_file(folder / "earlier.log"));
    std::filesystem::create_directory(folder / "a-directory");

    EXPECT_THROW(configure_logging(to_file(folder / "a-directory")),
                 std::filesystem::filesystem_error);
    EXPECT_EQ(get_active_log_file(), std::nullopt);
    EXPECT_TRUE(log_files_reaching(*logger_named("nvhw")).empty());
}

TEST_F(FileOutput, WithoutAPathUsesTheDefaultFileOfTheGivenNames) {
    const ScopedVariable state_home("XDG_STATE_HOME", (folder / "state").c_str());
    auto options = to_file("");
    options.log_file_name = "lv-service.log";
    const auto expected = folder / "state" / "Norvane" / "LV-Service" / "lv-service.log";
    EXPECT_EQ(configure_logging(options), expected);
    EXPECT_TRUE(std::filesystem::exists(expected));
}

class Levels : public LoggingTest {};

TEST_F(Levels, ConfigurationMovesLoggersAtTheOldDefaultOnly) {
    const auto module_logger = get_logger("lvs.lv.tools");
    const auto quiet_logger = get_logger("lvs.lv.tw.utils");
    quiet_logger->set_level(Level::WARNING);

    LoggingOptions options;
    options.level = Level::DEBUG;
    configure_logging(options);

    EXPECT_EQ(module_logger->level(), Level::DEBUG);
    EXPECT_EQ(quiet_logger->level(), Level::WARNING);
    EXPECT_EQ(get_logger()->level(), Level::DEBUG);
    EXPECT_EQ(get_logger("network")->level(), Level::DEBUG);  // registered after: the new default

    options.level = Level::INFO;
    configure_logging(options);
    EXPECT_EQ(module_logger->level(), Level::INFO);
    EXPECT_EQ(quiet_logger->level(), Level::WARNING);
}

TEST_F(Levels, ConfiguredFormatterReachesConsoleHandlersRegisteredEarlier) {
    const auto logger = get_logger("serials");
    LoggingOptions options;
    options.formatter = std::make_shared<NVFixedWidthFormatter>("%(levelname)s|%(message)s");
    configure_logging(options);

    const StderrCapture captured;
    logger->info("{} ports", 2);
    EXPECT_EQ(captured.text(), "INFO   |2 ports\n");
}

class DefaultDirectory : public LoggingTest {};

TEST_F(DefaultDirectory, FollowsTheStateDirectoryVariableOrTheHome) {
    const ScopedVariable home("HOME", "/home/operator");
    {
        const ScopedVariable state_home("XDG_STATE_HOME", "/var/state");
        EXPECT_EQ(get_default_log_directory(), "/var/state/Norvane/LV-Service");
        EXPECT_EQ(get_default_log_file_path("lv-service.log", "App", "Org"),
                  "/var/state/Org/App/lv-service.log");
    }
    {
        const ScopedVariable state_home("XDG_STATE_HOME", nullptr);
        EXPECT_EQ(get_default_log_directory(), "/home/operator/.local/state/Norvane/LV-Service");
        EXPECT_EQ(get_default_log_file_path(),
                  "/home/operator/.local/state/Norvane/LV-Service/hardware_manager.log");
    }
}

TEST_F(DefaultDirectory, SetButEmptyVariableIsRelativeToTheWorkingDirectory) {
    const ScopedVariable state_home("XDG_STATE_HOME", "");
    EXPECT_EQ(get_default_log_directory(), "Norvane/LV-Service");

    const auto working = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    LoggingOptions options;
    options.log_to_file = true;
    const auto active = configure_logging(options);
    configure_logging({});
    std::filesystem::current_path(working);

    EXPECT_EQ(active, "Norvane/LV-Service/hardware_manager.log");
    EXPECT_TRUE(
        std::filesystem::exists(folder / "Norvane" / "LV-Service" / "hardware_manager.log"));
}

}  // namespace
}  // namespace nvhw
