#include "parsers/hls/DateRange.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace orbel::abr {

namespace {

struct ClassLess {
  bool operator()(TextSpan a, TextSpan b) const { return TextSpan::less(a, b); }
};

const std::string* valueOf(const DateRangeAttributes& map, const char* name) {
  const auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}

uint64_t dateOf(const DateRangeAttributes& map, const char* name) {
  const std::string* text = valueOf(map, name);
  return text == nullptr ? 0 : EpochTime::fromDateText(*text).raw();
}

// DURATION seconds as milliseconds: the decimal number times 1000 in single precision,
// truncated; 0 for a text that is no number or lies outside the unsigned 64-bit range.
uint64_t durationOf(const std::string& text) {
  float seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  (void)end;
  if (error != std::errc()) return 0;
  const float ms = seconds * 1000.0f;
  if (!(ms >= 0.0f) || ms >= 18446744073709551616.0f) return 0;
  return static_cast<uint64_t>(ms);
}

}  // namespace

bool checkEndOnNextOverlap(const std::vector<DateRangeRecord>& ranges,
                           const std::vector<TextSpan>& endOnNextClasses) {
  std::map<TextSpan, std::vector<DateRangeRecord>, ClassLess> groups;
  for (const DateRangeRecord& record : ranges) {
    const bool listed =
        std::any_of(endOnNextClasses.begin(), endOnNextClasses.end(),
                    [&](TextSpan c) { return TextSpan::equalsSpan(c, record.cls); });
    if (listed) groups[record.cls].push_back(record);
  }
  for (auto& [cls, group] : groups) {
    for (size_t i = 0; i < group.size(); ++i) {
      for (size_t j = i + 1; j < group.size(); ++j) {
        if (group[i].start.raw() > group[j].start.raw()) std::swap(group[i], group[j]);
      }
    }
    for (size_t i = 0; i < group.size(); ++i) {
      DateRangeRecord& record = group[i];
      if (record.end.isValid()) continue;
      if (record.durationMs != 0) {
        record.end = record.start.plus(record.durationMs);
      } else if (record.endOnNext && i + 1 < group.size()) {
        record.end = group[i + 1].start;
      }
    }
    for (size_t i = 0; i + 1 < group.size(); ++i) {
      if (group[i].end.raw() > group[i + 1].start.raw()) return true;
    }
  }
  return false;
}

void DateRangeEndMap::update(DateRangeList& work, EpochTime referenceTime, int32_t lengthMs,
                             int32_t offsetMs) {
  if (!referenceTime.isValid() || work.empty()) return;
  ends_.clear();
  const uint64_t windowStart = referenceTime.raw() + static_cast<uint64_t>(int64_t{offsetMs});
  const uint64_t windowEnd = windowStart + static_cast<uint64_t>(int64_t{lengthMs});
  std::vector<std::string> seen;
  bool removed = true;
  while (removed) {
    removed = false;
    for (size_t i = 0; i < work.size(); ++i) {
      const DateRangeAttributes& map = *work[i];
      const std::string* idText = valueOf(map, "ID");
      const std::string id = idText != nullptr ? *idText : std::string();
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      const uint64_t start = dateOf(map, "START-DATE");
      uint64_t end = 0;
      bool known = false;
      if (valueOf(map, "END-DATE") != nullptr) {
        end = dateOf(map, "END-DATE");
        known = true;
      } else if (const std::string* duration = valueOf(map, "DURATION")) {
        end = start + durationOf(*duration);
        known = true;
      } else if (const std::string* next = valueOf(map, "END-ON-NEXT"); next && *next == "YES") {
        const std::string* clsText = valueOf(map, "CLASS");
        const std::string cls = clsText != nullptr ? *clsText : std::string();
        for (const auto& other : work) {
          const std::string* otherClass = valueOf(*other, "CLASS");
          const std::string* otherId = valueOf(*other, "ID");
          if (otherClass == nullptr || *otherClass != cls) continue;
          if ((otherId != nullptr ? *otherId : std::string()) == id) continue;
          if (valueOf(*other, "START-DATE") == nullptr) continue;
          const uint64_t otherStart = dateOf(*other, "START-DATE");
          if (otherStart <= start) continue;
          end = known ? std::min(end, otherStart) : otherStart;
          known = true;
        }
      }
      const bool outside = start >= windowEnd || (known && end <= windowStart);
      ends_[id] = end;
      seen.push_back(id);
      if (outside) {
        work.erase(work.begin() + static_cast<std::ptrdiff_t>(i));
        removed = true;  // the scan starts again from the first map
        break;
      }
    }
  }
}

std::shared_ptr<const DateRangeDescriptor> DateRangeEndMap::attachToFragment(
    const DateRangeList& list, EpochTime referenceTime, int32_t lengthMs, int32_t offsetMs) {
  DateRangeList work = list;
  update(work, referenceTime, lengthMs, offsetMs);
  auto descriptor = std::make_shared<DateRangeDescriptor>();
  size_t total = 0;
  size_t pairCount = 0;
  for (const auto& map : work) {
    for (const auto& [name, value] : *map) total += name.size() + value.size();
    pairCount += map->size();
  }
  descriptor->bytes = std::make_unique<char[]>(total == 0 ? 1 : total);
  descriptor->pairs.reserve(pairCount);
  descriptor->infos.reserve(work.size());
  char* at = descriptor->bytes.get();
  const uint64_t windowStart = referenceTime.raw() + static_cast<uint64_t>(int64_t{offsetMs});
  const uint64_t windowEnd = windowStart + static_cast<uint64_t>(int64_t{lengthMs});
  for (const auto& map : work) {
    DateRangeInfo info;
    info.attributes = descriptor->pairs.data() + descriptor->pairs.size();
    uint64_t start = 0;
    std::string id;
    for (const auto& [name, value] : *map) {
      DateRangeAttributePair pair;
      std::memcpy(at, name.data(), name.size());
      pair.name = at;
      pair.nameLength = static_cast<uint32_t>(name.size());
      at += name.size();
      std::memcpy(at, value.data(), value.size());
      pair.value = at;
      pair.valueLength = static_cast<uint32_t>(value.size());
      at += value.size();
      if (name == "CLASS") {
        info.cls = pair.value;
        info.classLength = pair.valueLength;
      } else if (name == "ID") {
        info.id = pair.value;
        info.idLength = pair.valueLength;
        id = value;
      } else if (name == "START-DATE") {
        start = EpochTime::fromDateText(value).raw();
      }
      descriptor->pairs.push_back(pair);
      ++info.attributeCount;
    }
    const auto found = ends_.find(id);
    const uint64_t end = found == ends_.end() ? 0 : found->second;
    info.startOffsetMs = start > windowStart ? static_cast<uint32_t>(start - windowStart) : 0;
    info.endOffsetMs =
        (end == 0 || end >= windowEnd) ? lengthMs : static_cast<int32_t>(end - windowStart);
    descriptor->infos.push_back(info);
  }
  return descriptor;
}

}  // namespace orbel::abr
