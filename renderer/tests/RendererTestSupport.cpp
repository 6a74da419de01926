#include "RendererTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "RendererInstance.h"
#include "RendererModule.h"
#include "common/MoxConfig.h"
#include "platform/pepper/cpp/Module.h"

extern "C" {
int32_t PPP_InitializeModule(PP_Module module, PPB_GetInterface get_browser_interface);
const void* PPP_GetInterface(const char* interface_name);
void PPP_ShutdownModule();
}

namespace renderertest {

std::string environmentPath(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

namespace {

std::string tempFolder() {
  const char* folder = std::getenv("TEST_TMPDIR");
  return folder ? folder : "/tmp";
}

std::atomic<int> fileNumber{0};

}  // namespace

std::string writeTempFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = tempFolder() + "/" + std::to_string(getpid()) + "-" +
                           std::to_string(fileNumber++) + "-" + name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path;
}

// --- FakePlayer -------------------------------------------------------------------------------

FakePlayer::FakePlayer(int32_t playerId, const std::string& brand) {
  fifo_ = tempFolder() + "/fake-player-" + std::to_string(getpid()) + "-" +
          std::to_string(fileNumber++);
  if (mkfifo(fifo_.c_str(), 0600) != 0) return;
  const std::string program = environmentPath("RENDERER_FAKE_PLAYER");
  if (program.empty() || !child_.start({program, brand, std::to_string(playerId), fifo_})) return;
  if (child_.readLine(30000) != "ready") return;
  commands_ = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);  // the child opens it after "ready"
  started_ = commands_ >= 0;
}

FakePlayer::~FakePlayer() {
  if (commands_ >= 0) {
    const char quit[] = "quit\n";
    (void)!write(commands_, quit, sizeof quit - 1);
    close(commands_);
    if (child_.wait(30000) < 0) child_.kill(9);
  }
  unlink(fifo_.c_str());
}

bool FakePlayer::command(const std::string& line) {
  if (!started_) return false;
  const std::string text = line + "\n";
  if (write(commands_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
  return waitFor("sent " + std::to_string(++sent_));
}

bool FakePlayer::picture(int32_t width, int32_t height, int32_t displayWidth, bool rgb,
                         const std::vector<uint8_t>& bytes) {
  const std::string file = writeTempFile("picture", bytes);
  const bool ok = command("picture " + std::to_string(width) + " " + std::to_string(height) + " " +
                          std::to_string(displayWidth) + " " + (rgb ? "1" : "0") + " " + file);
  unlink(file.c_str());
  return ok;
}

void FakePlayer::readAvailable(unsigned waitMs) {
  for (;;) {
    std::string line = child_.readLine(waitMs);
    if (line.empty()) return;
    lines_.push_back(line);
    taken_.push_back(false);
    waitMs = 0;
  }
}

bool FakePlayer::waitFor(const std::string& line, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  size_t checked = 0;
  for (;;) {
    for (; checked < lines_.size(); ++checked)
      if (!taken_[checked] && lines_[checked] == line) {
        taken_[checked] = true;
        return true;
      }
    if (std::chrono::steady_clock::now() > deadline) return false;
    readAvailable(20);
  }
}

int FakePlayer::count(const std::string& line) {
  readAvailable(0);
  int n = 0;
  for (const std::string& l : lines_) n += l == line;
  return n;
}

std::vector<std::string> FakePlayer::lines() {
  readAvailable(0);
  return lines_;
}

// --- pictures ---------------------------------------------------------------------------------

uint32_t bgraPatternAt(int32_t x, int32_t y) {
  const uint32_t b = static_cast<uint8_t>(x * 3 + y), g = static_cast<uint8_t>(y * 5 + x),
                 r = static_cast<uint8_t>(x ^ y);
  return 0xFF000000u | r << 16 | g << 8 | b;
}

std::vector<uint8_t> bgraPattern(int32_t width, int32_t height) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  size_t i = 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t p = bgraPatternAt(x, y);
      bytes[i++] = static_cast<uint8_t>(p);
      bytes[i++] = static_cast<uint8_t>(p >> 8);
      bytes[i++] = static_cast<uint8_t>(p >> 16);
      bytes[i++] = static_cast<uint8_t>(p >> 24);
    }
  return bytes;
}

Rgba pixelAt(const std::vector<uint8_t>& picture, int32_t width, int32_t x, int32_t y) {
  const size_t at =
      (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
  return Rgba{picture[at], picture[at + 1], picture[at + 2], picture[at + 3]};
}

// --- PluginHost -------------------------------------------------------------------------------

PluginHost::PluginHost(Module module) : kind_(module) {
  if (kind_ == Module::library)
    loaded = host.load(environmentPath("GLIMRA_PLUGIN"));
  else
    loaded = host.attach(&PPP_InitializeModule, &PPP_GetInterface, &PPP_ShutdownModule);
  EXPECT_TRUE(loaded) << host.error();
}

PluginHost::~PluginHost() = default;

renderer::RendererModule* PluginHost::module() {
  return kind_ == Module::linked ? renderer::RendererModule::get() : nullptr;
}

renderer::RendererInstance* PluginHost::instance(PP_Instance instance) {
  if (kind_ != Module::linked || !pp::Module::Get()) return nullptr;
  return dynamic_cast<renderer::RendererInstance*>(
      pp::Module::Get()->InstanceForPPInstance(instance));
}

PP_Instance PluginHost::create(const std::string& brand) {
  return host.createInstance({{"type", "application/x-sentrava-renderer"}, {"apprefid", brand}});
}

std::vector<std::string> PluginHost::messagesFrom(PP_Instance instance, size_t from) {
  std::vector<std::string> all = host.messages(instance);
  if (from >= all.size()) return {};
  return std::vector<std::string>(all.begin() + static_cast<long>(from), all.end());
}

bool PluginHost::runUntilMessage(PP_Instance instance, const std::string& text, size_t from,
                                 std::chrono::milliseconds limit) {
  return host.runUntil(
      [&] {
        for (const std::string& m : messagesFrom(instance, from))
          if (m == text) return true;
        return false;
      },
      limit);
}

bool PluginHost::bind(PP_Instance instance, int32_t playerId) {
  const size_t from = host.messageCount(instance);
  host.sendMessage(instance, "connectToPlayer;" + std::to_string(playerId));
  bool connected = false;
  host.runUntil([&] {
    for (const std::string& m : messagesFrom(instance, from)) {
      if (m == "connected") connected = true;
      if (m == "connected" || m.rfind("error;", 0) == 0) return true;
    }
    return false;
  });
  return connected;
}

}  // namespace renderertest

namespace renderertest {
namespace {

// Fixes the configuration's project to the tests' brand, in this program and in the
// library, before any test makes an instance.
class BrandEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    MoxConfig::setActiveBrand(kBrand);
    MoxConfig::getProjectName();
    PluginHost plugin;
    const PP_Instance first = plugin.create();
    EXPECT_NE(0, first);
  }
};

const ::testing::Environment* const kBrandEnvironment =
    ::testing::AddGlobalTestEnvironment(new BrandEnvironment);

}  // namespace
}  // namespace renderertest
