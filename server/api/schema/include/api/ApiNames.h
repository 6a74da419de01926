#pragma once
// The texts of the client API: the method names of the notifications sent to the pages and
// the member names of the parameter, result and notification records. One label, one text:
// records that share a member name use the same constant, so the page, the tests and every
// module agree by construction. (The methods' own names are in api/ApiMethods.def.)

namespace apinames {

// Notifications (the method names of events sent to the pages). One text per event; the
// two message relays share one.
inline constexpr const char* kDeviceStateChanged = "Device.StateChanged";
inline constexpr const char* kContentSessionStatus = "ContentSession.Status";
inline constexpr const char* kContentSessionList = "ContentSession.List";
inline constexpr const char* kDownloadQueueStateChanged = "Download.QueueStateChanged";
inline constexpr const char* kContentSessionText = "ContentSession.Text";
inline constexpr const char* kSessionPlayerValue = "ContentSession.PlayerValue";
inline constexpr const char* kContentSessionMessage = "ContentSession.Message";
inline constexpr const char* kHomeDeviceConnectionStatus = "HomeDevice.ConnectionStatus";
inline constexpr const char* kDiscoveryResult = "HomeDevice.DiscoveryResult";
inline constexpr const char* kDownloadStateChanged = "Download.StateChanged";
inline constexpr const char* kDownloadProgress = "Download.Progress";
inline constexpr const char* kAssetEvent = "Asset.Event";
inline constexpr const char* kPlayerStatus = "Player.Status";
inline constexpr const char* kSubtitleTrackEvent = "Player.SubtitleTrack";
inline constexpr const char* kPlayerTracks = "Player.Tracks";
inline constexpr const char* kPlayerValue = "Player.Value";
inline constexpr const char* kPlayerStateChanged = "Player.StateChanged";
inline constexpr const char* kCaptionServices = "Player.CaptionServices";
inline constexpr const char* kOverlayValues = "Overlay.Values";
inline constexpr const char* kPlayerData = "Player.Data";
inline constexpr const char* kOverlayEvent1 = "Overlay.EventA";
inline constexpr const char* kOverlayEvent2 = "Overlay.EventB";
inline constexpr const char* kPlayerFloat = "Player.Float";
inline constexpr const char* kPlaybackPositionReached =
    "Player.TimingService.PlaybackPositionReached";
inline constexpr const char* kMessageRelay = "Message.Relay";

}  // namespace apinames

// Record member names by label. Labels that several records share are one constant.
namespace label {

// Result header and its status object.
inline constexpr const char* header = "header";
inline constexpr const char* entryHeader = "entryHeader";
inline constexpr const char* deviceHeader = "deviceHeader";
inline constexpr const char* severity = "severity";
inline constexpr const char* optionalValue1 = "optionalValue1";
inline constexpr const char* metadata = "metadata";
inline constexpr const char* optionalValue2 = metadata;  // the same text as metadata
inline constexpr const char* optionalText = "optionalText";
inline constexpr const char* status = "status";
inline constexpr const char* statusValue = "statusValue";
inline constexpr const char* message = "message";
inline constexpr const char* secondaryValue = message;  // the same text as message
inline constexpr const char* info = "info";
inline constexpr const char* detail = "detail";

// Player and session members.
inline constexpr const char* playerId = "playerId";
inline constexpr const char* sessionId = "sessionId";
inline constexpr const char* assetId = "assetId";
inline constexpr const char* position = "position";
inline constexpr const char* positionMode = "positionMode";
inline constexpr const char* duration = "duration";
inline constexpr const char* durationStatus = "durationStatus";
inline constexpr const char* source = "source";
inline constexpr const char* url = "url";
inline constexpr const char* height = "height";
inline constexpr const char* width = "width";
inline constexpr const char* trackId = "trackId";
inline constexpr const char* trackType = "trackType";
inline constexpr const char* captionNumber = "captionNumber";
inline constexpr const char* shortName = "shortName";
inline constexpr const char* name = "name";
inline constexpr const char* state = "state";
inline constexpr const char* connected = "connected";
inline constexpr const char* device = "device";
inline constexpr const char* downloadValue = "downloadValue";
inline constexpr const char* downloadState = "downloadState";
inline constexpr const char* assetText = "assetText";
inline constexpr const char* contentText1 = "contentText1";
inline constexpr const char* contentText2 = "contentText2";
inline constexpr const char* contentText3 = "contentText3";
inline constexpr const char* contentText4 = "contentText4";
inline constexpr const char* contentText5 = "contentText5";
inline constexpr const char* contentText6 = "contentText6";
inline constexpr const char* contentEnum1 = "contentEnum1";
inline constexpr const char* contentEnum2 = "contentEnum2";
inline constexpr const char* contentEnum3 = "contentEnum3";
inline constexpr const char* renditions = "renditions";
inline constexpr const char* renditionValue = "renditionValue";
inline constexpr const char* renditionFlag = "renditionFlag";
inline constexpr const char* languages1 = "languages1";
inline constexpr const char* languages2 = "languages2";
inline constexpr const char* sessionList = "sessionList";
inline constexpr const char* progress1 = "progress1";
inline constexpr const char* progress2 = "progress2";
inline constexpr const char* progress3 = "progress3";
inline constexpr const char* progress4 = "progress4";

// Result records.
inline constexpr const char* textPair = "textPair";
inline constexpr const char* initResultText = "initResultText";
inline constexpr const char* homeDevice = "homeDevice";
inline constexpr const char* installValue = "result";  // one of the message-kind member names
inline constexpr const char* sessionInfo = "sessionInfo";
inline constexpr const char* playerResult = "playerResult";
inline constexpr const char* seekValue1 = "seekValue1";
inline constexpr const char* seekValue2 = "seekValue2";
inline constexpr const char* statistics = "statistics";
inline constexpr const char* qosValue1 = "qosValue1";
inline constexpr const char* qosValue2 = "qosValue2";
inline constexpr const char* qosValue3 = "qosValue3";
inline constexpr const char* fonts = "fonts";
inline constexpr const char* rid = "RID";
inline constexpr const char* loadWindowValue = "loadWindowValue";
inline constexpr const char* count = "count";
inline constexpr const char* assetList = "assetList";
inline constexpr const char* assetsInfo = "assetsInfo";
inline constexpr const char* identity1 = "identity1";
inline constexpr const char* udid = "UDID";
inline constexpr const char* identity3 = "identity3";
inline constexpr const char* identity4 = "identity4";
inline constexpr const char* identity5 = "identity5";
inline constexpr const char* identity6 = "identity6";
inline constexpr const char* pairText1 = "pairText1";
inline constexpr const char* pairText2 = "pairText2";
inline constexpr const char* deviceText = "deviceText";
inline constexpr const char* sessionText = "sessionText";
inline constexpr const char* playerDetail = "playerDetail";
inline constexpr const char* detailText1 = "detailText1";
inline constexpr const char* detailText2 = "detailText2";
inline constexpr const char* detailValue1 = "detailValue1";
inline constexpr const char* detailValue2 = "detailValue2";
inline constexpr const char* statValue1 = "statValue1";
inline constexpr const char* statValue2 = "statValue2";
inline constexpr const char* statValue3 = "statValue3";
inline constexpr const char* statValue4 = "statValue4";
inline constexpr const char* statValue5 = "statValue5";
inline constexpr const char* assetValue1 = "assetValue1";
inline constexpr const char* assetValue2 = "assetValue2";
inline constexpr const char* assetText1 = "assetText1";
inline constexpr const char* path = "path";
inline constexpr const char* assetText2 = "assetText2";

// Notification records.
inline constexpr const char* stateValue = "stateValue";
inline constexpr const char* queueState = "queueState";
inline constexpr const char* suspendReason = "suspendReason";
inline constexpr const char* sessionTexts = "sessionTexts";
inline constexpr const char* sessionText1 = "sessionText1";
inline constexpr const char* sessionText2 = "sessionText2";
inline constexpr const char* assetEventText = "assetEventText";
inline constexpr const char* assetEventValue = "assetEventValue";
inline constexpr const char* subtitleTrackInfo = "subtitleTrackInfo";
inline constexpr const char* trackText = "trackText";
inline constexpr const char* tracksText = "tracksText";
inline constexpr const char* playerState = "playerState";
inline constexpr const char* captionServices = "captionServices";
inline constexpr const char* serviceKind = "serviceKind";
inline constexpr const char* serviceFlag = "serviceFlag";
inline constexpr const char* overlayValue1 = "overlayValue1";
inline constexpr const char* overlayValue2 = "overlayValue2";
inline constexpr const char* data = "data";
inline constexpr const char* pts = "pts";
inline constexpr const char* playerFloat = "playerFloat";

// Parameter records.
inline constexpr const char* initText = "initText";
inline constexpr const char* allow = "allow";
inline constexpr const char* value = "value";
inline constexpr const char* sessionOption = "sessionOption";
inline constexpr const char* playerFlag1 = "playerFlag1";
inline constexpr const char* fullscreen = "fullscreen";
inline constexpr const char* captionsEnabled = "captionsEnabled";
inline constexpr const char* window = "window";
inline constexpr const char* playerFlag2 = "playerFlag2";
inline constexpr const char* playerFlag3 = "playerFlag3";
inline constexpr const char* playerValue = "playerValue";
inline constexpr const char* playerMode = "playerMode";
inline constexpr const char* subtitleTrack = "subtitleTrack";
inline constexpr const char* audioLanguage = "audioLanguage";
inline constexpr const char* playerKind = "playerKind";
inline constexpr const char* playerOption = "playerOption";
inline constexpr const char* startPosition = "startPosition";
inline constexpr const char* fullscreenOption = "fullscreenOption";
inline constexpr const char* captionText1 = "captionText1";
inline constexpr const char* captionText2 = "captionText2";
inline constexpr const char* captionText3 = "captionText3";
inline constexpr const char* captionText4 = "captionText4";
inline constexpr const char* captionValue1 = "captionValue1";
inline constexpr const char* captionValue2 = "captionValue2";
inline constexpr const char* captionValue3 = "captionValue3";
inline constexpr const char* captionEnum1 = "captionEnum1";
inline constexpr const char* captionEnum2 = "captionEnum2";
inline constexpr const char* captionNumber1 = "captionNumber1";
inline constexpr const char* captionNumber2 = "captionNumber2";
inline constexpr const char* captionTextSet = "captionTextSet";
inline constexpr const char* autoStart = "autoStart";
inline constexpr const char* settingsFlag = "settingsFlag";
inline constexpr const char* enabled = "enabled";
inline constexpr const char* enable = "enable";
inline constexpr const char* abrSettings = "abrSettings";
inline constexpr const char* timeStampBase1 = "timeStampBase1";
inline constexpr const char* timeStampBase2 = "timeStampBase2";
inline constexpr const char* ip = "ip";
inline constexpr const char* port = "port";
inline constexpr const char* discoveryValue = "discoveryValue";
inline constexpr const char* attachMode = "attachMode";
inline constexpr const char* attachOptions = "attachOptions";
inline constexpr const char* geometry1 = "geometry1";
inline constexpr const char* geometry2 = "geometry2";
inline constexpr const char* geometry3 = "geometry3";
inline constexpr const char* geometry4 = "geometry4";
inline constexpr const char* geometry5 = "geometry5";
inline constexpr const char* geometry6 = "geometry6";
inline constexpr const char* geometry7 = "geometry7";
inline constexpr const char* geometry8 = "geometry8";
inline constexpr const char* scrollX = "scrollX";
inline constexpr const char* scrollY = "scrollY";
inline constexpr const char* flag = "flag";
inline constexpr const char* downloadNumber = "downloadNumber";
inline constexpr const char* assetFlag = "assetFlag";
inline constexpr const char* listNumber1 = "listNumber1";
inline constexpr const char* listNumber2 = "listNumber2";
inline constexpr const char* step = "step";
inline constexpr const char* policies = "policies";
inline constexpr const char* policyKind = "policyKind";
inline constexpr const char* policyFlag = "policyFlag";
inline constexpr const char* report1 = "report1";
inline constexpr const char* report2 = "report2";
inline constexpr const char* report3 = "report3";
inline constexpr const char* report4 = "report4";
inline constexpr const char* report5 = "report5";
inline constexpr const char* report6 = "report6";
inline constexpr const char* report7 = "report7";
inline constexpr const char* report9 = "report9";
inline constexpr const char* report10 = "report10";
inline constexpr const char* assets = "assets";
inline constexpr const char* windowValue = "windowValue";
inline constexpr const char* windowFlag1 = "windowFlag1";
inline constexpr const char* windowFlag2 = "windowFlag2";
inline constexpr const char* placement = "placement";
inline constexpr const char* xPos = "x_pos";
inline constexpr const char* yPos = "y_pos";
inline constexpr const char* trackName = "trackName";
inline constexpr const char* optionKind = "optionKind";
inline constexpr const char* entry1 = "entry1";
inline constexpr const char* entry2 = "entry2";
inline constexpr const char* entry3 = "entry3";
inline constexpr const char* entry4 = "entry4";
inline constexpr const char* entry5 = "entry5";
inline constexpr const char* entry6 = "entry6";
inline constexpr const char* entry7 = "entry7";
inline constexpr const char* entry8 = "entry8";
inline constexpr const char* firstThresholds = "firstThresholds";
inline constexpr const char* secondThresholds = "secondThresholds";
inline constexpr const char* abrValue = "abrValue";
inline constexpr const char* firstValue1 = "firstValue1";
inline constexpr const char* firstValue2 = "firstValue2";
inline constexpr const char* firstValue3 = "firstValue3";
inline constexpr const char* secondValue1 = "secondValue1";
inline constexpr const char* secondValue2 = "secondValue2";
inline constexpr const char* secondValue3 = "secondValue3";
inline constexpr const char* protectionType = "protectionType";
inline constexpr const char* textPairs = "textPairs";
inline constexpr const char* firstTriple = "firstTriple";
inline constexpr const char* secondTriple = "secondTriple";
inline constexpr const char* attachFlag1 = "attachFlag1";
inline constexpr const char* attachFlag2 = "attachFlag2";
inline constexpr const char* attachFlag3 = "attachFlag3";
inline constexpr const char* attachFlag4 = "attachFlag4";
inline constexpr const char* tripleValue1 = "tripleValue1";
inline constexpr const char* tripleValue2 = "tripleValue2";
inline constexpr const char* tripleValue3 = "tripleValue3";
inline constexpr const char* text = "text";
inline constexpr const char* pairs = "pairs";
inline constexpr const char* first = "first";
inline constexpr const char* second = "second";

}  // namespace label
