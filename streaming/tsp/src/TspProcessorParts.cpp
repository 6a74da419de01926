#include "tsp/TspProcessorParts.h"

#include "ReplaceableFactory.h"
#include "tsp/TspSessionImpl.h"

namespace {

// Accepts every event; there are no decoders behind it yet.
class PassiveRouter : public DecoderRouterControl {
 public:
  void start() override {}
  int32_t stop() override { return 0; }
  void reset() override {}
  int32_t onProgramEvent(int32_t, const ProgramEvent&) override { return 0; }
};

// Takes up each unit and gives it back: the transport-stream demux joins later, so no unit
// is ever delivered and every job ends without one.
class DrainingSteps : public TspDemuxSteps {
 public:
  int32_t demuxVideo(TspSessionImpl& session) override { return drain(session, 0); }
  int32_t demuxAudio(TspSessionImpl& session) override { return drain(session, 1); }

 private:
  static int32_t drain(TspSessionImpl& session, int32_t track) {
    AbrUnitRef unit;
    if (session.fetchUnit(track, unit)) session.returnUnit(track, std::move(unit));
    return -1;
  }
};

ReplaceableFactory<TspProcessorFactory> gFactory;

}  // namespace

TspProcessorFactory setTspProcessorFactory(TspProcessorFactory factory) {
  return gFactory.replace(std::move(factory));
}

TspProcessorParts makeTspProcessorParts() {
  if (TspProcessorFactory factory = gFactory.current()) return factory();
  TspProcessorParts parts;
  parts.demux = std::make_unique<BasicEsDemux>();
  parts.router = std::make_unique<PassiveRouter>();
  parts.steps = std::make_unique<DrainingSteps>();
  return parts;
}

void BasicEsDemux::start(bool afterSeek) {
  lastAfterSeek_ = afterSeek;
  starts_++;
  state_.store(static_cast<int32_t>(DemuxRunState::Running));
}

int32_t BasicEsDemux::stop() {
  state_.store(static_cast<int32_t>(DemuxRunState::Stopped));
  return 0;
}

void BasicEsDemux::flush() {
  flushes_++;
  state_.store(static_cast<int32_t>(DemuxRunState::Flushing));
}

DemuxRunState BasicEsDemux::runState() const { return static_cast<DemuxRunState>(state_.load()); }
