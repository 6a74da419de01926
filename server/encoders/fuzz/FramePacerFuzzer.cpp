// Page reports through the frame pacer: each 36-byte record is a report (eight 32-bit words in
// the record's order: acknowledged index, A, C, B, period, three echo values) and a clock step;
// between reports the pacer is asked whether frames may go. Nothing may overflow or crash,
// and a stale report must never start the stream's period.
#include "server/encoders/FramePacer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t now = 1000000;
  PacerSource source;
  source.values[0] = 7;
  source.values[1] = 720;
  source.values[2] = 30;
  FramePacer pacer(&source, [&now] { return now; });
  for (size_t at = 0; at + 36 <= size; at += 36) {
    uint32_t words[9];
    std::memcpy(words, data + at, sizeof words);
    PacerReport report;
    report.acknowledgedIndex = static_cast<int32_t>(words[0]);
    report.countA = static_cast<int32_t>(words[1]);
    report.countC = static_cast<int32_t>(words[2]);
    report.countB = static_cast<int32_t>(words[3]);
    report.period = words[4];
    for (int i = 0; i < 3; ++i) report.echo[i] = static_cast<int32_t>(words[5 + i]);
    source.sentCount = static_cast<int32_t>(words[8]);
    const auto start = source.periodStart;
    const bool stale = pacer.isStale(report);
    pacer.onReport(report);
    if (stale && source.periodStart != start) std::abort();
    if (pacer.effectiveTarget() < 0) std::abort();
    for (int i = 0; i < 8; ++i) {
      now += static_cast<int64_t>(words[i] % 500000);
      pacer.maySend();
    }
  }
  return 0;
}
