#include "CaptionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "ChildProcess.h"
#include "captions/ModelCopy.h"

namespace captiontest {

uint8_t withOddParity(uint8_t byte) {
  byte &= 0x7F;
  return __builtin_popcount(byte) % 2 == 0 ? static_cast<uint8_t>(byte | 0x80) : byte;
}

Pairs textPairs(const std::string& bytes) {
  Pairs out;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const uint8_t second = i + 1 < bytes.size() ? static_cast<uint8_t>(bytes[i + 1]) : 0;
    out.emplace_back(static_cast<uint8_t>(bytes[i]), second);
  }
  return out;
}

Pairs control(uint8_t first, uint8_t second) { return {{first, second}, {first, second}}; }

Pairs join(std::initializer_list<Pairs> parts) {
  Pairs out;
  for (const Pairs& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string sccFile(const std::vector<Pairs>& lines) {
  std::string out = "Scenarist_SCC V1.0\n";
  int seconds = 1;
  for (const Pairs& line : lines) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "\n%02d:%02d:%02d:00\t", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    out += stamp;
    for (std::size_t i = 0; i < line.size(); ++i) {
      char word[8];
      std::snprintf(word, sizeof word, "%s%02x%02x", i ? " " : "", withOddParity(line[i].first),
                    withOddParity(line[i].second));
      out += word;
    }
    out += "\n";
    seconds += 2;
  }
  return out;
}

std::vector<uint8_t> ga94(const std::vector<Triplet>& triplets) {
  std::vector<uint8_t> out = {
      'G', 'A', '9', '4', 0x03, static_cast<uint8_t>(0x40 | (triplets.size() & 0x1F)), 0xFF};
  for (const Triplet& t : triplets) {
    out.push_back(t.marker);
    out.push_back(t.b1);
    out.push_back(t.b2);
  }
  return out;
}

std::vector<uint8_t> ga94Pair(int field, uint8_t b1, uint8_t b2) {
  const uint8_t marker = static_cast<uint8_t>(0xFC | (field == 2 ? 1 : 0));
  return ga94({{marker, withOddParity(b1), withOddParity(b2)}});
}

std::string utf8(uint32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

namespace {

std::string trim(const std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string modelText(CaptionModel& model) {
  std::lock_guard<std::recursive_mutex> hold(model.lock);
  std::vector<const CaptionWindow*> shown;
  for (const CaptionWindow& w : model.windows) {
    if (w.defined && w.visible && w.cells) shown.push_back(&w);
  }
  std::stable_sort(shown.begin(), shown.end(), [](const CaptionWindow* a, const CaptionWindow* b) {
    return a->anchorVertical < b->anchorVertical;
  });
  std::string text;
  for (const CaptionWindow* w : shown) {
    for (int r = 0; r < w->rows; ++r) {
      std::string line;
      for (int c = 0; c < w->columns; ++c) {
        const uint16_t ch = w->cells[r * w->columns + c].character;
        line += ch == 0 || ch == captions::kErasedCell ? std::string(" ") : utf8(ch);
      }
      line = trim(line);
      if (line.empty()) continue;
      if (!text.empty()) text += '\n';
      text += line;
    }
  }
  return text;
}

void CaptionRecorder::feedPair(const Pair& pair) {
  const std::vector<uint8_t> data = ga94Pair(field_, pair.first, pair.second);
  decoder_->decodeUserData(data.data(), data.size());
  captions::copyDecoderWindows(*model_, decoder_->windows(), kCaptionWindowCount);
  pairs_.push_back(modelText(*model_));
}

void CaptionRecorder::feedLine(const Pairs& line) {
  for (const Pair& p : line) feedPair(p);
  lines_.push_back(modelText(*model_));
}

std::vector<std::string> CaptionRecorder::compact(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  std::string last;
  for (const std::string& t : texts) {
    if (t != last && !t.empty()) out.push_back(t);
    last = t;
  }
  return out;
}

std::vector<std::string> ffmpegCaptionEvents(const std::string& sccText, const std::string& name) {
  const std::string base = testing::TempDir() + "/" + name;
  const std::string scc = base + ".scc", srt = base + ".srt";
  std::ofstream(scc, std::ios::binary) << sccText;
  sentrava::platform::ChildProcess ffmpeg;
  EXPECT_TRUE(ffmpeg.start(
      {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", scc, srt}))
      << "ffmpeg is needed (scripts/setup.sh installs it)";
  EXPECT_EQ(0, ffmpeg.wait(60000)) << "ffmpeg failed on " << scc;
  std::ifstream in(srt);
  std::stringstream all;
  all << in.rdbuf();
  return srtEvents(all.str());
}

std::vector<std::string> srtEvents(const std::string& srtText) {
  // Blocks of: number, times, text lines, blank line.
  std::vector<std::string> events;
  std::string line, text;
  int state = 0;  // 0 number, 1 times, 2 text
  std::istringstream lines(srtText);
  auto finish = [&] {
    if (state == 2) events.push_back(text);
    text.clear();
    state = 0;
  };
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (state == 0) {
      if (!line.empty()) state = 1;
    } else if (state == 1) {
      state = 2;
    } else if (line.empty()) {
      finish();
    } else {
      // Tags and override blocks left out.
      std::string plain;
      for (std::size_t i = 0; i < line.size(); ++i) {
        const char open = line[i];
        if (open == '<' || open == '{') {
          const std::size_t close = line.find(open == '<' ? '>' : '}', i);
          if (close != std::string::npos) {
            i = close;
            continue;
          }
        }
        plain += line[i];
      }
      // ffmpeg writes blanks of the layout as hard spaces ("\h") and the transparent space
      // as a no-break space: all are blanks on the screen.
      for (std::size_t at; (at = plain.find("\\h")) != std::string::npos;)
        plain.replace(at, 2, " ");
      for (std::size_t at; (at = plain.find("\xC2\xA0")) != std::string::npos;)
        plain.replace(at, 2, " ");
      plain = trim(plain);
      if (plain.empty()) continue;
      if (!text.empty()) text += '\n';
      text += plain;
    }
  }
  finish();
  return CaptionRecorder::compact(events);
}

}  // namespace captiontest
