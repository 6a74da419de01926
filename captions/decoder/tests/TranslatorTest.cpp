// The CEA-608 translator: the CEA-708 codes it makes for the control pairs, the repeat and
// data-channel rules, the service selection of CC1-CC4, and its characters against the
// CEA-608 character tables.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CaptionTestSupport.h"
#include "captions/CaptionDecoder.h"
#include "captions/Cea608Translator.h"
#include "captions/ModelCopy.h"

namespace {

using captions::Cea608Translator;
using captiontest::control;
using captiontest::join;
using captiontest::Pairs;
using captiontest::textPairs;
using Bytes = std::vector<uint8_t>;

// The translator alone: the codes it makes for pairs of field 1.
class Translator : public testing::Test {
 protected:
  Bytes translate(const Pairs& pairs, int field = 1) {
    captions::ByteQueue in(4096, 1024), out(4096, 1024);
    for (const auto& p : pairs) {
      const uint8_t t[3] = {static_cast<uint8_t>(field), p.first, p.second};
      in.write(t, 3);
    }
    in.commitWrite();
    translator.translate(in, out);
    Bytes codes;
    uint8_t b;
    while (out.readByte(&b)) codes.push_back(b);
    return codes;
  }
  // A window's definition as the translator emits it: DFx, SWA, SPC.
  static Bytes definition(const Cea608Translator::WindowRecord& r) {
    Bytes out(r.begin(), r.begin() + 7);
    out.insert(out.end(), r.begin() + 17, r.end());
    out.insert(out.end(), r.begin() + 7, r.begin() + 11);
    return out;
  }
  static void append(Bytes& to, const Bytes& more) {
    to.insert(to.end(), more.begin(), more.end());
  }
  Cea608Translator translator;
};

TEST_F(Translator, APopOnCaptionDefinesTheWindowsWritesItsRowAndShowsIt) {
  const Bytes codes = translate(join({control(0x14, 0x20),  // RCL
                                      control(0x14, 0x70),  // PAC row 15, indent 0
                                      textPairs("HI"), control(0x14, 0x2F)}));  // EOC
  Bytes expected = {0x8C, 0x00};  // RCL: mode 4, no window deleted on entering it
  for (int w : {4, 5, 6, 7, 0, 1, 2, 3})
    append(expected, definition(Cea608Translator::initialRecord(w)));
  // The preamble: window 4, anchor vertical 75 (5 x 15), white, not shown in mode 4.
  Cea608Translator::WindowRecord four = Cea608Translator::initialRecord(4);
  four[8] = 0x2A;
  append(expected, definition(four));
  append(expected, {0x92, 0x00, 0x00, 0x91, 0x2A, 0x00, 0x00, 0x90, 0x05, 0x00});
  append(expected, {'H', 'I'});
  // EOC: DSW with mode 4's display mask, mode 5, every window defined again; window 4 (in
  // use) now visible.
  append(expected, {0x89, 0x0F, 0x8C, 0x00});
  for (int w : {0, 1, 2, 3, 4, 5, 6, 7}) {
    Cea608Translator::WindowRecord r = w == 4 ? four : Cea608Translator::initialRecord(w);
    if (w == 4) r[1] |= 0x20;
    append(expected, definition(r));
  }
  EXPECT_EQ(expected, codes);
  EXPECT_EQ(5, translator.mode());
  EXPECT_EQ(0x4B, translator.record(4)[2]);
}

TEST_F(Translator, AControlPairSentThreeTimesRunsOnce) {
  EXPECT_EQ((Bytes{0x8C, 0x00}), translate({{0x14, 0x2C}, {0x14, 0x2C}, {0x14, 0x2C}}));
  // A pair of zeros ends the run; parity bits are ignored.
  EXPECT_EQ((Bytes{0x8C, 0x00}), translate({{0x80, 0x80}, {0x94, 0x2C}}));
}

TEST_F(Translator, AnExtendedCharacterReplacesTheStandardOneBeforeIt) {
  EXPECT_EQ((Bytes{'x', 0x00, 0x08, 0x10, 0x7C}), translate({{'x', 0x00}, {0x13, 0x3E}}));
}

TEST_F(Translator, ARollUpPreambleAboveTheBaseRowKeepsTheAnchor) {
  translate(join({control(0x14, 0x27), control(0x11, 0x60)}));  // RU4, PAC row 2
  EXPECT_EQ(3, translator.mode());
  EXPECT_EQ(0x4B, translator.record(0)[2]);  // the anchor stays at 75
  translate(control(0x12, 0x60));            // PAC row 4
  EXPECT_EQ(20, translator.record(0)[2]);
}

TEST_F(Translator, TabOffsetsMoveThePenCellByCell) {
  EXPECT_EQ((Bytes{0x10, 0xFF, 0x10, 0xFF}), translate(control(0x17, 0x22)));  // TO2
  EXPECT_EQ((Bytes{0x10, 0xFF}), translate(control(0x17, 0x21)));
}

TEST_F(Translator, PairsOfTheOtherDataChannelAndTheirCharactersAreDropped) {
  const Bytes codes = translate(join({control(0x1C, 0x2C),  // CC2's EDM
                                      textPairs("AB"), control(0x14, 0x2C), textPairs("CD")}));
  EXPECT_EQ((Bytes{0x8C, 0x00, 'C', 'D'}), codes);
  // Pairs of the other field are ignored.
  EXPECT_TRUE(translate(join({control(0x14, 0x2D), textPairs("EF")}), 2).empty());
}

TEST_F(Translator, PreambleColoursIndentsAndUnderline) {
  translate(join({control(0x14, 0x29), control(0x14, 0x43)}));  // RDC, row 14 green underline
  EXPECT_EQ(6, translator.mode());
  EXPECT_EQ(0, translator.currentWindow());
  EXPECT_EQ(0x08, translator.record(0)[8]);   // green
  EXPECT_EQ(0x40, translator.record(0)[13]);  // underline
  EXPECT_EQ(70, translator.record(0)[2]);
  translate(control(0x14, 0x4E));  // row 14 white italics: the same window
  EXPECT_EQ(0x2A, translator.record(0)[8]);
  EXPECT_EQ(0x80, translator.record(0)[13]);
  translate(control(0x14, 0x76));  // row 15 indent 12: the next window
  EXPECT_EQ(1, translator.currentWindow());
  EXPECT_EQ(12, translator.record(1)[16]);
}

TEST_F(Translator, MidRowCodesAddASpaceAndAChangedPen) {
  translate(join({control(0x14, 0x29), control(0x14, 0x70), textPairs("ab")}));
  const Bytes codes = translate(control(0x11, 0x29));  // red underline
  EXPECT_EQ((Bytes{0x20, 0x91, 0x20, 0x00, 0x00, 0x90, 0x05, 0x40}), codes);
  // The next mid-row code redraws the underlined gap with its pen.
  EXPECT_EQ((Bytes{0x20, 0x91, 0x20, 0x00, 0x00, 0x90, 0x05, 0x80, 0x08, 0x20}),
            translate(control(0x11, 0x2E)));  // italics
}

TEST_F(Translator, BackgroundAttributesSetTheBackgroundAndOpacity) {
  translate(join({control(0x14, 0x29), control(0x14, 0x70), textPairs("ab")}));
  EXPECT_EQ((Bytes{0x08, 0x91, 0x2A, 0x82, 0x00, 0x90, 0x05, 0x00, 0x20}),
            translate(control(0x10, 0x25)));  // blue translucent
}

TEST_F(Translator, EraseAndCarriageReturnInRollUp) {
  Bytes codes = translate(
      join({control(0x14, 0x25), control(0x14, 0x70), textPairs("ab"), control(0x14, 0x2D)}));
  ASSERT_GE(codes.size(), 1u);
  EXPECT_EQ(0x0D, codes.back());  // CR
  EXPECT_EQ(1, translator.mode());
  // EDM deletes the displayed window 0.
  EXPECT_EQ((Bytes{0x8C, 0x01}), translate(control(0x14, 0x2C)));
}

// Line-21 pairs of four services through the decoder, one picture each with a pair of each
// field.
struct Picture {
  captiontest::Pair field1, field2;
};
std::string decodeService(const std::vector<Picture>& pictures, uint32_t service) {
  auto decoder = std::make_unique<captions::CaptionDecoder>();
  decoder->selectService(captions::kLine21, service);
  auto model = std::make_unique<CaptionModel>();
  for (const Picture& p : pictures) {
    const Bytes data = captiontest::ga94({{0xFC, captiontest::withOddParity(p.field1.first),
                                           captiontest::withOddParity(p.field1.second)},
                                          {0xFD, captiontest::withOddParity(p.field2.first),
                                           captiontest::withOddParity(p.field2.second)}});
    decoder->decodeUserData(data.data(), data.size());
  }
  captions::copyDecoderWindows(*model, decoder->windows(), kCaptionWindowCount);
  return captiontest::modelText(*model);
}

TEST(ServiceSelection, EachOfCc1ToCc4ShowsItsOwnCaption) {
  // A pop-on caption per channel: CC1 and CC3 use the first bytes of data channel 1 (0x14 in
  // field 1, 0x15 in field 2), CC2 and CC4 those of data channel 2 (0x1C, 0x1D).
  auto caption = [](uint8_t misc, uint8_t pac, const std::string& text) {
    return join({control(misc, 0x20), control(pac, 0x70), textPairs(text), control(misc, 0x2F)});
  };
  const Pairs field1 = join({caption(0x14, 0x14, "one"), caption(0x1C, 0x1C, "two")});
  const Pairs field2 = join({caption(0x15, 0x15, "three"), caption(0x1D, 0x1D, "four")});
  std::vector<Picture> pictures;
  for (std::size_t i = 0; i < std::max(field1.size(), field2.size()); ++i) {
    pictures.push_back({i < field1.size() ? field1[i] : captiontest::Pair{0x80, 0x80},
                        i < field2.size() ? field2[i] : captiontest::Pair{0x80, 0x80}});
  }
  EXPECT_EQ("one", decodeService(pictures, 1));
  EXPECT_EQ("two", decodeService(pictures, 2));
  EXPECT_EQ("three", decodeService(pictures, 3));
  EXPECT_EQ("four", decodeService(pictures, 4));
}

// The text a pop-on caption of these pairs shows.
std::string popOn(const Pairs& characters) {
  captiontest::CaptionRecorder recorder;
  recorder.feedLine(
      join({control(0x14, 0x20), control(0x14, 0x70), characters, control(0x14, 0x2F)}));
  return captiontest::modelText(recorder.model());
}

// CEA-608 standard characters (0x20-0x7F): the code points where they differ from ASCII.
struct Glyph {
  uint8_t code;
  uint32_t character;
};
constexpr Glyph kStandardDifferences[] = {
    {0x2A, 0xE1}, {0x5C, 0xE9}, {0x5E, 0xED}, {0x5F, 0xF3}, {0x60, 0xFA},
    {0x7B, 0xE7}, {0x7C, 0xF7}, {0x7D, 0xD1}, {0x7E, 0xF1}, {0x7F, 0x2588},
};
// CEA-608 special characters (0x11 0x30-0x3F); 0x39 is the transparent space (a blank).
constexpr uint32_t kSpecial[16] = {0xAE, 0xB0, 0xBD, 0xBF, 0x2122, 0xA2, 0xA3, 0x266A,
                                   0xE0, 0x20, 0xE8, 0xE2, 0xEA,   0xEE, 0xF4, 0xFB};
// CEA-608 extended characters, Spanish/miscellaneous/French (0x12 0x20-0x3F) and
// Portuguese/German/Danish (0x13 0x20-0x3F).
constexpr uint32_t kExtended[2][32] = {
    {0xC1, 0xC9,   0xD3,   0xDA,   0xDC,   0xFC, 0x2018, 0xA1, 0x2A, 0x2019, 0x2014,
     0xA9, 0x2120, 0x2022, 0x201C, 0x201D, 0xC0, 0xC2,   0xC7, 0xC8, 0xCA,   0xCB,
     0xEB, 0xCE,   0xCF,   0xEF,   0xD4,   0xD9, 0xF9,   0xDB, 0xAB, 0xBB},
    {0xC3, 0xE3, 0xCD, 0xCC, 0xEC, 0xD2, 0xF2,   0xD5,   0xF5,   0x7B,  0x7D,
     0x5C, 0x5E, 0x5F, 0x7C, 0x7E, 0xC4, 0xE4,   0xD6,   0xF6,   0xDF,  0xA5,
     0xA4, 0xA6, 0xC5, 0xE5, 0xD8, 0xF8, 0x250C, 0x2510, 0x2514, 0x2518},
};
// Where this decoder's characters depart from those tables: the quotation marks of set 1 as
// apostrophes, its dash as a box-drawing line, its bullet as a question mark, and the service
// mark in the private use area (CEA-708's G2 code for it).
struct Departure {
  int set;
  uint8_t code;
  uint32_t character;
};
constexpr Departure kDepartures[] = {
    {0, 0x26, 0x27}, {0, 0x29, 0x27}, {0, 0x2A, 0x2500}, {0, 0x2C, 0xF400}, {0, 0x2D, 0x3F},
};

TEST(Characters, StandardCharactersAreAsciiButForTheTablesDifferences) {
  for (int code = 0x20; code < 0x80; ++code) {
    uint32_t expected = static_cast<uint32_t>(code);
    for (const Glyph& g : kStandardDifferences) {
      if (g.code == code) expected = g.character;
    }
    const std::string text = popOn({{'A', static_cast<uint8_t>(code)}, {'B', 0x00}});
    const std::string shown = code == 0x20 ? "A B" : "A" + captiontest::utf8(expected) + "B";
    EXPECT_EQ(shown, text) << std::hex << code;
  }
}

TEST(Characters, SpecialCharactersFollowTheTable) {
  for (int i = 0; i < 16; ++i) {
    const std::string text = popOn(
        join({textPairs("A"), control(0x11, static_cast<uint8_t>(0x30 + i)), textPairs("B")}));
    EXPECT_EQ("A" + captiontest::utf8(kSpecial[i]) + "B", text) << std::hex << 0x30 + i;
  }
}

TEST(Characters, ExtendedCharactersFollowTheTablesWithTheDecodersDepartures) {
  for (int set = 0; set < 2; ++set) {
    for (int i = 0; i < 32; ++i) {
      const uint8_t code = static_cast<uint8_t>(0x20 + i);
      uint32_t expected = kExtended[set][i];
      for (const Departure& d : kDepartures) {
        if (d.set == set && d.code == code) expected = d.character;
      }
      // The standard character sent first is replaced.
      const std::string text = popOn(
          join({textPairs("Ax"), control(static_cast<uint8_t>(0x12 + set), code), textPairs("B")}));
      EXPECT_EQ("A" + captiontest::utf8(expected) + "B", text)
          << set << " " << std::hex << int(code);
    }
  }
}

}  // namespace
