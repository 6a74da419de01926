#include "pipeline/mp4/Mp4TrackFilter.h"

#include <algorithm>
#include <cstring>

#include "parsers/isobmff/BoxHeader.h"
#include "parsers/isobmff/FileBoxes.h"
#include "parsers/isobmff/FourCc.h"
#include "base/BufferCursor.h"

namespace orbel::abr {

namespace {

// Box layouts of ISO/IEC 14496-12 (the header fields as readBoxSizeFields reads them). Full
// boxes begin their payload with a version byte and 24 flag bits.

uint32_t be32(const uint8_t* p) {
  uint32_t value = 0;
  BufferCursor::fromSpans({p, 4}).readBE32(value, 0);
  return value;
}

// The header fields of the first `length` bytes at `p` (a header's worth is read at most).
bool sizeFieldsAt(const uint8_t* p, uint64_t length, BoxSizeFields& fields) {
  BufferCursor c =
      BufferCursor::fromSpans({p, static_cast<uint32_t>(std::min<uint64_t>(length, 16))});
  return readBoxSizeFields(c, fields);
}

// A box inside a buffer: where it starts, its whole size and its header's length.
struct Box {
  uint8_t* at = nullptr;
  uint64_t size = 0;
  uint32_t header = 0;
  uint32_t type = 0;
  const uint8_t* payload() const { return at + header; }
  uint64_t payloadSize() const { return size - header; }
};

// Reads the box header at `p` with `left` bytes; false when it is not whole or the box does
// not fit (a size 0 box takes what is left).
bool readBox(uint8_t* p, uint64_t left, Box& box) {
  BoxSizeFields fields;
  if (!sizeFieldsAt(p, left, fields)) return false;
  box.at = p;
  box.type = fields.type;
  box.header = fields.headerSize;
  box.size = fields.toEnd ? left : fields.size;
  return box.size >= box.header && box.size <= left;
}

// Calls visit(box) for each child box of a payload, in order, until one does not read.
template <typename Visit>
void forEachBox(uint8_t* p, uint64_t length, Visit&& visit) {
  Box box;
  while (length > 0 && readBox(p, length, box)) {
    visit(box);
    p += box.size;
    length -= box.size;
  }
}

// The first child of a type; an empty box (at null) without one.
Box childOf(const Box& parent, uint32_t type) {
  Box found;
  forEachBox(const_cast<uint8_t*>(parent.payload()), parent.payloadSize(), [&](const Box& b) {
    if (found.at == nullptr && b.type == type) found = b;
  });
  return found;
}

// track_ID of a tkhd: after the version and flags, the creation and modification times, each
// 64-bit in version 1 and 32-bit in version 0 (8.3.2).
bool tkhdTrackId(const Box& tkhd, uint32_t& id) {
  if (tkhd.at == nullptr || tkhd.payloadSize() < 4) return false;
  const uint64_t at = tkhd.payload()[0] == 1 ? 20 : 12;
  if (tkhd.payloadSize() < at + 4) return false;
  id = be32(tkhd.payload() + at);
  return true;
}

// track_ID right after the version and flags: tfhd (8.8.7) and trex (8.8.3).
bool leadingTrackId(const Box& box, uint32_t& id) {
  if (box.at == nullptr || box.payloadSize() < 8) return false;
  id = be32(box.payload() + 4);
  return true;
}

// The box becomes free space, which readers pass over wherever it lies (8.1.2).
void makeFree(const Box& box) {
  const uint8_t type[4] = {'f', 'r', 'e', 'e'};
  std::memcpy(box.at + 4, type, 4);
}

// The trak's entry: tkhd's track_ID, hdlr's handler_type (after version, flags and
// pre_defined, 8.4.3) and mdhd's packed language after the times, timescale and duration
// (8.4.2), kept when its letters are all lower-case letters.
bool trackEntryOf(const Box& trak, Mp4TrackEntry& entry) {
  if (!tkhdTrackId(childOf(trak, fourCc("tkhd")), entry.trackId)) return false;
  const Box mdia = childOf(trak, fourCc("mdia"));
  if (mdia.at == nullptr) return true;
  const Box hdlr = childOf(mdia, fourCc("hdlr"));
  if (hdlr.at != nullptr && hdlr.payloadSize() >= 12) entry.handlerType = be32(hdlr.payload() + 8);
  const Box mdhd = childOf(mdia, fourCc("mdhd"));
  if (mdhd.at != nullptr && mdhd.payloadSize() >= 4) {
    const uint64_t at = mdhd.payload()[0] == 1 ? 32 : 20;
    if (mdhd.payloadSize() >= at + 2) {
      const std::string text = packedLanguageText(
          static_cast<uint16_t>(mdhd.payload()[at] << 8 | mdhd.payload()[at + 1]));
      bool letters = true;
      for (char c : text) letters = letters && c >= 'a' && c <= 'z';
      if (letters) entry.language = text;
    }
  }
  return true;
}

}  // namespace

std::vector<Mp4TrackEntry> listMp4Tracks(const uint8_t* data, size_t length) {
  std::vector<Mp4TrackEntry> tracks;
  if (data == nullptr) return tracks;
  auto* p = const_cast<uint8_t*>(data);  // read only: nothing below writes
  forEachBox(p, length, [&](const Box& top) {
    if (top.type != fourCc("moov") || !tracks.empty()) return;
    forEachBox(const_cast<uint8_t*>(top.payload()), top.payloadSize(), [&](const Box& b) {
      Mp4TrackEntry entry;
      if (b.type == fourCc("trak") && trackEntryOf(b, entry)) tracks.push_back(entry);
    });
  });
  return tracks;
}

uint32_t firstMp4TrackOf(const std::vector<Mp4TrackEntry>& tracks, uint32_t handlerType) {
  for (const Mp4TrackEntry& t : tracks)
    if (t.handlerType == handlerType) return t.trackId;
  return 0;
}

std::vector<uint8_t> Mp4TrackFilter::filterInitialisation(const uint8_t* data,
                                                          size_t length) const {
  std::vector<uint8_t> copy;
  if (data == nullptr || length == 0) return copy;
  copy.assign(data, data + length);
  bool known = false;
  for (const Mp4TrackEntry& t : listMp4Tracks(copy.data(), copy.size()))
    known = known || t.trackId == trackId_;
  // A track the movie box does not declare: the bytes as they are.
  if (!known) return copy;
  forEachBox(copy.data(), copy.size(), [&](const Box& top) {
    if (top.type != fourCc("moov")) return;
    forEachBox(const_cast<uint8_t*>(top.payload()), top.payloadSize(), [&](const Box& b) {
      uint32_t id = 0;
      if (b.type == fourCc("trak")) {
        if (tkhdTrackId(childOf(b, fourCc("tkhd")), id) && id != trackId_) makeFree(b);
      } else if (b.type == fourCc("mvex")) {
        forEachBox(const_cast<uint8_t*>(b.payload()), b.payloadSize(), [&](const Box& e) {
          if (e.type == fourCc("trex") && leadingTrackId(e, id) && id != trackId_) makeFree(e);
        });
      }
    });
  });
  return copy;
}

void Mp4TrackFilter::takeHeldBox(std::vector<BufferSegment>& out) {
  BoxSizeFields fields;
  sizeFieldsAt(held_.data(), held_.size(), fields);
  const uint64_t size = fields.size;
  const uint32_t header = fields.headerSize;
  if (fields.type == fourCc("moof") && size >= header && size <= kMaxMoofBytes) {
    heldBoxSize_ = size;  // gathered until whole
    return;
  }
  // Any other box (or a moof beyond what is copied): its header as a kept copy, the rest by
  // reference; a size below its header's runs to the end, where the document finds it.
  auto header_copy = std::make_shared<const std::vector<uint8_t>>(held_);
  out.push_back({header_copy->data(), header_copy->size()});
  copies_.push_back(std::move(header_copy));
  if (fields.toEnd || size < header) {
    passingToEnd_ = true;
  } else {
    passing_ = size - held_.size();
  }
  held_.clear();
  heldBoxSize_ = 0;
}

void Mp4TrackFilter::filter(const uint8_t* data, size_t length, std::vector<BufferSegment>& out) {
  const uint8_t* p = data;
  uint64_t left = data == nullptr ? 0 : length;
  while (left > 0) {
    if (passingToEnd_) {
      out.push_back({p, left});
      return;
    }
    if (passing_ > 0) {
      const uint64_t n = std::min(passing_, left);
      out.push_back({p, n});
      p += n;
      left -= n;
      passing_ -= n;
      continue;
    }
    if (heldBoxSize_ == 0) {
      // A box starts: its header first (8 bytes, 16 with a largesize).
      BoxSizeFields fields;
      if (!sizeFieldsAt(held_.data(), held_.size(), fields)) {
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>(fields.headerSize - held_.size(), left));
        held_.insert(held_.end(), p, p + n);
        p += n;
        left -= n;
        // Not whole yet: more bytes, or the largesize a size of 1 announces.
        if (!sizeFieldsAt(held_.data(), held_.size(), fields)) continue;
      }
      takeHeldBox(out);
      if (heldBoxSize_ == 0) continue;
    }
    // A moof's body, until it is whole.
    const uint64_t n = std::min<uint64_t>(heldBoxSize_ - held_.size(), left);
    held_.insert(held_.end(), p, p + n);
    p += n;
    left -= n;
    if (held_.size() < heldBoxSize_) continue;
    auto moof = std::make_shared<std::vector<uint8_t>>(std::move(held_));
    held_.clear();
    heldBoxSize_ = 0;
    Box box;
    if (readBox(moof->data(), moof->size(), box)) {
      forEachBox(const_cast<uint8_t*>(box.payload()), box.payloadSize(), [&](const Box& traf) {
        uint32_t id = 0;
        if (traf.type == fourCc("traf") && leadingTrackId(childOf(traf, fourCc("tfhd")), id) &&
            id != trackId_)
          makeFree(traf);
      });
    }
    out.push_back({moof->data(), moof->size()});
    copies_.push_back(std::move(moof));
  }
}

}  // namespace orbel::abr
