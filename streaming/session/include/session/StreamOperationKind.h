#pragma once
// The kinds of the items that travel from a stream to its delivery thread: one enumeration of
// internal codes for every producer. The piece notices of the session's piece builders have
// codes of their own (103, 104), apart from the subtitle and document operations of the media
// streams (3, 4).

#include <cstdint>

namespace orbel::abr {

enum class StreamOperationKind : int32_t {
  kMedia = 0,
  kMediaAlternate = 1,
  kDataPiece = 2,  // also a media operation of the media streams
  kSubtitles = 3,
  kDocument = 4,
  kEmptyPiece = 5,  // also the end notice of a finished producer, and duration-only video
  kEndNotice = 6,   // end notice of a finished producer; document end; duration-only other
  kControl = 8,
  kReset = 9,
  kMessage = 12,  // query, hand-over, transfer result, status request, stream update
  kEndOfStream = 13,
  kReturnedData = 14,       // data whose payload returns to its owner; trick-play frames
  kPieceNoticeTs = 103,     // a piece notice of a transport stream, without data of its own
  kPieceNoticeOther = 104,  // a piece notice of another container, without data of its own
};

}  // namespace orbel::abr
