#pragma once
// Finds where the first PAT and the first PMT packet of a transport stream lie, counted from
// the first byte this locator ever saw, over data that arrives in pieces: the PAT names the
// PMT's PID (ISO/IEC 13818-1 2.4.4.3); a PAT with more than one programme names none. The
// PMT itself is read later, with TsProbe::readPmtStreams at pmtOffset.

#include <cstdint>
#include <vector>

namespace orbel::abr {

class PsiLocator {
 public:
  PsiLocator();

  // Examines the whole packets of the data while a PID is awaited (a packet without sync
  // ends the scan); the result points just past the last packet examined. `length` is added
  // to the bytes scanned either way.
  const uint8_t* scan(const uint8_t* data, uint32_t length);

  bool hasPmt() const { return pmtOffset_ != -1; }
  int64_t patOffset() const { return patOffset_; }
  int64_t pmtOffset() const { return pmtOffset_; }
  uint16_t pmtPid() const { return pmtPid_; }
  int64_t scannedBytes() const { return scannedBytes_; }

 private:
  enum class Handler : uint8_t { Pat, Pmt };
  struct Awaited {
    uint16_t pid;
    Handler handler;
  };

  // Each returns whether the PID stays awaited.
  bool onPat(const uint8_t* packet, const uint8_t* scanStart);
  bool onPmt(const uint8_t* packet, const uint8_t* scanStart);

  std::vector<Awaited> awaited_;
  int64_t patOffset_ = -1;
  int64_t pmtOffset_ = -1;
  uint16_t pmtPid_ = 0;
  int64_t scannedBytes_ = 0;
};

}  // namespace orbel::abr
