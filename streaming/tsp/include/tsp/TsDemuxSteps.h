// The two demux steps of a session: each fetches the units of its track from the engine into
// its chunk, runs its path (transport-stream packet loop, packed audio or raw elementary
// streams) and returns as soon as the decoder produced an output.
#pragma once

#include <cstdint>
#include <memory>

#include "tsp/AbrEngine.h"
#include "tsp/ChunkIntake.h"
#include "tsp/DecoderOps.h"
#include "tsp/TspProcessorParts.h"

namespace orbel::tsp {

class EsDemux;
class TsProgramHandler;

class TsDemuxSteps final : public ::TspDemuxSteps {
 public:
  int32_t demuxVideo(TspSessionImpl& session) override { return step(session, video_); }
  int32_t demuxAudio(TspSessionImpl& session) override { return step(session, audio_); }

 private:
  // A path's input: the bytes of the unit being read, in the path's chunk.
  struct Path {
    explicit Path(int32_t t) : track(t) {}
    int32_t track;
    std::unique_ptr<ChunkIntake> intake;
    const uint8_t* data = nullptr;
    uint32_t remaining = 0;
    uint8_t discontinuity = 0;
    uint8_t endOfStream = 0;
    int64_t startTime = -1;
    AbrUnitRef unit;           // a unit larger than one chunk, while its rest is taken
    uint32_t unitOffset = 0;
  };
  int32_t step(TspSessionImpl& session, Path& path);
  bool fetch(TspSessionImpl& session, EsDemux& demux, Path& path);
  void applyResets(EsDemux& demux, Path& path);
  void discard(Path& path);
  int32_t processPackets(EsDemux& demux, TsProgramHandler& handler, Path& path, bool video);
  int32_t demuxPackedAudio(EsDemux& demux, Path& path);

  Path video_{0};
  Path audio_{1};
};

// The parts of a session that plays a stream: the demux, the router over the process's
// decoders and the two demux steps.
TspProcessorParts makeStreamingProcessorParts(const DecoderTables& tables);

}  // namespace orbel::tsp
