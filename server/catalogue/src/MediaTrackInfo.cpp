#include "server/catalogue/MediaTrackInfo.h"

#include "json/Exception.h"
#include "json/Reader.h"

#include <cmath>

namespace varn {

namespace {
// A JSON number truncated toward zero into 32 bits (as a double-to-int conversion wraps).
int32_t truncated(double number) {
  const double whole = number < 0 ? -std::floor(-number) : std::floor(number);
  const double wrapped = std::fmod(whole, 4294967296.0);
  const int64_t bits = static_cast<int64_t>(wrapped < 0 ? wrapped + 4294967296.0 : wrapped);
  return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

void readTracks(const json::Element& list, std::shared_ptr<std::vector<MediaTrack>>& out) {
  out = std::make_shared<std::vector<MediaTrack>>();
  for (const json::Element& element : list.asArray()) {
    const json::Object& track = element.asObject();
    out->push_back({track.at("language").asString(), track.at("name").asString()});
  }
}
}  // namespace

bool parseMediaTrackInfo(const std::string& text, std::string& audioLanguage,
                         std::string& subtitleLanguage,
                         std::shared_ptr<std::vector<VideoLevel>>& videoLevels,
                         std::shared_ptr<std::vector<MediaTrack>>& audioTracks,
                         std::shared_ptr<std::vector<MediaTrack>>& subtitleTracks) {
  try {
    const json::Element document = json::read(text);
    const json::Object& object = document.asObject();
    if (const json::Element* value = object.find("audio_lang")) audioLanguage = value->asString();
    if (const json::Element* value = object.find("sub_lang")) subtitleLanguage = value->asString();
    if (const json::Element* channels = object.find("channels")) {
      videoLevels = std::make_shared<std::vector<VideoLevel>>();
      for (const json::Element& element : channels->asArray()) {
        const json::Object& channel = element.asObject();
        VideoLevel level;
        level.bitrate = truncated(channel.at("bitrate").asNumber());
        level.height = truncated(channel.at("height").asNumber());
        level.width = truncated(channel.at("width").asNumber());
        level.isEnabled = channel.at("isEnabled").asBoolean();
        videoLevels->push_back(level);
      }
    }
    if (const json::Element* audios = object.find("audios")) readTracks(*audios, audioTracks);
    if (const json::Element* subs = object.find("subs")) readTracks(*subs, subtitleTracks);
    return true;
  } catch (const json::Exception&) {
    return false;
  }
}

}  // namespace varn
