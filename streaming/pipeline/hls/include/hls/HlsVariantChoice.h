#pragma once
// The HLS stream's variant choice: the video variants the thresholds allow, the bitrate
// logic's choice among them after each video segment, the switch of a track to the chosen
// variant's playlist, the audio and subtitle renditions following the variant's groups, and
// the tracks a variant's own segments carry.

#include <cstdint>
#include <string>
#include <vector>

#include "hls/HlsStreamState.h"

namespace orbel::abr {

class HlsVariantChoice : public HlsStreamState {
 public:
  // The variants are read again with the thresholds of the moment; a changed list is told to
  // the bitrate logic, and while streaming a main variant it no longer allows is left at the
  // next fetch. True when a variant stays usable.
  bool refreshRepresentations() override;

 protected:
  using HlsStreamState::HlsStreamState;

  // The master's variants and renditions into the presentation model (after each load).
  void readPresentation();
  // The video variants of the current mode (normal or I-frame), in the master's order.
  const std::vector<PresentationVariant>& modeVariants() const {
    return iframeMode_ ? iframeVariants_ : variants_;
  }
  // The first variant of the manifest's current mode (normal or I-frame; in normal play the
  // first the rendition listener allows) as the main URL.
  bool chooseMainVariant();
  // The video variants the choice may fall on: those with a resolution when any has one (an
  // audio-only variant is never taken for video) that the rendition listener allows now (all
  // of them when it allows none), in the master's order, one per bitrate path.
  // `count` takes the number of video variants before the thresholds.
  std::vector<BitrateOption> videoVariants(size_t* count = nullptr) const;
  BitrateLogic& bitrateLogic();
  // The bitrate logic's choice among the video variants allowed now (a choice outside them
  // becomes the highest allowed below it, else the lowest); empty with fewer than two.
  std::string chooseVariant(bool tuned);
  // The main variant becomes `key` (at the tune).
  void takeChoice(const std::string& key);
  // The audio and subtitle choice follows the main variant's groups (`followVariantGroups`);
  // the change bits.
  int32_t followGroups();
  // After a switch of the main variant: the kinds whose rendition belongs to another group
  // than the new variant's take its equivalent at their next fetch.
  void followGroupChange();
  // The track's next fetch comes from the variant `key` (its playlist first).
  void switchVariant(Track& track, const std::string& key);
  // After a finished video segment: its throughput to the bitrate logic; a different choice
  // is taken at the track's next fetch.
  void considerSwitch(Track& track);
  // Whether the rendition listener lets the video come from the variant.
  bool variantAllowed(const PresentationVariant& variant) const;
  // A variant's initialisation section is in: which of its tracks the video reads, and
  // whether the audio it carries itself follows the video (the element's choice).
  void noteVariantTracks(const std::vector<uint8_t>& init);
};

}  // namespace orbel::abr
