// The session's decoder router: it chooses the video and the audio decoder from the stream
// types the program handlers announce, creates them through their tables, hands every program
// event to their control entries, and resets, stops and destroys them for the session.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "tsp/DecoderOps.h"
#include "tsp/TspProcessorParts.h"

class TspSessionImpl;

namespace orbel::tsp {

class TspDecoderRouter final : public ::DecoderRouterControl {
 public:
  explicit TspDecoderRouter(const DecoderTables& tables = builtInDecoderTables());
  ~TspDecoderRouter() override;  // destroys the decoders (the session holds both locks)

  void attach(TspSessionImpl& session) override;
  void start() override;
  int32_t stop() override;  // the last destroy result, 0 when none was called
  void reset() override;
  void resetAudio() override;
  // The multithreading word of every later decoder create (1 on, 0 off).
  void setMultithreadedDecoding(bool on) override { multithreading_ = on ? 1 : 0; }
  uint32_t multithreading() const { return multithreading_.load(); }
  void releaseAudioWait() override;
  // Both decoders destroyed, nothing else changed.
  void destroy();
  // The decoder choice; the last create or control result, -1 when the audio control failed.
  int32_t onProgramEvent(int32_t pid, const ProgramEvent& event) override;

  // One unit of elementary-stream data into the decoder of its side; the output read straight
  // into the job's destination. category 0 video, 1 audio. Built with the decoder feeding.
  int32_t feed(TspSessionImpl* owner, uint16_t pid, const uint8_t* data, int32_t size, int64_t& pts,
               int64_t dts, uint8_t discontinuity, uint8_t end, uint8_t keyFrame,
               uint8_t* wantsInput, int32_t category);

  // At the end of the video input: a unit without bytes lets the decoder give out the next
  // picture it still holds; true when one was delivered (the end is then told later).
  bool drainVideo(TspSessionImpl* owner);

  // A finished output, or an end of stream, handed to the session's outputs.
  int32_t commitVideo(TspSessionImpl* owner, int64_t pts, uint8_t end);
  void commitAudio(TspSessionImpl* owner, int64_t pts, uint8_t end);

  // The first audio waits for the video start. The wait also ends when the program has no
  // video stream this router can decode (told by the program handling) and after `limit`.
  void setVideoAbsent(bool absent);
  bool videoAbsent() const { return videoAbsent_.load() != 0; }
  // True when this router has a decoder for the video stream type (MPEG-1/2 or H.264).
  bool decodesVideoType(int32_t streamType) const;
  void setAudioWaitLimit(std::chrono::milliseconds limit) { audioWaitLimit_ = limit; }

  uint16_t videoPid() const { return videoPid_.load(); }
  uint16_t audioPid() const { return audioPid_.load(); }
  DecoderInstance videoDecoder() const { return videoDecoder_; }
  DecoderInstance audioDecoder() const { return audioDecoder_; }
  const DecoderOps* videoOps() const { return videoOps_; }
  const DecoderOps* audioOps() const { return audioOps_; }
  bool mpegAudioPending() const { return mpegAudioPending_ != 0; }
  const std::array<int32_t, 4>& outputSettings() const { return outputSettings_; }
  bool audioDiscontinuityPending() const { return audioDiscontinuityPending_.load() != 0; }
  bool videoDiscontinuityPending() const { return videoDiscontinuityPending_.load() != 0; }
  bool audioWaitsForVideo() const { return audioWaitsForVideo_.load() != 0; }
  int64_t referencePts() const { return referencePts_.load(); }
  int64_t lastAudioPts() const { return lastAudioPts_.load(); }
  int64_t firstVideoPts() const { return firstVideoPts_.load(); }

 private:
  // Destroys the side's instance through the table that made it.
  int32_t destroyDecoder(DecoderInstance& instance, const DecoderOps*& ops);
  // Makes `ops` the side's table: an instance of another table goes first. Then creates an
  // instance when the side has none (or always, with `fresh`).
  int32_t choose(DecoderInstance& instance, const DecoderOps*& ops, const DecoderOps* table,
                 bool fresh);
  int32_t createInto(DecoderInstance& instance, const DecoderOps* ops);

  DecoderTables tables_;
  TspSessionImpl* session_ = nullptr;
  // Written by one lane, read by both.
  std::atomic<uint16_t> videoPid_{0xFFFF};
  std::atomic<uint16_t> audioPid_{0xFFFF};
  std::atomic<uint8_t> audioDiscontinuityPending_{0};
  std::atomic<uint8_t> videoDiscontinuityPending_{0};
  std::atomic<int64_t> referencePts_{-1};
  std::atomic<int64_t> lastAudioPts_{-1};
  std::atomic<int64_t> firstVideoPts_{-1};
  std::atomic<uint8_t> awaitKeyFrame_{0};
  DecoderInstance videoDecoder_ = nullptr;
  DecoderInstance audioDecoder_ = nullptr;
  const DecoderOps* videoOps_ = nullptr;
  const DecoderOps* audioOps_ = nullptr;
  std::array<int32_t, 4> outputSettings_{};
  uint8_t mpegAudioPending_ = 0;
  std::atomic<uint8_t> audioWaitsForVideo_{0};
  std::atomic<uint8_t> videoCatchUp_{0};
  // Set from the element's property (any thread), read at create (the demux worker).
  std::atomic<uint32_t> multithreading_{0};
  int32_t feedVideo(TspSessionImpl* owner, const uint8_t* data, int32_t size, int64_t& pts,
                    uint8_t discontinuity, uint8_t keyFrame, uint8_t* wantsInput, bool draining);
  // The start wait of the audio side (feeding).
  void waitForVideoStart();
  void wakeAudioWait();
  std::mutex waitLock_;
  std::condition_variable waitChanged_;
  std::atomic<uint8_t> videoAbsent_{0};
  std::chrono::milliseconds audioWaitLimit_{3000};
};

}  // namespace orbel::tsp
