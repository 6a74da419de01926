// The API asset record and the track description reader.

#include "server/catalogue/AssetInfoRecord.h"
#include "server/catalogue/CatalogueNames.h"
#include "server/catalogue/MediaTrackInfo.h"

#include "common/Uri.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace varn;
using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusVal;

namespace {

std::string wrapped(const std::string& text) { return base64Encode(names::kWrappedTextPrefix + text); }

class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    if (old) saved_ = old;
    had_ = old != nullptr;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST(AssetInfoRecord, ANewRecordHasItsInitialValues) {
  AssetInfoRecord record;
  EXPECT_EQ(0, record.getRecordId());
  EXPECT_FALSE(record.hasObjectId());
  EXPECT_EQ("", record.getLocalExpiry());
  EXPECT_EQ(0, record.getExtraKind());
  EXPECT_EQ(0u, record.getStatusDetailFirst().value());
  EXPECT_EQ(0u, record.getStatusDetailSecond().value());
}

TEST(AssetInfoRecord, TheRecordIdReadsTheObjectIdText) {
  AssetInfoRecord record;
  record.setRecordId(12);
  EXPECT_EQ(12, record.getRecordId());
  EXPECT_TRUE(record.hasObjectId());
  record.clearObjectId();
  EXPECT_EQ(0, record.getRecordId());
  EXPECT_FALSE(record.hasObjectId());
  struct Case {
    const char* text;
    int32_t id;
  };
  for (const Case& c : {Case{"abc", 0}, {"12a", 0}, {"+7", 7}, {"-1", -1}, {"4294967295", -1},
                        {"4294967296", 0}, {"", 0}, {"0", 0}, {"+", 0}, {"--1", 0}}) {
    record.setObjectId(c.text);
    EXPECT_EQ(c.id, record.getRecordId()) << c.text;
  }
}

TEST(AssetInfoRecord, LocalExpiryConvertsFromUtcOnceAndCachesIt) {
  struct Case {
    const char* zone;
    const char* expires;
    const char* local;
  };
  for (const Case& c : {Case{"UTC", "2018-04-17T11:55:57", "20180417T115557"},
                        {"Asia/Tokyo", "2018-04-17T11:55:57", "20180417T205557"},
                        {"Asia/Tokyo", "20181231T200000", "20190101T050000"},
                        {"UTC", "2040-01-01T00:00:00", "20380118T235907"},
                        {"UTC", "1960-01-01T00:00:00", "20380118T235907"},
                        {"UTC", "no date", "20380118T235907"},
                        {"UTC", "2018-02-30T00:00:00", "20380118T235907"}}) {
    TimeZone zone(c.zone);
    AssetInfoRecord record;
    record.setExpiresAt(c.expires);
    EXPECT_EQ(c.local, record.getLocalExpiry()) << c.zone << " " << c.expires;
    record.setExpiresAt("2019-01-01T00:00:00");
    EXPECT_EQ(c.local, record.getLocalExpiry()) << "cached";
  }
}

TEST(AssetInfoRecord, DecodedTwinsAndTheMetadataObject) {
  AssetInfoRecord record;
  record.setTitle(wrapped("Der Film"));
  EXPECT_EQ("Der Film", record.getDecodedTitle());
  EXPECT_EQ(wrapped("Der Film"), record.getTitle());
  record.setCategory("plain");
  EXPECT_EQ("plain", record.getDecodedCategory());
  record.setExtraText2(base64Encode("no prefix"));
  EXPECT_EQ(base64Encode("no prefix"), record.getDecodedExtraText2());

  const std::string object = "{\"title\":\"A\",\"n\":3}";
  record.setExtraText5(" " + wrapped(object) + " ");
  EXPECT_EQ(" " + wrapped(object) + " ", record.getExtraText5());
  EXPECT_EQ(object, record.getDecodedExtraText5());
  EXPECT_EQ("A", record.getExtraText5Member("title"));
  EXPECT_EQ("", record.getExtraText5Member("n"));        // not a string
  EXPECT_EQ("", record.getExtraText5Member("missing"));
  record.setExtraText5("{\"title\":\"B\",\"genre\":\"4\",\"missing\":\"m\"}");
  EXPECT_EQ("A", record.getExtraText5Member("title"));  // answers stay cached
  EXPECT_EQ("", record.getExtraText5Member("missing"));
  EXPECT_EQ("4", record.getExtraText5Member("genre"));
  record.setExtraText5(" ");
  EXPECT_EQ("", record.getDecodedExtraText5());
  record.setExtraText5("not json");
  EXPECT_EQ("", record.getExtraText5Member("other"));
  record.setExtraText5Base64("{}");
  EXPECT_EQ(base64Encode("{}"), record.getExtraText5());
}

TEST(AssetInfoRecord, ACopyAnswersAsTheOriginalCachesIncluded) {
  TimeZone zone("UTC");
  AssetInfoRecord record;
  record.setRecordId(9);
  record.setExpiresAt("2018-04-17T11:55:57");
  record.setExtraText5("{\"a\":\"b\"}");
  record.setStatusDetail(MoxStatus(MoxStatusVal(3, 12, 5), MoxStatusVal(7)));
  record.setExtraKind(1);
  record.getLocalExpiry();
  record.getExtraText5Member("a");
  AssetInfoRecord copy(record);
  copy.setExpiresAt("2030-01-01T00:00:00");
  copy.setExtraText5("{\"a\":\"c\"}");
  EXPECT_EQ("20180417T115557", copy.getLocalExpiry());
  EXPECT_EQ("b", copy.getExtraText5Member("a"));
  EXPECT_EQ(9, copy.getRecordId());
  EXPECT_EQ(7u, copy.getStatusDetailSecond().value());
  EXPECT_EQ(1, copy.getExtraKind());
  AssetInfoRecord& self = copy;
  copy = self;
  EXPECT_EQ("b", copy.getExtraText5Member("a"));
}

TEST(AssetInfoRecord, WrappedBase64UnwrapsOnlyWholeWrappedTexts) {
  EXPECT_EQ("payload", unwrapPrefixedBase64(wrapped("payload")));
  EXPECT_EQ("abc", unwrapPrefixedBase64("abc"));
  const std::string unprefixed = base64Encode("other:payload");
  EXPECT_EQ(unprefixed, unwrapPrefixedBase64(unprefixed));
  EXPECT_EQ(wrapped("x") + "A", unwrapPrefixedBase64(wrapped("x") + "A"));
}

// --- the track description ----------------------------------------------------------------------

struct Tracks {
  std::string audio = "unset", subtitles = "unset";
  std::shared_ptr<std::vector<VideoLevel>> levels;
  std::shared_ptr<std::vector<MediaTrack>> audios, subs;
  bool read(const std::string& text) {
    return parseMediaTrackInfo(text, audio, subtitles, levels, audios, subs);
  }
};

TEST(MediaTrackInfo, TheTableOfMembers) {
  struct Case {
    const char* text;
    bool ok;
    const char* audio;
    const char* subtitles;
    int levels;  // -1: untouched
    int audios;
    int subs;
  };
  const Case cases[] = {
      {"{}", true, "unset", "unset", -1, -1, -1},
      {"{\"audio_lang\":\"en\",\"sub_lang\":\"de\",\"other\":1}", true, "en", "de", -1, -1, -1},
      {"{\"subs\":[]}", true, "unset", "unset", -1, -1, 0},
      {"{\"audio_lang\":\"en\",\"channels\":[{\"bitrate\":1,\"height\":2,\"width\":3,"
       "\"isEnabled\":true},{\"bitrate\":1,\"height\":2,\"width\":3}],\"audios\":[]}",
       false, "en", "unset", 1, -1, -1},
      {"{\"channels\":[{\"bitrate\":1,\"height\":2,\"width\":\"3\",\"isEnabled\":true}]}", false,
       "unset", "unset", 0, -1, -1},
      {"{\"audios\":[{\"language\":\"en\",\"name\":\"English\"}],\"subs\":[{\"language\":\"fr\"}]}",
       false, "unset", "unset", -1, 1, 0},
      {"{\"audio_lang\":3}", false, "unset", "unset", -1, -1, -1},
      {"[1]", false, "unset", "unset", -1, -1, -1},
      {"{\"audio_lang\":\"en\"", false, "unset", "unset", -1, -1, -1},
      {"{\"channels\":{}}", false, "unset", "unset", 0, -1, -1},
  };
  for (const Case& c : cases) {
    Tracks tracks;
    EXPECT_EQ(c.ok, tracks.read(c.text)) << c.text;
    EXPECT_EQ(c.audio, tracks.audio) << c.text;
    EXPECT_EQ(c.subtitles, tracks.subtitles) << c.text;
    auto count = [](const auto& list) { return list ? static_cast<int>(list->size()) : -1; };
    EXPECT_EQ(c.levels, count(tracks.levels)) << c.text;
    EXPECT_EQ(c.audios, count(tracks.audios)) << c.text;
    EXPECT_EQ(c.subs, count(tracks.subs)) << c.text;
  }
}

TEST(MediaTrackInfo, NumbersAreTruncatedTowardZeroIntoInt32) {
  Tracks tracks;
  ASSERT_TRUE(tracks.read("{\"channels\":[{\"bitrate\":2500000.9,\"height\":-720.7,"
                          "\"width\":4294967297,\"isEnabled\":false}],"
                          "\"audios\":[{\"language\":\"en\",\"name\":\"Main\"}]}"));
  ASSERT_EQ(1u, tracks.levels->size());
  const VideoLevel& level = tracks.levels->front();
  EXPECT_EQ(2500000, level.bitrate);
  EXPECT_EQ(-720, level.height);
  EXPECT_EQ(1, level.width);
  EXPECT_FALSE(level.isEnabled);
  EXPECT_EQ("en", tracks.audios->front().language);
  EXPECT_EQ("Main", tracks.audios->front().name);
}

}  // namespace
