// The rate controller on arbitrary variant names and numbers: the names (as a manifest gives
// them) become variants with whatever bitrates they declare, and a script of operations moves
// the clock, records throughputs and levels and asks for variants and abandon decisions. No
// value may overflow or divide by zero (the sanitizers stop on either), and every choice is
// one of the variants.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "session/PcrClock.h"
#include "session/RateController.h"
#include "session/TransferSlots.h"

using namespace orbel::abr;

namespace {

// A millisecond clock moved only by the script.
struct ScriptClock : MillisecondClock {
  explicit ScriptClock(uint32_t start) : ms(start) {}
  uint32_t now(bool) override { return ms; }
  void advance(uint32_t by) { ms += by; }
  uint32_t ms;
};

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  template <typename T>
  T take() {
    T v{};
    const size_t n = std::min(sizeof v, size - at);
    std::memcpy(&v, data + at, n);
    at += n;
    return v;
  }
  bool done() const { return at >= size; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The names: lines up to the first NUL; the script after it.
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t textSize = nul != nullptr ? static_cast<size_t>(nul - data) : size;
  std::vector<StreamDescription> descriptions;
  std::string line;
  for (size_t i = 0; i <= textSize; ++i) {
    if (i == textSize || data[i] == '\n') {
      descriptions.push_back({static_cast<uint32_t>(line.size() & 1 ? 0 : 1), line});
      line.clear();
    } else {
      line.push_back(static_cast<char>(data[i]));
    }
  }
  Reader r{data + textSize, size - textSize};
  if (!r.done()) r.take<uint8_t>();  // the NUL

  RateSettings settings;
  settings.consumerVariant = r.take<uint8_t>() % 4;
  settings.modeD = r.take<uint8_t>() % 3;
  settings.maxTuningTime = r.take<int32_t>();
  settings.controllerValue16 = r.take<int16_t>();
  settings.levelTarget = r.take<int32_t>();
  ScriptClock clock(r.take<uint32_t>());
  PcrClock stream(clock);
  RateController rate(clock, &stream, settings);
  TransferSlots slots(0, 2, 0);
  rate.setVariants(descriptions, r.take<uint8_t>() & 1);
  const size_t variants = rate.variants().size();

  for (int steps = 0; steps < 64 && !r.done(); ++steps) {
    switch (r.take<uint8_t>() % 16) {
      case 0: clock.advance(r.take<uint32_t>()); break;
      case 1:
        rate.recordThroughput(r.take<int64_t>(), r.take<int32_t>(), nullptr, r.take<int32_t>());
        break;
      case 2: rate.setPipelineLevel(r.take<int32_t>(), r.take<int32_t>()); break;
      case 3: rate.addDownloadedMedia(r.take<int32_t>()); break;
      case 4: rate.onFragmentDone(); break;
      case 5: {
        int32_t timing = 0;
        const VariantEntry e = rate.nextVariant(r.take<uint8_t>() & 1, 0, &timing);
        bool listed = variants == 0;
        for (const VariantEntry& v : rate.variants()) listed |= v.name() == e.name();
        if (!listed) __builtin_trap();  // a list with variants always yields one of them
        break;
      }
      case 6: {
        const uint32_t received = r.take<uint32_t>();
        const int32_t elapsed = r.take<int32_t>();
        const uint32_t total = r.take<uint32_t>();
        rate.shouldAbandon(received, elapsed, total, r.take<int32_t>(), slots);
        break;
      }
      case 7: rate.setFragmentDuration(r.take<int32_t>()); break;
      case 8: rate.setNominalDuration(r.take<int32_t>(), r.take<uint8_t>() & 1); break;
      case 9: rate.addDurationSample(r.take<int32_t>()); break;
      case 10:
        rate.raiseSwitchCostA(r.take<int32_t>());
        rate.raiseSwitchCostB(r.take<int32_t>());
        break;
      case 11: {
        RateInfoRecord record{r.take<uint8_t>() % 2u, 0, r.take<uint64_t>()};
        uint32_t size16 = sizeof record;
        rate.setInitialThroughput(&record, &size16);
        break;
      }
      case 12:
        rate.requestHorizon();
        rate.requestHorizonAfter(r.take<int32_t>());
        rate.spareTime();
        break;
      case 13:
        rate.setLatencyFactor(r.take<int32_t>(), false);
        rate.lowestFetchTime();
        break;
      case 14:
        stream.start(ClockTime::fromMilliseconds(r.take<uint32_t>()), ClockTime::invalid());
        break;
      default:
        rate.setAbandonAtLowest(r.take<uint8_t>() & 1);
        rate.stepDown();
        break;
    }
  }
  rate.durationFromBytes(r.take<int64_t>(), r.take<int32_t>());
  rate.expectedFragmentBytes();
  return 0;
}
