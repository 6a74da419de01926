#include "kestrix/QuorvinPlayerAPIImpl.h"

#include "common/Log.h"
#include "json/Reader.h"

#include <utility>

namespace quorvinapi {

using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusExceptionWrapper;
using orbel::mox::util::MoxStatusVal;

namespace {

// The members of a media description as the track-list notification carries them.
struct MediaTrackInfo {
  std::string audioLanguage, subtitleLanguage;
  std::vector<RenditionStateStruct> variants;
  std::optional<std::vector<LanguageStruct>> audios, subtitles;
};

std::string textOf(const json::Object& object, const char* name) {
  const json::Element* value = object.find(name);
  return value && value->isString() ? value->asString() : std::string();
}

int32_t wholeNumberOf(const json::Object& object, const char* name) {
  const json::Element* value = object.find(name);
  if (!value || !value->isNumber()) return 0;
  double number = value->asNumber();
  return number > -2147483649.0 && number < 2147483648.0 ? static_cast<int32_t>(number) : 0;
}

std::vector<LanguageStruct> languagesOf(const json::Element& list) {
  std::vector<LanguageStruct> out;
  if (!list.isArray()) return out;
  static const json::Object none;
  for (const json::Element& entry : list.asArray()) {
    const json::Object& track = entry.isObject() ? entry.asObject() : none;
    out.push_back({textOf(track, "language"), textOf(track, "name")});
  }
  return out;
}

// Reads the player's media description; false when it is not one JSON object. Members of
// the wrong type read as empty, 0 or (for a variant's "isEnabled", which defaults to true)
// true.
bool readMediaTrackInfo(const std::string& text, MediaTrackInfo& info) {
  json::Element document;
  try {
    document = json::read(text);
  } catch (const json::Exception&) {
    return false;
  }
  if (!document.isObject()) return false;
  const json::Object& object = document.asObject();
  info.audioLanguage = textOf(object, "audio_lang");
  info.subtitleLanguage = textOf(object, "sub_lang");
  if (const json::Element* channels = object.find("channels"); channels && channels->isArray()) {
    static const json::Object none;
    for (const json::Element& entry : channels->asArray()) {
      const json::Object& channel = entry.isObject() ? entry.asObject() : none;
      const json::Element* enabled = channel.find("isEnabled");
      // The reader gives bitrate, width, height; the notification holds bitrate, height, width.
      info.variants.push_back({wholeNumberOf(channel, "bitrate"), wholeNumberOf(channel, "height"),
                               wholeNumberOf(channel, "width"),
                               enabled && enabled->isBoolean() ? enabled->asBoolean() : true});
    }
  }
  if (const json::Element* audios = object.find("audios")) info.audios = languagesOf(*audios);
  if (const json::Element* subs = object.find("subs")) info.subtitles = languagesOf(*subs);
  return true;
}

}  // namespace

QuorvinPlayerAPIImpl::QuorvinPlayerAPIImpl(QuorvinAPICallbacks* callbacks, bool flag,
                                           std::string brand, int mode)
    : QuorvinAPIImpl(callbacks, flag, std::move(brand), mode) {}

QuorvinPlayerAPIImpl::~QuorvinPlayerAPIImpl() = default;

void QuorvinPlayerAPIImpl::eventNotRaised(const char* what) {
  SV_LOG(ERR, "player", "event %s not raised", what);
}

// --- the player service -----------------------------------------------------------------------

void QuorvinPlayerAPIImpl::loadPlayerLibrary() { getPlayerService(); }

std::shared_ptr<PlayerControlLoader> QuorvinPlayerAPIImpl::getPlayerService() {
  // Loaded and taken under one lock: a service dropped meanwhile cannot leave the caller
  // without one.
  std::lock_guard lock(libraryMutex_);
  if (!library_) {
    // A loader that fails to initialise is destroyed here, before the failure goes on: the
    // next use tries again.
    auto library = std::make_shared<PlayerControlLoader>(presentationListener(), playerListener());
    library->initManager();
    library_ = std::move(library);
  }
  return library_;
}

std::shared_ptr<PlayerControlLoader> QuorvinPlayerAPIImpl::loadedPlayerService() {
  std::lock_guard lock(libraryMutex_);
  return library_;
}

void QuorvinPlayerAPIImpl::unloadPlayerLibrary() {
  std::shared_ptr<PlayerControlLoader> library;
  {
    std::lock_guard lock(libraryMutex_);
    library = std::move(library_);
  }
  // The manager is deleted with the last reference: here, or when a request still running
  // lets go of its own.
}

void QuorvinPlayerAPIImpl::forwardStatusToPlayer(MoxStatus) {
  // The player library offers no entry for forwarded statuses: a loaded library is told
  // nothing, and this never loads one.
}

void QuorvinPlayerAPIImpl::stop() {
  if (std::shared_ptr<PlayerControlLoader> library = loadedPlayerService()) {
    try {
      library->terminate();
    } catch (const MoxStatusExceptionWrapper& error) {
      SV_LOG(WRN, "player", "players not terminated: %s",
             error.getStatus().first.toString().c_str());
    }
  }
  unloadPlayerLibrary();
  QuorvinAPIImpl::stop();
}

// --- manager operations -----------------------------------------------------------------------

PlayerCallbackResult QuorvinPlayerAPIImpl::createPlayer(const CreatePlayerObjectStruct& params) {
  PlayerCallbackResult result;
  if (!initialized_) {
    result.header.setStatus(notInitializedStatus());
    return result;
  }
  std::optional<int32_t> player;
  std::shared_ptr<PlayerControlLoader> library;
  runGuarded(result.header, [&] { library = getPlayerService(); });
  if (result.header.severity != 0) return result;
  runGuarded(result.header, [&] {
    player = library->createPlayer(params.playerKind, &playerOptions_);
    if (params.subtitleTrack) library->enableSubtitles(*player, params.subtitleTrack->trackName);
    if (params.audioLanguage) library->setAudioLanguage(*player, *params.audioLanguage);
  });
  if (result.header.severity != 0 && player) {
    // The player failed its configuration: it goes again, and the failure is the answer.
    try {
      library->destroyPlayer(*player);
    } catch (...) {
      SV_LOG(ERR, "player", "player %d not destroyed after a failed creation", *player);
    }
    player.reset();
  }
  result.playerId = player;
  return result;
}

PlayerCallbackResult QuorvinPlayerAPIImpl::destroyPlayer(const PlayerIdStruct& params) {
  PlayerCallbackResult result;
  result.playerId = params.playerId;
  if (!initialized_) {
    result.header.setStatus(notInitializedStatus());
    return result;
  }
  runGuarded(result.header, [&] { getPlayerService()->destroyPlayer(params.playerId); });
  return result;
}

RequestStatisticsCallbackResult QuorvinPlayerAPIImpl::requestStatistics(
    Args<PlayerIdStruct>& args) {
  RequestStatisticsCallbackResult result;
  result.playerId = args.params.playerId;
  if (!initialized_) {
    result.header.setStatus(notInitializedStatus());
    return result;
  }
  runGuarded(result.header, [&] {
    std::shared_ptr<PlayerControlLoader> library = getPlayerService();
    RequestStatisticsStruct& statistics = result.statistics.emplace();
    // Each figure is there as soon as it is read: a failure part-way keeps the earlier ones.
    const std::pair<std::optional<int32_t>*, QosStatistic> figures[] = {
        {&statistics.statValue1, QosStatistic::statValue1},
        {&statistics.statValue2, QosStatistic::statValue2},
        {&statistics.statValue3, QosStatistic::statValue3},
        {&statistics.statValue4, QosStatistic::statValue4},
        {&statistics.statValue5, QosStatistic::statValue5}};
    for (const auto& [figure, type] : figures)
      *figure = library->getQOSPerType(args.params.playerId, type);
  });
  return result;
}

PlayerCallbackResult QuorvinPlayerAPIImpl::setAbrSettings(Args<SetAbrSettingsStruct>& args) {
  const SetAbrSettingsStruct& params = args.params;
  PlayerCallbackResult result;
  result.playerId = params.playerId;
  if (!initialized_) {
    result.header.setStatus(notInitializedStatus());
    return result;
  }
  runGuarded(result.header, [&] {
    std::shared_ptr<PlayerControlLoader> library = getPlayerService();
    const AbrSettingsStruct& abr =
        params.abrSettings;  // first: the high threshold, second: the low one
    if (params.playerId) {
      int32_t player = *params.playerId;
      if (const auto& low = abr.secondThresholds)
        library->setAbrLowThreshold(player, low->secondValue1.value_or(0),
                                    low->secondValue2.value_or(0), low->secondValue3.value_or(0));
      if (const auto& high = abr.firstThresholds)
        library->setAbrHighThreshold(player, high->firstValue1.value_or(0),
                                     high->firstValue2.value_or(0), high->firstValue3.value_or(0));
      if (abr.abrValue) library->setAbrMaxTuningTime(player, *abr.abrValue);
    } else {
      if (const auto& low = abr.secondThresholds)
        library->setAbrDefaultLowThreshold(low->secondValue1.value_or(0),
                                           low->secondValue2.value_or(0),
                                           low->secondValue3.value_or(0));
      if (const auto& high = abr.firstThresholds)
        library->setAbrDefaultHighThreshold(high->firstValue1.value_or(0),
                                            high->firstValue2.value_or(0),
                                            high->firstValue3.value_or(0));
      if (abr.abrValue) library->setAbrDefaultMaxTuningTime(*abr.abrValue);
    }
  });
  return result;
}

namespace {
// A language the player library refuses is an invalid request, with the library's word as
// the cause.
template <class Call>
void refusedAsInvalid(ResultHeader& header, Call&& call) {
  try {
    call();
  } catch (const MoxStatusExceptionWrapper& error) {
    header.setStatus(MoxStatus(invalidRequestStatus().first, error.getStatus().first));
  } catch (...) {
    header.setStatus(alGenericFailureStatus());
  }
}
}  // namespace

PlayerCallbackResult QuorvinPlayerAPIImpl::setAudioLanguage(Args<AudioLanguageStruct>& args) {
  PlayerCallbackResult result;
  result.playerId = args.params.playerId;
  if (!initialized_) {
    result.header.setStatus(notInitializedStatus());
    return result;
  }
  std::shared_ptr<PlayerControlLoader> library;
  runGuarded(result.header, [&] { library = getPlayerService(); });
  if (library)
    refusedAsInvalid(result.header, [&] {
      library->setAudioLanguage(args.params.playerId, args.params.audioLanguage);
    });
  return result;
}

PlayerCallbackResult QuorvinPlayerAPIImpl::enableSubtitles(Args<EnableSubtitlesStruct>& args) {
  const EnableSubtitlesStruct& params = args.params;
  PlayerCallbackResult result;
  result.playerId = params.playerId;
  if (!initialized_) {
    result.header.setStatus(notInitializedStatus());
    return result;
  }
  std::shared_ptr<PlayerControlLoader> library;
  runGuarded(result.header, [&] { library = getPlayerService(); });
  if (library)
    refusedAsInvalid(result.header, [&] {
      if (params.enable)
        library->enableSubtitles(params.playerId, params.subtitleTrack.trackName);
      else
        library->disableSubtitles(params.playerId);
    });
  return result;
}

// --- status events ------------------------------------------------------------------------

void QuorvinPlayerAPIImpl::onPlayerStatus(int32_t player, MoxStatusVal status, MoxStatusVal cause) {
  raiseEvent("player status", [&](QuorvinAPICallbacks& pages) {
    PlayerStatusStruct record;
    record.header.setStatus(MoxStatus(status, cause));
    record.playerId = player;
    pages.onPlayerStatus(record);
  });
}

void QuorvinPlayerAPIImpl::onPlayerValue(int32_t player, int32_t value) {
  raiseEvent("player value", [&](QuorvinAPICallbacks& pages) {
    pages.onPlayerValue(PlayerValueStruct{player, value});
  });
}

void QuorvinPlayerAPIImpl::onPlayerData(int32_t player, int32_t value, const std::string&,
                                        const std::vector<uint8_t>* bytes,
                                        const std::string& text) {
  raiseEvent("subtitle track", [&](QuorvinAPICallbacks& pages) {
    SubtitleTrackEventStruct record;
    record.playerId = player;
    record.subtitleTrackInfo.trackType = value;
    record.subtitleTrackInfo.shortName = text;
    if (bytes) record.subtitleTrackInfo.trackText.assign(bytes->begin(), bytes->end());
    pages.onSubtitleTrackEvent(record);
  });
}

void QuorvinPlayerAPIImpl::onMediaInfo(int32_t player, const std::string& description) {
  raiseEvent("player tracks", [&](QuorvinAPICallbacks& pages) {
    MediaTrackInfo info;
    if (!readMediaTrackInfo(description, info))
      return;  // a description that does not read is dropped
    PlayerTracksStruct record;
    record.playerId = player;
    record.renditions = std::move(info.variants);
    if (!info.audioLanguage.empty()) record.tracksText = info.audioLanguage;
    record.languages1 = std::move(info.audios);
    record.languages2 = std::move(info.subtitles);
    pages.onPlayerTracks(record);
  });
}

}  // namespace quorvinapi
