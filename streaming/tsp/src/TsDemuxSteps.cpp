// The demux steps: the fetch of units into a path's chunk, the resets at the top of each
// pass, the transport-stream packet loop of each path and the packed-audio step.
#include "tsp/TsDemuxSteps.h"

#include <cstring>

#include "tsp/EsDemux.h"
#include "tsp/PackedAudioReader.h"
#include "tsp/RawEsInput.h"
#include "tsp/TsPacket.h"
#include "tsp/TsProgramHandler.h"
#include "tsp/TspDecoderRouter.h"
#include "tsp/TspSessionImpl.h"
#include "tsp/TspStatistics.h"

namespace orbel::tsp {

namespace {

bool running(const EsDemux& demux) { return demux.runState() == DemuxRunState::Running; }

void resetSlotOf(EsStreamSlots& context, uint16_t pid, int32_t index) {
  if (pid != kNoPid) context.releaseSlot(pid, index);
}

// A failed delivery to the PES assembly (or a failed packed-audio parse) on a path whose PID
// is known, in the path's statistics word.
void countFailedDelivery(bool video, uint16_t pid) {
  if (pid == kNoPid) return;
  TspStatistics::shared().add(
      video ? TspStatistics::kVideoFailedDeliveries : TspStatistics::kAudioFailedDeliveries, 1);
}

// The continuity of the selected PID's packets on a path: a packet whose counter is not the
// expected one disarms the path (its packets are marked for the assembly from then on) and is
// counted as a break with the packets missing at it; on the video path a packet that repeats
// the previous one's counter (ISO/IEC 13818-1 allows one duplicate) is no break. Without an
// expected counter (the path's first packet) the path is disarmed and nothing is counted.
void followContinuity(bool video, uint8_t counter, int32_t& next, uint8_t& armed) {
  if (next == -1) {
    armed = 0;
  } else if (counter != next && !(video && counter == ((next - 1) & 0x0F))) {
    armed = 0;
    TspStatistics& statistics = TspStatistics::shared();
    statistics.add(video ? TspStatistics::kVideoContinuityBreaks
                         : TspStatistics::kAudioContinuityBreaks,
                   1);
    statistics.add(video ? TspStatistics::kVideoPacketsMissing : TspStatistics::kAudioPacketsMissing,
                   static_cast<uint32_t>((counter - next) & 0x0F));
  }
  next = (counter + 1) & 0x0F;
}

}  // namespace

void TsDemuxSteps::discard(Path& path) {
  if (path.intake) path.intake->discard();
  path.data = nullptr;
  path.remaining = 0;
  path.unit.reset();
  path.unitOffset = 0;
}

void TsDemuxSteps::applyResets(EsDemux& demux, Path& path) {
  const bool video = path.track == 0;
  TsProgramHandler& handler = video ? demux.videoHandler() : demux.audioHandler();
  if (handler.resetRequested) {
    EsStreamSlots& context = handler.context();
    resetSlotOf(context, context.audioPid, kAudioIndex);
    resetSlotOf(context, context.videoPid, kVideoIndex);
    handler.resetRequested = 0;
    discard(path);
  }
  if (!video && demux.packedAudio().resetRequested) {
    demux.packedAudio().reset();
    discard(path);
  }
  RawEsInput& raw = video ? demux.rawVideo() : demux.rawAudio();
  if (raw.flushPending) {
    raw.flushPending = 0;
    discard(path);
  }
}

bool TsDemuxSteps::fetch(TspSessionImpl& session, EsDemux& demux, Path& path) {
  if (!path.intake) path.intake = std::make_unique<ChunkIntake>(demux.arena());
  // The rest of a unit larger than one chunk comes first.
  AbrUnitRef unit = std::move(path.unit);
  if (!unit) {
    path.unitOffset = 0;
    if (!session.fetchUnit(path.track, unit)) return false;
    path.discontinuity = unit->discontinuity;
    if (unit->discontinuity) path.intake->carry(nullptr, 0);  // no packet goes across a break
    path.endOfStream = 0;
    const auto timing = unit->timing();
    path.startTime =
        unit->rawElementaryStream && timing.first && timing.second ? timing.second->startTime : -1;
  }
  path.remaining = 0;
  path.data = nullptr;
  int32_t r = 0;
  uint32_t taken = 0;
  const uint32_t left = unit->size > path.unitOffset ? unit->size - path.unitOffset : 0;
  if (left > 0 && unit->data) {
    r = path.intake->takeChunk(unit->data + path.unitOffset, left, &path.data, &taken);
    if (r == 0) path.remaining = path.intake->length();  // the carried bytes, then those taken
  }
  path.unitOffset += taken;
  if (r == 0 && taken > 0 && path.unitOffset < unit->size) {
    path.unit = std::move(unit);  // the end flag waits for the unit's last chunk
  } else {
    path.endOfStream = unit->endOfStream;
    session.returnUnit(path.track, std::move(unit));
  }
  if (path.track == 1 && path.remaining > 0) demux.detectFormat(path.data, path.remaining);
  return r == 0;
}

int32_t TsDemuxSteps::processPackets(EsDemux& demux, TsProgramHandler& handler, Path& path,
                                     bool video) {
  EsStreamSlots& context = handler.context();
  if (!video && context.framingPending) {
    if (PesSlot* slot = context.slotOf(kAudioIndex)) return context.drain(*slot);
    context.framingPending = 0;
  }
  context.wantsInput = 1;
  if (path.remaining < kTsPacketSize) {
    // A tail shorter than a packet: a packet's start that the next chunk goes on with when
    // the stream lost its alignment, so it goes before that chunk (an aligned stream's chunks
    // end on packet borders). At the end of the input it is dropped.
    if (path.remaining > 0 && path.data[0] == 0x47 && !path.endOfStream && path.intake)
      path.intake->carry(path.data, path.remaining);
    path.remaining = 0;
  }
  int32_t result = 0;
  const uint8_t selectedBit = video ? TsProgramHandler::kVideoSelected : TsProgramHandler::kAudioSelected;
  while (context.wantsInput && path.remaining >= kTsPacketSize) {
    if (handler.resetRequested || result != 0 || !running(demux)) break;
    // Bytes that are no packet (junk, the rest of a cut packet, carried bytes that the next
    // unit does not go on with): on from the next packet start, instead of reading every later
    // packet of the chunk out of step. A sync byte whose successor is not a packet further on
    // gives way to a start inside it that is; without one, only that successor is damaged.
    const uint32_t skip = tsPacketSkip(path.data, path.remaining);
    if (skip > 0) {
      path.data += skip;
      path.remaining -= skip;
      continue;
    }
    uint8_t* packet = const_cast<uint8_t*>(path.data);  // the path's own chunk
    path.data += kTsPacketSize;
    path.remaining -= kTsPacketSize;
    if (packet[1] & 0x20) {
      handler.videoMarkerPending = 1;
      handler.audioMarkerPending = 1;
    }
    TsPacketHeader header;
    result = parseTsPacketHeader(packet, &header);
    if (result != 0) continue;
    if (header.reservedScrambling) continue;
    if (video ? !handler.videoEnabled() : !handler.audioEnabled()) continue;
    if (header.sectionStart) handler.processPsi(packet);
    if (video && header.pid == context.metadataPid && (handler.selection & TsProgramHandler::kPmtSeen)) {
      handler.collectMetadata(packet);
      continue;
    }
    const uint16_t pid = video ? context.videoPid : context.audioPid;
    if (!(handler.selection & selectedBit) || !running(demux) || header.pid != pid) continue;
    uint8_t& marker = video ? handler.videoMarkerPending : handler.audioMarkerPending;
    uint8_t& armed = video ? handler.videoContinuityArmed : handler.audioContinuityArmed;
    int32_t& next = video ? handler.videoNextContinuity : handler.audioNextContinuity;
    if (marker || !armed) {
      marker = 0;
      packet[1] |= 0x20;  // the assembly takes this packet's counter as the expected one
    }
    followContinuity(video, header.continuityCounter, next, armed);
    const int32_t index = video ? kVideoIndex : kAudioIndex;
    int32_t r = processTsPackets(handler, true, packet, 1);
    if (r != 0) {
      countFailedDelivery(video, pid);
      resetSlotOf(context, pid, index);
      if (r == kContinuityBreak) {
        r = processTsPackets(handler, true, packet, 1);
        if (r != 0) resetSlotOf(context, pid, index);
      }
    }
    result = r;
  }
  return result;
}

int32_t TsDemuxSteps::demuxPackedAudio(EsDemux& demux, Path& path) {
  PackedAudioReader& reader = demux.packedAudio();
  EsStreamSlots& context = reader.context();
  context.wantsInput = 1;
  if (path.remaining > 0) {
    reader.take(path.data, path.remaining);
    context.audioPid = kPackedAudioPid;
    if (!reader.streamAnnounced) {
      reader.streamAnnounced = 1;
      demux.setAudioStreamType(15);
      demux.announceStream(15, kPackedAudioPid);
      // Packed audio carries no video: the audio does not wait for a picture.
      if (demux.router()) demux.router()->setVideoAbsent(true);
    }
  }
  const uint64_t skipped = reader.skippedBytes();
  int32_t r = reader.parse(context);
  // A parse failed when it had to pass over bytes that are no frame (its -1 after a frame that
  // an earlier call framed, or while a frame's bytes are still to come, is no failure).
  if (reader.skippedBytes() != skipped) countFailedDelivery(false, context.audioPid);
  if (r != 0 && context.audioPid != kNoPid) {
    resetSlotOf(context, context.audioPid, kAudioIndex);
    r = 0;
  }
  return r;
}

int32_t TsDemuxSteps::step(TspSessionImpl& session, Path& path) {
  auto* demux = dynamic_cast<EsDemux*>(session.demux());
  if (!demux) return -1;
  const bool video = path.track == 0;
  do {
    applyResets(*demux, path);
    const DemuxInputFormat format = demux->inputFormat();
    EsStreamSlots* inUse = nullptr;
    int32_t r = 0;
    bool ended = false;
    if (format == DemuxInputFormat::RawStreams) {
      RawEsInput& raw = video ? demux->rawVideo() : demux->rawAudio();
      inUse = raw.context.get();
      inUse->wantsInput = 1;
      if (path.remaining > 0) {
        r = video ? consumeH264(*demux, raw, path.data, path.remaining, path.discontinuity, path.startTime)
                  : consumeAdts(*demux, raw, path.data, path.remaining, path.discontinuity, path.startTime);
        if (r != 0) raw.flushPending = 0;
      }
      if (path.endOfStream && path.remaining == 0) {
        if (video && running(*demux) && demux->router() && demux->router()->drainVideo(&session))
          return 0;
        video ? endRawVideo(*demux) : endRawAudio(*demux);
        ended = true;
      }
    } else if (!video && format == DemuxInputFormat::PackedAudio) {
      inUse = &demux->packedAudio().context();
      r = demuxPackedAudio(*demux, path);
      if (path.endOfStream && path.remaining == 0 && running(*demux)) {
        demux->packedAudio().finishInput(*inUse);
        endRawAudio(*demux);
        ended = true;
      }
    } else if (video || format == DemuxInputFormat::TransportStream) {
      TsProgramHandler& handler = video ? demux->videoHandler() : demux->audioHandler();
      inUse = &handler.context();
      r = processPackets(*demux, handler, path, video);
      if (path.endOfStream && path.remaining == 0 && running(*demux) && demux->router()) {
        if (video) {
          // At the end nothing closes the last access unit: it goes out as it stands.
          inUse->wantsInput = 1;
          PesSlot* slot = inUse->slotOf(kVideoIndex);
          if (slot && inUse->finishVideoUnit(*slot) && !inUse->wantsInput) return 0;
          // The pictures the decoder still holds go out one per step before the end.
          if (demux->router()->drainVideo(&session)) return 0;
          demux->router()->commitVideo(&session, -1, 1);
        } else {
          // The frames still buffered go out before the end, one per step: those the scan
          // finds, now over every byte (while more could follow it leaves the last few
          // unread, where a short frame such as a silent AAC one lies whole), then the last
          // one, which no header behind confirms.
          if (!inUse->wantsInput) return 0;
          if (PesSlot* slot = inUse->slotOf(kAudioIndex)) {
            while (inUse->wantsInput) {
              if (inUse->drain(*slot, true) == 0 && inUse->framingPending) continue;
              inUse->framingPending = 0;
              if (!inUse->finishAudioUnit(*slot)) break;
            }
            if (!inUse->wantsInput) return 0;
          }
          endRawAudio(*demux);
        }
        ended = true;
      }
    } else {
      path.remaining = 0;  // not detected (yet): dropped
      demux->audioHandler().context().wantsInput = 1;
      inUse = &demux->audioHandler().context();
    }
    if (ended) path.endOfStream = 0;
    if (r != 0) return video ? r : -1;
    if (ended || !inUse->wantsInput) return 0;
    if (!path.data || path.remaining == 0) {
      if (!fetch(session, *demux, path)) return -1;
    }
  } while (running(*demux));
  return 0;
}

TspProcessorParts makeStreamingProcessorParts(const DecoderTables& tables) {
  TspProcessorParts parts;
  parts.demux = std::make_unique<EsDemux>();
  parts.router = std::make_unique<TspDecoderRouter>(tables);
  parts.steps = std::make_unique<TsDemuxSteps>();
  return parts;
}

}  // namespace orbel::tsp
