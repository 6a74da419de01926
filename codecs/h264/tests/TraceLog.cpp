#include "TraceLog.h"

#include <fstream>
#include <regex>
#include <stdexcept>

std::vector<TraceUnit> readTraceLog(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  static const std::regex kPrefix(R"(^\[trace_headers @ [^\]]*\] (.*)$)");
  static const std::regex kField(R"(^(\d+)\s+(\S+)\s+[01]+ = (-?\d+)$)");
  std::vector<TraceUnit> units;
  bool inPackets = false;  // the extradata printed first repeats the stream's first units
  std::string pendingTitle;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, kPrefix)) continue;
    std::string text = m[1];
    if (text.rfind("Packet:", 0) == 0) {
      inPackets = true;
      continue;
    }
    if (!inPackets) continue;
    if (std::regex_match(text, m, kField)) {
      TraceField field{m[2], std::stoll(m[3]), std::stoll(m[1])};
      if (field.name == "forbidden_zero_bit" && field.position == 0) {
        // The title before a unit's first element names the unit.
        units.push_back(TraceUnit{pendingTitle, {}});
        pendingTitle.clear();
      } else if (!pendingTitle.empty() && !units.empty()) {
        units.back().entries.push_back(TraceEntry{true, pendingTitle, {}});
        pendingTitle.clear();
      }
      if (units.empty()) continue;
      units.back().entries.push_back(TraceEntry{false, "", field});
    } else {
      pendingTitle = text;
    }
  }
  return units;
}
