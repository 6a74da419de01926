#pragma once
// The result records that methods answer with and the parameter records of notifications.
// Every result record starts with `header`; optional members are written only when set.

#include "common/MoxStatus.h"
#include "api/ParamRecords.h"
#include "rpc/RecordFields.h"
#include "api/ApiNames.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvinapi {

using JsonRPC::pathField;
using JsonRPC::rawField;

struct StatusStruct {
  uint32_t statusValue = 0;
  uint32_t secondaryValue = 0;
  Opt<std::string> info;
  Opt<std::string> detail;
  static constexpr auto fields() {
    using R = StatusStruct;
    return std::tuple{field(&R::statusValue, label::statusValue),
                      field(&R::secondaryValue, label::secondaryValue),
                      field(&R::info, label::info), field(&R::detail, label::detail)};
  }
};

// The status part of every result.
struct ResultHeader {
  int32_t severity = 0;
  Opt<uint32_t> optionalValue1;
  Opt<uint32_t> optionalValue2;
  Opt<std::string> optionalText;
  StatusStruct status;

  static ResultHeader fromStatus(const orbel::mox::util::MoxStatus& status) {
    ResultHeader header;
    header.severity = static_cast<int32_t>(status.first.value() >> 30);
    header.status.statusValue = status.first.value();
    header.status.secondaryValue = status.second.value();
    return header;
  }
  void setStatus(const orbel::mox::util::MoxStatus& status) { *this = fromStatus(status); }

  static constexpr auto fields() {
    using R = ResultHeader;
    return std::tuple{
        field(&R::severity, label::severity), field(&R::optionalValue1, label::optionalValue1),
        field(&R::optionalValue2, label::optionalValue2),
        field(&R::optionalText, label::optionalText), field(&R::status, label::status)};
  }
};

// --- nested records of the results ----------------------------------------------------------

struct DeviceIdentityStruct {
  std::string identity1, udid, identity3, identity4, identity5, identity6;
  static constexpr auto fields() {
    using R = DeviceIdentityStruct;
    return std::tuple{
        field(&R::identity1, label::identity1), field(&R::udid, label::udid),
        field(&R::identity3, label::identity3), field(&R::identity4, label::identity4),
        field(&R::identity5, label::identity5), field(&R::identity6, label::identity6)};
  }
};

struct TextPairStruct {
  std::string pairText1, pairText2;
  static constexpr auto fields() {
    using R = TextPairStruct;
    return std::tuple{field(&R::pairText1, label::pairText1),
                      field(&R::pairText2, label::pairText2)};
  }
};

struct HomeDeviceEntryStruct {
  std::string deviceText;
  ResultHeader deviceHeader;
  bool connected = false;
  static constexpr auto fields() {
    using R = HomeDeviceEntryStruct;
    return std::tuple{field(&R::deviceText, label::deviceText),
                      field(&R::deviceHeader, label::deviceHeader),
                      field(&R::connected, label::connected)};
  }
};

struct ContentSessionInfoStruct {
  Opt<std::string> sessionText;
  Opt<std::vector<std::string>> sessionList;
  static constexpr auto fields() {
    using R = ContentSessionInfoStruct;
    return std::tuple{field(&R::sessionText, label::sessionText),
                      field(&R::sessionList, label::sessionList)};
  }
};

struct PlayerDetailStruct {
  Opt<std::string> detailText1, detailText2;
  Opt<int32_t> detailValue1, detailValue2;
  static constexpr auto fields() {
    using R = PlayerDetailStruct;
    return std::tuple{
        field(&R::detailText1, label::detailText1), field(&R::detailText2, label::detailText2),
        field(&R::detailValue1, label::detailValue1), field(&R::detailValue2, label::detailValue2)};
  }
};

struct PlayerResultStruct {
  Opt<PlayerDetailStruct> playerDetail;
  static constexpr auto fields() {
    return std::tuple{field(&PlayerResultStruct::playerDetail, label::playerDetail)};
  }
};

struct RequestStatisticsStruct {
  Opt<int32_t> statValue1, statValue2, statValue3, statValue4, statValue5;
  static constexpr auto fields() {
    using R = RequestStatisticsStruct;
    return std::tuple{
        field(&R::statValue1, label::statValue1), field(&R::statValue2, label::statValue2),
        field(&R::statValue3, label::statValue3), field(&R::statValue4, label::statValue4),
        field(&R::statValue5, label::statValue5)};
  }
};

struct AssetRecordStruct {
  Opt<std::string> contentText4;
  Opt<uint64_t> progress1;
  Opt<uint32_t> progress3;
  Opt<std::string> metadata;
  Opt<uint32_t> assetValue1;
  Opt<uint32_t> assetValue2;
  Opt<int32_t> downloadState;
  Opt<uint32_t> progress4;
  Opt<std::string> assetText1;
  std::string path;  // written with "/" in place of every "\"
  Opt<std::string> assetText2;
  Opt<uint32_t> downloadValue;
  Opt<uint32_t> assetId;
  Opt<uint64_t> progress2;
  Opt<int32_t> source;
  static constexpr auto fields() {
    using R = AssetRecordStruct;
    return std::tuple{field(&R::contentText4, label::contentText4),
                      field(&R::progress1, label::progress1),
                      field(&R::progress3, label::progress3),
                      field(&R::metadata, label::metadata),
                      field(&R::assetValue1, label::assetValue1),
                      field(&R::assetValue2, label::assetValue2),
                      field(&R::downloadState, label::downloadState),
                      field(&R::progress4, label::progress4),
                      field(&R::assetText1, label::assetText1),
                      pathField(&R::path, label::path),
                      field(&R::assetText2, label::assetText2),
                      field(&R::downloadValue, label::downloadValue),
                      field(&R::assetId, label::assetId),
                      field(&R::progress2, label::progress2),
                      field(&R::source, label::source)};
  }
};

struct RenditionStruct {
  int32_t renditionValue = 0, height = 0, width = 0;
  static constexpr auto fields() {
    using R = RenditionStruct;
    return std::tuple{field(&R::renditionValue, label::renditionValue),
                      field(&R::height, label::height), field(&R::width, label::width)};
  }
};

struct RenditionStateStruct {
  int32_t renditionValue = 0, height = 0, width = 0;
  bool renditionFlag = false;
  static constexpr auto fields() {
    using R = RenditionStateStruct;
    return std::tuple{field(&R::renditionValue, label::renditionValue),
                      field(&R::height, label::height), field(&R::width, label::width),
                      field(&R::renditionFlag, label::renditionFlag)};
  }
};

struct LanguageStruct {
  std::string shortName, name;
  static constexpr auto fields() {
    using R = LanguageStruct;
    return std::tuple{field(&R::shortName, label::shortName), field(&R::name, label::name)};
  }
};

struct AssetInfoEntryStruct {
  ResultHeader entryHeader;
  Opt<std::string> assetText;
  Opt<std::vector<RenditionStruct>> renditions;
  Opt<std::vector<LanguageStruct>> languages1;
  Opt<std::vector<LanguageStruct>> languages2;
  static constexpr auto fields() {
    using R = AssetInfoEntryStruct;
    return std::tuple{
        field(&R::entryHeader, label::entryHeader), field(&R::assetText, label::assetText),
        field(&R::renditions, label::renditions), field(&R::languages1, label::languages1),
        field(&R::languages2, label::languages2)};
  }
};

struct CaptionServiceStruct {
  int32_t trackId = 0;
  int32_t serviceKind = 0;  // 0, 1 or 2
  Opt<bool> serviceFlag;
  std::string shortName;
  Opt<int32_t> captionNumber;
  static constexpr auto fields() {
    using R = CaptionServiceStruct;
    return std::tuple{
        field(&R::trackId, label::trackId), field(&R::serviceKind, label::serviceKind),
        field(&R::serviceFlag, label::serviceFlag), field(&R::shortName, label::shortName),
        field(&R::captionNumber, label::captionNumber)};
  }
};

// --- result records -------------------------------------------------------------------------

struct InitCallbackResult {
  ResultHeader header;
  Opt<DeviceIdentityStruct> device;
  int32_t state = 0;
  Opt<TextPairStruct> textPair;
  Opt<std::string> initResultText;
  Opt<HomeDeviceEntryStruct> homeDevice;
  static constexpr auto fields() {
    using R = InitCallbackResult;
    return std::tuple{field(&R::header, label::header),
                      field(&R::device, label::device),
                      field(&R::state, label::state),
                      field(&R::textPair, label::textPair),
                      field(&R::initResultText, label::initResultText),
                      field(&R::homeDevice, label::homeDevice)};
  }
};

// The results without members of their own share one form: the header alone.
struct HeaderOnlyResult {
  ResultHeader header;
  static constexpr auto fields() {
    return std::tuple{field(&HeaderOnlyResult::header, label::header)};
  }
};
struct ShutdownCallbackResult : HeaderOnlyResult {};
struct AllowScreenSaverCallbackResult : HeaderOnlyResult {};
struct FaldrinStatusCallbackResult : HeaderOnlyResult {};
struct QueueManagerCallbackResult : HeaderOnlyResult {};

struct CheckInstallationCallbackResult {
  ResultHeader header;
  int32_t installValue = 0;
  static constexpr auto fields() {
    using R = CheckInstallationCallbackResult;
    return std::tuple{field(&R::header, label::header),
                      field(&R::installValue, label::installValue)};
  }
};

struct ContentSessionCallbackResult {
  ResultHeader header;
  uint32_t sessionId = 0;
  Opt<ContentSessionInfoStruct> sessionInfo;
  static constexpr auto fields() {
    using R = ContentSessionCallbackResult;
    return std::tuple{field(&R::header, label::header), field(&R::sessionId, label::sessionId),
                      field(&R::sessionInfo, label::sessionInfo)};
  }
};

struct ContentSessionStatusCallbackResult {
  ResultHeader header;
  Opt<int32_t> sessionId;
  static constexpr auto fields() {
    using R = ContentSessionStatusCallbackResult;
    return std::tuple{field(&R::header, label::header), field(&R::sessionId, label::sessionId)};
  }
};

struct PlayerCallbackResult {
  ResultHeader header;
  Opt<int32_t> playerId;
  Opt<PlayerResultStruct> playerResult;
  static constexpr auto fields() {
    using R = PlayerCallbackResult;
    return std::tuple{field(&R::header, label::header), field(&R::playerId, label::playerId),
                      field(&R::playerResult, label::playerResult)};
  }
};

struct SeekCallbackResult {
  ResultHeader header;
  int32_t playerId = 0;
  Opt<int64_t> seekValue1, seekValue2;
  static constexpr auto fields() {
    using R = SeekCallbackResult;
    return std::tuple{field(&R::header, label::header), field(&R::playerId, label::playerId),
                      field(&R::seekValue1, label::seekValue1),
                      field(&R::seekValue2, label::seekValue2)};
  }
};

struct DurationCallbackResult {
  ResultHeader header;
  int32_t playerId = 0;
  Opt<int64_t> duration;  // milliseconds
  Opt<int32_t> durationStatus;
  static constexpr auto fields() {
    using R = DurationCallbackResult;
    return std::tuple{field(&R::header, label::header), field(&R::playerId, label::playerId),
                      field(&R::duration, label::duration),
                      field(&R::durationStatus, label::durationStatus)};
  }
};

struct PositionCallbackResult {
  ResultHeader header;
  int32_t playerId = 0;
  Opt<int64_t> position;  // milliseconds
  static constexpr auto fields() {
    using R = PositionCallbackResult;
    return std::tuple{field(&R::header, label::header), field(&R::playerId, label::playerId),
                      field(&R::position, label::position)};
  }
};

struct RequestStatisticsCallbackResult {
  ResultHeader header;
  Opt<int32_t> playerId;
  Opt<RequestStatisticsStruct> statistics;
  static constexpr auto fields() {
    using R = RequestStatisticsCallbackResult;
    return std::tuple{field(&R::header, label::header), field(&R::playerId, label::playerId),
                      field(&R::statistics, label::statistics)};
  }
};

struct QosCallbackResult {
  ResultHeader header;
  int32_t playerId = 0;
  Opt<int32_t> qosValue1, qosValue2;
  Opt<float> qosValue3;
  static constexpr auto fields() {
    using R = QosCallbackResult;
    return std::tuple{field(&R::header, label::header), field(&R::playerId, label::playerId),
                      field(&R::qosValue1, label::qosValue1),
                      field(&R::qosValue2, label::qosValue2),
                      field(&R::qosValue3, label::qosValue3)};
  }
};

struct FontListCallbackResult {
  ResultHeader header;
  Opt<std::vector<std::string>> fonts;
  static constexpr auto fields() {
    using R = FontListCallbackResult;
    return std::tuple{field(&R::header, label::header), field(&R::fonts, label::fonts)};
  }
};

// A result (methods 30 and 31) and a notification.
struct HomeDeviceConnectionStatusStruct {
  ResultHeader header;
  bool connected = false;
  static constexpr auto fields() {
    using R = HomeDeviceConnectionStatusStruct;
    return std::tuple{field(&R::header, label::header), field(&R::connected, label::connected)};
  }
};

// A result (method 32) and a notification.
struct DiscoveryCallbackResult {
  ResultHeader header;
  std::string rid;
  static constexpr auto fields() {
    using R = DiscoveryCallbackResult;
    return std::tuple{field(&R::header, label::header), field(&R::rid, label::rid)};
  }
};

struct LoadWindowCallbackResult {
  ResultHeader header;
  Opt<int32_t> loadWindowValue;
  static constexpr auto fields() {
    using R = LoadWindowCallbackResult;
    return std::tuple{field(&R::header, label::header),
                      field(&R::loadWindowValue, label::loadWindowValue)};
  }
};

struct DownloadManagerCallbackResult {
  ResultHeader header;
  Opt<int32_t> assetId;
  static constexpr auto fields() {
    using R = DownloadManagerCallbackResult;
    return std::tuple{field(&R::header, label::header), field(&R::assetId, label::assetId)};
  }
};

struct GetAssetsCountCallbackResult {
  ResultHeader header;
  int32_t count = 0;
  static constexpr auto fields() {
    using R = GetAssetsCountCallbackResult;
    return std::tuple{field(&R::header, label::header), field(&R::count, label::count)};
  }
};

struct AssetsCallbackResult {
  ResultHeader header;
  Opt<std::vector<AssetRecordStruct>> assetList;
  static constexpr auto fields() {
    using R = AssetsCallbackResult;
    return std::tuple{field(&R::header, label::header), field(&R::assetList, label::assetList)};
  }
};

struct AssetsInfoCallbackResult {
  ResultHeader header;
  Opt<std::vector<AssetInfoEntryStruct>> assetsInfo;
  static constexpr auto fields() {
    using R = AssetsInfoCallbackResult;
    return std::tuple{field(&R::header, label::header), field(&R::assetsInfo, label::assetsInfo)};
  }
};

// --- notification records -------------------------------------------------------------------

struct DeviceStateStruct {
  int32_t state = 0;
  DeviceIdentityStruct device;
  Opt<int32_t> stateValue;
  static constexpr auto fields() {
    using R = DeviceStateStruct;
    return std::tuple{field(&R::state, label::state), field(&R::device, label::device),
                      field(&R::stateValue, label::stateValue)};
  }
};

struct ContentSessionStatusStruct {
  ResultHeader header;
  int32_t sessionId = 0;
  static constexpr auto fields() {
    using R = ContentSessionStatusStruct;
    return std::tuple{field(&R::header, label::header), field(&R::sessionId, label::sessionId)};
  }
};

struct ContentSessionListStruct {
  int32_t sessionId = 0;
  std::vector<std::string> sessionList;
  static constexpr auto fields() {
    using R = ContentSessionListStruct;
    return std::tuple{field(&R::sessionId, label::sessionId),
                      field(&R::sessionList, label::sessionList)};
  }
};

// `suspendReason` is written only when `queueState` is 1 (see its writeObject).
struct EventDownloadQueueStateChangedStruct {
  SessionSourceEnum source = 0;
  int32_t queueState = 0;
  int32_t suspendReason = 0;
  static constexpr auto fields() {
    using R = EventDownloadQueueStateChangedStruct;
    return std::tuple{field(&R::source, label::source), field(&R::queueState, label::queueState)};
  }
};
json::Object writeObject(const EventDownloadQueueStateChangedStruct& record);

struct SessionTextsStruct {
  std::string sessionText1;
  Opt<std::string> sessionText2;
  static constexpr auto fields() {
    using R = SessionTextsStruct;
    return std::tuple{field(&R::sessionText1, label::sessionText1),
                      field(&R::sessionText2, label::sessionText2)};
  }
};

struct ContentSessionTextStruct {
  int32_t sessionId = 0;
  SessionTextsStruct sessionTexts;
  static constexpr auto fields() {
    using R = ContentSessionTextStruct;
    return std::tuple{field(&R::sessionId, label::sessionId),
                      field(&R::sessionTexts, label::sessionTexts)};
  }
};

struct PlayerValueStruct {
  int32_t playerId = 0;
  int32_t renditionValue = 0;
  static constexpr auto fields() {
    using R = PlayerValueStruct;
    return std::tuple{field(&R::playerId, label::playerId),
                      field(&R::renditionValue, label::renditionValue)};
  }
};

struct ContentSessionMessageStruct {
  int32_t sessionId = 0;
  std::string contentText5;
  static constexpr auto fields() {
    using R = ContentSessionMessageStruct;
    return std::tuple{field(&R::sessionId, label::sessionId),
                      field(&R::contentText5, label::contentText5)};
  }
};

struct DownloadStateChangedStruct {
  uint32_t assetId = 0;
  int32_t downloadState = 0;
  static constexpr auto fields() {
    using R = DownloadStateChangedStruct;
    return std::tuple{field(&R::assetId, label::assetId),
                      field(&R::downloadState, label::downloadState)};
  }
};

struct DownloadProgressStruct {
  uint32_t assetId = 0;
  uint64_t progress1 = 0, progress2 = 0;
  uint32_t progress3 = 0, progress4 = 0;
  static constexpr auto fields() {
    using R = DownloadProgressStruct;
    return std::tuple{field(&R::assetId, label::assetId), field(&R::progress1, label::progress1),
                      field(&R::progress2, label::progress2),
                      field(&R::progress3, label::progress3),
                      field(&R::progress4, label::progress4)};
  }
};

struct AssetEventStruct {
  uint32_t assetId = 0;
  std::string assetEventText;
  Opt<int32_t> assetEventValue;
  static constexpr auto fields() {
    using R = AssetEventStruct;
    return std::tuple{field(&R::assetId, label::assetId),
                      field(&R::assetEventText, label::assetEventText),
                      field(&R::assetEventValue, label::assetEventValue)};
  }
};

struct PlayerStatusStruct {
  ResultHeader header;
  int32_t playerId = 0;
  static constexpr auto fields() {
    using R = PlayerStatusStruct;
    return std::tuple{field(&R::header, label::header), field(&R::playerId, label::playerId)};
  }
};

struct SubtitleTrackInfoStruct {
  int32_t trackType = 0;
  std::string shortName;
  std::string trackText;
  static constexpr auto fields() {
    using R = SubtitleTrackInfoStruct;
    return std::tuple{field(&R::trackType, label::trackType),
                      field(&R::shortName, label::shortName),
                      field(&R::trackText, label::trackText)};
  }
};

struct SubtitleTrackEventStruct {
  int32_t playerId = 0;
  SubtitleTrackInfoStruct subtitleTrackInfo;
  static constexpr auto fields() {
    using R = SubtitleTrackEventStruct;
    return std::tuple{field(&R::playerId, label::playerId),
                      field(&R::subtitleTrackInfo, label::subtitleTrackInfo)};
  }
};

struct PlayerTracksStruct {
  int32_t playerId = 0;
  std::vector<RenditionStateStruct> renditions;
  Opt<std::string> tracksText;
  Opt<std::vector<LanguageStruct>> languages1;
  Opt<std::vector<LanguageStruct>> languages2;
  static constexpr auto fields() {
    using R = PlayerTracksStruct;
    return std::tuple{
        field(&R::playerId, label::playerId), field(&R::renditions, label::renditions),
        field(&R::tracksText, label::tracksText), field(&R::languages1, label::languages1),
        field(&R::languages2, label::languages2)};
  }
};

struct PlayerStateStruct {
  int32_t playerId = 0;
  int32_t playerState = 0;
  Opt<int32_t> position;  // milliseconds
  Opt<int32_t> duration;  // milliseconds
  Opt<int32_t> durationStatus;
  static constexpr auto fields() {
    using R = PlayerStateStruct;
    return std::tuple{field(&R::playerId, label::playerId),
                      field(&R::playerState, label::playerState),
                      field(&R::position, label::position), field(&R::duration, label::duration),
                      field(&R::durationStatus, label::durationStatus)};
  }
};

struct CaptionServicesStruct {
  int32_t playerId = 0;
  Opt<std::vector<CaptionServiceStruct>> captionServices;
  static constexpr auto fields() {
    using R = CaptionServicesStruct;
    return std::tuple{field(&R::playerId, label::playerId),
                      field(&R::captionServices, label::captionServices)};
  }
};

struct OverlayValuesStruct {
  Opt<int32_t> overlayValue1, overlayValue2;
  static constexpr auto fields() {
    using R = OverlayValuesStruct;
    return std::tuple{field(&R::overlayValue1, label::overlayValue1),
                      field(&R::overlayValue2, label::overlayValue2)};
  }
};

struct PlayerDataStruct {
  int32_t playerId = 0;
  std::string data;  // written raw, without percent-encoding
  Opt<uint64_t> pts;
  static constexpr auto fields() {
    using R = PlayerDataStruct;
    return std::tuple{field(&R::playerId, label::playerId), rawField(&R::data, label::data),
                      field(&R::pts, label::pts)};
  }
};

struct PlayerFloatStruct {
  int32_t playerId = 0;
  float playerFloat = 0;
  static constexpr auto fields() {
    using R = PlayerFloatStruct;
    return std::tuple{field(&R::playerId, label::playerId),
                      field(&R::playerFloat, label::playerFloat)};
  }
};

struct PlaybackPositionStruct {
  int32_t playerId = 0;
  int64_t position = 0;
  static constexpr auto fields() {
    using R = PlaybackPositionStruct;
    return std::tuple{field(&R::playerId, label::playerId), field(&R::position, label::position)};
  }
};

}  // namespace quorvinapi
