// The element's handle on one transport-stream processor session: it owns the demux, the
// decoder router, the two outputs, the timestamp continuity record and the locks around them,
// and the few values the element's properties read. No GStreamer type appears here: the
// session reaches its element through `TspElementSink`.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tsp/AbrEngine.h"
#include "tsp/CaptionService.h"
#include "tsp/ProgramEvent.h"

class NotificationCodeMap;
class TspSessionImpl;

// What the session needs of its element. Calls arrive on the processor's worker threads, the
// engine's threads and the PSI parser's thread.
class TspElementSink {
 public:
  virtual ~TspElementSink() = default;
  // "kestrix-notification" with the two words, unless both are 0.
  virtual void postTranslated(int32_t status, int32_t payload) = 0;
  virtual void postTimedMetadata(const uint8_t* tag, size_t count, int64_t pts) = 0;
  virtual void postStarvation() = 0;
  virtual void postCaptionDescriptor() = 0;
  virtual const NotificationCodeMap* codeMap() const = 0;
  // The element's engine, null once it dropped it.
  virtual std::shared_ptr<AbrEngine> engine() = 0;
};

struct TspSessionOwner {
  uint32_t word = 0;
  TspElementSink* element = nullptr;
};

class TspSession {
 public:
  using Impl = TspSessionImpl;

  explicit TspSession(const TspSessionOwner& owner);
  ~TspSession();
  TspSession(const TspSession&) = delete;
  TspSession& operator=(const TspSession&) = delete;

  void start(bool resetOutputs, bool afterSeek);
  int32_t stop();  // 0, or -1 when a part is missing or fails
  int32_t flush(bool keepOutputs);
  void pause() {}
  void setAudioLanguage(const std::string& language);
  void setColorspace(int32_t code);
  // The video decoders created from now on decode on several threads (picture jobs on the
  // decoder host's pool) or on one.
  void setMultithreadedDecoding(bool on);
  int32_t setOutputFormat(const OutputDescriptor& descriptor);
  // 0 and the record, or -1 while unknown. The frame bytes follow the colour space.
  int32_t videoFormat(VideoFormatInfo& out) const;
  int32_t videoFormatAlternate(VideoFormatInfo& out) const;
  int32_t audioFormat(AudioFormatInfo& out) const;
  std::string businessRules() const;
  void setBusinessRulesSource(std::shared_ptr<AbrBusinessRulesSource> source);
  int32_t droppedFrames() const;
  TspElementSink* element() const;
  // Translates (category, code) through the element's code map and posts the result.
  void notify(int32_t code, int32_t category, int32_t payload, int32_t fallback);
  uint32_t captionServiceCount() const;
  bool readCaptionService(uint32_t index, CaptionServiceRecord* out) const;

  std::mutex& videoLock();
  std::mutex& audioLock();
  Impl* impl() const { return impl_; }

 private:
  Impl* impl_;  // first member: demux jobs reach the implementation through it
};
