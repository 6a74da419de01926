#include "Mpeg2SliceJob.h"

#include <algorithm>

#include "Mpeg2Headers.h"
#include "host/TspOs.h"
#include "mpeg2/RowSignal.h"

namespace mpv {

int32_t Mpeg2PictureRows::slot(int field, int row) const {
  const std::vector<int32_t>& rows = picture_->rows[field < 0 ? 2 : field];
  if (rows.empty()) return -1;
  return rows[std::clamp<size_t>(static_cast<size_t>(std::max(row, 0)), 0, rows.size() - 1)];
}

void Mpeg2PictureRows::waitRow(int field, int row) {
  if (!active()) return;
  const int index = field < 0 ? 2 : field;
  // A frame prediction from a reference coded as a field pair waits on both fields' rows.
  if (field < 0 && picture_->isFieldPair) {
    waitRow(0, row);
    waitRow(1, row);
    return;
  }
  if (row <= confirmed_[index]) return;
  const int32_t s = slot(field, row);
  if (s >= 0) {
    TspOs::semaphoreWait(s, -1);
    TspOs::semaphorePost(s);  // so that every later waiter passes too
  }
  confirmed_[index] = row;
}

void Mpeg2PictureRows::postRow(int field, int row) {
  if (!active()) return;
  const int32_t s = slot(field, row);
  if (s >= 0) h264_sem_post(&s);
}

bool decodeSliceData(Mpeg2SliceDecoder& decoder, const uint8_t* data, int64_t size,
                     int32_t lastSliceCode, int32_t* decoded) {
  bool ok = true;
  int32_t previous = 0x100;
  int64_t at = findStartCode(data, size, 0);
  while (at >= 0) {
    const int32_t code = 0x100 | data[at + 3];
    if (code < 0x101 || code > lastSliceCode) break;
    at += 4;
    if (code >= previous) {
      previous = code;
      BitReader reader;
      reader.init(data + at, static_cast<size_t>(size - at));
      if (!decoder.decodeSlice(reader, code, decoded)) ok = false;
      at += std::min<int64_t>(reader.bytePosition(), size - at);
    }
    at = findStartCode(data, size, at);
  }
  decoder.finishRows();
  return ok;
}

}  // namespace mpv
