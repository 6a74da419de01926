#pragma once
// The HLS tags the parser knows: one row per tag with its identifier, whether it is an
// extension tag, its multiplicity and mandatory rules and its occurrence counters per scope
// level (0 the whole life, 1 the playlist, 2 the segment). One table per manifest; a parse
// counts in it, and the scopes check and reset the counters when they close.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/TextSpan.h"

namespace orbel::abr {

struct ParseDiagnostics;

// Tag identifiers; they key the parser's handler table. EXT-X-MAP came last.
enum class TagId : int32_t {
  Unrecognised = 0,
  ExtM3u = 1,
  ExtInf = 2,
  ByteRange = 3,
  TargetDuration = 4,
  MediaSequence = 5,
  Key = 6,
  ProgramDateTime = 7,
  DateRange = 8,
  AllowCache = 9,
  PlaylistType = 10,
  StreamInf = 11,
  IFrameStreamInf = 12,
  IFramesOnly = 13,
  Media = 14,
  EndList = 15,
  Discontinuity = 16,
  DiscontinuitySequence = 17,
  Version = 18,
  Source = 19,
  Remote = 20,
  Start = 21,
  Map = 22,
};
constexpr int32_t kTagIdCount = 23;

// How often a tag may appear and in which scope it is counted.
enum class Multiplicity : int32_t {
  OncePerScope = 0,     // at most once where met; no mandatory check
  OncePerPlaylist = 1,  // at most once; mandatory rule checked when the playlist scope closes
  OncePerSegment = 2,   // opens the segment scope; at most once per segment
  ManyPerSegment = 3,   // opens the segment scope; any number
  Unlimited = 4,        // any number, counted where met
};

enum class Mandatory : int32_t { Optional = 0, InMedia = 1, InMaster = 2, Always = 3 };

// The playlist kind the builder has decided on.
enum class PlaylistKind : int32_t { Undecided = 0, Media = 1, Master = 2 };

struct TagDefinition {
  TagDefinition() = default;
  TagDefinition(const char* tagName, TagId tagId, bool extension, Multiplicity rule,
                Mandatory required)
      : id(tagId), isExtension(extension), multiplicity(rule), mandatory(required), name(tagName) {}

  // Counts one occurrence at `level` (1 or 2): counters 0..level rise by one; rules 0-2
  // report "Multiplicity constraints of tag exceeded." when counter[level] reaches 2.
  void countOccurrence(int32_t level, ParseDiagnostics& report);
  // For a row whose multiplicity equals `scope`: reports a missing mandatory tag for `kind`.
  // Resets counters scope..2 of every row (whatever its multiplicity).
  void checkMandatory(int32_t scope, ParseDiagnostics& report, PlaylistKind kind);

  TagId id = TagId::Unrecognised;
  bool isExtension = false;
  Multiplicity multiplicity = Multiplicity::Unlimited;
  Mandatory mandatory = Mandatory::Optional;
  const char* name = nullptr;
  std::array<uint32_t, 3> occurrences{};
};

class TagTable {
 public:
  using Rows = std::map<std::string, TagDefinition, std::less<>>;

  // table[row.name] := a copy of the row, counters included.
  void add(const TagDefinition& row);
  // The row of a tag line ("#NAME:value", leading blanks allowed); the fallback row when the
  // name is not in the table. Nothing is inserted.
  TagDefinition& find(TextSpan line);
  Rows& rows() { return rows_; }
  // The rows in the order of their names, for the walks of the scope checks.
  const std::vector<TagDefinition*>& ordered() const { return ordered_; }
  TagDefinition& fallback() { return fallback_; }

 private:
  Rows rows_;
  std::vector<TagDefinition*> ordered_;
  TagDefinition fallback_;
};

// The 22 rows of the HLS tags.
void buildTagTable(TagTable& table);
inline void addTagDefinition(TagTable& table, const TagDefinition& row) { table.add(row); }
inline TagDefinition& findTagDefinition(TextSpan line, TagTable& table) { return table.find(line); }

}  // namespace orbel::abr
