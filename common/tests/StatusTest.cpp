#include "common/Exceptions.h"

#include <gtest/gtest.h>

using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusExceptionWrapper;
using orbel::mox::util::MoxStatusVal;
using orbel::mox::util::MoxUtilExceptionCode;

TEST(MoxStatusVal, PacksFieldsAndPrintsThem) {
  struct Case {
    uint32_t severity, component, code, word;
    const char* text;
  } cases[] = {
      {0, 0, 0, 0, "0"},
      {0, 12, 0, 0x3D800000, "0,12,0"},
      {3, 8, 100, 0xFD000064, "3,8,100"},
      {3, 0, 100, 0xFC000064, "3,0,100"},
      {3, 16, 1049076, 0xFE1001F4, "3,16,1049076"},
      {1, 12, 177, 0x7D8000B1, "1,12,177"},
      {3, 32, 0x200000, 0xFC000000, "3,0,0"},  // component and code cut to their widths
      {7, 0, 1, 0xFC000001, "3,0,1"},          // only the severity's two low bits survive
  };
  for (const auto& c : cases) {
    MoxStatusVal word(c.severity, c.component, c.code);
    EXPECT_EQ(c.word, word.value()) << c.text;
    EXPECT_EQ(c.text, word.toString());
    if (c.word != 0) {
      EXPECT_EQ(c.severity & 3, word.getSeverity());
      EXPECT_EQ(c.component & 31, word.getComponent());
      EXPECT_EQ(c.code & 0x1FFFFF, word.getCode());
    }
  }
  EXPECT_EQ("1049076", MoxStatusVal(3, 16, 0x1001F4).codeString());
  EXPECT_EQ(3u, MoxStatusVal(3).value());  // a raw word is taken unchanged
}

TEST(MoxStatusVal, SettersLeaveTheMarkerAlone) {
  MoxStatusVal word;
  word.setComponent(8);
  word.setSeverity(3);
  EXPECT_EQ(0xC1000000u, word.value());
  EXPECT_EQ(0xFD000000u, MoxStatusVal(3, 8, 0).value());
  word.setCode(100);
  EXPECT_EQ(0xC1000064u, word.value());
}

TEST(MoxStatus, TextRunsBothWordsTogether) {
  EXPECT_EQ(
      "0 )),"
      "0",
      MoxStatus().toString());
  MoxStatus status(MoxStatusVal(3, 8, 100));
  EXPECT_EQ(
      "3,8,100 )),"
      "3,8,100",
      status.toString());
  MoxStatus pair(MoxStatusVal(3, 16, 5), MoxStatusVal(2, 0, 7));
  EXPECT_EQ(
      "3,16,5 )),"
      "2,0,7",
      pair.toString());
}

TEST(StatusExceptions, CodeFamiliesCarryTheirWordInBothPlaces) {
  try {
    throw MoxUtilExceptionCode<100>();
  } catch (const MoxStatusExceptionWrapper& e) {
    EXPECT_EQ(0xFD000064u, e.getStatus().first.value());
    EXPECT_EQ(0xFD000064u, e.getStatus().second.value());
    EXPECT_EQ(
        "3,8,100 )),"
        "3,8,100",
        e.getStatus().toString());
  }
  EXPECT_EQ(0x3D800000u, ExceptionXFERComponentSuccessCode<0>().getStatus().first.value());
  EXPECT_EQ(0x7D8000B1u, ExceptionXFERComponentInfoCode<177>().getStatus().first.value());
  EXPECT_EQ(0xBD800098u, WarningXFERComponentCode<152>().getStatus().first.value());
  EXPECT_EQ(0xFC000064u, ExceptionPlayerManagerCode<100>().getStatus().first.value());
  // A code built over an existing status keeps that status's cause.
  ALExceptionCode<1049080> translated(MoxStatus(MoxStatusVal(3, 12, 104), MoxStatusVal(3, 0, 9)));
  EXPECT_EQ(MoxStatusVal(3, 16, 1049080).value(), translated.getStatus().first.value());
  EXPECT_EQ(MoxStatusVal(3, 0, 9).value(), translated.getStatus().second.value());
  // Everything is catchable at the root.
  EXPECT_THROW(throw ALExceptionCantParseUpnpResponse(), orbel::util::BaseException);
  EXPECT_THROW(throw ALExceptionCantParseUpnpResponse(), ALExceptionCode<1049076>);
  EXPECT_THROW(throw PropertiesFileParseException("x"), orbel::util::BaseException);
  EXPECT_THROW(throw orbel::util::UriPercentException(), orbel::util::UriException);
}

TEST(StatusExceptions, TraceAndConvertReplacesEveryFailure) {
  auto fails = [](auto thrower) {
    try {
      orbel::util::traceAndConvert<MoxUtilExceptionCode<101>>(thrower);
    } catch (const MoxUtilExceptionCode<101>&) {
      return true;
    } catch (...) {}
    return false;
  };
  EXPECT_TRUE(fails([] { throw BoolFormatException("b"); }));
  EXPECT_TRUE(fails([] { throw 42; }));
  EXPECT_EQ(7, orbel::util::traceAndConvert<MoxUtilExceptionCode<101>>([] { return 7; }));
}
