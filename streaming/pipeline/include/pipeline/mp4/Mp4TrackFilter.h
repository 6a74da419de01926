#pragma once
// One track of a fragmented MP4 whose fragments carry several (an HLS variant that muxes video
// and audio): the tracks its initialisation segment declares, and the bytes an ISO-BMFF
// document reads as that track alone. Every other track's boxes (its trak and trex in the
// movie box, its traf in each movie fragment) become free-space boxes of the same size, so
// every offset into the media data stays what it was; the media data is referenced, never
// copied. Only the initialisation segment and the movie fragment boxes are copied.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/BufferSegment.h"

namespace orbel::abr {

// A track of an initialisation segment: its track_ID (tkhd), its handler type (hdlr: "vide",
// "soun", ...) and its language (mdhd, ISO 639-2/T; "und" without one).
struct Mp4TrackEntry {
  uint32_t trackId = 0;
  uint32_t handlerType = 0;
  std::string language = "und";
};

// The tracks of the movie box of `data`, in order; empty when there is none or the boxes do
// not read (sizes beyond their parent, a truncated box).
std::vector<Mp4TrackEntry> listMp4Tracks(const uint8_t* data, size_t length);
// The first track of the handler type ("vide", "soun" as a four-character code); 0 for none.
uint32_t firstMp4TrackOf(const std::vector<Mp4TrackEntry>& tracks, uint32_t handlerType);

class Mp4TrackFilter {
 public:
  explicit Mp4TrackFilter(uint32_t trackId) : trackId_(trackId) {}

  uint32_t trackId() const { return trackId_; }
  // A copy of an initialisation segment with every other track's trak and trex freed (the
  // bytes as they are where the boxes do not read).
  std::vector<uint8_t> filterInitialisation(const uint8_t* data, size_t length) const;
  // The next media bytes as the buffer segments a document takes, appended to `out`: every
  // top-level box by reference but a moof, which becomes a copy (kept by the filter) with the
  // other tracks' traf freed. A moof or a box header that the bytes end in is held back and
  // given once the rest has come.
  void filter(const uint8_t* data, size_t length, std::vector<BufferSegment>& out);
  // Bytes held back for a box not whole yet.
  size_t heldBytes() const { return held_.size(); }

  // The largest moof the filter copies; a larger one passes unfiltered.
  static constexpr uint64_t kMaxMoofBytes = uint64_t{16} << 20;

 private:
  // Starts the top-level box at the front of `held_` (whole header known): a moof waits for
  // its body, any other box passes by reference from here on.
  void takeHeldBox(std::vector<BufferSegment>& out);

  uint32_t trackId_;
  // The current top-level box's bytes still to pass by reference (all of them: size 0).
  uint64_t passing_ = 0;
  bool passingToEnd_ = false;
  // A top-level box begun but not whole (its header, or a moof and its body so far).
  std::vector<uint8_t> held_;
  uint64_t heldBoxSize_ = 0;
  std::vector<std::shared_ptr<const std::vector<uint8_t>>> copies_;
};

}  // namespace orbel::abr
