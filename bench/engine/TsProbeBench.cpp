// The transport-stream packet probe walking a 100 MB ffmpeg-made transport stream held in
// memory as 64 KiB download pieces (a packet cut by a piece border is assembled on the stack,
// as the planners do): sync, PID, PCR and, at each PES start, kind, length, PTS and DTS. The
// reference is `ffmpeg -i f.ts -c copy -f null -` on the same file, the demux a remux to
// nothing costs. First the walk's PES starts are checked against ffprobe's (the packets that
// carry a position); then the runs alternate, one thread each. Prints the medians in MB/s;
// no ratio, since the remux does more work than the walk and would flatter it.
//
//   engine_ts_probe [runs] [folder for the 100 MB stream, default /tmp]
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pipeline/ts/TsProbe.h"

#include "Median.h"

namespace {

using sentrava::bench::median;

using Clock = std::chrono::steady_clock;
using orbel::abr::ClockTime;
using orbel::abr::TsProbe;
constexpr size_t kPiece = 64 * 1024;

struct WalkResult {
  uint64_t pesStarts = 0;
  uint64_t timeSum = 0;  // PTS + DTS in 90 kHz units, over every PES start
  uint64_t pcrs = 0;
};

void probePacket(const uint8_t* packet, WalkResult& r) {
  const TsProbe probe(packet);
  if (!probe.hasSync()) return;
  if (probe.readPcr().isValid()) ++r.pcrs;
  uint16_t length = 0;
  uint8_t kind = 0;
  ClockTime pts, dts;
  if (probe.readPesStart(length, &kind, &pts, &dts) && kind != 0) {
    ++r.pesStarts;
    if (pts.isValid()) r.timeSum += pts.toPts();
    if (dts.isValid()) r.timeSum += dts.toPts();
  }
}

// The pieces in order, as a download delivers them.
WalkResult walk(const std::vector<std::vector<uint8_t>>& pieces) {
  WalkResult r;
  uint8_t straddling[188];
  size_t held = 0;  // bytes of a cut packet kept from the previous piece
  for (const auto& piece : pieces) {
    size_t at = 0;
    if (held > 0) {
      const size_t need = 188 - held;
      std::memcpy(straddling + held, piece.data(), need);
      probePacket(straddling, r);
      at = need;
      held = 0;
    }
    for (; at + 188 <= piece.size(); at += 188) probePacket(piece.data() + at, r);
    held = piece.size() - at;
    std::memcpy(straddling, piece.data() + at, held);
  }
  return r;
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string folder = argc > 2 ? argv[2] : "/tmp";
  const std::string file = folder + "/engine_ts_probe_100mb.ts";
  if (!std::ifstream(file)) {
    std::printf("making %s with ffmpeg ...\n", file.c_str());
    const std::string make =
        "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=640x360:rate=25 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 40 -c:v libx264 -preset ultrafast "
        "-b:v 20M -minrate 20M -maxrate 20M -bufsize 4M -x264-params nal-hrd=cbr -pix_fmt yuv420p "
        "-c:a aac -b:a 128k "
        "-f mpegts '" +
        file + "'";
    if (std::system(make.c_str()) != 0) return 1;
  }
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> flat((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t at = 0; at < flat.size(); at += kPiece) {
    pieces.emplace_back(flat.begin() + long(at),
                        flat.begin() + long(std::min(flat.size(), at + kPiece)));
  }
  const double mb = double(flat.size()) / 1e6;

  // The same PES starts as ffprobe's positioned packets, with the same time stamps.
  const WalkResult ours = walk(pieces);
  const std::string probe =
      run("ffprobe -v error -show_entries packet=pts,dts,pos -of csv=p=0 '" + file + "'");
  WalkResult reference;
  for (size_t at = 0; at < probe.size();) {
    const size_t end = probe.find('\n', at);
    const std::string line = probe.substr(at, end - at);
    at = end == std::string::npos ? probe.size() : end + 1;
    unsigned long long pts = 0, dts = 0, pos = 0;
    if (std::sscanf(line.c_str(), "%llu,%llu,%llu", &pts, &dts, &pos) == 3) {
      ++reference.pesStarts;
      reference.timeSum += pts + (dts != pts ? dts : 0);
    }
  }
  if (ours.pesStarts != reference.pesStarts || ours.timeSum != reference.timeSum) {
    std::printf("mismatch: %llu PES starts (time sum %llu), ffprobe %llu (%llu)\n",
                (unsigned long long)ours.pesStarts, (unsigned long long)ours.timeSum,
                (unsigned long long)reference.pesStarts, (unsigned long long)reference.timeSum);
    return 1;
  }
  std::printf("%.1f MB, %llu PES starts (as ffprobe), %llu PCRs\n", mb,
              (unsigned long long)ours.pesStarts, (unsigned long long)ours.pcrs);

  const std::string remux = "ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -i '" + file +
                            "' -c copy -f null - </dev/null";
  std::vector<double> oursMs, ffmpegMs;
  volatile uint64_t sink = 0;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    sink = sink + walk(pieces).pesStarts;
    const auto t1 = Clock::now();
    if (std::system(remux.c_str()) != 0) return 1;
    const auto t2 = Clock::now();
    oursMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    ffmpegMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  const double o = median(oursMs), f = median(ffmpegMs);
  std::printf("TsProbe walk, 64 KiB pieces: %8.1f MB/s (%.1f ms)\n", mb / (o / 1000), o);
  std::printf("ffmpeg -c copy -f null:      %8.1f MB/s (%.1f ms)\n", mb / (f / 1000), f);
  // Not like with like: ffmpeg's run also starts a process, assembles whole packets and
  // writes them; no library here walks packets alone. So no ratio: the second line is only
  // the scale of a full demux.
  std::printf("(no ratio: the remux does more than the walk; it shows a demux's scale)\n");
  return 0;
}
