// The tracks information text: the exact layout (tabs, " : ", member order, "{}" when empty),
// the conditions of each member, escapes in names, and every control byte escaped so that
// python3's json reads the text back to the same values.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/TrackInfoJson.h"
#include "enginetest/StreamFixtures.h"

namespace {

using namespace orbel::abr;

std::shared_ptr<const VideoRenditionList> videosOf(VideoRenditionList list) {
  return std::make_shared<const VideoRenditionList>(std::move(list));
}
std::shared_ptr<const LanguageList> languagesOf(LanguageList list) {
  return std::make_shared<const LanguageList>(std::move(list));
}

TEST(TrackInfoJson, EmptyInputsGiveAnEmptyObject) {
  EXPECT_EQ(buildTrackInfoJson("", "", nullptr, nullptr, nullptr), "{}");
  EXPECT_EQ(buildTrackInfoJson("", "", videosOf({}), languagesOf({}), languagesOf({})), "{}");
}

TEST(TrackInfoJson, MembersAndLayoutAreExact) {
  struct Case {
    const char* name;
    std::string audio, subtitle;
    VideoRenditionList videos;
    LanguageList audios, subtitles;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"audio language only", "fre", "", {}, {}, {}, "{\n\t\"audio_lang\" : \"fre\"\n}"},
      {"one rendition",
       "",
       "",
       {{800000, 640, 360, true}},
       {},
       {},
       "{\n\t\"channels\" : [\n\t\t{\n\t\t\t\"bitrate\" : 800000,\n\t\t\t\"height\" : 360,\n"
       "\t\t\t\"width\" : 640,\n\t\t\t\"isEnabled\" : true\n\t\t}\n\t]\n}"},
      {"subtitles without audios",
       "",
       "eng",
       {},
       {},
       {{"eng", "English"}},
       "{\n\t\"sub_lang\" : \"eng\",\n\t\"subs\" : [\n\t\t{\n\t\t\t\"language\" : \"eng\",\n"
       "\t\t\t\"name\" : \"English\"\n\t\t}\n\t]\n}"},
      {"everything",
       "ger",
       "fre",
       {{1500000, 1280, 720, true}, {400000, 480, 270, false}},
       {{"ger", "Deutsch \"AD\""}, {"eng", "a\\b"}},
       {{"fre",
         "Fran\xc3\xa7"
         "ais"}},
       "{\n\t\"audio_lang\" : \"ger\",\n\t\"sub_lang\" : \"fre\",\n\t\"channels\" : [\n"
       "\t\t{\n\t\t\t\"bitrate\" : 1500000,\n\t\t\t\"height\" : 720,\n\t\t\t\"width\" : 1280,\n"
       "\t\t\t\"isEnabled\" : true\n\t\t},\n"
       "\t\t{\n\t\t\t\"bitrate\" : 400000,\n\t\t\t\"height\" : 270,\n\t\t\t\"width\" : 480,\n"
       "\t\t\t\"isEnabled\" : false\n\t\t}\n\t],\n"
       "\t\"audios\" : [\n\t\t{\n\t\t\t\"language\" : \"ger\",\n"
       "\t\t\t\"name\" : \"Deutsch \\\"AD\\\"\"\n\t\t},\n"
       "\t\t{\n\t\t\t\"language\" : \"eng\",\n\t\t\t\"name\" : \"a\\\\b\"\n\t\t}\n\t],\n"
       "\t\"subs\" : [\n\t\t{\n\t\t\t\"language\" : \"fre\",\n"
       "\t\t\t\"name\" : \"Fran\xc3\xa7"
       "ais\"\n\t\t}\n\t]\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(buildTrackInfoJson(c.audio, c.subtitle, videosOf(c.videos), languagesOf(c.audios),
                                 languagesOf(c.subtitles)),
              c.expected);
  }
}

TEST(TrackInfoJson, ControlCharactersInNamesAreEscapedAndPythonReadsThemBack) {
  std::string name = "x";
  for (char c = 1; c < 0x20; ++c) name.push_back(c);
  name += "\"\\end";
  const std::string text = buildTrackInfoJson("", "", videosOf({{-1, 0, 0, false}}),
                                              languagesOf({{"e\x1f", name}}), nullptr);
  for (char c : text) {
    if (c != '\n' && c != '\t') EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << text;
  }
  EXPECT_NE(text.find("\\u0001"), std::string::npos);
  EXPECT_NE(text.find("\\b\\t\\n\\u000b\\f\\r"), std::string::npos);
  EXPECT_NE(text.find("\"e\\u001f\""), std::string::npos);
  const std::string path =
      enginetest::writeTempFile(std::vector<uint8_t>(text.begin(), text.end()), ".json");
  const std::string answer = enginetest::runPython(
      "import json,sys\n"
      "d=json.load(open(sys.argv[1]))\n"
      "n=d['audios'][0]['name']\n"
      "print(len(d), d['channels'][0]['bitrate'], d['channels'][0]['isEnabled'],\n"
      "      n==('x'+''.join(chr(c) for c in range(1,32))+'\"\\\\end'), "
      "d['audios'][0]['language']==('e'+chr(31)))\n",
      {path});
  EXPECT_EQ(answer, "2 -1 False True True\n");
}

}  // namespace
