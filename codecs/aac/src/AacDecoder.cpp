#include "AacDecoder.h"

#include <cstring>
#include <new>

#include "AacChannel.h"
#include "AacFilterBank.h"
#include "AacPcmWriter.h"
#include "AacSpectrum.h"
#include "AacStreamParser.h"
#include "AacSyntax.h"
#include "AacTables.h"
#include "SbrDecoder.h"

namespace sentrava::aac {

// The SBR stage: one SBR instance per element slot, kept across frames.
class SbrStage {
 public:
  static constexpr int kSlots = 64;
  static constexpr int kOutFloats = 1 << 18;   // 1 MiB of floats
  static constexpr int kScratchFloats = 4096;  // 16 KiB

  SbrStage(int coreRate, int coreChannels, bool lowPowerForced, bool psDisabled)
      : coreRate(coreRate),
        coreChannels(coreChannels),
        lowPowerForced(lowPowerForced),
        psDisabled(psDisabled) {
    for (auto& s : slots) s = {-1, nullptr};
    outBuffer = new (std::nothrow) float[kOutFloats + kScratchFloats];
  }
  ~SbrStage() {
    for (auto& s : slots) sbr_free(s.instance);
    delete[] outBuffer;
  }
  bool valid() const { return outBuffer != nullptr; }
  void startFrame() {
    slotIndex = 0;
    outPos = 0;
    outChannels = 0;
  }

  int processElement(const SbrPayload& payload, const float* first, const float* second,
                     bool isLfe) {
    if (slotIndex >= kSlots) return -1;
    Slot& slot = slots[slotIndex++];
    if (!slot.instance) {
      slot.elementKind = payload.elementKind;
      slot.instance = sbr_create(coreRate, 1024);
      sbrForceLowPower(slot.instance, lowPowerForced);
      sbrDisableParametricStereo(slot.instance, psDisabled);
    }
    if (!slot.instance || !outBuffer) return kAacNoMemory;
    float* scratch = outBuffer + kOutFloats;
    std::memcpy(scratch, first, 1024 * sizeof(float));
    int channels = 1;
    if (payload.elementKind == 1 && second) {
      std::memcpy(scratch + 1024, second, 1024 * sizeof(float));
      channels = 2;
    }
    if (sbr_process_frame(slot.instance, &payload, scratch, &channels, isLfe ? 1 : 0) != 0)
      return 0;
    for (int c = 0; c < channels && c < 2; ++c) {
      if (outPos + samplesPerChannel > kOutFloats) break;
      std::memcpy(outBuffer + outPos, scratch + c * samplesPerChannel,
                  samplesPerChannel * sizeof(float));
      outPos += samplesPerChannel;
      ++outChannels;
    }
    return 0;
  }

  struct Slot {
    int elementKind;
    SbrDecoder* instance;
  };
  Slot slots[kSlots];
  float* outBuffer = nullptr;
  int slotIndex = 0;
  int outPos = 0;
  int coreRate;
  int coreChannels;
  bool lowPowerForced;
  bool psDisabled;
  int outChannels = 0;
  int samplesPerChannel = 2048;
};

AacDecoder::AacDecoder() {
  longSetup = createLongSetup();
  if (longSetup) shortSetup = createShortSetup(*longSetup);
}

AacDecoder::~AacDecoder() = default;

int AacDecoder::reinitialise(const AacOutputConfig& output, const AacStreamConfig& stream) {
  if (output.sampleFormat < std::int32_t(AacSampleFormat::kU8) ||
      output.sampleFormat > std::int32_t(AacSampleFormat::kS24Be) || output.maxChannels > 64)
    return -1;
  outputConfig = output;
  if (outputConfig.maxChannels < 0) outputConfig.maxChannels = 0;
  outputConfig.sbrEnabled = output.sbrEnabled ? 1 : 0;
  frameCount = 0;
  sbrDelay = 0;
  parser.reset();
  writer.reset();
  parser.reset(new (std::nothrow) AacStreamParser(this));
  writer.reset(new (std::nothrow) AacPcmWriter(this));
  if (!parser || !writer || !writer->valid()) return -1;
  if (elementList) elementList->resetChannels();
  const auto transportIs = [&](AacTransport t) { return stream.transport == std::int32_t(t); };
  const bool transportOk = transportIs(AacTransport::kAdts) || transportIs(AacTransport::kRaw) ||
                           transportIs(AacTransport::kLatm) ||
                           transportIs(AacTransport::kRawOrAdts);
  const bool typeOk = stream.objectType == 1 || stream.objectType == 2 || stream.objectType == 5 ||
                      stream.objectType == 29;
  if (!transportOk || !typeOk || stream.sampleRate < 0 || stream.channels < 0 ||
      stream.channels > 64)
    return -1;
  streamConfig = stream;
  transport = static_cast<AacTransport>(stream.transport);
  sbrStage.reset();
  return 0;
}

int AacDecoder::frameStep(const std::uint8_t* data, std::int32_t* len, std::int32_t* frameBytes,
                          AacFrameInfo* info, std::uint8_t* pcm, std::int32_t capacity,
                          std::int32_t* written) {
  *written = 0;
  *frameBytes = 0;
  if (!data || !len || !parser || !writer) return kAacBadArgument;
  InputChunk chunk{data, 0, *len, *len};
  writer->setOutput(PcmChunk{pcm, 0, capacity});
  if (writer->hasPending()) {
    writer->flushPending();
    *written = writer->output().written;
    return kAacOk;
  }
  if (parser->setInput(chunk) < 0) return kAacBadInput;
  int result = parse(frameBytes);
  *len = parser->chunk().length - parser->chunk().consumed;
  if (result != kAacOk) return result;
  result = decode(info);
  if (result < 0) return result;
  *written = writer->output().written;
  return kAacOk;
}

int AacDecoder::parse(std::int32_t* frameBytes) {
  if (!elementList) {
    elementList.reset(new (std::nothrow) AacElementList(this));
    if (!elementList) return kAacNoMemory;
  }
  AacBitReader* reader = nullptr;
  int result = parser->nextBlock(&reader);
  if (result == kAacNeedMore) parser->commit();  // the bytes the search passed are done with
  if (result != kAacOk) return result;
  const bool adts = transport == AacTransport::kAdts;
  const bool latm = transport == AacTransport::kLatm;
  if (adts) {
    const bool keepLatmType = audioConfig.marker == AacAudioConfig::kParsed && objectTypeInUse > 4;
    if (!keepLatmType) objectTypeInUse = adtsHeader.profile + 1;
    sfIndex = adtsHeader.samplingFrequencyIndex;
    channelConfiguration = adtsHeader.channelConfiguration;
  } else if (audioConfig.marker == AacAudioConfig::kParsed) {
    objectTypeInUse = audioConfig.objectType;
    sfIndex = sampleRateIndexOf(audioConfig.sampleRate);
    channelConfiguration = audioConfig.channelConfiguration;
  } else {
    objectTypeInUse = streamConfig.objectType;
    sfIndex = sampleRateIndexOf(streamConfig.sampleRate);
    channelConfiguration = streamConfig.channels;
  }
  result = elementList->parseRawDataBlock(*reader);
  if (result > 0 || (!latm && reader->isOverrun())) {
    // An ADTS frame keeps its header for the next call; other input is kept whole.
    if (adts) parser->holdFromHeader();
    return kAacNeedMore;
  }
  if (latm) parser->releasePayload();
  if (adts && adtsHeader.frameLength > 0) parser->skipFromHeader(adtsHeader.frameLength);
  if (result < 0 && !outputConfig.concealErrors) {
    // An ADTS frame has a known end: a bad one consumes itself and no more.
    if (adts) parser->commit();
    return result;
  }
  if (result < 0) frameError = 1;
  *frameBytes = latm ? reader->length() : parser->reader().bytesConsumed();
  parser->commit();
  return kAacOk;
}

namespace {

constexpr std::uint32_t kNoiseBands = 1u << kNoiseCodebook;
constexpr std::uint32_t kIntensityBands = 1u << kIntensityOutOfPhase | 1u << kIntensityInPhase;

}  // namespace

int AacDecoder::reconstructElement(AacChannel* first, AacChannel* second) {
  const std::uint32_t books = first->codebooksUsed | (second ? second->codebooksUsed : 0);
  for (AacChannel* ch : {first, second}) {
    if (!ch) continue;
    toolUsage.shortWindows += ch->windowSequence == kEightShort;
    toolUsage.noise += (ch->codebooksUsed & kNoiseBands) != 0;
    toolUsage.tns += ch->tns.present;
    toolUsage.prediction += objectTypeInUse == 1 && ch->prediction.present;
  }
  if (second) {
    toolUsage.midSide += first->ms.maskPresent != 0;
    toolUsage.intensity += (second->codebooksUsed & kIntensityBands) != 0;
  }
  if (second && first->ms.maskPresent) applyMidSide(*first, *second);
  if (books & kNoiseBands) applyNoise(*first, second, &noiseState);
  if (objectTypeInUse == 1) {
    applyPrediction(*first);
    if (second) applyPrediction(*second);
  }
  if (second && (second->codebooksUsed & kIntensityBands)) applyIntensity(*first, *second);
  for (AacChannel* ch : {first, second}) {
    if (!ch) continue;
    applyTns(*ch);
    if (filterBank(*ch, *longSetup, *shortSetup) < 0) return kAacBadArgument;
  }
  return kAacOk;
}

int AacDecoder::decode(AacFrameInfo* info) {
  *info = AacFrameInfo{0, sampleRateOfIndex(sfIndex), 0, 1024};
  AacElementList& list = *elementList;
  const bool sbrOn = outputConfig.sbrEnabled && sbr_available();
  if (frameError) {
    int channels = prevChannels > 0 ? prevChannels : streamConfig.channels;
    if (list.sbrPresent() && sbrOn) info->sampleRate *= 2;
    int result = writer->writeFrame(nullptr, 1024, channels, info, true);
    if (result < 0) return result;
    info->pcmBytes = bytesPerSample * 1024 * info->channels;
    return kAacOk;
  }
  const int count = list.channelCount();
  // The syntax walk has dequantised the spectra; pulses changed some values after it.
  for (int i = 0; i < count; ++i)
    if (list.slot(i)->pulseDataPresent) inverseQuantise(*list.slot(i));
  for (int i = 0; i < count;) {
    AacChannel* first = list.slot(i)->channel;
    AacChannel* second = nullptr;
    if (first->elementKind == kPairFirst && i + 1 < count) second = list.slot(i + 1)->channel;
    int result = reconstructElement(first, second);
    if (result < 0) return result;
    i += second ? 2 : 1;
  }
  if (!list.sbrPresent() || !sbrOn) {
    info->channels = count;
    if (frameCount > 0) {
      const float* channels[AacElementList::kSlots];
      for (int i = 0; i < count; ++i) channels[i] = list.slot(i)->channel->timeOut;
      int result = writer->writeFrame(channels, 1024, count, info, false);
      if (result < 0) return result;
    }
  } else {
    const int rate = sampleRateOfIndex(sfIndex);
    if (!sbrStage || sbrStage->coreRate != rate || sbrStage->coreChannels != count) {
      sbrStage.reset(new (std::nothrow) SbrStage(rate, count, sbrLowPowerForced, sbrPsDisabled));
      if (!sbrStage || !sbrStage->valid()) {
        sbrStage.reset();
        return kAacNoMemory;
      }
    }
    SbrStage& stage = *sbrStage;
    stage.startFrame();
    for (int i = 0; i < count;) {
      AacChannel* first = list.slot(i)->channel;
      AacChannel* second = nullptr;
      if (first->elementKind == kPairFirst && i + 1 < count) second = list.slot(i + 1)->channel;
      stage.processElement(first->sbrPayload, first->timeOut, second ? second->timeOut : nullptr,
                           first->elementKind == kLfe);
      i += second ? 2 : 1;
    }
    info->sampleRate *= 2;
    const int spc = stage.samplesPerChannel;
    if (frameCount == 0) {
      sbrDelay = 1069;
    } else if (sbrDelay == 0) {
      int result = writer->writeBlock(stage.outBuffer, spc, stage.outChannels, info, false);
      if (result < 0) return result;
    } else {
      if (stage.outChannels > count) sbrDelay += 853;
      if (spc <= sbrDelay) {
        sbrDelay -= spc;
      } else {
        // The last spc - sbrDelay samples of each channel.
        const int keep = spc - sbrDelay;
        float* buffer = stage.outBuffer;
        for (int c = 0; c < stage.outChannels; ++c)
          std::memmove(buffer + c * keep, buffer + c * spc + sbrDelay, keep * sizeof(float));
        int result = writer->writeBlock(buffer, keep, stage.outChannels, info, false);
        if (result < 0) return result;
        sbrDelay = 0;
      }
    }
  }
  info->pcmBytes = bytesPerSample * info->samplesPerChannel * info->channels;
  ++frameCount;
  prevChannels = info->channels;
  return kAacOk;
}

}  // namespace sentrava::aac
