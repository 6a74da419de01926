// A session whose processor parts are the transport-stream demux and the decoder router with
// tables of the test's choosing, and an element stand-in that records what is posted.
#pragma once

#include <memory>
#include <vector>

#include "tsp/EsDemux.h"
#include "tsp/TspDecoderRouter.h"
#include "tsp/TspSession.h"
#include "tsp/TspSessionImpl.h"
#include "tsptest/DeliveryRecorder.h"
#include "tsptest/RecordingSink.h"

namespace tsp_test {

class DemuxHarness {
 public:
  explicit DemuxHarness(const orbel::tsp::DecoderTables& tables = {}) {
    tsptest::DeliveryRecorder::shared().clear();
    tsptest::DeliveryRecorder::shared().setKeepWantingInput(false);
    previous_ = setTspProcessorFactory([tables] {
      TspProcessorParts parts;
      parts.demux = std::make_unique<orbel::tsp::EsDemux>();
      parts.router = std::make_unique<orbel::tsp::TspDecoderRouter>(tables);
      return parts;
    });
    sink_.setWithMap(true);
    session_ = std::make_unique<TspSession>(TspSessionOwner{0, &sink_});
  }
  ~DemuxHarness() {
    session_.reset();
    setTspProcessorFactory(previous_);
  }

  orbel::tsp::EsDemux& demux() {
    return *static_cast<orbel::tsp::EsDemux*>(session_->impl()->demux());
  }
  orbel::tsp::TspDecoderRouter& router() {
    return *static_cast<orbel::tsp::TspDecoderRouter*>(session_->impl()->router());
  }
  TspSession& session() { return *session_; }
  tsptest::RecordingSink& sink() { return sink_; }
  std::vector<tsptest::DeliveredUnit> units(uint16_t pid) const {
    return tsptest::DeliveryRecorder::shared().unitsOf(pid);
  }

 private:
  TspProcessorFactory previous_;
  tsptest::RecordingSink sink_;
  std::unique_ptr<TspSession> session_;
};

}  // namespace tsp_test
