#include "session/DeliveryStatistics.h"

#include <algorithm>

namespace orbel::abr {

namespace {
enum Word : int {
  kAmount = 0,
  kLevel = 1,
  kCurrent = 3,
  kSmallest = 4,
  kLargest = 5,
  kSelected = 10,
  kExtra = 15,
  kRate = 16,
};
}  // namespace

DeliveryStatistics::~DeliveryStatistics() {
  for (int i = 0; i < 3; ++i) clearLabel(i);
}

bool DeliveryStatistics::addObserver(std::shared_ptr<StatisticsObserver> observer) {
  if (!observer || std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) {
    return false;
  }
  observer->setSource(this);
  observers_.push_back(std::move(observer));
  return true;
}

void DeliveryStatistics::add(int32_t n) {
  record_.words[kAmount] = static_cast<int32_t>(static_cast<uint32_t>(record_.words[kAmount]) +
                                                static_cast<uint32_t>(n));
}

void DeliveryStatistics::setLevel(int32_t v) {
  if (record_.words[kLevel] != v) record_.words[kLevel] = v;
}

void DeliveryStatistics::noteValue(int32_t v) {
  const auto value = static_cast<uint32_t>(v);
  if (!haveValue_ || value < static_cast<uint32_t>(record_.words[kSmallest])) {
    record_.words[kSmallest] = v;
  }
  if (!haveValue_ || value > static_cast<uint32_t>(record_.words[kLargest])) {
    record_.words[kLargest] = v;
  }
  haveValue_ = true;
  record_.words[kCurrent] = v;
}

void DeliveryStatistics::setGroupA(int32_t a, int32_t b, int32_t c) {
  record_.words[6] = a;
  record_.words[8] = b;
  record_.words[12] = c;
}

void DeliveryStatistics::setGroupB(int32_t a, int32_t b, int32_t c, int32_t d) {
  record_.words[7] = a;
  record_.words[9] = b;
  record_.words[13] = c;
  record_.words[11] = d;
}

bool DeliveryStatistics::setSelected(int32_t v) {
  if (record_.words[kSelected] == v) return false;
  record_.words[kSelected] = v;
  return true;
}

void DeliveryStatistics::setExtra(int32_t v) { record_.words[kExtra] = v; }

void DeliveryStatistics::setRate(int32_t v) {
  if (record_.words[kRate] != v) record_.words[kRate] = v;
}

void DeliveryStatistics::setStamp(int32_t value, ClockTime time) {
  if (value == -1) return;
  stampValue_ = value;
  stampTime_ = time;
}

void DeliveryStatistics::setLabel(int index, std::string text, uint16_t value) {
  if (index < 0 || index > 2) return;
  labels_[index] = LabelSlot{true, std::move(text), value};
}

void DeliveryStatistics::clearLabel(int index) {
  if (index < 0 || index > 2 || !labels_[index].present) return;
  labels_[index] = LabelSlot{};
}

void DeliveryStatistics::publish(StatisticsObserver* extra) {
  for (const auto& observer : observers_) observer->onStatistics(record_);
  // Slot 1 first (empty when absent), then slots 0 and 2 when present.
  StatisticsLabel nodes[3];
  nodes[0].value = labels_[1].present ? labels_[1].value : 0;
  nodes[0].text = labels_[1].present ? labels_[1].text : std::string();
  int count = 1;
  for (int slot : {0, 2}) {
    if (!labels_[slot].present) continue;
    nodes[count].value = labels_[slot].value;
    nodes[count].text = labels_[slot].text;
    nodes[count - 1].next = &nodes[count];
    ++count;
  }
  record_.labels = &nodes[0];
  if (extra != nullptr) extra->onStatistics(record_);
  record_.labels = nullptr;
  record_.words[kSmallest] = record_.words[kCurrent];
  record_.words[kLargest] = record_.words[kCurrent];
  haveValue_ = false;
}

void DeliveryStatistics::reset(StatisticsObserver* extra) {
  record_ = DeliveryStatisticsRecord{};
  haveValue_ = false;
  if (extra != nullptr) extra->onStatistics(record_);
}

}  // namespace orbel::abr
