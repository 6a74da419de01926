#pragma once
// What a segment becomes before its stream takes it: an ordered list of groups, each an
// ordered list of sample units.

#include <vector>

#include "parsers/ts/SampleUnit.h"

namespace orbel::abr {

class SampleGroupContainer {
 public:
  using Group = std::vector<SampleUnit>;

  // Appends to the last group; a new group when the unit says so or there is none.
  void append(SampleUnit unit);
  // In front of the first group's units; a group of its own when there is none.
  void prependToFirstGroup(SampleUnit unit);
  // The time of the first unit, in order, whose time is valid; invalid when none is.
  ClockTime firstValidTime() const;

  const std::vector<Group>& groups() const { return groups_; }
  std::vector<Group>& groups() { return groups_; }
  bool empty() const { return groups_.empty(); }

 private:
  std::vector<Group> groups_;
};

}  // namespace orbel::abr
