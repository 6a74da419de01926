#pragma once
// Wall-clock time: milliseconds since 1970-01-01T00:00:00 UTC, all ones meaning none. Made
// from ISO 8601 date-times of manifests; compared and added to as a plain 64-bit number.

#include <cstdint>
#include <string>

namespace orbel::abr {

class EpochTime {
 public:
  static constexpr uint64_t kInvalid = ~uint64_t{0};

  constexpr EpochTime() = default;
  static constexpr EpochTime fromMilliseconds(int64_t ms) {
    return EpochTime(static_cast<uint64_t>(ms));
  }

  // date "T" time, an optional fraction after ".", an optional zone ("Z", +-hh:mm, +-hhmm,
  // +-hh); invalid when the text does not parse.
  static EpochTime fromDateText(const std::string& text) { return fromDateChars(text.c_str()); }
  static EpochTime fromDateChars(const char* text);

  constexpr bool isValid() const { return value_ != kInvalid; }
  constexpr uint64_t raw() const { return value_; }
  constexpr int64_t milliseconds() const { return static_cast<int64_t>(value_); }
  // Plain 64-bit addition.
  constexpr EpochTime plus(int64_t ms) const {
    return EpochTime(value_ + static_cast<uint64_t>(ms));
  }
  // Plain unsigned comparisons: an invalid time compares as the largest.
  friend constexpr bool operator<(EpochTime a, EpochTime b) { return a.value_ < b.value_; }
  friend constexpr bool operator>(EpochTime a, EpochTime b) { return a.value_ > b.value_; }
  friend constexpr bool operator==(EpochTime a, EpochTime b) { return a.value_ == b.value_; }

  // Milliseconds from this time to the HTTP date; when the text is empty or the date lies
  // before this time, to the current time (`nowSeconds`, seconds since 1970).
  int64_t millisecondsTo(const char* httpDate, int64_t (*nowSeconds)() = systemSeconds) const;

  static int64_t systemSeconds();

 private:
  constexpr explicit EpochTime(uint64_t value) : value_(value) {}

  uint64_t value_ = kInvalid;
};

// "Wed, 01 Mar 2017 10:20:30 GMT" -> milliseconds since 1970. A field out of range, or every
// field when the text does not have the form, stays zero; so an unparsable date gives -1000.
int64_t parseHttpDate(const char* text);

}  // namespace orbel::abr
