#include "server/transfer/ProgressThrottle.h"

namespace varn {

namespace {

using std::chrono::seconds;

constexpr seconds kNotifyPeriod{1};
constexpr seconds kStorePeriod{10};

seconds wholeSeconds(sentrava::platform::MonotonicTime now) {
  return std::chrono::duration_cast<seconds>(now);
}

// The percentage moved since the values in memory, as an 8-bit difference of the two
// truncated percentages (a fall wraps to a large rise, as the catalogue has always seen it).
uint8_t percentChange(const ProgressReport& report, const ProgressFields& fields) {
  if (report.totalBytes != 0) {
    const auto now = static_cast<uint8_t>(report.doneBytes * 100 / report.totalBytes);
    const auto before = static_cast<uint8_t>(fields.doneBytes() * 100 / report.totalBytes);
    return static_cast<uint8_t>(now - before);
  }
  if (report.totalUnits != 0) {
    const auto now = static_cast<uint8_t>(uint32_t(report.doneUnits * 100u) / report.totalUnits);
    const auto before =
        static_cast<uint8_t>(uint32_t(fields.doneUnits() * 100u) / report.totalUnits);
    return static_cast<uint8_t>(now - before);
  }
  return 0;
}

}  // namespace

ProgressStamps ProgressStamps::startingAt(sentrava::platform::MonotonicTime now) {
  return {wholeSeconds(now), wholeSeconds(now)};
}

uint32_t AssetProgressFields::doneUnits() const {
  return static_cast<uint32_t>(asset_.getTransferredDuration());
}

uint32_t AssetProgressFields::totalUnits() const {
  return static_cast<uint32_t>(asset_.getDuration());
}

void AssetProgressFields::setTotals(uint64_t bytes, uint32_t units) {
  if (asset_.getSize() != bytes) asset_.setSize(bytes);
  if (totalUnits() != units) asset_.setDuration(static_cast<int32_t>(units));
}

void AssetProgressFields::setDone(uint64_t bytes, uint32_t units) {
  asset_.setTransferredBytes(bytes);
  asset_.setTransferredDuration(static_cast<int32_t>(units));
}

void AssetProgressFields::storeDone(uint64_t bytes, uint32_t units) {
  asset_.storeTransferredBytes(bytes);
  asset_.storeTransferredDuration(static_cast<int32_t>(units));
}

bool isFinalProgress(const ProgressReport& r) {
  return (r.totalBytes != 0 && r.doneBytes >= r.totalBytes) ||
         (r.totalUnits != 0 && r.doneUnits >= r.totalUnits);
}

ProgressOutcome applyProgress(const ProgressReport& report, ProgressStamps& stamps,
                              ProgressFields& fields, uint8_t stepPercent,
                              sentrava::platform::MonotonicTime now) {
  ProgressOutcome outcome;
  if (isFinalProgress(report)) {
    ProgressReport last = report;
    if (last.totalBytes != 0 && last.doneBytes > last.totalBytes) last.doneBytes = last.totalBytes;
    if (last.totalUnits != 0 && last.doneUnits > last.totalUnits)
      last.doneUnits = last.totalUnits;
    fields.setTotals(last.totalBytes, last.totalUnits);
    fields.setDone(last.doneBytes, last.doneUnits);
    fields.storeDone(last.doneBytes, last.doneUnits);
    outcome.notify = outcome.stored = true;
    outcome.reported = last;
    return outcome;
  }
  const seconds at = wholeSeconds(now);
  fields.setTotals(report.totalBytes, report.totalUnits);
  if (percentChange(report, fields) >= stepPercent && at - stamps.lastNotify >= kNotifyPeriod) {
    fields.setDone(report.doneBytes, report.doneUnits);
    stamps.lastNotify = at;
    outcome.notify = true;
    outcome.reported = report;
  }
  if (at - stamps.lastStore >= kStorePeriod) {
    fields.storeDone(report.doneBytes, report.doneUnits);
    stamps.lastStore = at;
    outcome.stored = true;
  }
  return outcome;
}

}  // namespace varn
