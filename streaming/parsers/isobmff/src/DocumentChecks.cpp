// The checks a document runs before its fragment is used: the boxes the rest of the system
// reads exist as often as they must ("Basic Box Components box"), and each mdat holds the
// bytes its runs announce ("Fragment Length"). Failure texts are formed and kept on the check
// only; nothing logs or shows them.

#include "parsers/isobmff/BoxHeader.h"
#include "parsers/isobmff/EncryptionBoxes.h"
#include "parsers/isobmff/CodecConfigurationBoxes.h"
#include "parsers/isobmff/FileBoxes.h"
#include "parsers/isobmff/FourCc.h"
#include "parsers/isobmff/FragmentBoxes.h"
#include "parsers/isobmff/IsoBmffDocument.h"

namespace orbel::abr {

namespace {

std::string required(std::string_view type, bool orDuplicated) {
  std::string text = "RequiredBox \"";
  text += type;
  text += orDuplicated ? "\" is absent or duplicated" : "\" is absent";
  return text;
}

}  // namespace

bool DocumentCheck::run() {
  text_.clear();
  switch (kind_) {
    case Kind::kBoxRead: return true;
    case Kind::kBasicComponents: return runBasicComponents();
    case Kind::kFragmentLength: return runFragmentLength();
    case Kind::kFragmentModel: return document_->buildFragmentModel();
  }
  return false;
}

bool DocumentCheck::runBasicComponents() {
  const IsoBox& root = document_->root();
  for (std::string_view type : {"moof", "ftyp", "moov", "mdat"}) {
    if (root.childBoxes(type).empty()) {
      text_ = required(type, false);
      return false;
    }
  }
  BoxList found;
  const auto exactlyOne = [&](std::initializer_list<std::string_view> path) {
    return findBoxByPath(root, path, found) && found.size() == 1;
  };
  if (!exactlyOne({"moov", "trak", "mdia", "hdlr"})) return text_ = required("hdlr", true), false;
  if (!exactlyOne({"moov", "trak", "mdia", "mdhd"})) return text_ = required("mdhd", true), false;
  if (!exactlyOne({"moov", "mvhd"})) return text_ = required("mvhd", true), false;
  if (!findBoxByPath(root, {"moov", "mvex", "trex"}, found) || found.empty()) {
    return text_ = required("trex", false), false;
  }
  for (const IsoBox* moof : root.childBoxes("moof")) {
    const BoxList trafs = moof->childBoxes("traf");
    if (trafs.size() != 1) return text_ = required("traf", true), false;
    const IsoBox& traf = *trafs.front();
    if (traf.childBoxes("tfhd").size() != 1) return text_ = required("tfhd", true), false;
    if (traf.childBoxes("tfdt").size() != 1) return text_ = required("tfdt", true), false;

    const SchemeTypeBox* schm = document_->schmBox();
    if (schm == nullptr) continue;
    if (schm->schemeType != fourCc("cenc")) {
      text_ = "Unknown protection scheme in 'schm' box";
      continue;
    }
    if (schm->schemeVersion != 0x10000) {
      text_ = "Unknown version of 'cenc' scheme in 'schm' box";
      continue;
    }
    const TrackEncryptionBox* tenc = document_->tencBox();
    if (tenc == nullptr) return text_ = required("tenc", false), false;
    if (tenc->version() != 0) text_ = "Expected 'tenc' box to have version 0, but it is not";
    const BoxList saios = traf.childBoxes("saio");
    BoxList saizs = traf.childBoxes("saiz");
    if (saios.size() != saizs.size()) {
      text_ = "Different number of instances of \"saio\" and \"saiz\" boxes";
      return false;
    }
    for (const IsoBox* saio : saios) {
      const AuxInfoType& aux = static_cast<const AuxInfoOffsetsBox*>(saio)->auxInfo;
      bool matched = false;
      for (auto it = saizs.begin(); it != saizs.end(); ++it) {
        if (static_cast<const AuxInfoSizesBox*>(*it)->auxInfo == aux) {
          saizs.erase(it);
          matched = true;
          break;
        }
      }
      if (!matched) {
        text_ = "Failed to match aux_info_type between \"saio\" and \"saiz\" boxes";
        return false;
      }
    }
    if (!saizs.empty()) {
      text_ = "Failed to match aux_info_type between \"saio\" and \"saiz\" boxes";
      return false;
    }
    // An sbgp whose descriptions lie in the track's sample table (a "roll" group of
    // packagers' audio fragments) is paired there.
    const BoxList sbgps = traf.childBoxes("sbgp");
    const BoxList sgpds = traf.childBoxes("sgpd");
    BoxList tableSgpds;
    findBoxByPath(root, {"moov", "trak", "mdia", "minf", "stbl", "sgpd"}, tableSgpds);
    const auto hasType = [](const BoxList& boxes, uint32_t type) {
      for (const IsoBox* b : boxes) {
        if (static_cast<const SampleGroupDescriptionBox*>(b)->groupingType == type) return true;
      }
      return false;
    };
    size_t pairedHere = sbgps.size();
    for (const IsoBox* b : sbgps) {
      const uint32_t type = static_cast<const SampleToGroupBox*>(b)->groupingType;
      if (!hasType(sgpds, type) && hasType(tableSgpds, type)) --pairedHere;
    }
    if (pairedHere != sgpds.size()) {
      text_ = "Different number of instances of \"sbgp\" and \"sgpd\" boxes";
      return false;
    }
  }
  return true;
}

bool DocumentCheck::runFragmentLength() {
  const IsoBox& root = document_->root();
  bool result = true;
  const BoxList moofs = root.childBoxes("moof");
  if (moofs.empty()) {
    text_ = "Failed to find valid moof box";
    result = false;
  }
  const BoxList mdats = root.childBoxes("mdat");
  if (mdats.empty()) {
    text_ = "Failed to find valid mdat box";
    return false;
  }
  // A moof without an mdat of the same ordinal has nothing to be measured against.
  for (size_t c = 0; c < moofs.size() && c < mdats.size(); ++c) {
    uint32_t offsetSum = 0;
    uint32_t sizeSum = 0;
    for (const IsoBox* traf : moofs[c]->childBoxes("traf")) {
      const BoxList truns = traf->childBoxes("trun");
      const BoxList sdtps = traf->childBoxes("sdtp");
      if (!sdtps.empty() && sdtps.size() != truns.size()) {
        text_ = "Number of trun boxes didn't match number of sdtp boxes";
        result = false;
        break;
      }
      for (size_t k = 0; k < truns.size(); ++k) {
        const auto* trun = static_cast<const TrackRunBox*>(truns[k]);
        if (k == 0) offsetSum += trun->dataOffset;
        const auto* sdtp =
            sdtps.empty() ? nullptr : static_cast<const SampleDependencyTypeBox*>(sdtps[k]);
        sizeSum += document_->trunPayloadSize(*trun, sdtp);
      }
    }
    const uint64_t delta = mdats[c]->absoluteOffset() - moofs[c]->absoluteOffset() + 8;
    // The declared payload, also of an mdat still arriving.
    const auto* mdat = static_cast<const MediaDataBox*>(mdats[c]);
    int64_t avail = static_cast<int64_t>(mdat->declaredSize() - mdat->headerSize());
    if ((delta >> 32) == 0 && uint32_t(delta) < offsetSum) avail -= offsetSum - uint32_t(delta);
    if (avail < int64_t{sizeSum}) {
      if (strict_) {
        text_ =
            "trun size didn't match associated mdat box length: trun=" + std::to_string(sizeSum) +
            " mdat=" + std::to_string(avail);
        result = false;
      }
      break;
    }
  }
  return result;
}

}  // namespace orbel::abr
