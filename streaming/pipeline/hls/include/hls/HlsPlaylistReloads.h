#pragma once
// The HLS stream's playlists: their requests, their loads (the window's moves, the
// presentation told to the consumer, the live edge), the reload of a live playlist at its due
// time, the retry of a failed one, and the tail of a transport-stream file read by ranges.

#include <cstdint>
#include <vector>

#include "hls/HlsPlayPositions.h"

namespace orbel::abr {

class HlsPlaylistReloads : public HlsPlayPositions {
 public:
  // The document listeners' calls: a playlist transfer starting marks the track's request
  // time; its failure is the playlist's (the body of a completed one comes with the track's
  // own report, so a completion only counts as a failure when its status is no success).
  void setReloadOrigin(uint32_t timeMs, int32_t kind) override;
  void onManifestReloaded(const TransferReport* report, int32_t status, int32_t kind,
                          uint32_t timeMs) override;
  void onManifestReloadFailed(const TransferReport* report, int32_t status, uint32_t timeMs,
                              int32_t kind) override;

 protected:
  using HlsPlayPositions::HlsPlayPositions;

  void requestPlaylist(Track& track);
  // The playlist's transfer, at once or after `delayMs` on the track's timer.
  void startPlaylistTransfer(Track& track, bool immediate, int32_t delayMs);
  void playlistLoaded(Track& track, const std::vector<uint8_t>& body) override;
  void playlistFailed(Track& track, int32_t result, int32_t status,
                      bool unreadable = false) override;
  // The tail of the transport-stream file is in: its playlist is made and loaded.
  void fileTailLoaded(Track& track, const std::vector<uint8_t>& body) override;
  // A ranged file's video fetch waits while the stream holds its bound of segment bytes.
  bool waitForHeldBytes(const Track& track);
  // A live track past its window's end: its playlist again at the reload time.
  void scheduleReload(Track& track);
  // Tells the consumer the video playlist's kind and length when they changed.
  void tellPresentation(Track& track);
};

}  // namespace orbel::abr
