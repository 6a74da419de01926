#pragma once
// One step of a deliverer: a chunk of a fragment's bytes, or a notice (start, end, reset,
// tables, stall), with the time at which it is due on the output timeline and the time the
// media itself gave before it was mapped there.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/ClockTime.h"
#include "base/BufferCursor.h"

namespace orbel::abr {

class SubsampleMap;

class DownloadedFragment;

enum class DeliveryOpKind : int32_t {
  kData = 0,
  kFragmentStart = 1,
  kFragmentEnd = 2,
  kStreamReset = 3,
  kDescription = 4,  // the saved table packets of a transport stream
  kDocument = 5,     // also the whole payload of a subtitle fragment
  kStall = 6,
  kCountedEnd = 100,
};

// Bits of DeliveryOp::flags.
constexpr uint32_t kOpFirstChunk = 1u << 0;
constexpr uint32_t kOpLastChunk = 1u << 1;
constexpr uint32_t kOpWrapFirstHalf = 1u << 4;

struct DeliveryOp {
  DeliveryOp() = default;
  DeliveryOp(DeliveryOpKind kind, ClockTime time, bool startsGroup)
      : kind(kind), time(time), baseTime(time), startsGroup(startsGroup) {}
  virtual ~DeliveryOp() = default;
  DeliveryOp(const DeliveryOp&) = default;
  DeliveryOp& operator=(const DeliveryOp&) = default;

  // A copy of this op's header with another kind; an end (2 or 100) never opens a group.
  DeliveryOp copyAs(DeliveryOpKind newKind) const;

  std::shared_ptr<DownloadedFragment> firstFragment() const {
    return fragments.empty() ? nullptr : fragments.front();
  }
  void addFragment(std::shared_ptr<DownloadedFragment> fragment) {
    fragments.push_back(std::move(fragment));
  }
  bool weightIsTwo() const { return weight == 2; }
  bool hasWeight() const { return weight != 0; }
  const uint8_t* end() const { return data == nullptr ? nullptr : data + length; }

  DeliveryOpKind kind = DeliveryOpKind::kData;
  ClockTime time;
  ClockTime baseTime;
  bool startsGroup = false;
  uint32_t flags = 0;
  std::vector<std::shared_ptr<DownloadedFragment>> fragments;
  // What else the op keeps alive while it waits (the operation that carried it).
  std::vector<std::shared_ptr<void>> operationRefs;
  int32_t weight = 0;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  bool mediaTimed = false;
  bool marked = false;
};

// An op of the MP4 sample splitter: whole samples as the pieces of the received body that
// hold them, in sample order, in place of one byte range.
struct SampleSpanOp : DeliveryOp {
  using DeliveryOp::DeliveryOp;

  std::vector<ByteSpan> spans;
  int32_t durationMs = 0;
  // The protection map of each of the op's samples (a copy; null for a clear sample) when the
  // fragment signals common encryption; empty otherwise.
  std::vector<std::shared_ptr<SubsampleMap>> sampleAux;

  uint64_t byteCount() const {
    uint64_t n = 0;
    for (const ByteSpan& s : spans) n += s.length;
    return n;
  }
};

}  // namespace orbel::abr
