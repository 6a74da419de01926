#include "pipeline/ts/TrackDescriptor.h"

#include <cstring>

namespace orbel::abr {

std::vector<TrackDescriptor> makeTrackDescriptors(const std::vector<ManifestTrackRecord>& tracks) {
  std::vector<TrackDescriptor> list;
  list.reserve(tracks.size());
  for (const ManifestTrackRecord& t : tracks) {
    TrackDescriptor d;
    d.selected = t.isDefault ? 1 : 0;
    d.id = t.id;
    d.kind = t.type;
    if (t.language.size() <= 3)
      std::memcpy(d.languageCode, t.language.c_str(), t.language.size() + 1);
    d.trackValue = t.value;
    d.nameText = t.name.c_str();
    d.groupText = t.group.c_str();
    d.languageText = t.language.c_str();
    d.uriText = t.uri.c_str();
    list.push_back(d);
  }
  return list;
}

}  // namespace orbel::abr
