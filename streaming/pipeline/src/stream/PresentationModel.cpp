#include "pipeline/stream/PresentationModel.h"

#include "parsers/hls/Rendition.h"

namespace orbel::abr {

PresentationRendition presentationRenditionOf(const Rendition& rendition, std::string path) {
  PresentationRendition out;
  out.kind = rendition.kind();
  out.index = rendition.index();
  out.isDefault = (rendition.flags() & kRenditionDefault) != 0;
  out.autoselect = (rendition.flags() & kRenditionAutoselect) != 0;
  out.name = rendition.name();
  out.group = rendition.groupId();
  out.language = rendition.language();
  out.path = std::move(path);
  return out;
}

}  // namespace orbel::abr
