#include "json/Reader.h"
#include "json/Writer.h"
#include "rpc/Params.h"
#include "api/ResultRecords.h"

#include <gtest/gtest.h>

#include <limits>

using namespace JsonRPC;
using namespace quorvinapi;

namespace {

template <class R>
R readText(const std::string& text) {
  R record{};
  readRecord(json::read(text), record);
  return record;
}

// Reading the fixture and writing the record again gives the fixture back: every member was
// read under its name and kind, in the record's order.
// The record written through its element tree, and checked to be the text the direct text
// writer (the replies' path) gives.
template <class R>
std::string written(const R& record) {
  std::string tree = json::write(writeRecord(record));
  std::string direct;
  writeRecordText(record, direct);
  EXPECT_EQ(tree, direct);
  return tree;
}

template <class R>
void roundTrips(const std::string& fixture) {
  SCOPED_TRACE(fixture);
  R record = readText<R>(fixture);
  EXPECT_EQ(fixture, written(record));
}

template <class R>
std::string failure(const std::string& text) {
  try {
    readText<R>(text);
  } catch (const JSONException& e) {
    return e.message();
  }
  return "";
}

}  // namespace

TEST(ParamRecords, EveryRecordReadsItsFixture) {
  roundTrips<InitObjectStruct>(R"({"initText":"hello%20world"})");
  roundTrips<AllowScreenSaverObjectStruct>(R"({"allow":true})");
  roundTrips<CheckInstallationObjectStruct>(R"({"value":"Sentrava"})");
  roundTrips<ContentSessionObjectStruct>(
      R"({"contentEnum1":3,"source":2,"contentEnum2":1,"contentText1":"a","contentText2":"b","contentText3":"c","sessionOption":1,"contentText4":"d","contentText5":"e","contentEnum3":4,"url":"http%3A%2F%2Fh%2F","contentText6":"f","assetId":4000000000})");
  roundTrips<ContentSessionIdStruct>(R"({"sessionId":-4})");
  roundTrips<CreatePlayerObjectStruct>(
      R"({"playerFlag1":true,"fullscreen":false,"captionsEnabled":true,"window":{"placement":1,"x_pos":1,"y_pos":2,"width":640,"height":360},"playerFlag2":true,"playerFlag3":false,"playerValue":0.25,"playerMode":1,"subtitleTrack":{"trackType":1,"trackName":"en"},"audioLanguage":"de","playerKind":2,"playerOption":{"optionKind":1}})");
  roundTrips<CreatePlayerObjectStruct>(R"({"playerKind":0})");
  roundTrips<PlayerIdStruct>(R"({"playerId":3})");
  roundTrips<StartPlaybackStruct>(R"({"url":"u","startPosition":123456789012,"playerId":1})");
  roundTrips<CaptionsEnablementStruct>(R"({"captionsEnabled":false,"playerId":1})");
  roundTrips<FullscreenStateStruct>(R"({"playerId":1,"fullscreen":true,"fullscreenOption":false})");
  roundTrips<CaptionSettingsStruct>(
      R"({"captionText1":"a","captionValue1":0.5,"captionText2":"b","captionValue2":1.5,"captionText3":"c","captionValue3":2,"captionEnum1":5,"captionText4":"d","captionNumber1":-1,"captionTextSet":{"entry1":"1","entry8":"8"},"captionEnum2":2,"captionNumber2":7})");
  roundTrips<CaptionSettingsStruct>("{}");
  roundTrips<PlayerSettingsStruct>(
      R"({"playerId":1,"playerFlag2":true,"autoStart":true,"playerValue":1.5,"playerMode":0,"window":{"x_pos":0,"y_pos":0,"width":1,"height":1},"settingsFlag":false})");
  roundTrips<CaptionStruct>(R"({"playerId":1,"trackId":2,"captionNumber":3,"enabled":true})");
  roundTrips<SeekStruct>(R"({"playerId":1,"position":-5000,"positionMode":2})");
  roundTrips<PositionObjectStruct>(R"({"playerId":1,"positionMode":0})");
  roundTrips<AudioLanguageStruct>(R"({"playerId":1,"audioLanguage":"fr"})");
  roundTrips<EnableSubtitlesStruct>(
      R"({"playerId":1,"enable":true,"subtitleTrack":{"trackType":0,"trackName":"x"}})");
  roundTrips<SetAbrSettingsStruct>(
      R"({"playerId":2,"abrSettings":{"firstThresholds":{"firstValue1":1,"firstValue2":2,"firstValue3":3},"secondThresholds":{"secondValue1":4,"secondValue3":6},"abrValue":7}})");
  roundTrips<SetTimeStampBaseStruct>(
      R"({"timeStampBase1":1,"timeStampBase2":8589934592,"playerId":3})");
  roundTrips<RequestReachedPositionEventStruct>(R"({"position":60000,"playerId":3})");
  roundTrips<HomeDeviceDataStruct>(R"({"ip":"192%2E168%2E1%2E2","port":8080})");
  roundTrips<DiscoveryDataStruct>(R"({"discoveryValue":1})");
  roundTrips<AttachedModeObjectStruct>(
      R"({"url":"u","attachMode":3,"attachOptions":{"textPairs":{"text":"t","pairs":[{"first":"a","second":"b"}]},"secondTriple":{"tripleValue1":4,"tripleValue2":5,"tripleValue3":6},"firstTriple":{"tripleValue1":1,"tripleValue2":2,"tripleValue3":3},"attachFlag1":true,"attachFlag2":false,"attachFlag3":true,"attachFlag4":false}})");
  roundTrips<SendMessageObjectStruct>(R"({"message":"%7B%7D"})");
  roundTrips<PageGeometryStruct>(
      R"({"geometry1":1,"geometry2":2,"geometry3":3,"geometry4":4,"geometry5":5,"geometry6":6,"geometry7":7,"geometry8":8,"scrollX":9,"scrollY":10})");
  roundTrips<FlagStruct>(R"({"flag":false})");
  roundTrips<DownloadRequestObjectStruct>(
      R"({"contentEnum1":0,"source":3,"contentEnum2":2,"contentText1":"1","contentText2":"2","contentText3":"3","contentText4":"4","contentText5":"5","downloadNumber":6,"contentEnum3":0,"url":"u","subtitleTrack":{"trackType":1,"trackName":"n"},"audioLanguage":"a","contentText6":"6","metadata":"m","downloadValue":9})");
  roundTrips<DownloadingObjectStruct>(R"({"assetId":12})");
  roundTrips<DeleteAllObjectStruct>(R"({"source":1})");
  roundTrips<AssetCountObjectStruct>(R"({"source":1,"assetFlag":true})");
  roundTrips<AssetListObjectStruct>(
      R"({"source":1,"assetFlag":true,"listNumber1":0,"listNumber2":50})");
  roundTrips<ProgressReportStepObjectStruct>(R"({"step":5})");
  roundTrips<DownloadPolicyObjectStruct>(
      R"({"source":0,"policies":[{"policyKind":2,"policyFlag":true},{"policyKind":0,"policyFlag":false}]})");
  roundTrips<AssetMetadataObjectStruct>(R"({"assetId":1,"metadata":"%7B%22k%22%3A1%7D"})");
  roundTrips<PlayerValuesStruct>(
      R"({"playerId":1,"report1":1,"report2":2,"report3":3,"report4":4,"report5":5,"report6":6,"report7":7,"height":1080,"report9":9,"report10":10})");
  roundTrips<AssetInfoObjectStruct>(
      R"({"assets":[{"contentText4":"a","contentText5":"b","contentEnum3":1,"url":"u","contentText6":"c","assetText":"d","protectionType":2}]})");
  roundTrips<AssetInfoObjectStruct>(R"({"assets":[]})");
  roundTrips<WindowParamsObjectStruct>(
      R"({"windowValue":1.25,"windowFlag1":true,"windowFlag2":false})");
}

TEST(ParamRecords, FailuresNameTheFirstBadMember) {
  EXPECT_EQ("missing member \"playerId\"", failure<PlayerIdStruct>("{}"));
  EXPECT_EQ("member \"playerId\" has the wrong type",
            failure<PlayerIdStruct>(R"({"playerId":"3"})"));
  EXPECT_EQ("missing member \"abrSettings\"", failure<SetAbrSettingsStruct>(R"({"playerId":1})"));
  EXPECT_FALSE(readText<SetAbrSettingsStruct>(R"({"abrSettings":{}})").playerId);
  EXPECT_EQ(8080, readText<HomeDeviceDataStruct>(R"({"ip":"x","port":8080.9})").port);
  EXPECT_EQ(4464, readText<HomeDeviceDataStruct>(R"({"ip":"x","port":70000})").port);
  EXPECT_EQ("member \"protectionType\" is out of range",
            failure<AssetInfoObjectStruct>(R"({"assets":[{"protectionType":3}]})"));
  EXPECT_EQ("member \"assets\" has the wrong type",
            failure<AssetInfoObjectStruct>(R"({"assets":{}})"));
  EXPECT_EQ("member \"assets\" has the wrong type",
            failure<AssetInfoObjectStruct>(R"({"assets":[1]})"));
  EXPECT_EQ("missing member \"policyFlag\"",
            failure<DownloadPolicyObjectStruct>(R"({"policies":[{"policyKind":1}]})"));
  EXPECT_EQ("member \"positionMode\" is out of range",
            failure<SeekStruct>(R"({"playerId":1,"position":0,"positionMode":3})"));
  EXPECT_FALSE(readText<SeekStruct>(R"({"playerId":1,"position":0})").positionMode);
  EXPECT_EQ("missing member \"playerId\"", failure<PlayerIdStruct>(R"({"PlayerId":1,"other":2})"));
  EXPECT_EQ(
      "missing member \"scrollY\"",
      failure<PageGeometryStruct>(
          R"({"geometry1":1,"geometry2":2,"geometry3":3,"geometry4":4,"geometry5":5,"geometry6":6,"geometry7":7,"geometry8":8,"scrollX":9})"));
  EXPECT_EQ("member \"window\" has the wrong type",
            failure<CreatePlayerObjectStruct>(R"({"window":[],"playerKind":0})"));
  EXPECT_EQ("missing member \"x_pos\"",
            failure<CreatePlayerObjectStruct>(R"({"window":{},"playerKind":0})"));
  EXPECT_EQ("missing member \"playerKind\"", failure<CreatePlayerObjectStruct>("{}"));
  // Members are read in table order: the first bad one is reported.
  EXPECT_EQ("missing member \"timeStampBase1\"", failure<SetTimeStampBaseStruct>("{}"));
  EXPECT_EQ("missing member \"tripleValue1\"",  // secondTriple is read before firstTriple
            failure<AttachedModeObjectStruct>(
                R"({"attachMode":0,"attachOptions":{"secondTriple":{},"firstTriple":1}})"));
}

TEST(ResultRecords, HeaderFromStatus) {
  PlayerCallbackResult failed;
  failed.header = ResultHeader::fromStatus(
      orbel::mox::util::MoxStatus(orbel::mox::util::MoxStatusVal(3, 16, 1049076)));
  EXPECT_EQ(R"({"header":{"severity":3,"status":{"statusValue":4262461940,"message":4262461940}}})",
            json::write(writeRecord(failed)));
  ShutdownCallbackResult ok;
  EXPECT_EQ(R"({"header":{"severity":0,"status":{"statusValue":0,"message":0}}})",
            json::write(writeRecord(ok)));
  ok.header.optionalValue2 = 5;
  ok.header.status.info = "i";
  EXPECT_EQ(
      R"({"header":{"severity":0,"metadata":5,"status":{"statusValue":0,"message":0,"info":"i"}}})",
      json::write(writeRecord(ok)));
}

TEST(ResultRecords, PresenceOrderAndSpecialMembers) {
  EventDownloadQueueStateChangedStruct queue;
  queue.source = 1;
  queue.suspendReason = 4;
  for (int state : {0, 2}) {
    queue.queueState = state;
    EXPECT_EQ(2u, writeRecord(queue).asObject().size());
  }
  queue.queueState = 1;
  EXPECT_EQ(R"({"source":1,"queueState":1,"suspendReason":4})", json::write(writeRecord(queue)));

  PlayerDataStruct data;
  data.playerId = 2;
  data.data = "50% done";
  EXPECT_EQ(R"({"playerId":2,"data":"50% done"})", written(data));
  data.pts = 90000;
  EXPECT_EQ(R"({"playerId":2,"data":"50% done","pts":90000})", written(data));

  AssetRecordStruct asset;
  asset.path = "C:\\Videos\\show.ts";
  asset.assetId = 7;
  EXPECT_EQ(R"({"path":"C%3A%2FVideos%2Fshow%2Ets","assetId":7})", written(asset));

  PlaybackPositionStruct position;
  position.position = (int64_t{1} << 53) + 1;
  EXPECT_EQ(R"({"playerId":0,"position":9007199254740992})", written(position));

  // The direct writer's own number and string paths at their edges, against the tree's.
  HomeDeviceEntryStruct device;
  device.deviceText = "tab\tquote\" back\\ \xC3\xA9 \xFF";
  device.deviceHeader.severity = std::numeric_limits<int32_t>::min();
  device.deviceHeader.optionalValue1 = std::numeric_limits<uint32_t>::max();
  device.deviceHeader.optionalValue2 = 0;
  device.deviceHeader.status.statusValue = 4000000000u;
  device.connected = true;
  std::string text = written(device);
  EXPECT_NE(std::string::npos, text.find(R"("severity":-2147483648,)")) << text;
  EXPECT_NE(std::string::npos, text.find(R"("optionalValue1":4294967295,"metadata":0)")) << text;
  EXPECT_NE(std::string::npos, text.find(R"("connected":true})")) << text;

  FontListCallbackResult fonts;
  fonts.fonts = std::vector<std::string>{};
  EXPECT_EQ(R"({"header":{"severity":0,"status":{"statusValue":0,"message":0}},"fonts":[]})",
            written(fonts));

  PlayerTracksStruct tracks;
  tracks.playerId = 1;
  tracks.renditions.push_back({1, 720, 1280, true});
  tracks.languages2 = std::vector<LanguageStruct>{{"en", "English"}};
  EXPECT_EQ(
      R"({"playerId":1,"renditions":[{"renditionValue":1,"height":720,"width":1280,"renditionFlag":true}],"languages2":[{"shortName":"en","name":"English"}]})",
      written(tracks));

  InitCallbackResult init;
  init.state = 2;
  init.homeDevice = HomeDeviceEntryStruct{"stb", {}, true};
  EXPECT_EQ(
      R"({"header":{"severity":0,"status":{"statusValue":0,"message":0}},"state":2,"homeDevice":{"deviceText":"stb","deviceHeader":{"severity":0,"status":{"statusValue":0,"message":0}},"connected":true}})",
      written(init));

  CheckInstallationCallbackResult install;
  install.installValue = 1;
  EXPECT_EQ(1, writeRecord(install).asObject().at("result").asNumber());
  ContentSessionTextStruct texts;
  texts.sessionTexts.sessionText1 = "a";
  EXPECT_EQ(R"({"sessionId":0,"sessionTexts":{"sessionText1":"a"}})", written(texts));
}
