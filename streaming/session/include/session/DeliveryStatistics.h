#pragma once
// The numbers the delivery side of a session reports upwards, published as one record of 18
// words to the registered observers and to one extra observer per publication.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ClockTime.h"

namespace orbel::abr {

struct StatisticsLabel {
  uint16_t value = 0;
  std::string text;
  const StatisticsLabel* next = nullptr;
};

// Words 0 to 16 as the table of the record gives them; word 17 is the label chain, which
// lives only during a publication.
struct DeliveryStatisticsRecord {
  int32_t words[17] = {};
  const StatisticsLabel* labels = nullptr;
};

class DeliveryStatistics;

class StatisticsObserver {
 public:
  virtual ~StatisticsObserver() = default;
  virtual void setSource(DeliveryStatistics*) {}
  virtual void onStatistics(const DeliveryStatisticsRecord& record) = 0;
};

class DeliveryStatistics {
 public:
  DeliveryStatistics() = default;
  ~DeliveryStatistics();

  bool addObserver(std::shared_ptr<StatisticsObserver> observer);
  void add(int32_t n);
  void setLevel(int32_t v);
  void noteValue(int32_t v);
  void setGroupA(int32_t a, int32_t b, int32_t c);
  void setGroupB(int32_t a, int32_t b, int32_t c, int32_t d);
  bool setSelected(int32_t v);
  void setExtra(int32_t v);
  void setRate(int32_t v);
  void setStamp(int32_t value, ClockTime time);
  void setLabel(int index, std::string text, uint16_t value);
  void clearLabel(int index);
  bool haveValue() const { return haveValue_; }
  void publish(StatisticsObserver* extra);
  void reset(StatisticsObserver* extra);

  const DeliveryStatisticsRecord& record() const { return record_; }
  int32_t stampValue() const { return stampValue_; }
  ClockTime stampTime() const { return stampTime_; }

 private:
  struct LabelSlot {
    bool present = false;
    std::string text;
    uint16_t value = 0;
  };

  DeliveryStatisticsRecord record_;
  int32_t stampValue_ = 0;
  ClockTime stampTime_;
  ClockTime secondTime_;
  std::vector<std::shared_ptr<StatisticsObserver>> observers_;
  LabelSlot labels_[3];
  bool haveValue_ = false;
};

}  // namespace orbel::abr
