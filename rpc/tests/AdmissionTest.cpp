// The admission decision over the handshake headers, case by case.
#include "rpc/Admission.h"

#include <gtest/gtest.h>

using namespace TransportLayer;

TEST(HeaderList, ElementsAreTrimmedAndEmptyOnesLeftOut) {
  using List = std::vector<std::string_view>;
  EXPECT_EQ((List{}), headerListElements(""));
  EXPECT_EQ((List{}), headerListElements(" , ,\t"));
  EXPECT_EQ((List{"a"}), headerListElements("a"));
  EXPECT_EQ((List{"a", "b c", "d"}), headerListElements(" a ,b c,\td\t,"));
  EXPECT_EQ((List{"xSvDrm.WebSocketsx"}), headerListElements("xSvDrm.WebSocketsx"));
}

TEST(LoopbackHost, OnlyTheLoopbackNamesWithTheListenersPort) {
  struct Case {
    const char* host;
    uint16_t port;
    bool loopback;
  } cases[] = {
      {"127.0.0.1:9005", 9005, true},
      {"localhost:9005", 9005, true},
      {"LocalHost:9005", 9005, true},
      {"[::1]:9005", 9005, true},
      {" 127.0.0.1:9005 ", 9005, true},
      {"127.0.0.1:9006", 9005, false},
      {"127.0.0.1", 9005, false},
      {"127.0.0.1", 80, true},
      {"[::1]", 80, true},
      {"localhost:80", 80, true},
      {"127.0.0.1:", 9005, false},
      {"127.0.0.1:09005", 9005, false},
      {"evil.example:9005", 9005, false},
      {"127.0.0.1.evil.example:9005", 9005, false},
      {"localhost.:9005", 9005, false},
      {"127.0.0.2:9005", 9005, false},
      {"::1:9005", 9005, false},
      {"", 9005, false},
      {"127.0.0.1:9005, evil.example:9005", 9005, false},  // two Host headers, joined
      {"[::1]:9005]", 9005, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.loopback, isLoopbackHost(c.host, c.port)) << c.host;
}

TEST(Admission, DecidesByHostOriginUserAndSession) {
  OriginPolicy origins("https://tv.example.com");
  const std::string user = "osusername.0123abcd";
  struct Case {
    const char* host;
    const char* origin;
    std::string protocols;
    bool active;
    Refusal refusal;
    const char* selected;
  } cases[] = {
      {"127.0.0.1:9005", "", "SvDrm.WebSockets, " + user, false, Refusal::kNone,
       "SvDrm.WebSockets"},
      {"localhost:9005", "http://localhost:8000", "SvDrm.WebSockets," + user, false, Refusal::kNone,
       "SvDrm.WebSockets"},
      {"evil.example:9005", "", "SvDrm.WebSockets, " + user, true, Refusal::kHost, ""},
      {"127.0.0.1:9005", "http://evil.example", "SvDrm.WebSockets, " + user, true, Refusal::kOrigin,
       ""},
      {"127.0.0.1:9005", "https://TV.example.com", user, false, Refusal::kNone, ""},
      // Whole elements only: these neither select nor name a user.
      {"127.0.0.1:9005", "", "xSvDrm.WebSocketsx, " + user, false, Refusal::kNone, ""},
      {"127.0.0.1:9005", "", "xSvDrm.WebSocketsx", false, Refusal::kNoSession, ""},
      {"127.0.0.1:9005", "", "xSvDrm.WebSocketsx", true, Refusal::kNone, ""},
      {"127.0.0.1:9005", "", "svdrm.websockets", true, Refusal::kNone, ""},
      {"127.0.0.1:9005", "", "SvDrm.WebSockets, x" + user, false, Refusal::kNoSession, ""},
      {"127.0.0.1:9005", "", "SvDrm.WebSockets", true, Refusal::kNone, "SvDrm.WebSockets"},
      {"127.0.0.1:9005", "", "", true, Refusal::kNone, ""},
      {"127.0.0.1:9005", "", "", false, Refusal::kNoSession, ""},
      {"127.0.0.1:9005", "", "osusername.wrong, " + user, true, Refusal::kUserName, ""},
      {"127.0.0.1:9005", "", user + ", osusername.wrong", true, Refusal::kUserName, ""},
      {"127.0.0.1:9005", "", user + "x", true, Refusal::kUserName, ""},
      {"127.0.0.1:9005", "", "osusername.", true, Refusal::kUserName, ""},
      {"127.0.0.1:9005", "", "  " + user + "  ,SvDrm.WebSockets ", false, Refusal::kNone,
       "SvDrm.WebSockets"},
  };
  for (const auto& c : cases) {
    AdmissionDecision decision =
        decideAdmission({c.host, c.origin, c.protocols}, {9005, &origins, "0123abcd", c.active});
    std::string what = std::string(c.host) + " | " + c.origin + " | " + c.protocols +
                       (c.active ? " (active)" : " (inactive)");
    EXPECT_STREQ(refusalName(c.refusal), refusalName(decision.refusal)) << what;
    EXPECT_EQ(c.selected, decision.selected) << what;
  }
}

TEST(Admission, AnEmptyExpectedUserMatchesTheBareMarkOnly) {
  AdmissionRules rules{9005, nullptr, "", false};
  EXPECT_TRUE(decideAdmission({"127.0.0.1:9005", "", "osusername."}, rules).admitted());
  EXPECT_FALSE(decideAdmission({"127.0.0.1:9005", "", "osusername.a"}, rules).admitted());
}

TEST(Admission, APeerOfAnotherUserIsRefusedWhateverItSends) {
  const std::string user = "osusername.0123abcd";
  for (const std::string& protocols :
       {"SvDrm.WebSockets, " + user, user, std::string("SvDrm.WebSockets"), std::string()}) {
    AdmissionRules rules{9005, nullptr, "0123abcd", true, false};
    AdmissionDecision decision = decideAdmission({"127.0.0.1:9005", "", protocols}, rules);
    EXPECT_STREQ("peer user", refusalName(decision.refusal)) << protocols;
    EXPECT_EQ("", decision.selected) << protocols;
  }
}
