// The events of the player library and of the attached-mode service (members of
// QuorvinAPIImplementation), each turned into a notification to every page. They run on
// the threads of whoever reports them and never throw back.

#include "PlayerTables.h"
#include "common/Log.h"
#include "kestrix/QuorvinAPIImplementation.h"

#include <cstdio>

using namespace quorvinapi;

namespace {

constexpr int64_t kNanosecondsPerMs = 1000000;

// A time of the player in milliseconds as the state notification holds it (32 bits), or
// nothing when the player has none.
std::optional<int32_t> milliseconds32(int64_t nanoseconds) {
  if (nanoseconds < 0) return std::nullopt;
  return static_cast<int32_t>(nanoseconds / kNanosecondsPerMs);
}

// The kind of a caption service: line 21 (analog), digital, or both. A service that claims
// neither counts as analog.
int32_t serviceKind(const CaptionServiceInfo& service) {
  CaptionServiceKind kind = CaptionServiceKind::line21;
  if (service.digital)
    kind = service.line21 ? CaptionServiceKind::line21AndDigital : CaptionServiceKind::digital;
  return static_cast<int32_t>(kind);
}

}  // namespace

std::weak_ptr<PresentationListener> QuorvinAPIImplementation::presentationListener() {
  return attachedModeService();
}

std::weak_ptr<PlayerListener> QuorvinAPIImplementation::playerListener() {
  return std::shared_ptr<PlayerListener>(shared_from_this());
}

PlayerState QuorvinAPIImplementation::lastPlayerState() {
  std::lock_guard lock(eventMutex_);
  return lastPlayerState_;
}

void QuorvinAPIImplementation::onStateChanged(int32_t player, int32_t state, int64_t position,
                                              int64_t duration, int32_t durationStatus) {
  PlayerStateStruct record;
  record.playerId = player;
  const PlayerState pageState = playertables::playerState(state);
  record.playerState = static_cast<int32_t>(pageState);
  record.position = milliseconds32(position);
  record.duration = milliseconds32(duration);
  record.durationStatus = playertables::durationStatus(durationStatus);
  {
    std::lock_guard lock(eventMutex_);
    lastPlayerState_ = pageState;
  }
  raiseEvent("player state",
             [&](QuorvinAPICallbacks& pages) { pages.onPlayerStateChanged(record); });
}

void QuorvinAPIImplementation::onSeekCompleted(int32_t player, int64_t reachedPosition,
                                               int64_t secondValue) {
  std::lock_guard lock(eventMutex_);
  std::shared_ptr<PendingSeek> seek = pendingSeek_;
  // Only the seek that waits, and only for its own player: a completion that comes after its
  // seek has given up, or from another player, is dropped.
  if (!seek || !seek->waiting || seek->player != player) {
    SV_LOG(LOW, "player", "seek completion of player %d dropped", player);
    return;
  }
  seek->result.seekValue1 = reachedPosition / kNanosecondsPerMs;
  seek->result.seekValue2 = secondValue;
  seek->completed = true;
  seek->waiting = false;
  seekCompleted_.notify_all();
}

void QuorvinAPIImplementation::onValueChanged(int32_t player, float value) {
  raiseEvent("player float", [&](QuorvinAPICallbacks& pages) {
    pages.onPlayerFloat(PlayerFloatStruct{player, value});
  });
}

void QuorvinAPIImplementation::reportCaptionServices(int32_t player, bool analog, bool digital,
                                                     int32_t, const CaptionServiceInfo* services,
                                                     int32_t count) {
  std::vector<CaptionServiceStruct> list;
  if (count > 0 && services != nullptr) {
    for (int32_t i = 0; i < count; ++i) {
      CaptionServiceStruct entry;
      entry.trackId = i;
      entry.serviceKind = serviceKind(services[i]);
      entry.serviceFlag = services[i].easyReader;
      entry.shortName = services[i].language;
      entry.captionNumber = static_cast<int32_t>(services[i].serviceId);
      list.push_back(std::move(entry));
    }
  } else if (count <= 0) {
    // No descriptors: the services the stream announced by its flags.
    if (analog) {
      for (int32_t i = 0; i < 4; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "CC%d", i + 1);
        CaptionServiceStruct entry;
        entry.trackId = i;
        entry.serviceKind = static_cast<int32_t>(CaptionServiceKind::line21);
        entry.shortName = name;
        list.push_back(std::move(entry));
      }
    }
    if (digital) {
      CaptionServiceStruct entry;
      entry.trackId = 0;
      entry.serviceKind = static_cast<int32_t>(CaptionServiceKind::digital);
      entry.captionNumber = 0;
      list.push_back(std::move(entry));
    }
  }
  {
    std::lock_guard lock(eventMutex_);
    captionServicesPlayer_ = player;
    captionServicesReported_ = true;
    captionServices_ = list;
  }
  raiseEvent("caption services", [&](QuorvinAPICallbacks& pages) {
    CaptionServicesStruct record;
    record.playerId = player;
    record.captionServices = std::move(list);
    pages.onCaptionServices(record);
  });
}

void QuorvinAPIImplementation::onPositionReached(int32_t player, int64_t position) {
  raiseEvent("position reached", [&](QuorvinAPICallbacks& pages) {
    pages.onPlaybackPositionReached(PlaybackPositionStruct{player, position});
  });
}

void QuorvinAPIImplementation::onTextEvent(int32_t player, const std::string& text,
                                           int64_t timeStamp) {
  raiseEvent("player data", [&](QuorvinAPICallbacks& pages) {
    PlayerDataStruct record;
    record.playerId = player;
    record.data = text;
    if (timeStamp != 0) record.pts = static_cast<uint64_t>(timeStamp);
    pages.onPlayerData(record);
  });
}

void QuorvinAPIImplementation::reportOverlayValues(int32_t first, int32_t second) {
  raiseEvent("overlay values", [&](QuorvinAPICallbacks& pages) {
    OverlayValuesStruct record;
    if (first >= 0) record.overlayValue1 = first;
    if (second >= 0) record.overlayValue2 = second;
    pages.onOverlayValues(record);
  });
}

void QuorvinAPIImplementation::onOverlayEvent1() {
  raiseEvent("overlay event", [](QuorvinAPICallbacks& pages) { pages.onOverlayEvent1(); });
}

void QuorvinAPIImplementation::onOverlayEvent2() {
  raiseEvent("overlay event", [](QuorvinAPICallbacks& pages) { pages.onOverlayEvent2(); });
}
