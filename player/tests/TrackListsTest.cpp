// The track-list document: the reader's edge cases, the writer's member order (checked by
// python3's json module too) and the round trip.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "PlayerTestSupport.h"
#include "player/TrackLists.h"

namespace {

using player::LanguageTrack;
using player::LanguageTrackList;
using player::VideoTrack;
using player::VideoTrackList;

// The five outputs, preset to values a read must leave alone unless it writes them.
struct TrackOutputs {
  std::string audioLanguage = "keep-a";
  std::string subtitleLanguage = "keep-s";
  std::shared_ptr<VideoTrackList> video =
      std::make_shared<VideoTrackList>(VideoTrackList{{1, 2, 3, true}});
  std::shared_ptr<LanguageTrackList> audio =
      std::make_shared<LanguageTrackList>(LanguageTrackList{{"en", "English"}});
  std::shared_ptr<LanguageTrackList> subtitles =
      std::make_shared<LanguageTrackList>(LanguageTrackList{{"de", "Deutsch"}});

  bool read(const std::string& text) {
    return player::parseTrackListsJson(text, audioLanguage, subtitleLanguage, video, audio,
                                       subtitles);
  }
  bool untouched(const TrackOutputs& before) const {
    return audioLanguage == before.audioLanguage && subtitleLanguage == before.subtitleLanguage &&
           video == before.video && audio == before.audio && subtitles == before.subtitles &&
           *video == *before.video && *audio == *before.audio && *subtitles == *before.subtitles;
  }
};

TEST(TrackLists, TextsThatAreNotExactlyOneObjectReadAsFalseAndChangeNothing) {
  const char* const texts[] = {
      "",
      "   ",
      "[]",
      "[{\"audio_lang\":\"x\"}]",
      "\"text\"",
      "{\"audio_lang\":\"x\"} x",
      "{\"audio_lang\":\"x\"}{}",
      "{\"audio_lang\":\"x\",\"audio_lang\":\"y\"}",
      "{\"channels\":[{\"bitrate\":1,\"bitrate\":2}]}",
      "{\"channels\":[",
      "{\"audio_lang\":}",
  };
  for (const char* text : texts) {
    TrackOutputs before, outputs = before;
    EXPECT_FALSE(outputs.read(text)) << text;
    EXPECT_TRUE(outputs.untouched(before)) << text;
  }
}

TEST(TrackLists, AnObjectWithoutMembersReadsAsTrueAndChangesNothing) {
  TrackOutputs before, outputs = before;
  EXPECT_TRUE(outputs.read(" {} \n"));
  EXPECT_TRUE(outputs.untouched(before));
}

TEST(TrackLists, MembersOfTheWrongTypeReadAsTheirEmptyValues) {
  TrackOutputs before, outputs = before;
  ASSERT_TRUE(outputs.read(
      R"({"channels":[{"bitrate":1500000.9,"width":"640","isEnabled":1}],"audio_lang":7})"));
  ASSERT_NE(before.video, outputs.video);
  ASSERT_EQ(1u, outputs.video->size());
  EXPECT_EQ((VideoTrack{1500000, 0, 0, false}), outputs.video->front());
  EXPECT_EQ("", outputs.audioLanguage);
  EXPECT_EQ(before.subtitleLanguage, outputs.subtitleLanguage);
  EXPECT_EQ(before.audio, outputs.audio);
  EXPECT_EQ(before.subtitles, outputs.subtitles);

  ASSERT_TRUE(outputs.read(R"({"channels":[{"bitrate":-2500.7,"height":720,"isEnabled":true}]})"));
  EXPECT_EQ((VideoTrack{-2500, 0, 720, true}), outputs.video->front());
}

TEST(TrackLists, ElementsThatAreNoObjectsGiveOneEntryWithDefaultFields) {
  TrackOutputs outputs;
  ASSERT_TRUE(outputs.read(R"({"subs":[5],"channels":[null,{"bitrate":9}]})"));
  EXPECT_EQ((LanguageTrackList{{"", ""}}), *outputs.subtitles);
  EXPECT_EQ((VideoTrackList{{0, 0, 0, false}, {9, 0, 0, false}}), *outputs.video);
}

TEST(TrackLists, AListMemberThatIsNoArrayInstallsANewEmptyListAndSpareTheSharedOne) {
  TrackOutputs outputs;
  std::shared_ptr<LanguageTrackList> shared = outputs.audio;
  ASSERT_TRUE(outputs.read(R"({"audios":{"language":"fr","name":"Français"}})"));
  EXPECT_NE(shared, outputs.audio);
  EXPECT_TRUE(outputs.audio->empty());
  EXPECT_EQ((LanguageTrackList{{"en", "English"}}), *shared);
}

TEST(TrackLists, TheWriterLeavesOutEmptyMembersAndKeepsTheOrder) {
  auto none = std::make_shared<const VideoTrackList>();
  auto noTracks = std::make_shared<const LanguageTrackList>();
  EXPECT_EQ("{}", player::buildTrackListsJson("", "", none, noTracks, noTracks));
  auto one = std::make_shared<const VideoTrackList>(VideoTrackList{{800000, 640, 360, true}});
  EXPECT_EQ(R"({"channels":[{"bitrate":800000,"height":360,"width":640,"isEnabled":true}]})",
            player::buildTrackListsJson("", "", one, noTracks, noTracks));
  auto audio = std::make_shared<const LanguageTrackList>(LanguageTrackList{{"en", "English"}});
  auto subs = std::make_shared<const LanguageTrackList>(LanguageTrackList{{"fr", "Fr"}});
  EXPECT_EQ(R"({"audio_lang":"en","sub_lang":"fr","audios":[{"language":"en","name":"English"}],)"
            R"("subs":[{"language":"fr","name":"Fr"}]})",
            player::buildTrackListsJson("en", "fr", nullptr, audio, subs));
}

TEST(TrackLists, AWrittenDocumentReadsBackToTheSameLists) {
  const VideoTrackList video{{-800000, 640, 360, true},
                             {2000000, 1280, 720, false},
                             {2147483647, 1, -2147483647 - 1, true}};
  const LanguageTrackList audio{{"en", "English"}, {"de", "Deutsch \"Stereo\"\n"}};
  const LanguageTrackList subs{{"fr",
                                "Fran\xc3\xa7"
                                "ais"},
                               {"", ""}};
  const std::string text =
      player::buildTrackListsJson("en", "fr", std::make_shared<const VideoTrackList>(video),
                                  std::make_shared<const LanguageTrackList>(audio),
                                  std::make_shared<const LanguageTrackList>(subs));
  TrackOutputs outputs;
  ASSERT_TRUE(outputs.read(text)) << text;
  EXPECT_EQ("en", outputs.audioLanguage);
  EXPECT_EQ("fr", outputs.subtitleLanguage);
  EXPECT_EQ(video, *outputs.video);
  EXPECT_EQ(audio, *outputs.audio);
  EXPECT_EQ(subs, *outputs.subtitles);
}

// python3's json module parses the text and lists every object's member names in order.
TEST(TrackLists, PythonReadsTheWrittenTextWithItsMembersInOrder) {
  const std::string text = player::buildTrackListsJson(
      "en", "fr", std::make_shared<const VideoTrackList>(VideoTrackList{{800000, 640, 360, true}}),
      std::make_shared<const LanguageTrackList>(LanguageTrackList{{"en", "English"}}),
      std::make_shared<const LanguageTrackList>(LanguageTrackList{{"fr", "Fr"}}));
  char path[] = "/tmp/tracklists-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << text;
  const std::string program =
      "import json,sys\n"
      "def keys(v):\n"
      "  if isinstance(v, dict):\n"
      "    return \"{\" + \",\".join(k + keys(x) for k, x in v.items()) + \"}\"\n"
      "  if isinstance(v, list):\n"
      "    return \"[\" + \",\".join(keys(x) for x in v) + \"]\"\n"
      "  return \"\"\n"
      "print(keys(json.load(open(sys.argv[1]))))";
  std::string first;
  const int status = playertest::runToEnd({"python3", "-c", program, path}, &first);
  std::remove(path);
  const bool got = !first.empty();
  const std::string line = got ? first + "\n" : std::string();  // as python3 printed it
  ASSERT_TRUE(got);
  EXPECT_EQ(0, status);
  EXPECT_EQ(
      "{audio_lang,sub_lang,channels[{bitrate,height,width,isEnabled}],audios[{language,name}],"
      "subs[{language,name}]}\n",
      line);
}

}  // namespace
