// The page's messages as texts: tokens, player ids as strtol reads them, the commands and the
// answers' forms.
#include <gtest/gtest.h>

#include "PageMessages.h"

namespace renderer {
namespace {

TEST(PageTokens, SeparatorsSplitWithEmptyTokensBetweenButNoneAtTheEnd) {
  const struct {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"", {}},
      {"play", {"play"}},
      {"play;", {"play"}},
      {";", {""}},
      {";;", {"", ""}},
      {"connectToPlayer;7", {"connectToPlayer", "7"}},
      {"connectToPlayer;;", {"connectToPlayer", ""}},
      {"connectToPlayer;;7", {"connectToPlayer", "", "7"}},
      {"a;b;c;", {"a", "b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.tokens, splitTokens(c.text)) << '"' << c.text << '"';
}

TEST(PagePlayerId, ReadAsStrtolReadsAndRefusedOutsideZeroTo2Pow31) {
  const struct {
    const char* token;
    std::optional<int32_t> id;
  } cases[] = {
      {"7", 7},
      {" 7", 7},
      {"+7", 7},
      {"7x", 7},
      {"\t\n 12abc", 12},
      {"0", 0},
      {"-0", 0},
      {"2147483647", 2147483647},
      {"-1", {}},
      {"abc", {}},
      {"", {}},
      {"2147483648", {}},
      {"-2147483649", {}},
      {"99999999999999999999", {}},
      {"+", {}},
      {" ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.id, parsePlayerId(c.token)) << '"' << c.token << '"';
}

TEST(PageCommands, FirstTokenSelectsExactlyAndConnectWantsTwoTokens) {
  const struct {
    const char* text;
    PageCommand command;
  } cases[] = {
      {"", PageCommand::none},
      {"connectToPlayer;7", PageCommand::connect},
      {"connectToPlayer", PageCommand::unrecognized},
      {"connectToPlayer;7;8", PageCommand::unrecognized},
      {"disconnectFromPlayer", PageCommand::disconnect},
      {"disconnectFromPlayer;x;y", PageCommand::disconnect},
      {"play", PageCommand::play},
      {"play;now", PageCommand::play},
      {"Play", PageCommand::unrecognized},
      {"heartbeat", PageCommand::heartbeat},
      {"stop;", PageCommand::stop},
      {"STOP", PageCommand::unrecognized},
      {";play", PageCommand::unrecognized},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.command, readPageMessage(c.text).command) << '"' << c.text << '"';
}

TEST(PageAnswers, ErrorCodesHaveTwoLowerCaseHexDigits) {
  EXPECT_EQ("error;0x05;Unrecognized API call: x", errorMessage(5, "Unrecognized API call: x"));
  EXPECT_EQ("error;0x07;t", errorMessage(7, "t"));
  EXPECT_EQ("error;0x1a;t", errorMessage(26, "t"));
  EXPECT_EQ("error;0x100;t", errorMessage(256, "t"));
  EXPECT_EQ("frameSizeChanged;1366;768", frameSizeMessage(1366, 768));
}

}  // namespace
}  // namespace renderer
