// Plays the two packet loops of the demux over transport-stream bytes, for tests and fuzzing:
// each path's handler gets the section starts for its PSI parser, then the packets of its
// chosen PID through the packet layer with the per-packet step (the metadata PID's packets
// to the timed-metadata collection on the video path). A failed delivery resets the slot; a
// continuity break is retried once, as the packet loops do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tsp/EsDemux.h"

namespace tsptest {

class TsDemuxDriver {
 public:
  // With `markPackets` every packet carries the re-sync marker (the loops' state outside a
  // discontinuity); without it the assembly follows the counters.
  explicit TsDemuxDriver(orbel::tsp::EsDemux& demux, bool markPackets = true)
      : demux_(demux), mark_(markPackets) {}

  // Whole packets of `data`; a shorter tail is dropped. The first non-zero delivery result.
  int32_t play(const uint8_t* data, size_t size);
  int32_t play(const std::vector<uint8_t>& data) { return play(data.data(), data.size()); }
  // Results met on the way, by path.
  int32_t continuityBreaks() const { return breaks_; }
  int32_t failures() const { return failures_; }

 private:
  int32_t playPath(orbel::tsp::TsProgramHandler& handler, bool video, const uint8_t* packet);
  int32_t deliver(orbel::tsp::TsProgramHandler& handler, int32_t index, const uint8_t* packet);

  orbel::tsp::EsDemux& demux_;
  const bool mark_;
  int32_t breaks_ = 0;
  int32_t failures_ = 0;
};

}  // namespace tsptest
