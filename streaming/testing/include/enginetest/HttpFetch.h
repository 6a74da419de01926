#pragma once
// One HTTP exchange through the message client (cmc_*), recorded as it is delivered: the
// status, the response headers and every body piece as its own buffer.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace enginetest {

struct FetchResult {
  int completion = -1;  // the message client's completion status (0: finished)
  int status = 0;
  int64_t contentLength = -1;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::vector<uint8_t>> pieces;

  std::string header(const std::string& name) const;  // case-insensitive; empty when absent
  std::vector<uint8_t> body() const;
  std::string text() const;
};

// GET (or HEAD with `head`) of `url`; a range [first, last] travels when both are non-zero.
// Waits for the completion (a guard of 30 s of real time against a hang, never a measure).
FetchResult fetch(const std::string& url, uint64_t first = 0, uint64_t last = 0, bool head = false);

}  // namespace enginetest
