// A decoder core for the tests, and the driver's part of feeding it: splitting a stream into
// units and dispatching them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "H264CoreContext.h"
#include "common/TspAllocationProbe.h"
#include "H264NalDispatch.h"

class TestCore {
 public:
  TestCore();
  ~TestCore();
  TestCore(const TestCore&) = delete;
  TestCore& operator=(const TestCore&) = delete;

  H264CoreContext* get() const { return core_; }
  H264CoreContext* operator->() const { return core_; }

  // Dispatches one NAL unit (header byte first, emulation prevention already removed) from a
  // heap block of exactly its size, so that AddressSanitizer sees any read past it.
  H264NalResult dispatch(const std::vector<uint8_t>& unit);
  // Points the core's reader at an exact-size copy of `rbsp` (kept until the next call).
  void setReader(const std::vector<uint8_t>& rbsp);

 private:
  H264CoreContext* core_;
  std::vector<uint8_t*> blocks_;
};

using Unit = std::vector<uint8_t>;

// Feeds `stream` through h264_split_annexb in chunks whose sizes `nextChunk` chooses, then
// the end-of-stream start code, and returns the non-empty units the splitter completed (each
// released after it is taken, as the driver does).
std::vector<Unit> splitStream(H264CoreContext* core, const std::vector<uint8_t>& stream,
                              const std::function<uint32_t()>& nextChunk);
// The same with a core of its own.
std::vector<Unit> splitStream(const std::vector<uint8_t>& stream,
                              const std::function<uint32_t()>& nextChunk);

// Every unit of `stream` by a plain reading of Annex B: the bytes between start codes, the
// emulation_prevention_three_bytes removed and trailing zero bytes (which no reader counts)
// dropped; units left empty are not listed.
std::vector<Unit> referenceUnits(const std::vector<uint8_t>& stream);

std::vector<uint8_t> readFile(const std::string& path);
// The corpus folder the CTest fixture fills (empty when the tests run without it).
std::string corpusDir();
// The stream names of the corpus.
std::vector<std::string> corpusStreams();
