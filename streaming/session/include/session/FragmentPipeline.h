#pragma once
// A fragment on its way from the transfer to the media stream's segment handling: the entries
// its pieces make in the slot's list, the preprocessing service each entry passes (one at a
// time per slot, in the order the pieces came), the scan that finds an entry's first and last
// media time when neither the service nor the stream gave one, and the sink that takes the
// finished entry.

#include <cstdint>
#include <vector>

#include "session/FragmentInfo.h"

namespace orbel::abr {

class Transfer;

constexpr uint64_t kNoMediaTime = ~uint64_t{0};

// Something a time scan found on the way (an ID3 tag with its presentation time, 90 kHz).
struct FragmentTimeItem {
  uint64_t time = kNoMediaTime;
  std::vector<uint8_t> bytes;
};

// Takes an entry once it has passed preprocessing. A refusal (false) drops the slot's other
// entries.
class FragmentSink {
 public:
  virtual ~FragmentSink() = default;
  // `firstTime` in 90 kHz units (kNoMediaTime when unknown); `status` is the service's status
  // word, passed on unchanged.
  virtual bool deliverEntry(int32_t value, const FragmentInfo& description, uint64_t firstTime,
                            int32_t status, const uint8_t* data, uint32_t length) = 0;
  virtual void extraItems(std::vector<FragmentTimeItem>& items) { (void)items; }
};

struct PreprocessEntry {
  // 0, 1 or 2; entries of kind 2 are not preprocessed.
  int32_t kind = 0;
  FragmentSink* sink = nullptr;
  uint8_t* data = nullptr;
  uint32_t length = 0;
  FragmentInfo description;
  // The fragment's last entry, after the transfer ended.
  bool complete = false;
  // A leading part (an initialisation section) that preprocessing does not see.
  uint32_t leadingPart = 0;
  bool rangeGiven = false;
  // The entry's bytes are scanned for their times when nothing else gives them.
  bool scanTimes = false;
  int32_t deliveryValue = 0;
  // How EPreprocessComplete finds the entry's slot.
  int32_t key = -1;
  // The transfer whose bytes the entry points into (set by the pipeline as they come).
  const Transfer* transfer = nullptr;
  int32_t unsetValue = -1;
};

// The session's preprocessing service: may rewrite an entry's bytes in place.
class PreprocessService {
 public:
  static constexpr int32_t kAnswersLater = 1;
  virtual ~PreprocessService() = default;
  // kAnswersLater: the service posts EPreprocessComplete carrying `key` later (through the
  // session's queue). Anything else is the immediate answer, with the status and result words
  // written.
  virtual int32_t process(uint8_t* data, uint32_t length, int32_t key, int32_t& status,
                          int32_t& result) = 0;
};

// The first and last media time (90 kHz) of a block of fragment bytes: kind 0 a transport
// stream (the PES time stamps), 2 WebVTT (its X-TIMESTAMP-MAP and first cue), 3 packed audio
// led by an ID3 tag (its transport-stream timestamp, handed on as an extra item too). False
// when the block gives no time.
bool scanFragmentTimes(int32_t kind, const uint8_t* data, uint32_t length, uint64_t& first,
                       uint64_t& last, std::vector<FragmentTimeItem>& items);

}  // namespace orbel::abr
