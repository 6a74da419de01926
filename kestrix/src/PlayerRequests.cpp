// The player requests of the pages (members of QuorvinAPIImplementation). None raises: every
// failure ends in the header of the result, except in the one-way player values.

#include "PlayerTables.h"
#include "common/Log.h"
#include "common/MoxConfig.h"
#include "kestrix/FrameStreamSession.h"
#include "kestrix/KestrixNames.h"
#include "kestrix/QuorvinAPIImplementation.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

using namespace quorvinapi;
using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusExceptionWrapper;

namespace {

constexpr int64_t kNanosecondsPerMillisecond = 1000000;

// The attached-mode service, for the requests that cannot do without it.
std::shared_ptr<AttachedModeService> requireAttachedMode(
    const std::shared_ptr<AttachedModeService>& service) {
  if (!service) throw MoxStatusExceptionWrapper(noAttachedModeStatus());
  return service;
}

void placePlayer(AttachedModeService& service, int32_t player, const WindowRectStruct& window) {
  if (window.placement &&
      static_cast<WindowPlacement>(*window.placement) == WindowPlacement::firstRectangle)
    service.setFirstRectangle(player, window.x_pos, window.y_pos, window.width, window.height);
  else
    service.setSecondRectangle(player, window.x_pos, window.y_pos, window.width, window.height);
}

// A float figure of the player library as a whole number, truncated toward zero; values a
// 32-bit integer cannot hold (or not a number) count as 0.
int32_t wholeFigure(float value) {
  if (!(std::fabs(value) < 2147483520.0f)) return 0;
  return static_cast<int32_t>(value);
}

// Low 32 bits of a millisecond value, as the page's seek arithmetic takes them.
uint32_t low32(int64_t value) { return static_cast<uint32_t>(static_cast<uint64_t>(value)); }

}  // namespace

template <class Result, class Body>
Result QuorvinAPIImplementation::playerRequest(Result result, bool usesPlayer, Body&& body) {
  if (!initialized_) {
    result.header.setStatus(notInitializedStatus());
    return result;
  }
  result.header.setStatus(MoxStatus());
  runGuarded(result.header, [&] {
    std::shared_ptr<PlayerControlLoader> player = usesPlayer ? getPlayerService() : nullptr;
    body(player.get(), result);
  });
  return result;
}

PlayerCallbackResult QuorvinAPIImplementation::playerCall(
    int32_t player, void (PlayerControl::*operation)(int32_t)) {
  PlayerCallbackResult result;
  result.playerId = player;
  return playerRequest(result, true, [&](PlayerControl* control, PlayerCallbackResult&) {
    (control->*operation)(player);
  });
}

// --- creation and destruction -----------------------------------------------------------------

PlayerCallbackResult QuorvinAPIImplementation::createPlayer(int32_t connectionId,
                                                            Args<CreatePlayerObjectStruct>& args) {
  const CreatePlayerObjectStruct& params = args.params;
  PlayerCallbackResult result;
  if (!initialized_) {
    result.header.setStatus(notInitializedStatus());
    return result;
  }
  if (restrictsPlayerKind() && params.playerKind != 1) {
    result.header.setStatus(playerKindRefusedStatus());
    return result;
  }
  result = QuorvinPlayerAPIImpl::createPlayer(params);
  if (result.header.severity != 0 || !result.playerId) return result;

  const int32_t player = *result.playerId;
  std::shared_ptr<PlayerControlLoader> library;
  runGuarded(result.header, [&] {
    library = getPlayerService();
    {
      std::lock_guard lock(apiMutex_);
      auto page = connections_.find(connectionId);
      if (page != connections_.end()) {
        page->second->addPlayer(player);
        page->second->setStreamsOpen(true);
      }
    }
    if (params.playerFlag1) library->setCaptionAccumulateMode(player, *params.playerFlag1);
    if (params.captionsEnabled) library->setCaptionsEnablement(player, *params.captionsEnabled);
    if (params.playerValue) library->setVolume(player, *params.playerValue);
    if (params.playerFlag2) library->setMute(player, *params.playerFlag2);
    if (params.playerFlag3) library->setAutoStart(player, *params.playerFlag3);
    if (params.playerOption) {
      auto session = std::make_shared<FrameStreamSession>(
          connectionId, player,
          static_cast<FrameSending>(params.playerOption->optionKind) == FrameSending::raw,
          callbacks_);
      library->attachWebGLVideo(player, session);
      PlayerDetailStruct& detail = result.playerResult.emplace().playerDetail.emplace();
      detail.detailText1 = session->modeText();
      if (!session->encoderText().empty()) {
        detail.detailText2 = session->encoderText();
        detail.detailValue1 = session->encoderQuality();
        detail.detailValue2 = session->blockSize();
      }
    }
    std::shared_ptr<AttachedModeService> attached = requireAttachedMode(attachedModeService());
    if (!restrictsPlayerKind()) attached->onPlayerCreating();
    if (params.window)
      placePlayer(*attached, player, *params.window);
    else
      attached->setSecondRectangle(player, 0, 0, 100, 100);
    if (params.playerMode) attached->setMode(player, *params.playerMode);
    if (params.fullscreen) attached->setFullscreen(player, *params.fullscreen);
    attached->showPlayer(player);
    if (std::shared_ptr<WebGLVideoSink> link = library->getWebGLVideo(player))
      link->resetStatistics();
  });
  if (result.header.severity != 0) {
    // A player that cannot be set up does not stay: it is destroyed, and the page's record
    // forgets it, so closing the page does not stop players that are not there.
    try {
      if (library) library->destroyPlayer(player);
    } catch (...) {
      SV_LOG(ERR, "player", "player %d not destroyed after its set-up failed", player);
    }
    forgetPlayer(connectionId, player);
    result.playerId.reset();
  }
  return result;
}

PlayerCallbackResult QuorvinAPIImplementation::destroyPlayer(int32_t connectionId,
                                                             Args<PlayerIdStruct>& args) {
  PlayerCallbackResult result = QuorvinPlayerAPIImpl::destroyPlayer(args.params);
  if (result.header.severity != 0) return result;
  runGuarded(result.header, [&] {
    std::shared_ptr<AttachedModeService> attached = attachedModeService();
    if (!restrictsPlayerKind() && attached) {
      attached->onPlayerDestroying();
      attached->detachPlayer(args.params.playerId);
    }
    forgetPlayer(connectionId, result.playerId.value_or(args.params.playerId));
  });
  return result;
}

void QuorvinAPIImplementation::forgetPlayer(int32_t connectionId, int32_t player) {
  std::lock_guard lock(apiMutex_);
  auto page = connections_.find(connectionId);
  if (page == connections_.end()) return;
  page->second->removePlayer(player);
  page->second->setStreamsOpen(false);
}

// --- playback -----------------------------------------------------------------------------------

PlayerCallbackResult QuorvinAPIImplementation::startPlayback(Args<StartPlaybackStruct>& args) {
  const StartPlaybackStruct& params = args.params;
  PlayerCallbackResult result;
  result.playerId = params.playerId;
  return playerRequest(result, true, [&](PlayerControl* player, PlayerCallbackResult& out) {
    if (params.playerId < 0) {
      out.header.setStatus(invalidRequestStatus());
      return;
    }
    player->startPlayback(params.playerId, params.url, params.startPosition.value_or(0));
  });
}

PlayerCallbackResult QuorvinAPIImplementation::playerOperationA(Args<PlayerIdStruct>& args) {
  return playerCall(args.params.playerId, &PlayerControl::resetCaptionsList);
}
PlayerCallbackResult QuorvinAPIImplementation::playerOperationB(Args<PlayerIdStruct>& args) {
  return playerCall(args.params.playerId, &PlayerControl::pause);
}
PlayerCallbackResult QuorvinAPIImplementation::playerOperationC(Args<PlayerIdStruct>& args) {
  return playerCall(args.params.playerId, &PlayerControl::resume);
}
PlayerCallbackResult QuorvinAPIImplementation::playerOperationD(Args<PlayerIdStruct>& args) {
  return playerCall(args.params.playerId, &PlayerControl::stop);
}

PlayerCallbackResult QuorvinAPIImplementation::setCaptionsEnablement(
    Args<CaptionsEnablementStruct>& args) {
  PlayerCallbackResult result;
  result.playerId = args.params.playerId;
  return playerRequest(result, true, [&](PlayerControl* player, PlayerCallbackResult&) {
    player->setCaptionsEnablement(args.params.playerId, args.params.captionsEnabled);
  });
}

PlayerCallbackResult QuorvinAPIImplementation::setFullscreenState(
    Args<FullscreenStateStruct>& args) {
  PlayerCallbackResult result;
  result.playerId = args.params.playerId;
  return playerRequest(result, false, [&](PlayerControl*, PlayerCallbackResult&) {
    requireAttachedMode(attachedModeService())
        ->setFullscreen(args.params.playerId, args.params.fullscreen);
  });
}

PlayerCallbackResult QuorvinAPIImplementation::setPlayerSettings(Args<PlayerSettingsStruct>& args) {
  const PlayerSettingsStruct& params = args.params;
  PlayerCallbackResult result;
  result.playerId = params.playerId;
  return playerRequest(result, true, [&](PlayerControl* player, PlayerCallbackResult&) {
    const int32_t id = params.playerId;
    if (params.playerValue) player->setVolume(id, *params.playerValue);
    if (params.playerFlag2) player->setMute(id, *params.playerFlag2);
    if (params.autoStart) player->setAutoStart(id, *params.autoStart);
    std::shared_ptr<AttachedModeService> attached = requireAttachedMode(attachedModeService());
    if (params.window) placePlayer(*attached, id, *params.window);
    if (params.playerMode) attached->setMode(id, *params.playerMode);
    if (params.settingsFlag) {
      if (*params.settingsFlag)
        attached->setSettingsFlagOn(id);
      else
        attached->setSettingsFlagOff(id);
    }
  });
}

// --- captions -----------------------------------------------------------------------------------

PlayerCallbackResult QuorvinAPIImplementation::selectCaption(Args<CaptionStruct>& args) {
  const CaptionStruct& params = args.params;
  PlayerCallbackResult result;
  result.playerId = params.playerId;
  return playerRequest(result, true, [&](PlayerControl* player, PlayerCallbackResult& out) {
    const int32_t id = params.playerId;
    if (params.enabled && !*params.enabled) {
      player->enableCaption(id, false);
      return;
    }
    if (params.captionNumber) {
      player->setCaptionServiceID(id, *params.captionNumber);
      player->setDigitalCaptionType(id, true);
      player->enableCaption(id, true);
      return;
    }
    std::optional<std::string> service;  // the reported service of that track
    if (params.trackId) {
      std::lock_guard lock(eventMutex_);
      if (captionServicesReported_)
        for (const CaptionServiceStruct& entry : captionServices_)
          if (entry.trackId == *params.trackId) {
            service = entry.shortName;
            break;
          }
    }
    if (service) {
      player->setCaptionLanguage(id, *service);
      player->setDigitalCaptionType(id, false);
      player->enableCaption(id, true);
      return;
    }
    out.header.setStatus(invalidRequestStatus());
    player->enableCaption(id, true);
  });
}

PlayerCallbackResult QuorvinAPIImplementation::setCaptionSettings(
    Args<CaptionSettingsStruct>& args) {
  const CaptionSettingsStruct& params = args.params;
  return playerRequest(PlayerCallbackResult(), false, [&](PlayerControl*, PlayerCallbackResult&) {
    std::shared_ptr<AttachedModeService> style = requireAttachedMode(attachedModeService());
    if (params.captionText1) style->setCaptionText1(*params.captionText1);
    if (params.captionValue1) style->setCaptionValue1(*params.captionValue1);
    if (params.captionText2) style->setCaptionText2(*params.captionText2);
    if (params.captionValue2) style->setCaptionValue2(*params.captionValue2);
    if (params.captionText3) style->setCaptionText3(*params.captionText3);
    if (params.captionValue3) style->setCaptionValue3(*params.captionValue3);
    if (params.captionEnum1)
      style->setCaptionStyle(playertables::captionStyle(*params.captionEnum1));
    if (params.captionText4) {
      style->setCaptionFont(*params.captionText4);
    } else if (params.captionTextSet) {
      for (int index = 0; index < 8; ++index)
        if (const auto& font = params.captionTextSet->entry(index))
          style->setIndexedCaptionFont(index, *font);
    }
    if (params.captionNumber1) style->setCaptionNumber1(*params.captionNumber1);
    if (params.captionEnum2) style->setCaptionSize(playertables::captionSize(*params.captionEnum2));
    if (params.captionNumber2) style->setCaptionNumber2(*params.captionNumber2);
  });
}

FontListCallbackResult QuorvinAPIImplementation::getFontList() {
  return playerRequest(
      FontListCallbackResult(), false, [&](PlayerControl*, FontListCallbackResult& out) {
        std::shared_ptr<AttachedModeService> service = requireAttachedMode(attachedModeService());
        service->fontNames(out.fonts.emplace());
      });
}

// --- time ---------------------------------------------------------------------------------------

SeekCallbackResult QuorvinAPIImplementation::seek(Args<SeekStruct>& args) {
  auto pending = std::make_shared<PendingSeek>();
  pending->player = args.params.playerId;
  pending->result.playerId = args.params.playerId;
  {
    std::lock_guard lock(eventMutex_);
    pendingSeek_ = pending;  // a completion meant for an earlier seek no longer finds its own
  }
  seekSteps(*pending, args.params);
  std::lock_guard lock(eventMutex_);
  pending->waiting = false;
  return pending->result;
}

void QuorvinAPIImplementation::seekSteps(PendingSeek& pending, const SeekStruct& params) {
  ResultHeader& header = pending.result.header;
  if (!initialized_) {
    header.setStatus(notInitializedStatus());
    return;
  }
  header.setStatus(MoxStatus());
  runGuarded(header, [&] {
    std::shared_ptr<PlayerControlLoader> player = getPlayerService();
    const int32_t id = params.playerId;
    // The target is a signed 32-bit number of milliseconds: the low 32 bits of the position,
    // and the additions wrap at 32 bits.
    const uint32_t offset = low32(params.position);
    uint32_t target = 0;
    switch (static_cast<PositionMode>(params.positionMode.value_or(0))) {
      case PositionMode::fromStart: target = offset; break;
      case PositionMode::fromEnd: {
        if (static_cast<int32_t>(offset) > 0) return header.setStatus(invalidRequestStatus());
        int64_t duration = player->getDuration(id);
        if (duration < 0) return header.setStatus(noTimeValueStatus());
        target = low32(duration / kNanosecondsPerMillisecond) + offset;
        break;
      }
      case PositionMode::fromCurrent: {
        const PlayerState state = lastPlayerState();
        if (state == PlayerState::buffering || state == PlayerState::waitingForPicture)
          return header.setStatus(invalidRequestStatus());
        int64_t position = player->getPosition(id);
        if (position < 0) return header.setStatus(noTimeValueStatus());
        target = low32(position / kNanosecondsPerMillisecond) + offset;
        break;
      }
      default: return header.setStatus(invalidRequestStatus());
    }

    std::unique_lock lock(eventMutex_);
    pending.waiting = true;  // the completion may come before seek returns
    lock.unlock();
    try {
      player->seek(id,
                   static_cast<int64_t>(static_cast<int32_t>(target)) * kNanosecondsPerMillisecond);
    } catch (...) {
      lock.lock();
      pending.waiting = false;
      throw;
    }
    lock.lock();
    // The dispatch thread serves every page: the wait for the completion is bounded.
    int timeout = MoxConfig::optionalInt(kestrixnames::kSeekTimeoutKey,
                                         kestrixnames::kDefaultSeekTimeoutMs, 1, INT_MAX);
    bool completed = seekCompleted_.wait_for(lock, std::chrono::milliseconds(timeout),
                                             [&] { return pending.completed; });
    pending.waiting = false;
    if (!completed) {
      SV_LOG(WRN, "player", "seek of player %d not completed within %d ms", id, timeout);
      header.setStatus(alGenericFailureStatus());
      return;
    }
    header.setStatus(MoxStatus());
  });
}

DurationCallbackResult QuorvinAPIImplementation::getDuration(Args<PlayerIdStruct>& args) {
  DurationCallbackResult result;
  result.playerId = args.params.playerId;
  return playerRequest(result, true, [&](PlayerControl* player, DurationCallbackResult& out) {
    int64_t duration = player->getDuration(args.params.playerId);
    if (duration >= 0) out.duration = duration / kNanosecondsPerMillisecond;
    out.durationStatus =
        playertables::durationStatus(player->getDurationStatus(args.params.playerId));
  });
}

PositionCallbackResult QuorvinAPIImplementation::getPosition(Args<PositionObjectStruct>& args) {
  const PositionObjectStruct& params = args.params;
  PositionCallbackResult result;
  result.playerId = params.playerId;
  return playerRequest(result, true, [&](PlayerControl* player, PositionCallbackResult& out) {
    int64_t position = player->getPosition(params.playerId);
    if (position < 0) return out.header.setStatus(noTimeValueStatus());
    switch (static_cast<PositionMode>(params.positionMode.value_or(0))) {
      case PositionMode::fromStart: out.position = position / kNanosecondsPerMillisecond; return;
      case PositionMode::fromEnd: {
        int64_t duration = player->getDuration(params.playerId);
        if (duration < 0) return out.header.setStatus(noTimeValueStatus());
        int64_t left =
            position / kNanosecondsPerMillisecond - duration / kNanosecondsPerMillisecond;
        if (left > 0) return out.header.setStatus(noTimeValueStatus());
        out.position = left;
        return;
      }
      default: out.header.setStatus(invalidRequestStatus());
    }
  });
}

PlayerCallbackResult QuorvinAPIImplementation::setTimeStampBase(
    Args<SetTimeStampBaseStruct>& args) {
  const SetTimeStampBaseStruct& params = args.params;
  PlayerCallbackResult result;
  result.playerId = params.playerId;
  return playerRequest(result, true, [&](PlayerControl* player, PlayerCallbackResult&) {
    player->SetTimeStampBase(params.playerId, params.timeStampBase1, params.timeStampBase2);
  });
}

PlayerCallbackResult QuorvinAPIImplementation::requestReachedPositionEvent(
    Args<RequestReachedPositionEventStruct>& args) {
  PlayerCallbackResult result;
  result.playerId = args.params.playerId;
  return playerRequest(result, true, [&](PlayerControl* player, PlayerCallbackResult&) {
    player->RequestReachedPositionEvent(args.params.playerId, args.params.position);
  });
}

// --- quality of service and the page's reports --------------------------------------------------

QosCallbackResult QuorvinAPIImplementation::getQos(Args<PlayerIdStruct>& args) {
  const int32_t id = args.params.playerId;
  QosCallbackResult result;
  result.playerId = id;
  return playerRequest(result, true, [&](PlayerControl* player, QosCallbackResult& out) {
    if (player->isPlaying(id)) out.qosValue3 = player->getEncodedFrameRate(id);
    if (!player->isPlayingNotPausing(id)) return;
    std::shared_ptr<WebGLVideoSink> link = player->getWebGLVideo(id);
    int32_t dropped = link ? link->droppedFrames() : 0;
    int32_t rate = link ? link->sentFrameRate() : 0;
    out.qosValue1 = wholeFigure(static_cast<float>(dropped) + player->getPipelineDroppedFrames(id));
    out.qosValue2 = player->getRenderedFrameRate(id) + rate;
    if (std::shared_ptr<AttachedModeService> attached = attachedModeService()) {
      *out.qosValue1 += attached->firstQosFigure(id);
      *out.qosValue2 += attached->secondQosFigure(id);
    }
  });
}

void QuorvinAPIImplementation::setPlayerValues(PlayerValuesStruct& params) {
  ClientReport report;
  const uint32_t values[10] = {params.report1, params.report2, params.report3, params.report4,
                               params.report5, params.report6, params.report7, params.height,
                               params.report9, params.report10};
  std::copy(std::begin(values), std::end(values), report.values);
  std::shared_ptr<PlayerControlLoader> player = getPlayerService();
  if (std::shared_ptr<WebGLVideoSink> link = player->getWebGLVideo(params.playerId))
    link->onClientReport(report);
}
