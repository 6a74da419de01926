#include "platform/InstallerSession.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace sp = sentrava::platform;
using Properties = std::vector<std::pair<std::string, std::string>>;

TEST(InstallerSession, GivenPropertiesAnswerButCountAsNotSet) {
  const std::map<std::string, std::string> given{{"INSTALLDIR", "/opt/sentrava"}};
  sp::InstallerSession session(given);  // named: a braced list is ambiguous to GCC
  EXPECT_EQ(session.getProperty("INSTALLDIR"), "/opt/sentrava");
  EXPECT_EQ(session.getProperty("WIN64BIT"), "");
  EXPECT_TRUE(session.propertiesSet().empty());
}

TEST(InstallerSession, SetPropertiesKeepTheirFirstOrderAndLastValue) {
  sp::InstallerSession session;
  session.setProperty("WIN64BIT", "TRUE");
  session.setProperty("OTHER", "1");
  session.setProperty("WIN64BIT", "FALSE");
  EXPECT_EQ(session.getProperty("WIN64BIT"), "FALSE");
  EXPECT_EQ(session.propertiesSet(), (Properties{{"WIN64BIT", "FALSE"}, {"OTHER", "1"}}));
  session.setProperty("OTHER", "");  // an empty value removes the property
  EXPECT_EQ(session.getProperty("OTHER"), "");
  EXPECT_EQ(session.propertiesSet(), (Properties{{"WIN64BIT", "FALSE"}, {"OTHER", ""}}));
}

TEST(InstallerSession, MessagesKeepTheirOrder) {
  sp::InstallerSession session;
  session.message("Is64BitOS");
  session.message("FALSE");
  EXPECT_EQ(session.messages(), (std::vector<std::string>{"Is64BitOS", "FALSE"}));
}
