// The processor session over a 20 Mbit/s ffmpeg-made transport stream (H.264 + AAC, 60 s):
// the stand-in engine serves the file in 64-packet units, the two demux steps run the packet
// loops, the PES assembly and access-unit framing and hand every unit to null decoders. Both
// sides run as whole processes, alternately, on the same file: this program with --run, and
// `ffmpeg -threads 1 -i f.ts -c copy -f null -` (demux and remux of every packet to nothing).
// First the access units ours delivered are checked against ffprobe's packet counts.
// Usage: tsp_session_throughput [file.ts] [runs]   (pin with bench/support/pin.sh)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Median.h"
#include "tsp/FileAbrEngine.h"
#include "tsp/TsDemuxSteps.h"
#include "tsp/TspDecoderRouter.h"
#include "tsp/TspSession.h"
#include "tsp/TspSessionImpl.h"
#include "tsptest/RecordingSink.h"

namespace {

using namespace orbel::tsp;

long videoUnits = 0, audioUnits = 0;

int32_t nullCreate(DecoderInstance* out, const DecoderCreateParams*) {
  static int instance;
  *out = &instance;
  return 0;
}
int32_t nullZero(DecoderInstance) { return 0; }
int32_t nullVideoDecode(DecoderInstance, const uint8_t*, int32_t size, DecodeUnitInfo, uint8_t) {
  if (size > 0) ++videoUnits;  // not the end's drain steps
  return 0;
}
int32_t nullAudioDecode(DecoderInstance, const uint8_t*, int32_t, DecodeUnitInfo, uint8_t) {
  ++audioUnits;
  return 0;
}
int32_t nullSamples(DecoderInstance, uint8_t*, int32_t*, int64_t*) { return -1; }
int32_t nullPicture(DecoderInstance, uint8_t*, int32_t*, DecodeUnitInfo*, int32_t, int32_t,
                    int32_t, uint8_t*, int32_t*) {
  return -1;
}
int32_t nullControl(DecoderInstance, ProgramEvent*) { return 0; }
constexpr DecoderOps kNullVideo = {nullCreate, nullZero, nullPicture, nullptr,     nullZero,
                                   nullZero,   nullptr,  nullControl, nullVideoDecode};
constexpr DecoderOps kNullAudio = {nullCreate, nullZero, nullptr,     nullSamples, nullZero,
                                   nullZero,   nullptr,  nullControl, nullAudioDecode};

// One pass over the file; prints the units delivered.
int runSession(const std::string& file) {
  DecoderTables tables;
  tables.h264 = &kNullVideo;
  tables.aac = &kNullAudio;
  setTspProcessorFactory([tables] { return makeStreamingProcessorParts(tables); });
  FileAbrEngine::Options options;
  options.unitSize = 188 * 64;
  auto engine = std::make_shared<FileAbrEngine>(AbrEngineCallbacks{}, options);
  int32_t start = 0;
  if (!engine->setUrl(file, start)) return 1;
  tsptest::RecordingSink sink;
  sink.setEngine(engine);
  TspSession session(TspSessionOwner{0, &sink});
  TspSessionImpl* impl = session.impl();
  impl->setIdlePause([] {});
  auto* router = static_cast<TspDecoderRouter*>(impl->router());
  router->setAudioWaitLimit(std::chrono::milliseconds(0));
  router->start();
  impl->demux()->start(false);
  // Each step runs until it fetches nothing more (-1): the null decoders never produce output.
  // After the end unit a step may answer 0 again (a format change nobody takes here).
  FILE* f = std::fopen(file.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  const uint32_t units = static_cast<uint32_t>((std::ftell(f) + options.unitSize - 1) / options.unitSize);
  std::fclose(f);
  while (impl->demuxVideo() == 0 && engine->returnedUnits(0) <= units) {
  }
  while (impl->demuxAudio() == 0 && engine->returnedUnits(1) <= units) {
  }
  impl->demux()->stop();
  std::printf("%ld %ld\n", videoUnits, audioUnits);
  return 0;
}

double timeCommand(const std::string& command, std::string* output) {
  const auto t0 = std::chrono::steady_clock::now();
  std::string text;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) text += buffer;
    if (pclose(p) != 0) return -1;
  } else {
    return -1;
  }
  if (output) *output = text;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long probeCount(const std::string& file, const char* stream) {
  std::string out;
  timeCommand(std::string("ffprobe -v error -count_packets -select_streams ") + stream +
                  " -show_entries stream=nb_read_packets -of csv=p=0 '" + file + "'",
              &out);
  return std::atol(out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--run") return runSession(argv[2]);
  const std::string file = argc > 1 ? argv[1] : "/tmp/tsp-session-20mbit.ts";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    std::fclose(f);
  } else {
    std::printf("making %s with ffmpeg ...\n", file.c_str());
    const std::string make =
        "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=1280x720:rate=25 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 -c:v libx264 -preset ultrafast "
        "-b:v 20M -minrate 20M -maxrate 20M -bufsize 20M -c:a aac -b:a 128k -f mpegts '" +
        file + "'";
    if (std::system(make.c_str()) != 0) return 1;
  }
  FILE* f = std::fopen(file.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  const double mb = double(std::ftell(f)) / 1e6;
  std::fclose(f);

  const std::string ours = "'" + std::string(argv[0]) + "' --run '" + file + "'";
  const std::string ffmpeg =
      "ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -i '" + file + "' -c copy -f null -";
  std::string counts;
  if (timeCommand(ours, &counts) < 0) return 1;
  long v = 0, a = 0;
  std::sscanf(counts.c_str(), "%ld %ld", &v, &a);
  const long pv = probeCount(file, "v"), pa = probeCount(file, "a");
  // Every access unit but the last audio frame (nothing closes it) reaches the decoders.
  if (v != pv || a + 1 < pa || a > pa) {
    std::printf("mismatch: %ld video and %ld audio units, ffprobe %ld and %ld\n", v, a, pv, pa);
    return 1;
  }
  std::printf("%.1f MB; %ld video and %ld audio units (ffprobe %ld, %ld)\n", mb, v, a, pv, pa);
  std::vector<double> o, r;
  timeCommand(ffmpeg, nullptr);  // warm the page cache for both
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) {
      o.push_back(timeCommand(ours, nullptr));
      r.push_back(timeCommand(ffmpeg, nullptr));
    } else {
      r.push_back(timeCommand(ffmpeg, nullptr));
      o.push_back(timeCommand(ours, nullptr));
    }
  }
  const double om = sentrava::bench::median(o), rm = sentrava::bench::median(r);
  std::printf("session, null decoders:      %8.1f MB/s (%.3f s)\n", mb / om, om);
  std::printf("ffmpeg -c copy -f null:      %8.1f MB/s (%.3f s)\n", mb / rm, rm);
  std::printf("ratio (ours / ffmpeg time):  %.2f\n", om / rm);
  return 0;
}
