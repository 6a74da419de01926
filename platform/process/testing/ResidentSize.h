#pragma once
// Test support: how much of this process is resident, for tests that bound what outside
// input may make the process hold. The peak is the kernel's high-water mark (VmHWM), which a
// test resets before the work it measures.

#include <fstream>
#include <string>

namespace sentrava::platform {

// How many resident bytes each byte the program holds may cost in this build, for bounds
// stated in bytes held: ThreadSanitizer's shadow is four times the memory it covers (and its
// meta memory more); AddressSanitizer's quarantine keeps freed blocks resident, about as much
// again as a test moves through the heap.
#if defined(__SANITIZE_THREAD__)
inline constexpr long long kResidentPerHeldByte = 6;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr long long kResidentPerHeldByte = 2;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr long long kResidentPerHeldByte = 6;
#elif __has_feature(address_sanitizer)
inline constexpr long long kResidentPerHeldByte = 2;
#else
inline constexpr long long kResidentPerHeldByte = 1;
#endif
#else
inline constexpr long long kResidentPerHeldByte = 1;
#endif

namespace detail {
inline long long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string name = std::string(field) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, name.size(), name) == 0) return std::stoll(line.substr(name.size()));
  return -1;
}
}  // namespace detail

// Bytes resident now, and at most since the last resetPeakResident (or the start); -1 when
// /proc does not tell.
inline long long residentBytes() {
  long long kib = detail::statusKiB("VmRSS");
  return kib < 0 ? -1 : kib * 1024;
}
inline long long peakResidentBytes() {
  long long kib = detail::statusKiB("VmHWM");
  return kib < 0 ? -1 : kib * 1024;
}
// Sets the peak to what is resident now (Linux 4.0 and later); false when it cannot.
inline bool resetPeakResident() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  refs.flush();
  return static_cast<bool>(refs);
}

}  // namespace sentrava::platform
