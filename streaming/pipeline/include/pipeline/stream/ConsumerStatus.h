#pragma once
// What the delivery side answers to a status request: three values, its current segment's
// offset (-1 when it has none) and that segment's key.

#include <cstdint>
#include <string>

#include "session/QueryOperation.h"

namespace orbel::abr {

struct ConsumerStatus {
  int32_t values[3] = {0, 0, 0};
  int32_t segmentOffset = -1;
  std::string segmentKey;

  static ConsumerStatus fromAnswer(const QueryAnswer& answer) {
    ConsumerStatus s;
    for (int i = 0; i < 3; ++i) s.values[i] = answer.values[i];
    s.segmentOffset = answer.values[3];
    s.segmentKey = answer.text;
    return s;
  }
  QueryAnswer toAnswer() const {
    QueryAnswer a;
    for (int i = 0; i < 3; ++i) a.values[i] = values[i];
    a.values[3] = segmentOffset;
    a.text = segmentKey;
    return a;
  }
  bool isEmpty() const {
    return values[0] == 0 && values[1] == 0 && values[2] == 0 && segmentOffset == -1 &&
           segmentKey.empty();
  }
};

}  // namespace orbel::abr
