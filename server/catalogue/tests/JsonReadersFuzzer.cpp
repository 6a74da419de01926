// The catalogue's JSON readers on arbitrary text: the track description reader and the API
// asset record's members of its metadata object. Neither may crash or leak; the track reader
// either reads or reports false.

#include "server/catalogue/AssetInfoRecord.h"
#include "server/catalogue/MediaTrackInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string audio, subtitles;
  std::shared_ptr<std::vector<varn::VideoLevel>> levels;
  std::shared_ptr<std::vector<varn::MediaTrack>> audios, subs;
  varn::parseMediaTrackInfo(text, audio, subtitles, levels, audios, subs);

  varn::AssetInfoRecord record;
  record.setExtraText5(text);
  record.getExtraText5Member("title");
  record.getExtraText5Member("genre");
  record.setExpiresAt(text);
  record.getLocalExpiry();
  record.setObjectId(text);
  record.getRecordId();
  return 0;
}
