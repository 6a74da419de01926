// The transfer component's words, its exception families and the library code table.
#include "server/transfer/TransferStatus.h"

#include <gtest/gtest.h>

namespace {

using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusExceptionWrapper;
using orbel::mox::util::MoxStatusVal;

TEST(TransferStatus, SuccessWordCarriesTheComponent) {
  EXPECT_EQ(varn::xferSuccess().first.value(), 0x3D800000u);
  EXPECT_EQ(varn::xferSuccess().second.value(), 0x3D800000u);
  EXPECT_TRUE(varn::isXferSuccess(varn::xferSuccess()));
  EXPECT_TRUE(varn::isXferSuccess(MoxStatus()));
  EXPECT_FALSE(varn::isXferSuccess(varn::xferFailure()));
  EXPECT_EQ(varn::xferFailure().first, MoxStatusVal(3, 12, 105));
  EXPECT_EQ(MoxStatusVal(0, 12, varn::xfercode::kReady).value(), 0x3D800000u | 0xC0090u);
}

struct CodeCase {
  uint32_t library;
  uint32_t severity;
  uint32_t code;
};

// Every mapped code, 0 and 25, and a sample of the codes outside the table.
const CodeCase kCodes[] = {
    {0, 3, 106},  {1, 3, 105},  {2, 3, 105},  {3, 3, 105},  {4, 3, 121},  {5, 3, 105},
    {6, 3, 121},  {7, 3, 105},  {8, 3, 105},  {9, 3, 105},  {10, 3, 105}, {11, 3, 105},
    {12, 3, 105}, {13, 3, 105}, {14, 3, 107}, {15, 3, 107}, {16, 3, 104}, {17, 3, 105},
    {18, 3, 105}, {19, 3, 105}, {20, 3, 107}, {21, 3, 105}, {22, 3, 131}, {23, 3, 105},
    {24, 3, 178}, {25, 2, 197}, {26, 3, 196}, {27, 3, 105}, {99, 3, 105}, {0x1FFFFF, 3, 105},
};

TEST(TransferStatus, LibraryCodesTranslateByTheTable) {
  for (const CodeCase& c : kCodes) {
    SCOPED_TRACE(c.library);
    const MoxStatus input(MoxStatusVal(3, 0, c.library), MoxStatusVal(3, 30, 77));
    const MoxStatus out = varn::csmErrorTranslator().translate(input);
    EXPECT_EQ(out.first, MoxStatusVal(c.severity, 12, c.code));
    EXPECT_EQ(out.second, MoxStatusVal(3, 30, 77));  // the cause survives
    // The object built for it: errors are ExceptionXFERComponent, the warning is not.
    bool caughtAsError = false, caughtAsWarning = false;
    try {
      varn::throwTranslated(input);
    } catch (const ExceptionXFERComponent& error) {
      caughtAsError = true;
      EXPECT_EQ(error.getStatus(), out);
    } catch (const WarningXFERComponent& warning) {
      caughtAsWarning = true;
      EXPECT_EQ(warning.getStatus(), out);
    }
    EXPECT_EQ(caughtAsError, c.severity == 3);
    EXPECT_EQ(caughtAsWarning, c.severity == 2);
  }
}

TEST(TransferStatus, OnlyTheCodeFieldDecides) {
  // A full transfer word with code 4 still gives 121.
  const MoxStatus out = varn::csmErrorTranslator().translate(MoxStatus(MoxStatusVal(1, 12, 4)));
  EXPECT_EQ(out.first, MoxStatusVal(3, 12, 121));
  EXPECT_EQ(out.second, MoxStatusVal(1, 12, 4));
}

TEST(TransferStatus, RewrappingKeepsTheOriginalCause) {
  const MoxStatusVal origin(3, 0, 15);
  ExceptionXFERComponentCode<107> first{MoxStatus(MoxStatusVal(3, 12, 999), origin)};
  ExceptionXFERComponentCode<105> second{first.getStatus()};
  ExceptionXFERComponentCode<139> third{second.getStatus()};
  EXPECT_EQ(third.getStatus().first, MoxStatusVal(3, 12, 139));
  EXPECT_EQ(third.getStatus().second, origin);
  EXPECT_EQ(ExceptionXFERComponentCode<105>().getStatus(), varn::xferFailure());
}

TEST(TransferStatus, LibraryFailuresCarryTheResultAsCause) {
  try {
    varn::checkLibrary(13);
    FAIL() << "no throw";
  } catch (const ExceptionXFERComponentCode<105>& failure) {
    EXPECT_EQ(failure.getStatus().first, MoxStatusVal(3, 12, 105));
    EXPECT_EQ(failure.getStatus().second, MoxStatusVal(3, 0, 13));
  }
  EXPECT_NO_THROW(varn::checkLibrary(0));
}

TEST(TransferStatus, AWarningIsNotCaughtAsAnError) {
  bool reachedWrapper = false;
  try {
    try {
      throw WarningXFERComponentCode<197>();
    } catch (const ExceptionXFERComponent&) {
      FAIL() << "a warning caught as an error";
    }
  } catch (const MoxStatusExceptionWrapper& any) {
    reachedWrapper = true;
    EXPECT_EQ(any.getStatus().first, MoxStatusVal(2, 12, 197));
  }
  EXPECT_TRUE(reachedWrapper);
}

}  // namespace
