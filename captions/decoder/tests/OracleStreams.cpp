#include "OracleStreams.h"

namespace captiontest {

namespace {

// Control codes of data channel 1, field 1.
const Pairs kRcl = control(0x14, 0x20), kEoc = control(0x14, 0x2F), kEnm = control(0x14, 0x2E),
            kEdm = control(0x14, 0x2C), kCr = control(0x14, 0x2D), kRdc = control(0x14, 0x29);
// Preamble codes: row 15 indent 0, row 14 indent 0, row 12 indent 8, row 13 cyan, row 15
// yellow underline.
const Pairs kRow15 = control(0x14, 0x70), kRow14 = control(0x14, 0x50),
            kRow12Indent8 = control(0x13, 0x54), kRow13Cyan = control(0x13, 0x66),
            kRow15YellowUnderline = control(0x14, 0x6B);

Pairs popOn(const Pairs& body) { return join({kRcl, kEnm, body, kEoc}); }

OracleStream rollUp(const std::string& name, uint8_t rows) {
  OracleStream s{name, {}};
  s.lines.push_back(join({control(0x14, rows), kCr, kRow15, textPairs(name + " line 1")}));
  for (int i = 2; i <= 6; ++i)
    s.lines.push_back(join({kCr, kRow15, textPairs(name + " line " + std::to_string(i))}));
  s.lines.push_back(kEdm);
  return s;
}

// One caption per character, standard characters in pairs, the others as "A", the code, "B".
OracleStream characters(const std::string& name, const std::vector<Pairs>& codes) {
  OracleStream s{name, {}};
  for (const Pairs& code : codes) s.lines.push_back(popOn(join({kRow15, code})));
  return s;
}

}  // namespace

std::vector<OracleStream> oracleStreams() {
  std::vector<OracleStream> streams;
  streams.push_back(
      {"popon",
       {popOn(join({kRow15, textPairs("Hello world")})),
        popOn(join({kRow12Indent8, textPairs("Two rows"), kRow15, textPairs("of text")})),
        popOn(join({kRow13Cyan, textPairs("In cyan"), kRow15YellowUnderline,
                    textPairs("yellow underlined")})),
        kEdm, popOn(join({kRow14, textPairs("After an erase")}))}});
  streams.push_back(rollUp("rollup2", 0x25));
  streams.push_back(rollUp("rollup3", 0x26));
  streams.push_back(rollUp("rollup4", 0x27));
  streams.push_back({"painton",
                     {join({kRdc, kRow15, textPairs("painted")}), textPairs(" on"),
                      join({kRow14, textPairs("above")}), kEdm,
                      join({kRdc, kRow15, textPairs("second caption")}), kEdm},
                     true});
  streams.push_back(
      {"midrow",
       {popOn(join({kRow14, textPairs("plain"), control(0x11, 0x28), textPairs("red"),
                    control(0x11, 0x2E), textPairs("italic"), kRow15, control(0x11, 0x23),
                    textPairs("green underlined"), control(0x11, 0x20), textPairs("white")})),
        popOn(join(
            {kRow14, textPairs("a"), control(0x11, 0x2A), control(0x11, 0x2C), textPairs("b")}))}});
  std::vector<uint8_t> codes;
  for (int code = 0x21; code < 0x80; ++code) {
    // '<' and '>' read as tags in ffmpeg's output; ffmpeg shows the apostrophe as a right
    // quotation mark (the character table and TranslatorTest have it as an apostrophe).
    if (code != '<' && code != '>' && code != '\'') codes.push_back(static_cast<uint8_t>(code));
  }
  std::vector<Pairs> standard;
  for (std::size_t i = 0; i + 1 < codes.size(); i += 2)
    standard.push_back({{'A', codes[i]}, {codes[i + 1], 'B'}});
  streams.push_back(characters("standard", standard));
  std::vector<Pairs> special;
  for (uint8_t code = 0x30; code < 0x40; ++code)
    special.push_back(join({textPairs("A"), control(0x11, code), textPairs("B")}));
  streams.push_back(characters("special", special));
  std::vector<Pairs> extended;
  for (uint8_t set : {0x12, 0x13}) {
    for (uint8_t code = 0x20; code < 0x40; ++code) {
      // Set 1's quotation marks, dash, service mark and bullet are the decoder's own
      // (TranslatorTest has them).
      if (set == 0x12 &&
          (code == 0x26 || code == 0x29 || code == 0x2A || code == 0x2C || code == 0x2D))
        continue;
      extended.push_back(join({textPairs("Ax"), control(set, code), textPairs("B")}));
    }
  }
  streams.push_back(characters("extended", extended));
  return streams;
}

void PrintTo(const OracleStream& stream, std::ostream* out) { *out << stream.name; }

}  // namespace captiontest
