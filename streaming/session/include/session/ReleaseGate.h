#pragma once
// One gate of a release queue: a data gate (a pending piece: identifier, value, object and
// name, with an amount still to release) or a marker gate (a bare amount). A TimeWindowGate
// holds a window of milliseconds from a 27 MHz start; a ByteBudgetGate a budget of bytes.
//
// "Consume" an amount: below the remaining amount it is subtracted (rest 0, false); otherwise
// the rest is what exceeded it, the remaining amount becomes 0 and the gate is used up (true).

#include <cstdint>
#include <string>

#include "base/ClockTime.h"

namespace orbel::abr {

class ReleaseGate {
 public:
  static constexpr uint32_t kNoIdentifier = ~uint32_t{0};
  static const void* const kNoObject;

  // A marker gate.
  explicit ReleaseGate(uint16_t value) : marker_(true), value_(value) {}
  // A data gate.
  ReleaseGate(uint32_t identifier, uint16_t value, const void* object, std::string name)
      : marker_(false),
        identifier_(identifier),
        value_(value),
        object_(object),
        name_(std::move(name)) {}
  virtual ~ReleaseGate() = default;

  virtual uint32_t amount() const = 0;
  virtual ClockTime start() const { return ClockTime::invalid(); }
  virtual ClockTime end() const { return ClockTime::invalid(); }
  virtual bool isOpenAt(ClockTime) const { return false; }
  virtual bool hasBudget(uint32_t) const { return false; }
  virtual bool consumeAt(ClockTime clock, uint32_t amount, uint32_t& rest) = 0;
  virtual bool startAt(ClockTime clock) = 0;
  virtual bool consumeQuietly(uint32_t amount) = 0;
  virtual bool consume(uint32_t amount, uint32_t& rest) = 0;
  virtual void add(uint32_t amount) = 0;
  virtual int64_t elapsedMs(ClockTime) const { return 0; }

  bool isMarker() const { return marker_; }
  uint32_t identifier() const { return identifier_; }
  uint16_t value() const { return value_; }
  const void* object() const { return object_; }
  const std::string& name() const { return name_; }

 protected:
  // The shared meaning of "consume" on a remaining amount.
  static bool consumeFrom(uint32_t& remaining, uint32_t amount, uint32_t& rest);

 private:
  bool marker_;
  uint32_t identifier_ = kNoIdentifier;
  uint16_t value_ = 0;
  const void* object_ = kNoObject;
  std::string name_;
};

class TimeWindowGate : public ReleaseGate {
 public:
  using ReleaseGate::ReleaseGate;

  void setWindow(ClockTime start, uint32_t windowMs) {
    start_ = start;
    window_ = windowMs;
  }
  uint32_t amount() const override { return window_; }
  ClockTime start() const override { return start_; }
  ClockTime end() const override;
  bool isOpenAt(ClockTime time) const override;
  bool consumeAt(ClockTime clock, uint32_t amount, uint32_t& rest) override;
  bool startAt(ClockTime clock) override;
  bool consumeQuietly(uint32_t) override { return true; }
  bool consume(uint32_t, uint32_t& rest) override {
    rest = 0;
    return true;
  }
  void add(uint32_t amount) override { window_ += amount; }
  // Grows (or, for a negative count, shrinks) the window.
  void addSigned(int64_t ms);
  int64_t elapsedMs(ClockTime time) const override;

 private:
  ClockTime start_;
  uint32_t window_ = 0;
};

class ByteBudgetGate : public ReleaseGate {
 public:
  using ReleaseGate::ReleaseGate;

  void setBudget(uint32_t bytes) { budget_ = bytes; }
  uint32_t amount() const override { return budget_; }
  bool hasBudget(uint32_t amount) const override { return budget_ >= amount; }
  bool consumeAt(ClockTime, uint32_t, uint32_t& rest) override {
    rest = 0;
    return true;
  }
  bool startAt(ClockTime) override { return true; }
  bool consumeQuietly(uint32_t amount) override {
    uint32_t rest = 0;
    return consumeFrom(budget_, amount, rest);
  }
  bool consume(uint32_t amount, uint32_t& rest) override {
    return consumeFrom(budget_, amount, rest);
  }
  void add(uint32_t amount) override { budget_ += amount; }

 private:
  uint32_t budget_ = 0;
};

}  // namespace orbel::abr
