#include "pipeline/handlers/TsSegmentHandler.h"

#include <algorithm>

#include "pipeline/ts/TsProbe.h"

namespace orbel::abr {

namespace {

constexpr uint32_t kPacket = 188;

// The whole packet at `offset` of the two spans joined; null when it is not whole in one.
const uint8_t* packetAt(ByteSpan first, ByteSpan second, int64_t offset) {
  if (offset < 0) return nullptr;
  const auto at = static_cast<uint64_t>(offset);
  if (at + kPacket <= first.length) return first.data + at;
  if (at >= first.length && at - first.length + kPacket <= second.length) {
    return second.data + (at - first.length);
  }
  return nullptr;
}

// The section's table_id and CRC_32 (its last four bytes) when the packet starts one whose
// CRC lies inside the packet.
bool sectionOf(const uint8_t* packet, uint8_t& tableId, uint32_t& crc) {
  if (packet == nullptr) return false;
  const PacketBytes section = TsProbe(packet).sectionPayload();
  if (section.data == nullptr || section.length < 3) return false;
  const uint32_t length = uint32_t(section.data[1] & 0x0F) << 8 | section.data[2];
  if (length < 4 || 3 + length > section.length) return false;
  const uint8_t* c = section.data + 3 + length - 4;
  tableId = section.data[0];
  crc = uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3];
  return true;
}

}  // namespace

TsSegmentHandler::TsSegmentHandler(std::shared_ptr<HandlerStreamContext> stream,
                                   std::shared_ptr<ProgramTable> table,
                                   std::shared_ptr<const std::vector<uint8_t>> initialBytes)
    : SegmentHandler(std::move(stream)),
      table_(table ? std::move(table) : std::make_shared<ProgramTable>()),
      initialBytes_(std::move(initialBytes)) {}

std::shared_ptr<SegmentContext> TsSegmentHandler::makeContext() const {
  return std::make_shared<ProgramTable>();
}

void TsSegmentHandler::parseTwoSpans(ByteSpan first, ByteSpan second, SegmentTiming& timing,
                                     bool& ok, bool /*restart*/) {
  if (initialBytes_ && !initialBytes_->empty()) {
    examine({initialBytes_->data(), uint32_t(initialBytes_->size())}, {}, Examine::kTables, timing,
            ok);
    if (!ok) return;
    examine(first, second, Examine::kPesFromStart, timing, ok);
  } else {
    examine(first, second, Examine::kTablesAndPes, timing, ok);
  }
}

void TsSegmentHandler::examine(ByteSpan first, ByteSpan second, Examine mode, SegmentTiming& timing,
                               bool& ok) {
  ok = true;
  if (mode != Examine::kPesFromStart) {
    if (!locator_.hasPmt() && locator_.scannedBytes() == 0) {
      if (first.data != nullptr) locator_.scan(first.data, first.length);
      if (!locator_.hasPmt() && second.data != nullptr) locator_.scan(second.data, second.length);
    }
    uint8_t tableId = 0xFF;
    uint32_t crc = 0;
    const uint8_t* pmt = packetAt(first, second, locator_.pmtOffset());
    if (!locator_.hasPmt() || !sectionOf(pmt, tableId, crc) || tableId != 2) {
      ok = false;
      return;
    }
    timing.pmtPacket = pmt;
    timing.pmtLength = kPacket;
    if (crc != table_->pmtCrc) {
      timing.tablesChanged = true;
      table_->pmtCrc = crc;
      TsProbe(pmt).readPmtStreams(table_->streams);
      table_->changed = true;
    }
    const uint8_t* pat = packetAt(first, second, locator_.patOffset());
    if (!sectionOf(pat, tableId, crc) || tableId != 0) {
      ok = false;
      return;
    }
    timing.patPacket = pat;
    timing.patLength = kPacket;
    if (crc != table_->patCrc) {
      timing.tablesChanged = true;
      table_->patCrc = crc;
    }
  }
  if (mode == Examine::kTables) return;
  uint64_t skip = mode == Examine::kTablesAndPes ? 2 * kPacket : 0;
  for (const ByteSpan& span : {first, second}) {
    if (span.data == nullptr) continue;
    uint64_t at = skip < span.length ? skip : span.length;
    skip -= at;
    for (; at + kPacket <= span.length; at += kPacket) {
      uint16_t length = 0;
      ClockTime pts;
      if (TsProbe(span.data + at).readPesStart(length, nullptr, &pts) && pts.isValid()) {
        timing.firstTimestamp = pts.toPts();
        timing.presentationTimestamp = pts.toPts();
        return;
      }
    }
  }
}

void TsSegmentHandler::applyTrackSelection(std::vector<TrackDescriptor>& descriptors) {
  if (stream() && stream()->takesTrackSelections()) {
    // The first selected video and audio descriptors; an id of 8192 or more names none.
    uint16_t ids[2] = {ProgramTable::kNoPid, ProgramTable::kNoPid};  // video, audio
    bool seen[2] = {false, false};
    for (const TrackDescriptor& d : descriptors) {
      if (d.selected == 0 || (d.kind != 0 && d.kind != 1)) continue;
      const int slot = d.kind == 1 ? 0 : 1;
      if (seen[slot]) continue;
      seen[slot] = true;
      if (d.id < ProgramTable::kNoPid) ids[slot] = d.id;
    }
    stream()->setSelectedIds(ids[0], ids[1]);
    table_->streams.swap(descriptors);
  }
  table_->changed = false;
  table_->valid = true;
}

bool TsSegmentHandler::selectTracks(
    uint8_t* data, size_t size, const std::function<void(std::vector<TrackDescriptor>&)>& choose) {
  if (data == nullptr || size == 0 || !stream() || !stream()->takesTrackSelections()) return false;
  SegmentTiming timing;
  bool ok = false;
  examine({data, static_cast<uint32_t>(size)}, {}, Examine::kTables, timing, ok);
  if (ok && table_->changed) {
    std::vector<TrackDescriptor> tracks = streamList();
    for (TrackDescriptor& d : tracks) d.selected = 1;
    if (choose) choose(tracks);
    applyTrackSelection(tracks);
  }
  // The tables' own PIDs are never blanked, whatever a program map claims.
  const uint16_t pmtPid = timing.pmtPacket != nullptr ? TsProbe(timing.pmtPacket).pid() : 0;
  std::vector<uint16_t> left;
  for (const TrackDescriptor& d : table_->streams)
    if (d.selected == 0 && d.id != 0 && d.id != pmtPid && d.id < 0x1FFF) left.push_back(d.id);
  if (left.empty()) return false;
  bool blanked = false;
  for (size_t at = 0; at + kPacket <= size; at += kPacket) {
    TsProbe packet(data + at);
    if (packet.hasSync() && std::find(left.begin(), left.end(), packet.pid()) != left.end())
      blanked = packet.blankPayload() || blanked;
  }
  return blanked;
}

std::vector<TrackDescriptor> TsSegmentHandler::streamList() const {
  if (stream() && stream()->takesTrackSelections()) return table_->streams;
  return {};
}

}  // namespace orbel::abr
