#pragma once
// A download's progress reports, many a second, turned into three slower streams: the asset's
// progress in memory, the progress stored in the catalogue's database, and the progress
// callback the page sees. The callback fires at most once a second and only after the
// percentage moved by at least the engine's step; the database is written at most every
// 10 seconds and always on the final report. Time comes from the clock the caller reads, in
// whole seconds.

#include "platform/MonotonicClock.h"
#include "server/catalogue/Asset.h"

#include <chrono>
#include <cstdint>

namespace varn {

struct ProgressReport {
  uint64_t doneBytes = 0, totalBytes = 0;
  uint32_t doneUnits = 0, totalUnits = 0;
  bool operator==(const ProgressReport& other) const {
    return doneBytes == other.doneBytes && totalBytes == other.totalBytes &&
           doneUnits == other.doneUnits && totalUnits == other.totalUnits;
  }
};

// When a download last reached the callback and the database; both start when it is queued.
struct ProgressStamps {
  std::chrono::seconds lastStore{0}, lastNotify{0};
  static ProgressStamps startingAt(sentrava::platform::MonotonicTime now);
};

// The progress fields of one asset: done values in memory and in the database, and totals.
class ProgressFields {
 public:
  virtual ~ProgressFields() = default;
  virtual uint64_t doneBytes() const = 0;  // in memory
  virtual uint32_t doneUnits() const = 0;
  virtual uint64_t totalBytes() const = 0;
  virtual uint32_t totalUnits() const = 0;
  virtual void setTotals(uint64_t bytes, uint32_t units) = 0;  // each only when it differs
  virtual void setDone(uint64_t bytes, uint32_t units) = 0;    // memory only
  virtual void storeDone(uint64_t bytes, uint32_t units) = 0;  // memory and database
};

// The catalogue asset's fields: done bytes, size, transferred and total unit counts.
class AssetProgressFields final : public ProgressFields {
 public:
  explicit AssetProgressFields(Asset asset) : asset_(std::move(asset)) {}
  uint64_t doneBytes() const override { return asset_.getTransferredBytes(); }
  uint32_t doneUnits() const override;
  uint64_t totalBytes() const override { return asset_.getSize(); }
  uint32_t totalUnits() const override;
  void setTotals(uint64_t bytes, uint32_t units) override;
  void setDone(uint64_t bytes, uint32_t units) override;
  void storeDone(uint64_t bytes, uint32_t units) override;

 private:
  Asset asset_;
};

// Final: (total bytes != 0 and done >= total) or (total units != 0 and done units >= total).
bool isFinalProgress(const ProgressReport& report);

struct ProgressOutcome {
  bool notify = false;  // hand `reported` to the progress callback
  bool stored = false;  // the database was written
  ProgressReport reported;
};

// Applies one report; setter results of the fields are not looked at.
ProgressOutcome applyProgress(const ProgressReport& report, ProgressStamps& stamps,
                              ProgressFields& fields, uint8_t stepPercent,
                              sentrava::platform::MonotonicTime now);

}  // namespace varn
