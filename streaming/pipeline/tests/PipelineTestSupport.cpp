#include "PipelineTestSupport.h"

namespace pipelinetest {

using namespace orbel::abr;

Bytes tsPacket(uint16_t pid, int64_t pcrBase, int64_t pts) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = uint8_t((pts >= 0 ? 0x40 : 0) | (pid >> 8 & 0x1F));
  p[2] = uint8_t(pid);
  size_t at = 4;
  if (pcrBase >= 0) {
    p[3] = 0x30;  // adaptation field and payload
    p[4] = 7;
    p[5] = 0x10;  // PCR_flag
    const uint64_t b = uint64_t(pcrBase);
    p[6] = uint8_t(b >> 25);
    p[7] = uint8_t(b >> 17);
    p[8] = uint8_t(b >> 9);
    p[9] = uint8_t(b >> 1);
    p[10] = uint8_t((b & 1) << 7 | 0x7E);
    p[11] = 0;
    at = 12;
  } else {
    p[3] = 0x10;
  }
  if (pts >= 0) {
    const uint64_t v = uint64_t(pts);
    const uint8_t header[] = {0,
                              0,
                              1,
                              0xE0,
                              0,
                              0,
                              0x80,
                              0x80,
                              5,
                              uint8_t(0x21 | (v >> 29 & 0x0E)),
                              uint8_t(v >> 22),
                              uint8_t((v >> 14 & 0xFE) | 1),
                              uint8_t(v >> 7),
                              uint8_t((v << 1 & 0xFE) | 1)};
    std::copy(std::begin(header), std::end(header), p.begin() + long(at));
  }
  return p;
}

std::shared_ptr<DownloadedFragment> fragmentOver(const Bytes& first, const Bytes* second,
                                                 int32_t durationMs, int32_t rank, int64_t firstPts,
                                                 bool iframe) {
  FragmentRequest request;
  request.uri = "seg.ts";
  request.iframe = iframe;
  auto f = std::make_shared<DownloadedFragment>(request);
  ByteWindow w;
  w.first = {first.data(), uint32_t(first.size())};
  if (second != nullptr) w.second = {second->data(), uint32_t(second->size())};
  f->updateProgress(2, w, nullptr);
  f->setDuration(durationMs, rank);
  if (firstPts >= 0) f->setFirstTimeStamp(uint64_t(firstPts));
  return f;
}

std::shared_ptr<SegmentMediaOperation> mediaOperation(std::shared_ptr<DownloadedFragment> fragment,
                                                      StreamOperationKind kind) {
  return std::make_shared<SegmentMediaOperation>(kind, std::move(fragment));
}

}  // namespace pipelinetest
