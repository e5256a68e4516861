#include <gtest/gtest.h>

#include <atomic>

#include "logging_test_support.hpp"
#include "nvhw/logged_object.hpp"
#include "nvhw/logging.hpp"

namespace nvhw {
namespace {

using testing::LoggingTest;
using testing::StderrCapture;

constexpr std::string_view UNIT_FORMAT =
    "%(asctime)s :: %(levelname)s :: %(name)s :: %(fsm_state)s :: %(message)s";

class Camera : public NVLoggedObject {
  public:
    Camera() : NVLoggedObject("DahengCamera") {}
};

// Stands in for a unit: its adapter adds the current state to every record.
class Unit : public NVLoggedObject {
  public:
    Unit() : NVLoggedObject("K47310") {
        log_formatter(std::make_shared<NVFixedWidthFormatter>(UNIT_FORMAT));
        add_log_adapter<StateAdapter>(*this);
    }
    std::string state = "OFF";

  private:
    class StateAdapter : public LoggerAdapter {
      public:
        StateAdapter(std::shared_ptr<Logger> logger, const Unit& unit)
            : LoggerAdapter(std::move(logger)), unit_(unit) {}

      protected:
        void process(LogRecord& record) const override { record.fields["fsm_state"] = unit_.state; }

      private:
        const Unit& unit_;
    };
};

class LoggedObject : public LoggingTest {};

TEST_F(LoggedObject, LogsUnderItsClassName) {
    const Camera camera;
    EXPECT_EQ(camera.logger->name(), "nvhw.DahengCamera");
    EXPECT_EQ(camera.log_formatter()->line_format(), DEFAULT_LOG_FORMAT);
    EXPECT_THROW(NVLoggedObject{""}, std::invalid_argument);
}

TEST_F(LoggedObject, ObjectsOfOneNameShareTheirConsoleHandler) {
    Camera first;
    const Camera second;
    first.log_formatter(std::make_shared<NVFixedWidthFormatter>("%(name)s > %(message)s"));
    EXPECT_EQ(first.logger, second.logger);

    // A formatter of its own stays when the shared one changes; other objects follow the change.
    LoggingOptions options;
    options.formatter = std::make_shared<NVFixedWidthFormatter>("%(levelname)s | %(message)s");
    configure_logging(options);
    const NVLoggedObject service("LVService");

    const StderrCapture captured;
    second.logger->info("Camera opened");
    service.logger->info("Service ready");
    EXPECT_EQ(captured.text(),
              "nvhw.DahengCamera         > Camera opened\nINFO    | Service ready\n");
}

TEST_F(LoggedObject, AdapterAddsTheStateOnTheConsoleWhileTheFileKeepsTheDefaultFormat) {
    LoggingOptions options;
    options.log_to_file = true;
    options.log_file_path = folder / "lv-service.log";
    configure_logging(options);
    Unit unit;
    unit.state = "PREVIEW";

    const StderrCapture captured;
    unit.logger->info("Transitioning from {} to {}", "IDLE", "PREVIEW");
    const auto console = captured.lines();
    ASSERT_EQ(console.size(), 1u);
    EXPECT_TRUE(
        console[0].ends_with(" :: INFO    :: nvhw.K47310               :: PREVIEW :: "
                             "Transitioning from IDLE to PREVIEW"))
        << console[0];
    const auto file = testing::read_lines(folder / "lv-service.log");
    ASSERT_EQ(file.size(), 1u);
    EXPECT_TRUE(file[0].ends_with(
        " :: INFO    :: nvhw.K47310               :: Transitioning from IDLE to PREVIEW"))
        << file[0];
}

TEST_F(LoggedObject, AdapterReportsTheEffectiveLevelOfItsLogger) {
    Unit unit;
    EXPECT_EQ(unit.logger->level(), Level::INFO);
    unit.logger->set_level(Level::NOTSET);
    logger_named("nvhw")->set_level(Level::ERROR);
    EXPECT_EQ(unit.logger->level(), Level::ERROR);

    const StderrCapture captured;
    unit.logger->warning("below the level");
    EXPECT_EQ(captured.text(), "");
}

}  // namespace
}  // namespace nvhw
