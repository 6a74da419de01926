#include "parsers/hls/MasterEntry.h"

#include "parsers/hls/TrackPath.h"

namespace orbel::abr {

HlsVariant::HlsVariant(std::shared_ptr<UriEntry> uri, std::string nameAttr, uint16_t numericId,
                       int32_t bandwidthValue, int32_t widthValue, int32_t heightValue)
    : MasterEntry(std::move(uri), std::move(nameAttr), numericId),
      bandwidth(bandwidthValue),
      width(widthValue),
      height(heightValue) {
  trackPath = bitratePath(bandwidth);
}

HlsRendition::HlsRendition(std::shared_ptr<UriEntry> uri, std::string nameAttr, uint16_t numericId,
                           const Rendition& media)
    : MasterEntry(std::move(uri), std::move(nameAttr), numericId), rendition(media) {
  rendition.setIndex(numericId);
  trackPath = rendition.trackPath();
}

void HlsRendition::setCodec(std::string codec) {
  rendition.setTail(std::move(codec));
  trackPath = rendition.trackPath();
}

}  // namespace orbel::abr
