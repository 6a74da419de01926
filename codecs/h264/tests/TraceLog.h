// Reads the log of ffmpeg's trace_headers bitstream filter: for every NAL unit after the
// stream's first packet, its title and the syntax elements with their values and positions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TraceField {
  std::string name;  // as printed, with its indices: "luma_weight_l0[1]"
  int64_t value;
  int64_t position;  // bit position in the unit
};

struct TraceEntry {
  bool isTitle;  // a sub-title inside a unit (the SEI message kinds)
  std::string title;
  TraceField field;
};

struct TraceUnit {
  std::string title;  // "Sequence Parameter Set", "Slice Header", ...
  std::vector<TraceEntry> entries;
};

std::vector<TraceUnit> readTraceLog(const std::string& path);
