#pragma once
// The process-wide table of open log files and the base class of every logger.
//
// Loggers that name the same file share one descriptor and one lock, so lines of different
// threads never interleave, and every line is on disk when the write returns.

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace orbel::util {

class LogStore {
 public:
  // The descriptor (-1 once the store has closed it) and the lock of one file.
  using Handle = std::shared_ptr<std::pair<int, std::shared_ptr<std::recursive_mutex>>>;

  LogStore();
  ~LogStore();

  // The entry for `path` (compared byte by byte); opens the file for appending, creating it
  // with mode 0600, when there is none. Empty when the file cannot be opened.
  static Handle getFD(const char* path);
  static bool isOpen(const Handle& handle);
  // Writes at most 2048 bytes of `text` with one write and commits them to disk. Returns the
  // bytes written, 0 for an empty handle, -1 when the write fails.
  static long writeStr(const Handle& handle, const char* text);
};

}  // namespace orbel::util

// Level flags.
namespace orbel::util::level {
inline constexpr unsigned FTL = 1, ERR = 2, WRN = 4, API = 8, HI = 16, LOW = 32, MIL = 64,
                          MSG = 128, CTL = 256;
inline constexpr unsigned kDefaultMask = FTL | ERR | WRN | MIL;  // 71
}  // namespace orbel::util::level

// The name printed for a level: "FTL" .. "CTL", "?" for anything that is not one flag.
const char* levelName(unsigned level);

class Logger {
 public:
  static constexpr size_t kLineSize = 2048;

  // Formats one finished message into a line and hands it to write().
  virtual void logLine(bool withThread, unsigned level, const char* context, const char* name,
                       const char* file, int line, const char* function, const char* message);
  virtual ~Logger();
  virtual void flush() {}
  virtual void write(const char* line) = 0;
  // True selects the short layouts, without the leading source file, line and time.
  virtual bool omitsTimestamp() const { return true; }
  virtual void setLevelMask(uint32_t mask) { mask_ = mask; }
  uint32_t levelMask() const { return mask_; }

  // Drops levels outside the mask (a mask of 0 passes everything), formats the message to
  // at most 2046 characters plus a line feed and calls logLine.
  void log(bool withThread, unsigned level, const char* context, const char* name, const char* file,
           int line, const char* function, const char* format, va_list args)
      __attribute__((format(printf, 9, 0)));
  void writeFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));

 protected:
  uint32_t mask_ = 0;
};

namespace orbel::util {
// Tests fix the clock of the long layouts: microseconds since the epoch (UTC). Null
// restores the real clock.
void setLogClockForTesting(uint64_t (*clock)());
}  // namespace orbel::util
