#include "parsers/hls/TagScope.h"

#include "parsers/hls/ParseDiagnostics.h"

namespace orbel::abr {

void TagScope::close(PlaylistKind kind) {
  if (!armed_) return;
  for (TagDefinition* row : table_.ordered()) row->checkMandatory(level_, report_, kind);
  armed_ = false;
}

TagLine::TagLine(TextSpan line, TagTable& table, TagScope& segmentScope, int32_t level,
                 ParseDiagnostics& report)
    : definition(&table.find(line)) {
  const char* colon = line.find(':');
  value = colon == line.end() ? TextSpan(line.end(), 0) : line.sub(colon + 1, nullptr);
  if (definition->multiplicity == Multiplicity::OncePerSegment ||
      definition->multiplicity == Multiplicity::ManyPerSegment) {
    segmentScope.arm();
    level = 2;
  }
  definition->countOccurrence(level, report);
}

}  // namespace orbel::abr
