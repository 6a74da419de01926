#include "server/api/ResultStatus.h"

#include <gtest/gtest.h>

#include <stdexcept>

using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusBaseException;
using orbel::mox::util::MoxStatusExceptionWrapper;
using orbel::mox::util::MoxStatusVal;
using namespace quorvinapi;

namespace {

// The caught status of whatever `thrower` throws as a status exception.
template <class Thrower>
MoxStatus statusOf(Thrower thrower) {
  try {
    thrower();
  } catch (const MoxStatusExceptionWrapper& error) {
    return error.getStatus();
  }
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

}  // namespace

TEST(ApiStatus, WordsOfTheFamily) {
  // (3, 16, N) is 0xFE000000 | N; (0, 16, 0) is 0x3E000000.
  ALExceptionCode<1049095> invalid;
  EXPECT_EQ(0xFE100207u, invalid.getStatus().first.value());
  EXPECT_EQ(0xFE100207u, invalid.getStatus().second.value());
  EXPECT_EQ(3u, invalid.getStatus().first.getSeverity());
  EXPECT_EQ(16u, invalid.getStatus().first.getComponent());
  EXPECT_EQ(1049095u, invalid.getStatus().first.getCode());

  EXPECT_EQ(0x3E000000u, alSuccessStatus().first.value());
  EXPECT_EQ(0x3E000000u, alSuccessStatus().second.value());
  EXPECT_TRUE(isSuccess(alSuccessStatus()));
  EXPECT_EQ(0xFE1001F4u, alGenericFailureStatus().first.value());
  EXPECT_EQ(0xFE1001F4u, alGenericFailureStatus().second.value());
  EXPECT_EQ(0xFE1001FCu, alFailureStatus(alcode::kNotStarted).first.value());
}

TEST(ApiStatus, UnparsableResponseCarriesItsCause) {
  ALExceptionCantParseUpnpResponse error;
  EXPECT_EQ(0xFE1001F4u, error.getStatus().first.value());
  EXPECT_EQ(0xFE000066u, error.getStatus().second.value());
  EXPECT_THROW(throw ALExceptionCantParseUpnpResponse(), MoxStatusBaseException);
  EXPECT_THROW(throw ALExceptionCantParseUpnpResponse(), ALException);
  EXPECT_THROW(throw ALExceptionCantParseUpnpResponse(), ALExceptionCode<1049076>);
}

TEST(ApiStatus, WrappingKeepsTheCauseWordOnly) {
  MoxStatus cause(MoxStatusVal(3, 12, 104), MoxStatusVal(3, 0, 9));
  ALExceptionCode<1049080> wrapped(cause);
  EXPECT_EQ(0xFE1001F8u, wrapped.getStatus().first.value());
  EXPECT_EQ(MoxStatusVal(3, 0, 9).value(), wrapped.getStatus().second.value());
}

TEST(ApiStatus, LowerLayerCodesTranslate) {
  const struct {
    uint32_t lowerCode, apiCode;
  } cases[] = {{3, 1049081},  {8, 1049103},   {4, 1049104}, {10, 1049104}, {11, 1049105},
               {12, 1049106}, {101, 1049107}, {0, 1049076}, {5, 1049076},  {1049081, 1049076}};
  for (const auto& c : cases) {
    MoxStatus lower(MoxStatusVal(3, 12, c.lowerCode), MoxStatusVal(3, 0, 77));
    MoxStatus caught = statusOf([&] { translateLowerLayerFailure(lower); });
    EXPECT_EQ(MoxStatusVal(3, 16, c.apiCode).value(), caught.first.value()) << c.lowerCode;
    EXPECT_EQ(MoxStatusVal(3, 0, 77).value(), caught.second.value()) << c.lowerCode;
  }
  EXPECT_THROW(translateLowerLayerFailure(MoxStatus(MoxStatusVal(3, 12, 3))),
               ALExceptionCode<1049081>);
}

TEST(ApiStatus, CauseSurvivesTwoTranslations) {
  const MoxStatusVal lowest(3, 0, 9);
  MoxStatus first =
      statusOf([&] { translateLowerLayerFailure(MoxStatus(MoxStatusVal(3, 12, 11), lowest)); });
  EXPECT_EQ(0xFE100211u, first.first.value());
  MoxStatus second = statusOf([&] { translateLowerLayerFailure(first); });
  EXPECT_EQ(0xFE1001F4u, second.first.value());
  EXPECT_EQ(lowest.value(), second.second.value());
  MoxStatus third = statusOf([&] { throw ALExceptionCode<1049091>(second); });
  EXPECT_EQ(0xFE100203u, third.first.value());
  EXPECT_EQ(lowest.value(), third.second.value());
}

TEST(ApiStatus, AssignmentCopiesBothWords) {
  MoxStatus target(MoxStatusVal(1, 2, 3));
  const MoxStatus source(MoxStatusVal(3, 16, 1), MoxStatusVal(3, 8, 2));
  MoxStatus& result = (target = source);
  EXPECT_EQ(&target, &result);
  EXPECT_EQ(source.first.value(), target.first.value());
  EXPECT_EQ(source.second.value(), target.second.value());
}

TEST(ApiStatus, FillResultStatus) {
  ResultStatusRecord record;
  record.optionalValue1 = 5;
  record.status.detail = "left over";
  fillResultStatus(record, alSuccessStatus());
  EXPECT_EQ(0, record.severity);
  EXPECT_EQ(0x3E000000u, record.status.statusValue);
  EXPECT_NE(0u, record.status.statusValue);
  EXPECT_EQ(0x3E000000u, record.status.secondaryValue);
  EXPECT_FALSE(record.optionalValue1.has_value());
  EXPECT_FALSE(record.status.detail.has_value());

  const struct {
    MoxStatus status;
    int severity;
  } cases[] = {{MoxStatus(MoxStatusVal(3)), 0},
               {MoxStatus(MoxStatusVal(1, 16, 7), MoxStatusVal(2, 0, 1)), 1},
               {MoxStatus(MoxStatusVal(2, 16, 7)), 2},
               {MoxStatus(MoxStatusVal(3, 16, 1049084), MoxStatusVal(3, 0, 1)), 3}};
  for (const auto& c : cases) {
    fillResultStatus(record, c.status);
    EXPECT_EQ(c.severity, record.severity);
    EXPECT_EQ(c.status.first.value(), record.status.statusValue);
    EXPECT_EQ(c.status.second.value(), record.status.secondaryValue);
  }
}

TEST(ApiStatus, GuardTurnsExceptionsIntoStatuses) {
  ResultStatusRecord record;
  fillResultStatus(record, alSuccessStatus());
  EXPECT_TRUE(runGuarded(record, [] {}));
  EXPECT_EQ(0x3E000000u, record.status.statusValue);

  EXPECT_FALSE(runGuarded(record, [] { throw ALExceptionCode<1049080>(); }));
  EXPECT_EQ(0xFE1001F8u, record.status.statusValue);
  EXPECT_EQ(3, record.severity);

  EXPECT_FALSE(runGuarded(
      record, [] { throw MoxStatusExceptionWrapper(MoxStatus(MoxStatusVal(2, 12, 197))); }));
  EXPECT_EQ(MoxStatusVal(2, 12, 197).value(), record.status.statusValue);
  EXPECT_EQ(2, record.severity);

  EXPECT_FALSE(runGuarded(record, [] { throw std::runtime_error("foreign"); }));
  EXPECT_EQ(0xFE1001F4u, record.status.statusValue);
  EXPECT_EQ(0xFE1001F4u, record.status.secondaryValue);
}
