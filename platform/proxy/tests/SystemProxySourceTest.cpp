#include "platform/SystemProxySource.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace sp = sentrava::platform;

namespace {

// Sets (or, for null, removes) environment variables for one test, restoring them after.
class Environment {
 public:
  Environment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const char* name : kNames) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      unsetenv(name);
    }
    for (auto [name, value] : values) setenv(name, value, 1);
  }
  ~Environment() {
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(EnvironmentProxy, ProxyValuesBecomeEntries) {
  EXPECT_EQ("", sp::proxyListFromEnvironment("", "", ""));
  EXPECT_EQ("http=http://proxy:3128", sp::proxyListFromEnvironment("http://proxy:3128/", "", ""));
  EXPECT_EQ("http=proxy:3128;https=http://secure:8443;http://all:1",
            sp::proxyListFromEnvironment(" proxy:3128 ", "HTTP://user:secret@secure:8443/path",
                                         "http://all:1"));
  EXPECT_EQ("socks5://s:1080", sp::proxyListFromEnvironment("", "", "socks5://s:1080"));
  EXPECT_EQ("", sp::proxyListFromEnvironment("http://", "a b:1", "x;y:2"));
}

TEST(EnvironmentProxy, NoProxyBecomesBypassEntries) {
  EXPECT_EQ("", sp::bypassListFromNoProxy(""));
  EXPECT_EQ("*", sp::bypassListFromNoProxy("*"));
  EXPECT_EQ(
      "example.com;*.example.com;*.corp;10.0.0.0/8;192.168.1.1;::1;localhost;*.localhost",
      sp::bypassListFromNoProxy("example.com, .corp,10.0.0.0/8 192.168.1.1,::1,,localhost,a;b"));
}

TEST(EnvironmentProxy, ReadsTheVariablesAtEachQuery) {
  auto source = sp::makeEnvironmentProxySource();
  std::string proxies = "kept", bypass = "kept";
  {
    Environment env({});
    source->query("http://h/", proxies, bypass);
    EXPECT_EQ("kept", proxies);  // nothing named: both stay
    EXPECT_EQ("kept", bypass);
  }
  {
    Environment env(
        {{"HTTP_PROXY", "http://ignored:1"}, {"HTTPS_PROXY", "http://s:2"}, {"NO_PROXY", ".lan"}});
    source->query("https://h/", proxies, bypass);
    EXPECT_EQ("https=http://s:2", proxies);
    EXPECT_EQ("*.lan", bypass);
  }
  {
    Environment env({{"http_proxy", "http://p:3"},
                     {"https_proxy", "http://s:4"},
                     {"HTTPS_PROXY", "http://x:5"}});
    source->query("http://h/", proxies, bypass);
    EXPECT_EQ("http=http://p:3;https=http://s:4", proxies);
    EXPECT_EQ("", bypass);
  }
}

TEST(Libproxy, AnswersFromTheEnvironmentWithoutADesktop) {
  Environment env({{"http_proxy", "http://proxy.test:3128"}, {"no_proxy", "skip.test"}});
  auto source = sp::makeLibproxySource();
  ASSERT_TRUE(source) << "libproxy is not installed (scripts/setup.sh installs libproxy1v5)";
  std::string proxies, bypass = "kept";
  source->query("http://video.example/", proxies, bypass);
  EXPECT_EQ("http://proxy.test:3128", proxies);
  EXPECT_EQ("", bypass);
  proxies = "kept";
  source->query("http://skip.test/", proxies, bypass);
  EXPECT_EQ("kept", proxies);  // direct: nothing named
  EXPECT_TRUE(sp::makeSystemProxySource());
}
