#pragma once
// ffmpeg's DASH presentation of three video representations of one test picture (480x360 at
// 1500 kbit/s, 320x240 at 500 kbit/s, 160x120 at 150 kbit/s; H.264 with a key frame every
// 2 s, so the representations' 2 s segments start together) and one AAC audio
// representation, 24 s, template + timeline. Made once below the fixtures root as
// "dash-ladder/ladder.mpd" (init-stream<r>.m4s, chunk-stream<r>-<n>.m4s with n from 1; video
// representations 0, 1, 2, audio 3), made aside and renamed into place so tests running
// alongside never see half of it.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "enginetest/StreamFixtures.h"

namespace dashtest {

struct LadderRung {
  int representation;
  int width;
  int height;
  int bitrate;  // as the MPD declares it
};
inline constexpr LadderRung kLadder[3] = {
    {0, 480, 360, 1500000}, {1, 320, 240, 500000}, {2, 160, 120, 150000}};
inline constexpr int kLadderSegments = 12;

// The folder's path below the fixtures root ("dash-ladder"); empty when ffmpeg failed. With
// `singleFile`, "dash-ladder-single": each representation one file (ladder-stream<r>.mp4) of
// one fragment per segment, each led by its own index, listed by byte ranges.
inline std::string makeLadder(bool singleFile = false) {
  const std::string root = enginetest::fixturesRoot();
  const std::string name = singleFile ? "dash-ladder-single" : "dash-ladder";
  const std::string folder = root + "/" + name;
  if (std::FILE* f = std::fopen((folder + "/ladder.mpd").c_str(), "rb")) {
    std::fclose(f);
    return name;
  }
  const std::string aside = folder + ".tmp" + std::to_string(::getpid());
  enginetest::runProgram({"rm", "-rf", aside});
  enginetest::runProgram({"mkdir", "-p", aside});
  // clang-format off
  enginetest::runProgram(
      {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
       "testsrc2=size=480x360:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
       "-filter_complex", "[0:v]split=3[v0][v1][v2];[v1]scale=320:240[s1];[v2]scale=160:120[s2]",
       "-map", "[v0]", "-map", "[s1]", "-map", "[s2]", "-map", "1:a", "-t", "24", "-c:v",
       "libx264", "-preset", "ultrafast", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0",
       "-pix_fmt", "yuv420p", "-b:v:0", "1500k", "-b:v:1", "500k", "-b:v:2", "150k", "-c:a",
       "aac", "-b:a", "64k", "-f", "dash", "-seg_duration", "2", "-use_template", "1",
       "-use_timeline", "1", "-single_file", singleFile ? "1" : "0",
       "-adaptation_sets", "id=0,streams=v id=1,streams=a", aside + "/ladder.mpd"});
  // clang-format on
  if (std::FILE* f = std::fopen((aside + "/ladder.mpd").c_str(), "rb")) {
    std::fclose(f);
  } else {
    return {};
  }
  // Another run may have put its copy in place first: then this one goes.
  if (std::rename(aside.c_str(), folder.c_str()) != 0) enginetest::runProgram({"rm", "-rf", aside});
  return name;
}

// The origin path of a representation's initialisation segment and of its segment `number`
// (0-based, as the stream numbers them).
inline std::string ladderInit(int representation) {
  return "/dash-ladder/init-stream" + std::to_string(representation) + ".m4s";
}
inline std::string ladderChunk(int representation, int number) {
  char name[64];
  std::snprintf(name, sizeof name, "/dash-ladder/chunk-stream%d-%05d.m4s", representation,
                number + 1);
  return name;
}

}  // namespace dashtest
