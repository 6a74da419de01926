// The session's input object: control (start, stop, flush, resets, input-format detection),
// the two program handlers, the packed-audio reader and the raw inputs, and the stream-format
// events that the scanners' findings become.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tsp/EsHeaders.h"
#include "tsp/EsStreamSlots.h"
#include "tsp/PackedAudioReader.h"
#include "tsp/ProgramEvent.h"
#include "tsp/RawEsInput.h"
#include "tsp/TsProgramHandler.h"
#include "tsp/TspProcessorParts.h"

class TspScatterArena;
class TspSessionImpl;

namespace orbel::tsp {

class TspDecoderRouter;

// What the input of the session is.
enum class DemuxInputFormat : int32_t {
  Unknown = -1,
  None = 0,  // reset, not yet detected again
  TransportStream = 1,
  PackedAudio = 2,  // ADTS audio introduced by an ID3 tag
  RawStreams = 3,   // one elementary stream per delivered unit
};

constexpr int32_t kNoAudioStreamType = 0xFFFF;
constexpr int32_t kUnsupportedStreamCode = 50462;
// A stream whose media the decoders cannot play, given a stream type they take: as fatal as an
// unsupported stream type for video (kUnsupportedStreamCode); for audio a warning
// (kUnsupportedAudioCode, the same mapped code at severity 1), the pictures play on in silence.
constexpr int32_t kUnsupportedAudioCode = 50463;

// Picture bytes of a colour format: 0 for codes below 2 or above 10; width x height times 3/2
// (code 3), 3 (5, 7), 4 (6), 1 (10), else 2.
int32_t frameBytes(int32_t width, int32_t height, int32_t colourFormat);

class EsDemux final : public ::DemuxControl {
 public:
  explicit EsDemux(TspScatterArena& arena = sharedArena());
  ~EsDemux() override;
  EsDemux(const EsDemux&) = delete;
  EsDemux& operator=(const EsDemux&) = delete;

  static TspScatterArena& sharedArena();

  // ::DemuxControl
  void attach(TspSessionImpl& session) override;
  void start(bool afterSeek) override;
  int32_t stop() override;
  void flush() override;
  DemuxRunState runState() const override;
  void markDiscontinuity() override;
  void useRawStreams() override;
  void selectInputHint(uint8_t kind) override;  // hint 1 for a nonzero byte, 2 otherwise
  void resetAudio() override;
  void setAudioLanguage(const std::string& language) override;
  void setColorspace(int32_t code) override { colourFormat_.store(code); }

  void setInputHint(int32_t hint);
  // Looks at the first bytes of a new input; true when the input format is now known.
  bool detectFormat(const uint8_t* data, size_t count);

  // Program events.
  int32_t announceStream(int32_t streamType, int32_t pid);
  int32_t onStreamInfo(int32_t pid, const ProgramEvent& event);
  int32_t onAudioFormat(int32_t pid, const AudioHeaderInfo& info);
  int32_t onH264Parameters(int32_t pid, const H264SequenceInfo& info);
  int32_t onPesHeader(int32_t pid, const PesHeaderInfo& info);
  int32_t onSequenceExtension(int32_t pid, const MpegSequenceExtension& info);
  int32_t onSequenceHeader(int32_t pid, const MpegSequenceHeader& info);

  // One complete access unit or audio frame of a slot to the decoder router. Built with the
  // video demux path.
  void deliverPes(EsStreamSlots& slots, PesSlot& slot, const uint8_t* unit, int32_t length,
                  int64_t pts, int64_t dts);

  // The stream-type word: set (and every waiter woken) whenever a stream is chosen.
  int32_t audioStreamType() const { return audioStreamType_.load(); }
  void setAudioStreamType(int32_t type);
  // Waits until the stream type differs from `seen` or the timeout passes; the type.
  int32_t waitStreamTypeChange(int32_t seen, std::chrono::milliseconds timeout);

  DemuxInputFormat inputFormat() const {
    return static_cast<DemuxInputFormat>(inputFormat_.load());
  }
  int32_t inputHint() const { return inputHint_.load(); }
  int32_t colourFormat() const { return colourFormat_.load(); }
  std::string audioLanguage() const;
  VideoFormatInfo videoFormat() const { return load(videoFormat_); }
  VideoFormatInfo announcedVideoFormat() const { return load(announcedFormat_); }

  TsProgramHandler& videoHandler() { return *videoHandler_; }
  TsProgramHandler& audioHandler() { return *audioHandler_; }
  PackedAudioReader& packedAudio() { return *packedAudio_; }
  RawEsInput& rawVideo() { return rawVideo_; }
  RawEsInput& rawAudio() { return rawAudio_; }
  // The stream contexts by input format.
  EsStreamSlots& audioContext();
  EsStreamSlots& videoContext();

  TspSessionImpl* session() const { return session_; }
  TspDecoderRouter* router() const { return router_; }
  std::string sessionName() const;
  TspScatterArena& arena() const { return arena_; }

 private:
  using FormatWords = std::array<std::atomic<int32_t>, 7>;
  static VideoFormatInfo load(const FormatWords& words);
  static void storeFormat(FormatWords& words, const VideoFormatInfo& format);
  void clearVideoFormat();
  void armRawAudio();
  void armRawVideo();

  TspScatterArena& arena_;
  TspSessionImpl* session_ = nullptr;
  TspDecoderRouter* router_ = nullptr;
  std::unique_ptr<TsProgramHandler> videoHandler_;
  std::unique_ptr<TsProgramHandler> audioHandler_;
  std::unique_ptr<PackedAudioReader> packedAudio_;
  RawEsInput rawVideo_;
  RawEsInput rawAudio_;
  std::atomic<int32_t> runState_{0};
  FormatWords videoFormat_{};
  FormatWords announcedFormat_{};
  std::atomic<int32_t> audioStreamType_{kNoAudioStreamType};
  mutable std::mutex languageLock_;
  std::string audioLanguage_ = "default";
  std::atomic<int32_t> inputFormat_{-1};
  std::atomic<int32_t> inputHint_{1};
  std::atomic<int32_t> colourFormat_{2};
  // Media of the chosen streams that the decoders cannot play was reported (once a tune).
  std::atomic<bool> unsupportedVideoReported_{false};
  std::atomic<bool> unsupportedAudioReported_{false};
  std::mutex streamTypeLock_;
  std::condition_variable streamTypeChanged_;
};

}  // namespace orbel::tsp
