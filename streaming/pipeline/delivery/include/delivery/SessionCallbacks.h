#pragma once
// What the deliverers hand to the host (the element): the session's forwarding interface to
// the host callback table, the record of one sample delivery, and the decoder side's
// operations that the sample hand-over calls. Every operation does nothing by default, as the
// session's forwarding does for an entry the host table leaves empty.

#include <cstdint>

#include "base/BufferCursor.h"

namespace orbel::abr {

class DownloadedFragment;

// A NAL unit as the decoder side takes it: its type byte and the spans of the bytes after it.
struct NalRef {
  uint8_t type = 0;
  const ByteSpan* spans = nullptr;
  uint32_t count = 0;
};

// One access unit of a sample delivery: its NAL units and its times (90 kHz).
struct HostAccessUnit {
  uint64_t pts = 0;
  uint64_t dts = 0;
  const NalRef* nals = nullptr;
  uint32_t nalCount = 0;
};

// The host's record of one sample or document delivery.
struct HostSampleRecord {
  uint64_t time = 0;  // 90 kHz
  const ByteSpan* pieces = nullptr;
  uint32_t pieceCount = 0;
  uint16_t trackTag = 0;
  uint32_t unitCount = 0;
  const HostAccessUnit* units = nullptr;
  uint32_t reserved[2] = {0, 0};
};

// Which entries the host callback table carries (the ones the deliverer choice and the
// deliverers look at).
struct HostCallbackTable {
  bool pidFilter = false;      // the host passes only the PIDs it is told
  bool sample = false;         // sample delivery
  bool sampleMode = false;     // separate sample queues
  bool positionQuery = false;  // the 12th entry: the timed track readers
  bool description = true;     // stream description
};

class SessionCallbacks {
 public:
  virtual ~SessionCallbacks() = default;

  virtual void startNotification() {}
  virtual void resumeNotification() {}
  // The fragment's description record, or none (null).
  virtual void formatUpdate(const DownloadedFragment*) {}
  virtual void endOfPiece() {}
  virtual void rawData(const uint8_t*, uint32_t, uint32_t) {}
  virtual void stall(int32_t) {}
  virtual void discontinuity(int32_t) {}
  virtual void streamDescription(const DownloadedFragment*, bool, bool) {}
  virtual void incompleteFragment() {}
  virtual void modeChange(int32_t, int32_t) {}
  virtual void sampleDelivery(const HostSampleRecord&, uint32_t) {}
  // Whether the host has the stream-description entry.
  virtual bool hasDescriptionCallback() { return true; }
  virtual void startPoint(const DownloadedFragment*) {}
  virtual void documentDelivery(const HostSampleRecord&, uint32_t) {}
  // The PIDs the host passes from now on (the PID filter).
  virtual void selectPids(const uint16_t*, uint32_t) {}
  // The transport-stream processor's answer for a PID added to the readers: 0 dropped,
  // 1 taken, 2 pending.
  virtual int32_t pidStatus(uint16_t) { return 1; }

  // The decoder side of the sample hand-over.
  virtual void codecConfiguration(const NalRef*, uint32_t, const uint8_t (&)[2]) {}
  virtual void sampleWindow(uint64_t, uint64_t) {}
  virtual void accessUnit(const HostAccessUnit&, uint32_t) {}
  virtual void elementarySample(uint64_t, const ByteSpan*, uint32_t, uint16_t, uint32_t) {}
};

}  // namespace orbel::abr
