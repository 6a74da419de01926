#include "parsers/samples/AccessUnitAssembler.h"

#include "parsers/isobmff/SampleRecord.h"

namespace orbel::abr {

namespace {

// Removes `count` bytes from the end of the entry's spans.
void trimTail(NalEntry& entry, uint32_t count) {
  while (count > 0 && !entry.spans.empty()) {
    Span& last = entry.spans.back();
    const uint32_t n = std::min(count, last.length);
    last.length -= n;
    count -= n;
    if (last.length == 0) entry.spans.pop_back();
  }
}

void appendSpan(NalEntry& entry, const uint8_t* data, uint32_t length) {
  if (length != 0) entry.spans.push_back(Span{data, length});
}

}  // namespace

void AccessUnitAssembler::startUnit(ClockTime pts) {
  if (current_) finished_.push_back(std::move(current_));
  current_ = std::make_unique<AccessUnit>();
  current_->pts = pts;
}

void AccessUnitAssembler::addPacket(const TsPacketInfo& packet, ClockTime lastPcr, ClockTime pts) {
  if (packet.scramblingControl != 0) {
    scrambledSeen_ = true;
    return;
  }
  if (pts.isValid()) startUnit(pts);
  if (current_ && !current_->clock.isValid()) current_->clock = lastPcr;
  if (packet.payload.data != nullptr && packet.payload.length != 0) scan(packet.payload);
}

void AccessUnitAssembler::scan(Span payload) {
  if (!current_) startUnit(ClockTime::invalid());
  const uint8_t* d = payload.data;
  const uint32_t n = payload.length;
  uint32_t pos = 0;      // the next byte the scanner examines
  uint32_t pending = 0;  // the first byte not yet placed in an entry
  while (true) {
    while (matched_ < 3 && pos < n) {
      const uint8_t b = d[pos++];
      if (b == 0x00) {
        matched_ = matched_ < 2 ? matched_ + 1 : 2;
      } else if (b == 0x01 && matched_ == 2) {
        matched_ = 3;
      } else {
        matched_ = 0;
      }
    }
    // No (further) code, or one that ends with the payload: the rest goes to the last entry.
    if (matched_ < 3 || pos == n) break;
    matched_ = 0;
    std::vector<NalEntry>& units = current_->nalUnits;
    if (!units.empty()) {
      if (pos >= 3) {
        appendSpan(units.back(), d + pending, pos - 3 - pending);
      } else {
        trimTail(units.back(), 3 - pos);  // the code began in an earlier payload
      }
    }
    NalEntry entry;
    entry.headerByte = d[pos];
    units.push_back(std::move(entry));
    // The scan goes on after the header byte, so a code never overlaps the entry's start.
    pos += 1;
    pending = pos;
  }
  if (!current_->nalUnits.empty() && pending < n) {
    appendSpan(current_->nalUnits.back(), d + pending, n - pending);
  }
}

void AccessUnitAssembler::addSample(SampleRecord& sample, ClockTime decodeTime, ClockTime pts) {
  startUnit(pts);
  current_->clock = decodeTime;
  NalEntry placeholder;
  placeholder.headerByte = kSamplePlaceholderHeader;
  placeholder.spans.push_back(Span{});
  current_->nalUnits.push_back(std::move(placeholder));
  BufferCursor unit;
  while (sample.nextUnit(unit)) {
    NalEntry entry;
    unit.readU8(entry.headerByte, 1);
    appendCursorSpans(unit, entry.spans);
    current_->nalUnits.push_back(std::move(entry));
  }
}

void AccessUnitAssembler::flush() {
  if (current_) finished_.push_back(std::move(current_));
  scrambledSeen_ = false;
}

}  // namespace orbel::abr
