// The implementation of a processor session, as the demux steps and the demux jobs see it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tsp/AbrEngine.h"
#include "tsp/AudioOutput.h"
#include "tsp/AvSync.h"
#include "tsp/PsiParser.h"
#include "tsp/TspProcessorParts.h"
#include "tsp/TspSession.h"
#include "tsp/VideoOutput.h"

class TspSessionImpl {
 public:
  TspSessionImpl(TspSession* owner, const TspSessionOwner& record, TspProcessorParts parts);
  ~TspSessionImpl();

  TspSession* owner() const { return owner_; }
  TspElementSink* element() const { return element_; }
  const std::string& name() const { return name_; }
  DemuxControl* demux() const { return parts_.demux.get(); }
  DecoderRouterControl* router() const { return parts_.router.get(); }
  VideoOutput* videoOutput() const { return videoOutput_.get(); }
  AudioOutput* audioOutput() const { return audioOutput_.get(); }
  AvSync& avSync() { return avSync_; }

  // The demux steps of the jobs.
  int32_t demuxVideo();
  int32_t demuxAudio();

  // Takes up the next delivered unit of the track from the engine and applies its flags;
  // false and a cleared unit when there is none.
  bool takeUnit(int32_t track, AbrUnitRef& unit);
  // takeUnit, and on a dry track the starvation report (once per dry spell) and the idle
  // pause; the unit is returned to the engine by `returnUnit`.
  bool fetchUnit(int32_t track, AbrUnitRef& unit);
  void returnUnit(int32_t track, AbrUnitRef unit);
  void reportStarvation();
  bool starving() const { return starving_.load(std::memory_order_relaxed) != 0; }
  // The idle pause after a dry fetch: at most kIdlePauseMs, over as soon as the engine has a
  // unit for the track (`AbrEngine::waitForUnit`, from the arrivals count read before the
  // fetch), the whole time with an engine that cannot wake its reader. A test may replace it.
  static constexpr int32_t kIdlePauseMs = 50;
  void setIdlePause(std::function<void()> pause) { idlePause_ = std::move(pause); }

  int32_t onProgramEvent(int32_t pid, const ProgramEvent& event);
  void addDroppedFrames(int32_t count) { droppedFrames_.fetch_add(count); }
  int32_t droppedFrames() const { return droppedFrames_.load(); }

  // Colour-space code of the element's output (frame-size computation).
  void setColorspace(int32_t code) { colorspace_.store(code); }
  int32_t colorspace() const { return colorspace_.load(); }

  // Caption descriptors: the route of this session's PSI parser. Stores the descriptor and
  // posts "new_caption_svc_desc" on this session's element only.
  orbel::psiParser::CaptionDescriptorListener captionDescriptorListener();
  void onCaptionDescriptor(const orbel::psiParser::DescriptorRef& descriptor);
  orbel::psiParser::DescriptorRef captionDescriptor() const;
  void postTimedMetadata(const uint8_t* tag, size_t count, int64_t pts);

  std::string businessRules() const;
  void setBusinessRulesSource(std::shared_ptr<AbrBusinessRulesSource> source);
  int32_t businessRulesValue() const { return businessRulesValue_; }

  // The info record of the last media unit and the word of the last control unit per track.
  AbrUnitInfo trackInfo(int32_t track) const;
  uint32_t controlWord(int32_t track) const;

  std::mutex videoLock;
  std::mutex audioLock;

 private:
  TspSession* owner_;
  uint32_t ownerRecord_;
  TspElementSink* element_;
  std::string name_;
  AvSync avSync_;
  TspProcessorParts parts_;
  std::unique_ptr<VideoOutput> videoOutput_;
  std::unique_ptr<AudioOutput> audioOutput_;
  std::atomic<int32_t> droppedFrames_{0};
  std::atomic<uint8_t> starving_{0};
  std::atomic<int32_t> colorspace_{2};
  std::function<void()> idlePause_;
  int32_t businessRulesValue_ = 0;

  mutable std::mutex stateLock_;  // the records below
  std::shared_ptr<AbrBusinessRulesSource> businessRulesSource_;
  orbel::psiParser::DescriptorRef captionDescriptor_;
  AbrUnitInfo trackInfo_[2];
  uint32_t controlWord_[2] = {0, 0};
  int32_t audioIdentifier_ = 0;  // recorded at each audio reset
};
