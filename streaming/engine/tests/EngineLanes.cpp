// engine_lanes: runs the adaptive-streaming engine on one URL as the streaming element would
// (the element's lane readers, delivery mode 2) and writes what each lane carried to a file.
//
//   engine_lanes URL LANE0-FILE LANE1-FILE [GUARD-SECONDS]
//
// The URL needs the stream-mode parameter (for instance "?abrmode=vod"). The program ends when
// both lanes have ended, or after GUARD-SECONDS (default 120) with status 2. Failures the
// engine reports are printed on standard error. On success it prints "lanes <bytes0> <bytes1>"
// and exits 0.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestElement.h"
#include "dash/DashStream.h"
#include "engine/AbrEngine.h"
#include "engine/AbrSessionCore.h"

namespace {

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The DASH maker as the element's engine has it: the tracks go to the core as rendition lists,
// and the video downloads are paced by the core's level of the lanes against its maximum.
class LanesDashMaker : public orbel::abr::DashStreamFactory, public orbel::abr::BufferLevelSource {
 public:
  explicit LanesDashMaker(orbel::abr::AbrSessionCore& core)
      : DashStreamFactory(&core, static_cast<orbel::abr::RenditionListener*>(&core),
                          settingsOf(core)),
        core_(core) {
    setBufferLevel(this);
  }
  int32_t bufferLevelMs() override { return core_.bufferLevelMs(); }
  int32_t maxBufferMs() override { return core_.maxBufferMs(); }

 private:
  static orbel::abr::DashStreamSettings settingsOf(orbel::abr::AbrSessionCore& core) {
    orbel::abr::DashStreamSettings settings;
    settings.maxBufferMs = core.maxBufferMs();
    return settings;
  }
  orbel::abr::AbrSessionCore& core_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: %s URL LANE0-FILE LANE1-FILE [GUARD-SECONDS]\n", argv[0]);
    return 64;
  }
  const std::string url = argv[1];
  long guard = 120;
  if (argc == 5) {
    char* end = nullptr;
    guard = std::strtol(argv[4], &end, 10);
    if (end == argv[4] || *end != '\0' || guard <= 0 || guard > 86400) {
      std::fprintf(stderr, "engine_lanes: the guard must be 1 to 86400 seconds\n");
      return 64;
    }
  }

  // DASH manifests through the DASH stream, as the element's engine plays them.
  orbel::abr::setDefaultDashMaker(
      [](orbel::abr::AbrSessionCore& core) -> std::unique_ptr<orbel::abr::MediaStreamFactory> {
        return std::make_unique<LanesDashMaker>(core);
      });
  orbel::abr::ElementCallbacks callbacks;
  callbacks.errorStatus = [](const orbel::mox::util::MoxStatus& status) {
    std::fprintf(stderr, "engine_lanes: engine status %s\n", status.toString().c_str());
  };
  orbel::abr::AbrEngine engine(std::move(callbacks));
  int32_t boundary = 0;
  if (!engine.start(url, boundary)) {
    std::fprintf(stderr, "engine_lanes: the engine did not start on %s\n", url.c_str());
    return 1;
  }
  engine.setModeTwo();
  enginetest::LaneReader lane0(engine, 0), lane1(engine, 1);
  const auto limit = std::chrono::seconds(guard);
  const bool ended = lane0.waitForEnd(limit) && lane1.waitForEnd(limit);
  lane0.stop();
  lane1.stop();
  lane0.join();
  lane1.join();
  if (!writeFile(argv[2], lane0.bytes()) || !writeFile(argv[3], lane1.bytes())) {
    std::fprintf(stderr, "engine_lanes: the lane files could not be written\n");
    return 1;
  }
  if (!ended) {
    std::fprintf(stderr, "engine_lanes: the lanes did not end within %ld s\n", guard);
    return 2;
  }
  std::printf("lanes %zu %zu\n", lane0.bytes().size(), lane1.bytes().size());
  return 0;
}
