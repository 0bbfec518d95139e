/*
 * Checks how a window is sized to the screen it opens on, in two layers. fit_to_monitor is tested
 * as plain arithmetic from a wanted width and a monitor to a size, a minimum and a resize flag.
 * fit_to_screen is tested through a recording window, which shows which of those results are
 * applied and in what order.
 */
#include <gtest/gtest.h>

#include "shell/window_fit.hpp"

namespace plimo {
namespace {

// The expected sizes agree with 94% of the logical work area, less 40 in height: 1024 * 0.94 =
// 962.56 and 728 * 0.94 - 40 = 644.32. A result under 760 x 520 is raised to that minimum, as for
// 800 x 560, unless the screen is too small for it.
TEST(WindowFit, WorkAreaCases) {
  struct Case {
    platform::MonitorInfo monitor;
    double width;
    double height;
    bool resize;
    // Rows that leave this out expect the usual minimum to stand; only the screens too small for
    // it name another.
    platform::LogicalSize minimum = kMinInnerSize;
  } cases[] = {
      {{1920, 1040, 1}, 1200, 800, false},
      {{1366, 728, 1}, 1200, 644.32, true},
      {{1024, 728, 1}, 962.56, 644.32, true},
      {{800, 560, 1}, 760, 520, true},
      {{2049, 1092, 1.5}, 1200, 644.32, true},
      {{2880, 1560, 1.5}, 1200, 800, false},
      // Smaller than the minimum: the screen itself wins, over the minimum too.
      {{640, 480, 1}, 640, 440, true, {640, 440}},
      // 800 x 500 application pixels: wide enough for the minimum width, too low for its height.
      {{1600, 1000, 2}, 760, 460, true, {760, 460}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.monitor.work_area_width << "x" << c.monitor.work_area_height << " at "
                                    << c.monitor.scale_factor);
    WindowFit fit = fit_to_monitor(1200, c.monitor);
    EXPECT_NEAR(fit.fitted.width, c.width, 1e-9);
    EXPECT_NEAR(fit.fitted.height, c.height, 1e-9);
    EXPECT_EQ(fit.resize, c.resize);
    EXPECT_EQ(fit.minimum, c.minimum);
  }
}

// Stands in for a real window and records the three calls that fitting makes. Those calls report
// failure on purpose, so a fit that stopped at the first false would miss its later steps.
class RecordingWindow : public platform::Window {
 public:
  explicit RecordingWindow(std::optional<platform::MonitorInfo> monitor) : monitor_(monitor) {}
  const std::string& label() const override { return label_; }
  std::optional<std::string> current_url() override { return std::nullopt; }
  void deliver_to_page(std::string) override {}
  bool navigate(const std::string&) override { return true; }
  bool navigate_to_start_page(const std::string&) override { return true; }
  bool replace_page_process(const std::string&) override { return true; }
  std::optional<platform::MonitorInfo> current_monitor() override { return monitor_; }
  bool set_inner_size(platform::LogicalSize size) override {
    resized = size;
    return false;  // failures of these operations are ignored
  }
  bool set_min_inner_size(platform::LogicalSize size) override {
    // Notes whether a size had already been set when the minimum arrives, which is how the test
    // sees the order of the two calls.
    minimum_after_resize = resized.has_value();
    minimum = size;
    return false;
  }
  bool center() override {
    ++centred;
    return false;
  }
  bool show() override { return true; }
  bool hide() override { return true; }
  bool unminimize() override { return true; }
  bool set_focus() override { return true; }
  bool request_close() override { return true; }

  std::optional<platform::LogicalSize> resized;
  std::optional<platform::LogicalSize> minimum;
  bool minimum_after_resize = false;
  int centred = 0;

 private:
  std::string label_ = "main";
  std::optional<platform::MonitorInfo> monitor_;
};

// Covers four outcomes: centred only, resized, resized with a lower minimum, and left alone
// because the monitor is unknown.
TEST(WindowFit, AppliesResizeAndCentreOnlyWithAKnownMonitor) {
  RecordingWindow large(platform::MonitorInfo{1920, 1040, 1});
  fit_to_screen(large, 1200);
  EXPECT_FALSE(large.resized);
  EXPECT_EQ(large.centred, 1);

  RecordingWindow small(platform::MonitorInfo{2049, 1092, 1.5});
  fit_to_screen(small, 1200);
  ASSERT_TRUE(small.resized);
  EXPECT_NEAR(small.resized->height, 644.32, 1e-9);
  EXPECT_EQ(small.centred, 1);

  // Below the minimum: the minimum comes down first, then the size.
  RecordingWindow low(platform::MonitorInfo{1600, 1000, 2});
  // The screen is 800 x 500 logical pixels, so the minimum height of 520 cannot hold and both
  // minimum and size become 760 x 460.
  fit_to_screen(low, 1200);
  EXPECT_EQ(low.minimum, (platform::LogicalSize{760, 460}));
  EXPECT_EQ(low.resized, (platform::LogicalSize{760, 460}));
  EXPECT_FALSE(low.minimum_after_resize) << "a resize below the old minimum would be held to it";
  EXPECT_FALSE(large.minimum) << "a minimum that fits stays as the window was made";
  EXPECT_FALSE(small.minimum);

  RecordingWindow unknown(std::nullopt);
  fit_to_screen(unknown, 1200);
  EXPECT_FALSE(unknown.resized);
  EXPECT_EQ(unknown.centred, 0);
}

}  // namespace
}  // namespace plimo
