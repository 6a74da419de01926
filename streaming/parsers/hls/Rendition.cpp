#include "parsers/hls/Rendition.h"

namespace orbel::abr {

void Rendition::setLanguage(std::string language) {
  language_ = std::move(language);
  updateTrackPath();
}

void Rendition::setIndex(uint16_t index) {
  index_ = index;
  updateTrackPath();
}

void Rendition::setTail(std::string tail) {
  tail_ = std::move(tail);
  updateTrackPath();
}

void Rendition::updateTrackPath() {
  const std::string index = std::to_string(static_cast<int16_t>(index_));
  switch (static_cast<RenditionKind>(kind_)) {
    case RenditionKind::Audio:
      trackPath_ = "Media/audio/" + language_ + "/" + index + "/0/" + tail_;
      return;
    case RenditionKind::Video: trackPath_ = "Media/video/unknown/" + index + "/0"; return;
    case RenditionKind::Subtitles: trackPath_ = "Media/subs/" + language_ + "/" + index; return;
    case RenditionKind::Other: break;
  }
  trackPath_ = "Media/other/unknown/" + index;
}

}  // namespace orbel::abr
