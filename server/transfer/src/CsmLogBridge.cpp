#include "server/transfer/CsmLogBridge.h"

#include "common/Log.h"

#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <string>

namespace varn {

namespace {

// Filled once, by the first call (a function-local static: its initialisation is locked).
const std::map<int, unsigned>& levelTable() {
  namespace lvl = orbel::util::level;
  static const std::map<int, unsigned> table = {
      {0, lvl::LOW}, {1, lvl::MSG}, {2, lvl::WRN}, {3, lvl::MIL}, {4, lvl::ERR}, {5, lvl::FTL}};
  return table;
}

void writeChunk(unsigned level, const char* chunk, size_t length, int line) {
  if (!hasDefaultLogger()) return;
  std::string text;
  try {
    text.assign(chunk, length);
  } catch (const std::bad_alloc&) {
    return;  // the chunk is skipped
  }
  ::logMessage(true, level, "", "csm", "CSMLogBridge", line, "csm_log_vprint", "%s", text.c_str());
}

}  // namespace

unsigned csmLogLevel(int libraryLevel) {
  const auto& table = levelTable();
  auto found = table.find(libraryLevel);
  return found == table.end() ? 0u : found->second;
}

extern "C" int csmLogBridge(int level, int, const char* format, va_list args) {
  if (!format) return 0;
  const unsigned loggerLevel = csmLogLevel(level);
  // Measuring consumes a va_list: measure a copy, format from the original.
  va_list measure;
  va_copy(measure, args);
  const int n = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n <= 0) return 0;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(n) + 1]);
  if (!buffer) return 0;
  std::vsnprintf(buffer.get(), size_t(n) + 1, format, args);
  const char* at = buffer.get();
  size_t remaining = size_t(n);
  for (; remaining > kCsmLogChunkSize; remaining -= kCsmLogChunkSize, at += kCsmLogChunkSize)
    writeChunk(loggerLevel, at, kCsmLogChunkSize, kCsmLogChunkLine);
  writeChunk(loggerLevel, at, remaining, kCsmLogLastLine);
  return 0;
}

int csmLogBridgeCall(int level, int unused, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = csmLogBridge(level, unused, format, args);
  va_end(args);
  return result;
}

}  // namespace varn
