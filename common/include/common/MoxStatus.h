#pragma once
// Packed status words and the status object that carries a pair of them.
//
// A word built from (severity, component, code) holds the severity in bits 30-31, sets the
// marker bits 26-29, and holds the component in bits 21-25 and the code in bits 0-20. The
// word 0 is plain success and the only word without the marker. All arithmetic is on
// unsigned 32-bit values.

#include <cstdint>
#include <string>

namespace orbel::mox::util {

// The severity of a failure: a status of this severity is an error, whatever its code.
inline constexpr uint32_t kErrorSeverity = 3;

class MoxStatusVal {
 public:
  static constexpr uint32_t kMarker = 0xFu << 26;

  constexpr MoxStatusVal() = default;
  constexpr explicit MoxStatusVal(uint32_t raw) : word_(raw) {}
  constexpr MoxStatusVal(uint32_t severity, uint32_t component, uint32_t code)
      : word_(severity == 0 && component == 0 && code == 0
                  ? 0u
                  : (severity << 30) | kMarker | ((component & 0x1Fu) << 21) | (code & 0x1FFFFFu)) {
  }

  constexpr uint32_t value() const { return word_; }
  constexpr operator uint32_t() const { return word_; }

  constexpr uint32_t getSeverity() const { return word_ >> 30; }
  constexpr uint32_t getComponent() const { return (word_ >> 21) & 0x1Fu; }
  constexpr uint32_t getCode() const { return word_ & 0x1FFFFFu; }

  // The setters neither mask their argument nor touch the marker bits.
  constexpr void setSeverity(uint32_t severity) {
    word_ = (word_ & 0x3FFFFFFFu) | (severity << 30);
  }
  constexpr void setComponent(uint32_t component) {
    word_ = (word_ & 0xFC1FFFFFu) | (component << 21);
  }
  constexpr void setCode(uint32_t code) { word_ = (word_ & 0xFFE00000u) | code; }

  std::string severityString() const { return std::to_string(getSeverity()); }
  std::string componentString() const { return std::to_string(getComponent()); }
  std::string codeString() const { return std::to_string(getCode()); }
  // "0" for the word 0, else "severity,component,code" in decimal.
  std::string toString() const;

 private:
  uint32_t word_ = 0;
};

class MoxStatus {
 public:
  MoxStatus() = default;
  explicit MoxStatus(MoxStatusVal both) : first(both), second(both) {}
  MoxStatus(MoxStatusVal status, MoxStatusVal cause) : first(status), second(cause) {}
  MoxStatus(const MoxStatus&) = default;
  MoxStatus& operator=(const MoxStatus&) = default;
  virtual ~MoxStatus() = default;

  // Equal when both status words and both cause words are equal, as whole words.
  bool operator==(const MoxStatus& other) const {
    return first.value() == other.first.value() && second.value() == other.second.value();
  }
  bool operator!=(const MoxStatus& other) const { return !(*this == other); }

  // Explains a code of the status's component; the base knows none.
  virtual std::string codeMessage(uint32_t code) const;
  // The text of `first`, its code message, " ))," and the text of `second`, run together.
  virtual std::string toString() const;

  MoxStatusVal first;   // the status as this layer reports it
  MoxStatusVal second;  // the cause from the layer below (equal to first when none)
};

}  // namespace orbel::mox::util
