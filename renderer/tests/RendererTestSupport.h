// What the renderer's tests share: the brand every test binds under, the fake player process,
// picture files and patterns, and hosts with the plug-in loaded (the deliverable
// libGlimra.so) or linked into the test program (whose options and insides a test reaches).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "platform/pepper/PepperHost.h"

namespace renderer {
class RendererInstance;
class RendererModule;
}  // namespace renderer

namespace renderertest {

// Every test binds under this brand (one with a blank: the brand rule allows it). The
// configuration's project, which names the channels' folder, is fixed by the first brand a
// process sets, so one brand serves every test of a process.
inline constexpr const char* kBrand = "Sentrava Tests";

std::string environmentPath(const char* name);

// A player's two channel ends in a process of its own (renderer_fake_player).
class FakePlayer {
 public:
  explicit FakePlayer(int32_t playerId, const std::string& brand = kBrand);
  ~FakePlayer();
  FakePlayer(const FakePlayer&) = delete;
  FakePlayer& operator=(const FakePlayer&) = delete;

  bool started() const { return started_; }
  // Sends one command line and waits for its "sent <n>".
  bool command(const std::string& line);
  // Sends a picture from bytes (written to a file first).
  bool picture(int32_t width, int32_t height, int32_t displayWidth, bool rgb,
               const std::vector<uint8_t>& bytes);
  // Waits for an output line equal to `line` that was not taken before; false after the limit.
  bool waitFor(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The lines so far that equal `line` (reading what has come, without waiting).
  int count(const std::string& line);
  std::vector<std::string> lines();

 private:
  void readAvailable(unsigned waitMs);

  sentrava::platform::ChildProcess child_;
  std::string fifo_;
  int commands_ = -1;
  int sent_ = 0;
  bool started_ = false;
  std::vector<std::string> lines_;
  std::vector<bool> taken_;
};

// A file in the test's temporary folder holding `bytes`.
std::string writeTempFile(const std::string& name, const std::vector<uint8_t>& bytes);

// A BGRA picture whose pixel (x, y) is (x * 3 + y, y * 5 + x, x ^ y, 255) in B, G, R, A.
std::vector<uint8_t> bgraPattern(int32_t width, int32_t height);
uint32_t bgraPatternAt(int32_t x, int32_t y);  // as 0xAARRGGBB

// A planar 4:2:0 picture: Y, then U, then V of (width / 2) x (height / 2).
struct Yuv {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> bytes;
};

// The plug-in in a host: the deliverable library, or the module linked into the test program.
class PluginHost {
 public:
  enum class Module { library, linked };
  explicit PluginHost(Module module = Module::library);
  ~PluginHost();

  sentrava::pepper::PepperHost host;
  bool loaded = false;

  // The linked module (null for the library).
  renderer::RendererModule* module();
  renderer::RendererInstance* instance(PP_Instance instance);

  // An instance under the tests' brand.
  PP_Instance create(const std::string& brand = kBrand);
  // "connectToPlayer;<id>" and the turns until "connected" (true) or an error comes.
  bool bind(PP_Instance instance, int32_t playerId);
  // Turns the loop until the instance has posted a message equal to `text` after the first
  // `from` messages.
  bool runUntilMessage(PP_Instance instance, const std::string& text, size_t from = 0,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::vector<std::string> messagesFrom(PP_Instance instance, size_t from);

 private:
  Module kind_;
};

// One RGBA pixel of a read-back picture.
struct Rgba {
  uint8_t r, g, b, a;
};
Rgba pixelAt(const std::vector<uint8_t>& picture, int32_t width, int32_t x, int32_t y);

}  // namespace renderertest
