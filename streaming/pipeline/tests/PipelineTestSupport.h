// Small builders for the stream pipeline's tests: transport packets with a PCR or a PES start,
// and fragments over bytes the test keeps.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pipeline/DownloadedFragment.h"
#include "pipeline/SegmentMediaOperation.h"
#include "session/HttpTransport.h"

namespace pipelinetest {

using Bytes = std::vector<uint8_t>;

// A 188-byte packet of `pid`; with a valid PCR base an adaptation field carries it; with a
// PTS (90 kHz) the payload starts a video PES with it.
Bytes tsPacket(uint16_t pid, int64_t pcrBase = -1, int64_t pts = -1);

// A fragment whose byte window is `first` and `second`, complete, with a duration and rank
// and an optional first time stamp (90 kHz).
std::shared_ptr<orbel::abr::DownloadedFragment> fragmentOver(const Bytes& first,
                                                             const Bytes* second,
                                                             int32_t durationMs, int32_t rank,
                                                             int64_t firstPts = -1,
                                                             bool iframe = false);
std::shared_ptr<orbel::abr::SegmentMediaOperation> mediaOperation(
    std::shared_ptr<orbel::abr::DownloadedFragment> fragment,
    orbel::abr::StreamOperationKind kind = orbel::abr::StreamOperationKind::kMedia);

// Records the pieces handed back.
class RecordingTransport : public orbel::abr::HttpTransport {
 public:
  orbel::abr::HttpRequest* createRequest(uint32_t, int32_t, int32_t) override { return nullptr; }
  int32_t destroyRequest(orbel::abr::HttpRequest*) override { return 0; }
  int32_t startRequest(orbel::abr::HttpRequest*, bool, const orbel::abr::TransferStart&) override {
    return 0;
  }
  int32_t responseValue(orbel::abr::HttpRequest*, const std::string&, const char**) override {
    return 1;
  }
  int32_t flushRequest(orbel::abr::HttpRequest*) override { return 0; }
  int32_t cancelRequest(orbel::abr::HttpRequest*) override { return 0; }
  int32_t releasePieces(bool, int32_t mode, const orbel::abr::TransferPiece* pieces,
                        size_t count) override {
    ++releases;
    lastMode = mode;
    released.insert(released.end(), pieces, pieces + count);
    return 0;
  }

  int releases = 0;
  int32_t lastMode = -1;
  std::vector<orbel::abr::TransferPiece> released;
};

}  // namespace pipelinetest
