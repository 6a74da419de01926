#pragma once
// The parameter records of the client API: what each method reads from its params. Member
// order in fields() is the reading order (three records declare their fields in another
// order: SetTimeStampBaseStruct and RequestReachedPositionEventStruct read playerId last,
// AttachOptionsStruct reads secondTriple before firstTriple).

#include "rpc/RecordFields.h"
#include "api/ApiNames.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvinapi {

using JsonRPC::enumField;
using JsonRPC::field;
template <class T>
using Opt = std::optional<T>;

using SessionSourceEnum = int32_t;  // 0 to 3
inline constexpr int32_t kSessionSources = 4;

// --- nested records -------------------------------------------------------------------------

struct WindowRectStruct {
  Opt<int32_t> placement;  // enum(2)
  int32_t x_pos = 0;
  int32_t y_pos = 0;
  int32_t width = 0;
  int32_t height = 0;
  static constexpr auto fields() {
    using R = WindowRectStruct;
    return std::tuple{enumField<2>(&R::placement, label::placement), field(&R::x_pos, label::xPos),
                      field(&R::y_pos, label::yPos), field(&R::width, label::width),
                      field(&R::height, label::height)};
  }
};

struct SubtitleTrackStruct {
  int32_t trackType = 0;  // enum(2)
  std::string trackName;
  static constexpr auto fields() {
    using R = SubtitleTrackStruct;
    return std::tuple{enumField<2>(&R::trackType, label::trackType),
                      field(&R::trackName, label::trackName)};
  }
};

struct PlayerOptionStruct {
  int32_t optionKind = 0;  // enum(2)
  static constexpr auto fields() {
    return std::tuple{enumField<2>(&PlayerOptionStruct::optionKind, label::optionKind)};
  }
};

struct CaptionTextSetStruct {
  Opt<std::string> entry1, entry2, entry3, entry4, entry5, entry6, entry7, entry8;
  static constexpr auto fields() {
    using R = CaptionTextSetStruct;
    return std::tuple{field(&R::entry1, label::entry1), field(&R::entry2, label::entry2),
                      field(&R::entry3, label::entry3), field(&R::entry4, label::entry4),
                      field(&R::entry5, label::entry5), field(&R::entry6, label::entry6),
                      field(&R::entry7, label::entry7), field(&R::entry8, label::entry8)};
  }
  // The entries by index 0 to 7.
  const Opt<std::string>& entry(int index) const {
    const Opt<std::string>* all[] = {&entry1, &entry2, &entry3, &entry4,
                                     &entry5, &entry6, &entry7, &entry8};
    return *all[index];
  }
};

struct FirstThresholdsStruct {
  Opt<int32_t> firstValue1, firstValue2, firstValue3;
  static constexpr auto fields() {
    using R = FirstThresholdsStruct;
    return std::tuple{field(&R::firstValue1, label::firstValue1),
                      field(&R::firstValue2, label::firstValue2),
                      field(&R::firstValue3, label::firstValue3)};
  }
};

struct SecondThresholdsStruct {
  Opt<int32_t> secondValue1, secondValue2, secondValue3;
  static constexpr auto fields() {
    using R = SecondThresholdsStruct;
    return std::tuple{field(&R::secondValue1, label::secondValue1),
                      field(&R::secondValue2, label::secondValue2),
                      field(&R::secondValue3, label::secondValue3)};
  }
};

struct AbrSettingsStruct {
  Opt<FirstThresholdsStruct> firstThresholds;
  Opt<SecondThresholdsStruct> secondThresholds;
  Opt<int32_t> abrValue;
  static constexpr auto fields() {
    using R = AbrSettingsStruct;
    return std::tuple{field(&R::firstThresholds, label::firstThresholds),
                      field(&R::secondThresholds, label::secondThresholds),
                      field(&R::abrValue, label::abrValue)};
  }
};

struct PolicyEntryStruct {
  int32_t policyKind = 0;  // enum(3)
  bool policyFlag = false;
  static constexpr auto fields() {
    using R = PolicyEntryStruct;
    return std::tuple{enumField<3>(&R::policyKind, label::policyKind),
                      field(&R::policyFlag, label::policyFlag)};
  }
};

struct AssetInfoRequestStruct {
  Opt<std::string> contentText4;
  Opt<std::string> contentText5;
  Opt<int32_t> contentEnum3;  // enum(5)
  Opt<std::string> url;
  Opt<std::string> contentText6;
  Opt<std::string> assetText;
  Opt<int32_t> protectionType;  // enum(3)
  static constexpr auto fields() {
    using R = AssetInfoRequestStruct;
    return std::tuple{field(&R::contentText4, label::contentText4),
                      field(&R::contentText5, label::contentText5),
                      enumField<5>(&R::contentEnum3, label::contentEnum3),
                      field(&R::url, label::url),
                      field(&R::contentText6, label::contentText6),
                      field(&R::assetText, label::assetText),
                      enumField<3>(&R::protectionType, label::protectionType)};
  }
};

struct TripleStruct {
  int32_t tripleValue1 = 0, tripleValue2 = 0, tripleValue3 = 0;
  static constexpr auto fields() {
    using R = TripleStruct;
    return std::tuple{field(&R::tripleValue1, label::tripleValue1),
                      field(&R::tripleValue2, label::tripleValue2),
                      field(&R::tripleValue3, label::tripleValue3)};
  }
};

struct PairEntryStruct {
  std::string first;
  std::string second;
  static constexpr auto fields() {
    using R = PairEntryStruct;
    return std::tuple{field(&R::first, label::first), field(&R::second, label::second)};
  }
};

struct TextWithPairsStruct {
  std::string text;
  std::vector<PairEntryStruct> pairs;
  static constexpr auto fields() {
    using R = TextWithPairsStruct;
    return std::tuple{field(&R::text, label::text), field(&R::pairs, label::pairs)};
  }
};

struct AttachOptionsStruct {
  Opt<TextWithPairsStruct> textPairs;
  Opt<TripleStruct> firstTriple;  // declared first, read after secondTriple
  Opt<TripleStruct> secondTriple;
  Opt<bool> attachFlag1, attachFlag2, attachFlag3, attachFlag4;
  static constexpr auto fields() {
    using R = AttachOptionsStruct;
    return std::tuple{
        field(&R::textPairs, label::textPairs),     field(&R::secondTriple, label::secondTriple),
        field(&R::firstTriple, label::firstTriple), field(&R::attachFlag1, label::attachFlag1),
        field(&R::attachFlag2, label::attachFlag2), field(&R::attachFlag3, label::attachFlag3),
        field(&R::attachFlag4, label::attachFlag4)};
  }
};

// --- records bound to methods ---------------------------------------------------------------

struct InitObjectStruct {
  std::string initText;
  static constexpr auto fields() {
    return std::tuple{field(&InitObjectStruct::initText, label::initText)};
  }
};

struct AllowScreenSaverObjectStruct {
  bool allow = false;
  static constexpr auto fields() {
    return std::tuple{field(&AllowScreenSaverObjectStruct::allow, label::allow)};
  }
};

struct CheckInstallationObjectStruct {
  std::string value;
  static constexpr auto fields() {
    return std::tuple{field(&CheckInstallationObjectStruct::value, label::value)};
  }
};

struct ContentSessionObjectStruct {
  int32_t contentEnum1 = 0;      // enum(4)
  SessionSourceEnum source = 0;  // enum(4)
  int32_t contentEnum2 = 0;      // enum(3)
  Opt<std::string> contentText1, contentText2, contentText3;
  Opt<int32_t> sessionOption;  // enum(2)
  Opt<std::string> contentText4, contentText5;
  Opt<int32_t> contentEnum3;  // enum(5)
  Opt<std::string> url;
  Opt<std::string> contentText6;
  Opt<uint32_t> assetId;
  static constexpr auto fields() {
    using R = ContentSessionObjectStruct;
    return std::tuple{enumField<4>(&R::contentEnum1, label::contentEnum1),
                      enumField<kSessionSources>(&R::source, label::source),
                      enumField<3>(&R::contentEnum2, label::contentEnum2),
                      field(&R::contentText1, label::contentText1),
                      field(&R::contentText2, label::contentText2),
                      field(&R::contentText3, label::contentText3),
                      enumField<2>(&R::sessionOption, label::sessionOption),
                      field(&R::contentText4, label::contentText4),
                      field(&R::contentText5, label::contentText5),
                      enumField<5>(&R::contentEnum3, label::contentEnum3),
                      field(&R::url, label::url),
                      field(&R::contentText6, label::contentText6),
                      field(&R::assetId, label::assetId)};
  }
};

struct ContentSessionIdStruct {
  int32_t sessionId = 0;
  static constexpr auto fields() {
    return std::tuple{field(&ContentSessionIdStruct::sessionId, label::sessionId)};
  }
};

struct CreatePlayerObjectStruct {
  Opt<bool> playerFlag1;
  Opt<bool> fullscreen;
  Opt<bool> captionsEnabled;
  Opt<WindowRectStruct> window;
  Opt<bool> playerFlag2;
  Opt<bool> playerFlag3;
  Opt<double> playerValue;
  Opt<int32_t> playerMode;  // enum(2)
  Opt<SubtitleTrackStruct> subtitleTrack;
  Opt<std::string> audioLanguage;
  int32_t playerKind = 0;  // enum(3)
  Opt<PlayerOptionStruct> playerOption;
  static constexpr auto fields() {
    using R = CreatePlayerObjectStruct;
    return std::tuple{field(&R::playerFlag1, label::playerFlag1),
                      field(&R::fullscreen, label::fullscreen),
                      field(&R::captionsEnabled, label::captionsEnabled),
                      field(&R::window, label::window),
                      field(&R::playerFlag2, label::playerFlag2),
                      field(&R::playerFlag3, label::playerFlag3),
                      field(&R::playerValue, label::playerValue),
                      enumField<2>(&R::playerMode, label::playerMode),
                      field(&R::subtitleTrack, label::subtitleTrack),
                      field(&R::audioLanguage, label::audioLanguage),
                      enumField<3>(&R::playerKind, label::playerKind),
                      field(&R::playerOption, label::playerOption)};
  }
};

struct PlayerIdStruct {
  int32_t playerId = 0;
  static constexpr auto fields() {
    return std::tuple{field(&PlayerIdStruct::playerId, label::playerId)};
  }
};

struct StartPlaybackStruct {
  std::string url;
  Opt<int64_t> startPosition;
  int32_t playerId = 0;
  static constexpr auto fields() {
    using R = StartPlaybackStruct;
    return std::tuple{field(&R::url, label::url), field(&R::startPosition, label::startPosition),
                      field(&R::playerId, label::playerId)};
  }
};

struct CaptionsEnablementStruct {
  bool captionsEnabled = false;
  int32_t playerId = 0;
  static constexpr auto fields() {
    using R = CaptionsEnablementStruct;
    return std::tuple{field(&R::captionsEnabled, label::captionsEnabled),
                      field(&R::playerId, label::playerId)};
  }
};

struct FullscreenStateStruct {
  int32_t playerId = 0;
  bool fullscreen = false;
  Opt<bool> fullscreenOption;
  static constexpr auto fields() {
    using R = FullscreenStateStruct;
    return std::tuple{field(&R::playerId, label::playerId),
                      field(&R::fullscreen, label::fullscreen),
                      field(&R::fullscreenOption, label::fullscreenOption)};
  }
};

struct CaptionSettingsStruct {
  Opt<std::string> captionText1;
  Opt<float> captionValue1;
  Opt<std::string> captionText2;
  Opt<float> captionValue2;
  Opt<std::string> captionText3;
  Opt<float> captionValue3;
  Opt<int32_t> captionEnum1;  // enum(6)
  Opt<std::string> captionText4;
  Opt<int32_t> captionNumber1;
  Opt<CaptionTextSetStruct> captionTextSet;
  Opt<int32_t> captionEnum2;  // enum(3)
  Opt<int32_t> captionNumber2;
  static constexpr auto fields() {
    using R = CaptionSettingsStruct;
    return std::tuple{field(&R::captionText1, label::captionText1),
                      field(&R::captionValue1, label::captionValue1),
                      field(&R::captionText2, label::captionText2),
                      field(&R::captionValue2, label::captionValue2),
                      field(&R::captionText3, label::captionText3),
                      field(&R::captionValue3, label::captionValue3),
                      enumField<6>(&R::captionEnum1, label::captionEnum1),
                      field(&R::captionText4, label::captionText4),
                      field(&R::captionNumber1, label::captionNumber1),
                      field(&R::captionTextSet, label::captionTextSet),
                      enumField<3>(&R::captionEnum2, label::captionEnum2),
                      field(&R::captionNumber2, label::captionNumber2)};
  }
};

struct PlayerSettingsStruct {
  int32_t playerId = 0;
  Opt<bool> playerFlag2;
  Opt<bool> autoStart;
  Opt<double> playerValue;
  Opt<int32_t> playerMode;  // enum(2)
  Opt<WindowRectStruct> window;
  Opt<bool> settingsFlag;
  static constexpr auto fields() {
    using R = PlayerSettingsStruct;
    return std::tuple{field(&R::playerId, label::playerId),
                      field(&R::playerFlag2, label::playerFlag2),
                      field(&R::autoStart, label::autoStart),
                      field(&R::playerValue, label::playerValue),
                      enumField<2>(&R::playerMode, label::playerMode),
                      field(&R::window, label::window),
                      field(&R::settingsFlag, label::settingsFlag)};
  }
};

struct CaptionStruct {
  int32_t playerId = 0;
  Opt<int32_t> trackId;
  Opt<int32_t> captionNumber;
  Opt<bool> enabled;
  static constexpr auto fields() {
    using R = CaptionStruct;
    return std::tuple{field(&R::playerId, label::playerId), field(&R::trackId, label::trackId),
                      field(&R::captionNumber, label::captionNumber),
                      field(&R::enabled, label::enabled)};
  }
};

struct SeekStruct {
  int32_t playerId = 0;
  int64_t position = 0;
  Opt<int32_t> positionMode;  // enum(3)
  static constexpr auto fields() {
    using R = SeekStruct;
    return std::tuple{field(&R::playerId, label::playerId), field(&R::position, label::position),
                      enumField<3>(&R::positionMode, label::positionMode)};
  }
};

struct PositionObjectStruct {
  int32_t playerId = 0;
  Opt<int32_t> positionMode;  // enum(3)
  static constexpr auto fields() {
    using R = PositionObjectStruct;
    return std::tuple{field(&R::playerId, label::playerId),
                      enumField<3>(&R::positionMode, label::positionMode)};
  }
};

struct AudioLanguageStruct {
  int32_t playerId = 0;
  std::string audioLanguage;
  static constexpr auto fields() {
    using R = AudioLanguageStruct;
    return std::tuple{field(&R::playerId, label::playerId),
                      field(&R::audioLanguage, label::audioLanguage)};
  }
};

struct EnableSubtitlesStruct {
  int32_t playerId = 0;
  bool enable = false;
  SubtitleTrackStruct subtitleTrack;
  static constexpr auto fields() {
    using R = EnableSubtitlesStruct;
    return std::tuple{field(&R::playerId, label::playerId), field(&R::enable, label::enable),
                      field(&R::subtitleTrack, label::subtitleTrack)};
  }
};

struct SetAbrSettingsStruct {
  Opt<int32_t> playerId;  // without it the settings are not bound to a player
  AbrSettingsStruct abrSettings;
  static constexpr auto fields() {
    using R = SetAbrSettingsStruct;
    return std::tuple{field(&R::playerId, label::playerId),
                      field(&R::abrSettings, label::abrSettings)};
  }
};

struct SetTimeStampBaseStruct {
  int32_t playerId = 0;  // declared first, read last
  int64_t timeStampBase1 = 0;
  int64_t timeStampBase2 = 0;
  static constexpr auto fields() {
    using R = SetTimeStampBaseStruct;
    return std::tuple{field(&R::timeStampBase1, label::timeStampBase1),
                      field(&R::timeStampBase2, label::timeStampBase2),
                      field(&R::playerId, label::playerId)};
  }
};

struct RequestReachedPositionEventStruct {
  int32_t playerId = 0;  // declared first, read last
  int64_t position = 0;
  static constexpr auto fields() {
    using R = RequestReachedPositionEventStruct;
    return std::tuple{field(&R::position, label::position), field(&R::playerId, label::playerId)};
  }
};

struct HomeDeviceDataStruct {
  std::string ip;
  int16_t port = 0;
  static constexpr auto fields() {
    using R = HomeDeviceDataStruct;
    return std::tuple{field(&R::ip, label::ip), field(&R::port, label::port)};
  }
};

struct DiscoveryDataStruct {
  int32_t discoveryValue = 0;
  static constexpr auto fields() {
    return std::tuple{field(&DiscoveryDataStruct::discoveryValue, label::discoveryValue)};
  }
};

struct AttachedModeObjectStruct {
  // The attachMode values: what loadWindow does with the window over the page's video area.
  enum Mode : int32_t {
    kAttached = 0,    // attach it with the window parameters
    kDetached = 1,    // detach it
    kStandalone = 2,  // answer the window's value, then let it stand alone
    kUnchanged = 3,   // do nothing
  };
  Opt<std::string> url;
  int32_t attachMode = kAttached;  // enum(4): Mode
  Opt<AttachOptionsStruct> attachOptions;
  static constexpr auto fields() {
    using R = AttachedModeObjectStruct;
    return std::tuple{field(&R::url, label::url), enumField<4>(&R::attachMode, label::attachMode),
                      field(&R::attachOptions, label::attachOptions)};
  }
};

// Read by methods 35 and 56 and written back unchanged as a notification.
struct SendMessageObjectStruct {
  std::string message;
  static constexpr auto fields() {
    return std::tuple{field(&SendMessageObjectStruct::message, label::message)};
  }
};

struct PageGeometryStruct {
  int32_t geometry1 = 0, geometry2 = 0, geometry3 = 0, geometry4 = 0;
  int32_t geometry5 = 0, geometry6 = 0, geometry7 = 0, geometry8 = 0;
  int32_t scrollX = 0, scrollY = 0;
  static constexpr auto fields() {
    using R = PageGeometryStruct;
    return std::tuple{
        field(&R::geometry1, label::geometry1), field(&R::geometry2, label::geometry2),
        field(&R::geometry3, label::geometry3), field(&R::geometry4, label::geometry4),
        field(&R::geometry5, label::geometry5), field(&R::geometry6, label::geometry6),
        field(&R::geometry7, label::geometry7), field(&R::geometry8, label::geometry8),
        field(&R::scrollX, label::scrollX),     field(&R::scrollY, label::scrollY)};
  }
};

struct FlagStruct {
  bool flag = false;
  static constexpr auto fields() { return std::tuple{field(&FlagStruct::flag, label::flag)}; }
};

struct DownloadRequestObjectStruct {
  int32_t contentEnum1 = 0;      // enum(4)
  SessionSourceEnum source = 0;  // enum(4)
  int32_t contentEnum2 = 0;      // enum(3)
  Opt<std::string> contentText1, contentText2, contentText3, contentText4, contentText5;
  Opt<int32_t> downloadNumber;
  Opt<int32_t> contentEnum3;  // enum(5)
  Opt<std::string> url;
  Opt<SubtitleTrackStruct> subtitleTrack;
  Opt<std::string> audioLanguage;
  Opt<std::string> contentText6;
  Opt<std::string> metadata;
  Opt<uint32_t> downloadValue;
  static constexpr auto fields() {
    using R = DownloadRequestObjectStruct;
    return std::tuple{enumField<4>(&R::contentEnum1, label::contentEnum1),
                      enumField<kSessionSources>(&R::source, label::source),
                      enumField<3>(&R::contentEnum2, label::contentEnum2),
                      field(&R::contentText1, label::contentText1),
                      field(&R::contentText2, label::contentText2),
                      field(&R::contentText3, label::contentText3),
                      field(&R::contentText4, label::contentText4),
                      field(&R::contentText5, label::contentText5),
                      field(&R::downloadNumber, label::downloadNumber),
                      enumField<5>(&R::contentEnum3, label::contentEnum3),
                      field(&R::url, label::url),
                      field(&R::subtitleTrack, label::subtitleTrack),
                      field(&R::audioLanguage, label::audioLanguage),
                      field(&R::contentText6, label::contentText6),
                      field(&R::metadata, label::metadata),
                      field(&R::downloadValue, label::downloadValue)};
  }
};

struct DownloadingObjectStruct {
  uint32_t assetId = 0;
  static constexpr auto fields() {
    return std::tuple{field(&DownloadingObjectStruct::assetId, label::assetId)};
  }
};

struct DeleteAllObjectStruct {
  Opt<SessionSourceEnum> source;
  static constexpr auto fields() {
    return std::tuple{enumField<kSessionSources>(&DeleteAllObjectStruct::source, label::source)};
  }
};

struct AssetCountObjectStruct {
  Opt<SessionSourceEnum> source;
  Opt<bool> assetFlag;
  static constexpr auto fields() {
    using R = AssetCountObjectStruct;
    return std::tuple{enumField<kSessionSources>(&R::source, label::source),
                      field(&R::assetFlag, label::assetFlag)};
  }
};

struct AssetListObjectStruct {
  Opt<SessionSourceEnum> source;
  Opt<bool> assetFlag;
  Opt<int32_t> listNumber1;
  Opt<int32_t> listNumber2;
  static constexpr auto fields() {
    using R = AssetListObjectStruct;
    return std::tuple{enumField<kSessionSources>(&R::source, label::source),
                      field(&R::assetFlag, label::assetFlag),
                      field(&R::listNumber1, label::listNumber1),
                      field(&R::listNumber2, label::listNumber2)};
  }
};

struct ProgressReportStepObjectStruct {
  Opt<SessionSourceEnum> source;
  int32_t step = 0;
  static constexpr auto fields() {
    using R = ProgressReportStepObjectStruct;
    return std::tuple{enumField<kSessionSources>(&R::source, label::source),
                      field(&R::step, label::step)};
  }
};

struct DownloadPolicyObjectStruct {
  Opt<SessionSourceEnum> source;
  std::vector<PolicyEntryStruct> policies;
  static constexpr auto fields() {
    using R = DownloadPolicyObjectStruct;
    return std::tuple{enumField<kSessionSources>(&R::source, label::source),
                      field(&R::policies, label::policies)};
  }
};

struct AssetMetadataObjectStruct {
  uint32_t assetId = 0;
  std::string metadata;
  static constexpr auto fields() {
    using R = AssetMetadataObjectStruct;
    return std::tuple{field(&R::assetId, label::assetId), field(&R::metadata, label::metadata)};
  }
};

struct PlayerValuesStruct {
  int32_t playerId = 0;
  uint32_t report1 = 0, report2 = 0, report3 = 0, report4 = 0, report5 = 0, report6 = 0,
           report7 = 0;
  uint32_t height = 0;  // the eighth report, under the window rectangle's height name
  uint32_t report9 = 0, report10 = 0;
  static constexpr auto fields() {
    using R = PlayerValuesStruct;
    return std::tuple{field(&R::playerId, label::playerId), field(&R::report1, label::report1),
                      field(&R::report2, label::report2),   field(&R::report3, label::report3),
                      field(&R::report4, label::report4),   field(&R::report5, label::report5),
                      field(&R::report6, label::report6),   field(&R::report7, label::report7),
                      field(&R::height, label::height),     field(&R::report9, label::report9),
                      field(&R::report10, label::report10)};
  }
};

struct AssetInfoObjectStruct {
  std::vector<AssetInfoRequestStruct> assets;
  static constexpr auto fields() {
    return std::tuple{field(&AssetInfoObjectStruct::assets, label::assets)};
  }
};

struct WindowParamsObjectStruct {
  Opt<double> windowValue;
  Opt<bool> windowFlag1;
  Opt<bool> windowFlag2;
  static constexpr auto fields() {
    using R = WindowParamsObjectStruct;
    return std::tuple{field(&R::windowValue, label::windowValue),
                      field(&R::windowFlag1, label::windowFlag1),
                      field(&R::windowFlag2, label::windowFlag2)};
  }
};

}  // namespace quorvinapi
