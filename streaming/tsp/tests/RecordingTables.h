// Decoder tables whose slots record each call: which table, which instance, which event.
#pragma once

#include <string>
#include <vector>

#include "tsp/DecoderOps.h"

namespace tsp_test {

struct TableCall {
  std::string table;
  std::string op;  // "create", "destroy", "control", "reset"
  orbel::tsp::DecoderInstance instance = nullptr;
  int32_t eventKind = 0;
  uint32_t multithreading = 0;  // create: the parameters' multithreading word
};

inline std::vector<TableCall>& tableCalls() {
  static std::vector<TableCall> calls;
  return calls;
}

// An instance remembers the table that made it.
struct RecordedInstance {
  const char* table;
};

template <const char* Name>
struct RecordingTable {
  static int32_t create(orbel::tsp::DecoderInstance* out,
                        const orbel::tsp::DecoderCreateParams* params) {
    auto* instance = new RecordedInstance{Name};
    *out = instance;
    tableCalls().push_back({Name, "create", instance, 0, params ? params->multithreading : 0});
    return 0;
  }
  static int32_t destroy(orbel::tsp::DecoderInstance instance) {
    tableCalls().push_back({Name, "destroy", instance, 0});
    // Driven through its own table only.
    const bool own = std::string(static_cast<RecordedInstance*>(instance)->table) == Name;
    delete static_cast<RecordedInstance*>(instance);
    return own ? 0 : -7;
  }
  static int32_t reset(orbel::tsp::DecoderInstance instance) {
    tableCalls().push_back({Name, "reset", instance, 0});
    return 0;
  }
  static int32_t query(orbel::tsp::DecoderInstance) { return 0; }
  static int32_t control(orbel::tsp::DecoderInstance instance, ProgramEvent* event) {
    tableCalls().push_back({Name, "control", instance, int32_t(event->kind)});
    return 0;
  }
  static constexpr orbel::tsp::DecoderOps ops = {create, destroy, nullptr, nullptr, reset,
                                                 query,  nullptr, control, nullptr};
};

inline constexpr char kAc3Name[] = "ac3";
inline constexpr char kH264Name[] = "h264";
inline constexpr char kAacName[] = "aac";
inline constexpr char kMpegVideoName[] = "mpv";
inline constexpr char kMpegAudioName[] = "mpa";

inline orbel::tsp::DecoderTables recordingTables() {
  tableCalls().clear();
  return {&RecordingTable<kAc3Name>::ops, &RecordingTable<kH264Name>::ops,
          &RecordingTable<kAacName>::ops, &RecordingTable<kMpegVideoName>::ops,
          &RecordingTable<kMpegAudioName>::ops};
}

inline std::vector<std::string> callsOf(const std::string& op) {
  std::vector<std::string> tables;
  for (const auto& c : tableCalls())
    if (c.op == op) tables.push_back(c.table);
  return tables;
}

}  // namespace tsp_test
