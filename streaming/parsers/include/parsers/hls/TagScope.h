#pragma once
// The two scopes of a playlist parse: the playlist (level 1, open from the start) and the
// segment (level 2, opened by segment-level tags, closed after each URI). Closing a scope
// checks the mandatory tags of its level and resets the counters from that level up.
// TagLine is one tag line: its row in the table and its value, counted as it is made.

#include <cstdint>

#include "parsers/hls/TagTable.h"
#include "base/TextSpan.h"

namespace orbel::abr {

class TagScope {
 public:
  TagScope(int32_t level, TagTable& table, ParseDiagnostics& report, bool armed)
      : level_(level), table_(table), report_(report), armed_(armed) {}

  void arm() { armed_ = true; }
  bool isArmed() const { return armed_; }
  // Nothing when not armed; else every row is checked for `kind` and the scope disarms.
  void close(PlaylistKind kind);

 private:
  int32_t level_;
  TagTable& table_;
  ParseDiagnostics& report_;
  bool armed_;
};

struct TagLine {
  // Finds the row, takes the value after the first ':', arms the segment scope for
  // segment-level rows (counting them at level 2) and counts the occurrence at `level`
  // otherwise.
  TagLine(TextSpan line, TagTable& table, TagScope& segmentScope, int32_t level,
          ParseDiagnostics& report);

  TagDefinition* definition;
  TextSpan value;
};

}  // namespace orbel::abr
