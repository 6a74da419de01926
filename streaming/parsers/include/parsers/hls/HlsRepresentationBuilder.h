#pragma once
// The master part of the playlist builder: collects what EXT-X-STREAM-INF,
// EXT-X-I-FRAME-STREAM-INF and EXT-X-MEDIA give, makes one entry per variant, I-frame variant
// or rendition, splits CODECS into a video and an audio codec, and files each entry in the
// group of its URL (replacing an equal one).

#include <cstdint>
#include <memory>
#include <string>

#include "parsers/hls/Rendition.h"
#include "parsers/hls/RenditionGroupList.h"

namespace orbel::abr {

enum class CodecKind : int32_t { Unknown = 0, Video = 1, Audio = 2 };

// By the codec prefix table (avc1. ... video, mp4a. ac-3 ... audio).
CodecKind codecKindOf(std::string_view codec);
// Known codecs first (the first of each kind wins); unknown ones then fill the empty slots
// from the last to the first, audio before video.
void splitCodecs(HlsVariant& variant, std::string_view codecs);

class HlsRepresentationBuilder {
 public:
  static constexpr uint16_t kFirstId = 16384;
  static constexpr uint16_t kFirstIdWithoutUri = 4096;

  explicit HlsRepresentationBuilder(RenditionGroupList& groups) : groups_(groups) {}

  void setBandwidth(int32_t bandwidth) {
    bandwidth_ = bandwidth;
    mediaPending_ = false;
  }
  void setCodecs(std::string codecs) { codecs_ = std::move(codecs); }
  void setResolution(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
  }
  void setAudioGroup(std::string group) { audioGroup_ = std::move(group); }
  void setVideoGroup(std::string group) { videoGroup_ = std::move(group); }
  void setSubtitlesGroup(std::string group) { subtitlesGroup_ = std::move(group); }
  void setName(std::string name) { name_ = std::move(name); }
  void setIFrameUri(UriPair uri) {
    iFrameUri_ = std::move(uri);
    iFramePending_ = true;
  }
  void setMedia(const Rendition& media) {
    media_ = media;
    mediaPending_ = true;
  }

  const UriPair& iFrameUri() const { return iFrameUri_; }
  const Rendition& media() const { return media_; }
  bool mediaPending() const { return mediaPending_; }
  bool iFramePending() const { return iFramePending_; }

  void addRepresentation(const std::shared_ptr<UriEntry>& uri, int32_t version);
  void fileByUri(std::shared_ptr<MasterEntry> entry);

 private:
  void reset();

  int32_t bandwidth_ = 0;
  std::string codecs_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::string audioGroup_;
  std::string videoGroup_;
  std::string subtitlesGroup_;
  std::string name_;
  RenditionGroupList& groups_;
  UriPair iFrameUri_;
  bool iFramePending_ = false;
  bool mediaPending_ = false;
  Rendition media_;
  uint16_t idWithUri_ = kFirstId;
  uint16_t idWithoutUri_ = kFirstIdWithoutUri;
};

}  // namespace orbel::abr
