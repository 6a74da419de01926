#include "TraceLog.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// "<position> <name> <bits> = <value>": true when `text` is such an element line.
bool parseField(const std::string& text, TraceField* field) {
  std::istringstream in(text);
  std::string position, bits, equals, value;
  if (!(in >> position >> field->name >> bits >> equals >> value) || equals != "=") return false;
  for (char c : position) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  for (char c : bits) {
    if (c != '0' && c != '1') return false;
  }
  field->position = std::stoll(position);
  field->value = std::stoll(value);
  return true;
}

}  // namespace

std::vector<TraceUnit> readTraceLog(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  static const std::string kPrefix = "[trace_headers @ ";
  std::vector<TraceUnit> units;
  bool inPackets = false;  // the extradata printed first repeats the stream's first units
  std::string pendingTitle;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(kPrefix, 0) != 0) continue;
    std::size_t close = line.find("] ");
    if (close == std::string::npos) continue;
    std::string text = line.substr(close + 2);
    if (text.rfind("Packet:", 0) == 0) {
      inPackets = true;
      continue;
    }
    if (!inPackets) continue;
    TraceField field;
    if (!parseField(text, &field)) {
      pendingTitle = text;
      continue;
    }
    if (field.name == "forbidden_zero_bit" && field.position == 0) {
      // The title before a unit's first element names the unit.
      units.push_back(TraceUnit{pendingTitle, {}});
      pendingTitle.clear();
    } else if (!pendingTitle.empty() && !units.empty()) {
      units.back().entries.push_back(TraceEntry{true, pendingTitle, {}});
      pendingTitle.clear();
    }
    if (!units.empty()) units.back().entries.push_back(TraceEntry{false, "", field});
  }
  return units;
}
