// A synthetic demux step for tests: it plays a script of format events, numbered pictures and
// tone blocks with chosen times, discontinuities and ends of stream into a session's outputs,
// as the transport-stream demux and the decoders would. Pictures carry their number in their
// first four bytes (little-endian) and its low byte everywhere else; tone blocks are S16
// samples all equal to the block's number.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "tsp/TspProcessorParts.h"

namespace tsptest {

struct ScriptItem {
  enum class Kind { Format, Unit, EndOfStream } kind = Kind::Unit;
  VideoFormatInfo video;
  AudioFormatInfo audio;
  uint32_t number = 0;
  int64_t pts = -1;  // 90 kHz
  uint8_t discontinuity = 0;
  int32_t frameDurationUs = 0;  // pictures: the duration the decoder reports (-1 unknown)
  uint8_t sideData[16] = {};
  uint32_t sideDataLength = 0;
  bool formatAfter = false;  // tones: `audio` becomes the decoded format once it is written
};

class SyntheticScript {
 public:
  void pushVideoFormat(const VideoFormatInfo& format);
  void pushPicture(uint32_t number, int64_t pts, uint8_t discontinuity = 0,
                   int32_t frameDurationUs = 40000);
  void pushPictureWithCaption(uint32_t number, int64_t pts, const uint8_t* bytes, uint32_t count);
  void pushVideoEnd();
  void pushAudioFormat(const AudioFormatInfo& format);
  void pushTone(uint32_t number, int64_t pts, uint8_t discontinuity = 0);
  // A tone after which its decoder reports its format, in the same step (as AAC's does).
  void pushToneThenFormat(uint32_t number, int64_t pts, const AudioFormatInfo& format);
  void pushAudioEnd();
  // Each picture and tone first takes up one unit of its track from the engine; a dry track
  // reports starvation through the session and delivers nothing.
  void setPacedByEngine(bool paced) { paced_.store(paced); }
  bool pacedByEngine() const { return paced_.load(); }

  void clear();  // drops every item left
  bool nextVideo(ScriptItem& item);
  bool nextAudio(ScriptItem& item);
  void putBackVideo(const ScriptItem& item);
  void putBackAudio(const ScriptItem& item);
  size_t videoLeft() const;
  size_t audioLeft() const;
  uint32_t picturesDelivered() const { return pictures_.load(); }
  uint32_t tonesDelivered() const { return tones_.load(); }
  void countPicture() { pictures_.fetch_add(1); }
  void countTone() { tones_.fetch_add(1); }

 private:
  mutable std::mutex lock_;
  std::deque<ScriptItem> video_, audio_;
  std::atomic<bool> paced_{false};
  std::atomic<uint32_t> pictures_{0}, tones_{0};
};

class SyntheticSteps : public TspDemuxSteps {
 public:
  explicit SyntheticSteps(std::shared_ptr<SyntheticScript> script) : script_(std::move(script)) {}
  int32_t demuxVideo(TspSessionImpl& session) override;
  int32_t demuxAudio(TspSessionImpl& session) override;

 private:
  std::shared_ptr<SyntheticScript> script_;
};

// Installs a processor factory whose sessions play `script` (one script for every session
// made until the guard goes), with a `BasicEsDemux` and a recording router.
class SyntheticProcessor {
 public:
  explicit SyntheticProcessor(std::shared_ptr<SyntheticScript> script);
  ~SyntheticProcessor();
  BasicEsDemux* lastDemux() const { return lastDemux_.load(); }
  int32_t outputDescriptorEvents() const { return outputEvents_->load(); }

 private:
  TspProcessorFactory previous_;
  std::atomic<BasicEsDemux*> lastDemux_{nullptr};
  std::shared_ptr<std::atomic<int32_t>> outputEvents_ = std::make_shared<std::atomic<int32_t>>(0);
};

VideoFormatInfo videoFormat(int32_t width, int32_t height, int32_t frameDurationUs = 40000);
AudioFormatInfo audioFormat(int32_t rate, int32_t channels, int32_t blockBytes,
                            int32_t blockDurationUs);

}  // namespace tsptest
