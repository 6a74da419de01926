// The seams of the processor session: the demux (input-format detection and program
// handling), the decoder router (decoder choice and feeding) and the two demux steps that the
// jobs drive. The session is built against these interfaces; a factory makes them, so that
// the demux and decoders can arrive later and tests can run a synthetic step.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tsp/ProgramEvent.h"

class TspSessionImpl;

// The demux's run state.
enum class DemuxRunState : int32_t { Stopped = 0, Running = 1, Flushing = 2 };

class DemuxControl {
 public:
  virtual ~DemuxControl() = default;
  // Told once, when the session that owns it has been built.
  virtual void attach(TspSessionImpl&) {}
  virtual void start(bool afterSeek) = 0;
  virtual int32_t stop() = 0;  // 0 or nonzero
  virtual void flush() = 0;
  virtual DemuxRunState runState() const = 0;
  virtual void markDiscontinuity() = 0;
  virtual void useRawStreams() = 0;
  virtual void selectInputHint(uint8_t kind) = 0;
  virtual void resetAudio() = 0;
  virtual void setAudioLanguage(const std::string& language) = 0;
  virtual void setColorspace(int32_t code) = 0;
};

class DecoderRouterControl {
 public:
  virtual ~DecoderRouterControl() = default;
  // Told once, when the session that owns it has been built.
  virtual void attach(TspSessionImpl&) {}
  // The audio side forgets its stream (track change, input format change); the decoder stays.
  virtual void resetAudio() {}
  // Whether the video decoders it creates from now on decode on several threads (the
  // element's "using_multithreaded_decoder").
  virtual void setMultithreadedDecoding(bool) {}
  // An audio step waiting for the first video picture goes on at once (a flush follows).
  virtual void releaseAudioWait() {}
  virtual void start() = 0;
  virtual int32_t stop() = 0;
  virtual void reset() = 0;
  virtual int32_t onProgramEvent(int32_t pid, const ProgramEvent& event) = 0;
};

// The demux steps run by the demux jobs, on the pool worker, until the output received a
// unit. 0 when the step did its work, nonzero when it failed or found nothing.
class TspDemuxSteps {
 public:
  virtual ~TspDemuxSteps() = default;
  virtual int32_t demuxVideo(TspSessionImpl& session) = 0;
  virtual int32_t demuxAudio(TspSessionImpl& session) = 0;
};

struct TspProcessorParts {
  std::unique_ptr<DemuxControl> demux;
  std::unique_ptr<DecoderRouterControl> router;
  std::unique_ptr<TspDemuxSteps> steps;
};

using TspProcessorFactory = std::function<TspProcessorParts()>;

// Replaces the factory (empty: the default); returns the previous one. The default makes a
// `BasicEsDemux`, a router that accepts every event and steps that take up units and
// return them (there is no transport-stream demux behind them yet).
TspProcessorFactory setTspProcessorFactory(TspProcessorFactory factory);
TspProcessorParts makeTspProcessorParts();

// A demux that keeps only its run state and the values it was given.
class BasicEsDemux : public DemuxControl {
 public:
  void start(bool afterSeek) override;
  int32_t stop() override;
  void flush() override;
  DemuxRunState runState() const override;
  void markDiscontinuity() override { discontinuities_++; }
  void useRawStreams() override { rawStreams_ = true; }
  void selectInputHint(uint8_t kind) override { inputHint_ = kind; }
  void resetAudio() override { audioResets_++; }
  void setAudioLanguage(const std::string& language) override { audioLanguage_ = language; }
  void setColorspace(int32_t code) override { colorspace_ = code; }

  int32_t starts() const { return starts_; }
  bool lastStartAfterSeek() const { return lastAfterSeek_; }
  int32_t flushes() const { return flushes_; }
  int32_t discontinuities() const { return discontinuities_; }
  int32_t audioResets() const { return audioResets_; }
  bool rawStreams() const { return rawStreams_; }
  uint8_t inputHint() const { return inputHint_; }
  const std::string& audioLanguage() const { return audioLanguage_; }
  int32_t colorspace() const { return colorspace_; }

 private:
  std::atomic<int32_t> state_{0};
  std::atomic<int32_t> starts_{0}, flushes_{0}, discontinuities_{0}, audioResets_{0};
  std::atomic<bool> lastAfterSeek_{false}, rawStreams_{false};
  std::atomic<uint8_t> inputHint_{0};
  std::string audioLanguage_;
  std::atomic<int32_t> colorspace_{2};
};
