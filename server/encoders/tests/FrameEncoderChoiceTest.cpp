// The choice of frame encoder with scripted back ends (order, switch, dropped exceptions),
// the Intel driver probe over scripted adapter lists, and the system's own choice.

#include "server/encoders/FrameEncoderBackends.h"

#include "common/MoxConfig.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace fe = frameencoders;
namespace gpu = sentrava::platform::gpu;

namespace {

// A back end whose init answers as scripted; every one made and initialised is recorded.
struct ScriptedEncoder : FrameEncoder {
  ScriptedEncoder(std::string name, int32_t result, std::vector<std::string>* log)
      : name_(std::move(name)), result_(result), log_(log) {}
  int32_t init(int32_t quality) override {
    log_->push_back(name_ + "@" + std::to_string(quality));
    return result_;
  }
  int32_t encode(const uint8_t*, int32_t, int32_t, uint8_t**, int32_t*) override { return -1; }
  std::string name() const override { return name_; }
  std::string name_;
  int32_t result_;
  std::vector<std::string>* log_;
};

struct Script {
  std::string switchValue;
  int32_t gpu = -1, intel = -1, turbo = 0;
  bool recentDriver = false;
  bool probeThrows = false;
  std::string chosen;              // "" for none
  std::vector<std::string> tried;  // inits in order
};

TEST(FrameEncoderChoice, FollowsTheOrderTheSwitchAndTheDriver) {
  const Script scripts[] = {
      {"", -1, -1, 0, false, false, "turbojpeg", {"gpujpeg@80", "turbojpeg@80"}},
      {"", -1, 0, 0, true, false, "intel", {"gpujpeg@80", "intel@80"}},
      {"", -1, -1, 0, true, false, "turbojpeg", {"gpujpeg@80", "intel@80", "turbojpeg@80"}},
      {"", 0, 0, 0, true, false, "gpujpeg", {"gpujpeg@80"}},
      {"", 1, 0, 0, true, false, "gpujpeg", {"gpujpeg@80"}},  // anything but -1 is ready
      {"", -1, 0, 0, false, true, "turbojpeg", {"gpujpeg@80", "turbojpeg@80"}},  // probe throws
      {"", -1, -1, -1, true, false, "", {"gpujpeg@80", "intel@80", "turbojpeg@80"}},
      {"gpujpeg", -1, 0, 0, true, false, "", {"gpujpeg@80"}},
      {"intel", 0, -1, 0, true, false, "", {"intel@80"}},
      {"intel", 0, 0, 0, false, false, "", {}},
      {"turbojpeg", 0, 0, 0, true, false, "turbojpeg", {"turbojpeg@80"}},
      {"jpeg", 0, 0, 0, true, false, "", {}},  // names no back end: no encoder
  };
  for (const Script& s : scripts) {
    std::vector<std::string> log;
    fe::Factories f;
    f.switchValue = [&] { return s.switchValue; };
    f.gpuJpeg = [&] { return std::make_unique<ScriptedEncoder>("gpujpeg", s.gpu, &log); };
    f.intel = [&] { return std::make_unique<ScriptedEncoder>("intel", s.intel, &log); };
    f.turboJpeg = [&] { return std::make_unique<ScriptedEncoder>("turbojpeg", s.turbo, &log); };
    f.hasRecentIntelDriver = [&] {
      if (s.probeThrows) throw std::invalid_argument("Bad version format");
      return s.recentDriver;
    };
    std::shared_ptr<FrameEncoder> chosen = createFrameEncoder(80, f);
    EXPECT_EQ(s.chosen, chosen ? chosen->name() : "") << "switch '" << s.switchValue << "'";
    EXPECT_EQ(s.tried, log) << "switch '" << s.switchValue << "'";
  }
}

gpu::DisplayAdapter adapter(const char* vendor, std::optional<std::string> version) {
  return {std::string("PCI\\VEN_") + vendor + "&DEV_1234&SUBSYS_00000000&REV_00\\0000:00:02.0",
          std::move(version)};
}

TEST(IntelDriverProbe, TheLastIntelAdapterDecides) {
  using List = std::vector<gpu::DisplayAdapter>;
  struct Case {
    std::optional<List> adapters;
    bool recent;
  } cases[] = {
      {std::nullopt, false},  // the query failed
      {List{}, false},
      {List{adapter("8086", "21.20.16.4533")}, false},
      {List{adapter("8086", "21.20.16.4534")}, true},
      {List{adapter("8086", "27.20.100.8681")}, true},
      {List{adapter("8086", "21.20.16.4534"), adapter("8086", "20.19.15.4531")}, false},
      {List{adapter("8086", "20.19.15.4531"), adapter("8086", "21.20.16.4534")}, true},
      {List{adapter("8086", "21.20.16.4534"), adapter("10DE", "30.0.14.7141")}, true},
      {List{adapter("10DE", "99.0.0.0")}, false},
      {List{adapter("8086", std::nullopt)}, false},  // the kernel's list knows no versions
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.recent, hasRecentIntelDriver([&] { return c.adapters; }))
        << (c.adapters && !c.adapters->empty() ? c.adapters->back().pnpDeviceId : "none");
}

TEST(IntelDriverProbe, AVersionOfThreeNumbersFailsAndSendsTheChoiceToTurboJpeg) {
  const auto threeNumbers = [] {
    return std::optional<std::vector<gpu::DisplayAdapter>>{{adapter("8086", "21.20.16")}};
  };
  try {
    hasRecentIntelDriver(threeNumbers);
    ADD_FAILURE() << "the version was read";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ("Bad version format", error.what());
  }
  fe::Factories f = fe::systemFactories();
  f.switchValue = [] { return std::string(); };
  f.hasRecentIntelDriver = [&] { return hasRecentIntelDriver(threeNumbers); };
  std::shared_ptr<FrameEncoder> chosen = createFrameEncoder(95, f);
  ASSERT_TRUE(chosen);
  EXPECT_EQ("turbojpeg", chosen->name());
}

TEST(FrameEncoderChoice, TheSystemHasTurboJpegOnlyAndTheSwitchIsReadFromTheConfiguration) {
  EXPECT_FALSE(hasRecentIntelDriver());
  std::shared_ptr<FrameEncoder> chosen = createFrameEncoder(80);
  ASSERT_TRUE(chosen);
  EXPECT_EQ("turbojpeg", chosen->name());
  MoxConfig::set(fe::kSwitchKey, std::string(fe::kGpuJpegName));
  EXPECT_FALSE(createFrameEncoder(80));  // GPUJPEG alone, and there is no GPU
  MoxConfig::set(fe::kSwitchKey, std::string(fe::kTurboJpegName));
  EXPECT_TRUE(createFrameEncoder(80));
  MoxConfig::set(fe::kSwitchKey, std::string());
  EXPECT_TRUE(createFrameEncoder(80));
}

TEST(GpuEncoders, FindNoDeviceAndNeverEncode) {
  GpuJpegEncoder gpuJpeg;
  IntelMediaEncoder intel;
  EXPECT_EQ(-1, gpuJpeg.init(95));
  EXPECT_EQ(-1, intel.init(95));
  std::vector<uint8_t> frame(64 * 64 * 3 / 2), out(65536);
  uint8_t* area = out.data();
  int32_t size = static_cast<int32_t>(out.size());
  EXPECT_EQ(-1, gpuJpeg.encode(frame.data(), 64, 64, &area, &size));
  EXPECT_EQ(-1, intel.encode(frame.data(), 64, 64, &area, &size));
  EXPECT_EQ(static_cast<int32_t>(out.size()), size);
}

}  // namespace
