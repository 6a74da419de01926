// Test support for the caption decoder and element: CEA-608 byte pairs and the caption
// streams built from them (SCC files for ffmpeg's own CEA-608 decoder, "GA94" user data for
// ours), the text of a caption model's visible windows, and ffmpeg's caption events.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "captions/CaptionDecoder.h"
#include "captions/CaptionModel.h"

namespace captiontest {

using Pair = std::pair<uint8_t, uint8_t>;
using Pairs = std::vector<Pair>;

// A byte with its odd-parity bit (bit 7) set as line 21 sends it.
uint8_t withOddParity(uint8_t byte);
// Characters as pairs, the last one padded with 0x00.
Pairs textPairs(const std::string& bytes);
// A control pair sent twice, as captioners send them.
Pairs control(uint8_t first, uint8_t second);
Pairs join(std::initializer_list<Pairs> parts);

// An SCC file: one line of pairs (with parity) every two seconds from 00:00:01:00.
std::string sccFile(const std::vector<Pairs>& lines);

// "GA94" user data: 0x03, process_cc_data_flag and cc_count, em_data, then the triplets
// (marker 0xF8 | cc_valid | cc_type, byte 1, byte 2) as given.
struct Triplet {
  uint8_t marker;
  uint8_t b1;
  uint8_t b2;
};
std::vector<uint8_t> ga94(const std::vector<Triplet>& triplets);
// One valid pair of a line-21 field (1 or 2) with parity, as "GA94" user data.
std::vector<uint8_t> ga94Pair(int field, uint8_t b1, uint8_t b2);

// The code point as UTF-8.
std::string utf8(uint32_t codePoint);
// The text of the defined and visible windows, top to bottom (by anchor, then window): each
// row's cells (empty and erased cells as blanks), trimmed; empty rows left out; lines joined
// by line feeds.
std::string modelText(CaptionModel& model);

// Feeds line-21 pairs of a field to a decoder one pair per picture (as "GA94" user data) and
// records the text of the model after each pair and at the end of each line.
class CaptionRecorder {
 public:
  explicit CaptionRecorder(int field = 1) : field_(field) {}
  captions::CaptionDecoder& decoder() { return *decoder_; }
  CaptionModel& model() { return *model_; }
  void feedPair(const Pair& pair);
  void feedLine(const Pairs& line);
  // The text after each line, consecutive repeats and empty texts left out.
  std::vector<std::string> lineEvents() const { return compact(lines_); }
  // The text after each pair, the same way.
  std::vector<std::string> pairEvents() const { return compact(pairs_); }
  static std::vector<std::string> compact(const std::vector<std::string>& texts);

 private:
  int field_;
  std::unique_ptr<captions::CaptionDecoder> decoder_ = std::make_unique<captions::CaptionDecoder>();
  std::unique_ptr<CaptionModel> model_ = std::make_unique<CaptionModel>();
  std::vector<std::string> lines_;
  std::vector<std::string> pairs_;
};

// Runs `ffmpeg -i <scc> <srt>` and returns the text of each subtitle it wrote, its tags left
// out and each line trimmed. A missing ffmpeg or a failed run fails the calling test.
std::vector<std::string> ffmpegCaptionEvents(const std::string& sccText, const std::string& name);
// The texts of the subtitles of an SRT file as ffmpeg writes them, the same way.
std::vector<std::string> srtEvents(const std::string& srtText);

}  // namespace captiontest
