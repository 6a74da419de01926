#include "server/proxy/ProxyResolver.h"
#include "server/proxy/ProxyRules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace quorvinapi;

namespace {

// System settings that a test sets, counting the queries.
class FakeSource : public sentrava::platform::SystemProxySource {
 public:
  void set(const std::string& proxies, const std::string& bypass) {
    std::lock_guard lock(mutex_);
    proxies_ = proxies;
    bypass_ = bypass;
  }
  void query(const std::string&, std::string& proxyList, std::string& bypassList) override {
    ++queries;
    std::lock_guard lock(mutex_);
    proxyList = proxies_;
    bypassList = bypass_;
  }
  std::atomic<int> queries{0};

 private:
  std::mutex mutex_;
  std::string proxies_, bypass_;
};

}  // namespace

TEST(ProxyRules, Selection) {
  const struct {
    const char* scheme;
    const char* list;
    const char* answer;
  } cases[] = {
      {"http", "https=secure:443;http=plain", "http://plain:8080"},
      {"https", "https=secure:443;http=plain", "http://secure:443"},
      {"http", "proxy:99999;next:81", "http://next:81"},
      {"http", "proxy:abc next", "http://next:8080"},
      {"http", "proxy:;proxy:-1;proxy:+80;next:1", "http://next:1"},
      {"http", "p:65535", "http://p:65535"},
      {"http", "p:65536", ""},
      {"http", "p:00000000000000080", "http://p:80"},
      {"http", "http://p:3128", "http://p:3128"},
      {"http", "HTTP=Http://P:1", "http://P:1"},
      {"http", "socks://s:1080;https://t:443;http=https://u:1;q:2", "http://q:2"},
      {"http", "http=;=x:1;ftp=f:21", ""},
      {"ftp", "http=a:1;b:2", "http://b:2"},
      {"http", " ;; p:7 ", "http://p:7"},
      {"http", "[::1]:3128", "http://[::1]:3128"},
      {"http", "http://:80;http://", ""},
      {"http", "", ""},
      {"", "http=a:1;b:2", "http://b:2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.answer, proxy::selectProxy(c.scheme, c.list)) << c.scheme << " " << c.list;
}

TEST(ProxyRules, Bypass) {
  const struct {
    const char* host;
    const char* list;
    bool bypass;
  } cases[] = {
      {"www.example.com", "*.example.com", true},
      {"WWW.Example.COM", "*.EXAMPLE.com", true},
      {"example.com", "*.example.com", false},
      {"www.example.com.evil", "*.example.com", false},
      {"b.com", "a.com b.com", true},
      {"b.com", "a.com;;b.org", false},
      {"intranet", "<local>", true},
      {"intranet.corp", "<local>", false},
      {"[::1]", "<local>", false},
      {"10.1.2.3", "10.0.0.0/8", true},
      {"11.1.2.3", "10.0.0.0/8", false},
      {"10.1.2.3", "10.1.0.0/255.255.0.0", true},
      {"10.2.2.3", "10.1.0.0/255.255.0.0", false},
      {"10.1.2.3", "0.0.0.0/0", true},
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.4", "10.1.2.3", false},
      {"10.1.2.3", "10.1.0.0/255.0.255.0", false},
      {"10.1.2.3", "10.0.0.0/33", false},
      {"10.1.2.3", "10.0.0.0/", false},
      {"10.1.2.3", "10.0.0.0/x", false},
      {"10.1.2.3", "10.1.2.*", true},
      {"[2001:db8::5]", "2001:db8::/32", true},
      {"[2001:db9::5]", "2001:db8::/32", false},
      {"[fe80::1]", "[fe80::]/10", true},
      {"[febf::1]", "fe80::/10", true},
      {"[fec0::1]", "fe80::/10", false},
      {"[::1]", "::1", true},
      {"[::1]", "::1/200", false},
      {"[::1]", "127.0.0.1/8", false},
      {"127.0.0.5", "::1/0", false},
      {"host1", "host?", true},
      {"host12", "host?", false},
      {"hosta", "host[a-c]", true},
      {"hostd", "host[a-c]", false},
      {"hostd", "host[!a-c]", true},
      {"hostB", "host[^a]", true},
      {"a.b", "a.b", true},
      {"axb", "a.b", false},
      {"a+b", "a+b", true},
      {"x[y", "x[y", true},
      {"server", "s*r*v*r", true},
      {"anything.at.all", "*", true},
      {"", "*", false},
      {"h", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.bypass, proxy::hostBypassesProxy(c.host, c.list)) << c.host << " / " << c.list;
}

TEST(ProxyResolver, LocalHostsAreNeverAsked) {
  auto source = std::make_shared<FakeSource>();
  source->set("p:1", "");
  ProxyResolver resolver(source);
  const int context = resolver.openContext();
  for (const char* url : {"http://localhost/x", "http://127.0.0.1:8080/"}) {
    std::string separator = "unset";
    EXPECT_EQ("", resolver.getProxyForUrl(url, separator));
    EXPECT_EQ("", resolver.getProxyForUrlCached(context, url, separator));
    EXPECT_EQ("unset", separator);
  }
  EXPECT_EQ(0, source->queries);
  std::string separator;
  EXPECT_EQ("http://p:1",
            resolver.getProxyForUrl("http://LOCALHOST/", separator));  // exact texts only
  EXPECT_EQ(":", separator);
}

TEST(ProxyResolver, BypassAndSelection) {
  auto source = std::make_shared<FakeSource>();
  source->set("https=secure:443;http=plain", "*.corp.example;10.0.0.0/8");
  ProxyResolver resolver(source);
  std::string separator;
  EXPECT_EQ("http://plain:8080", resolver.getProxyForUrl("http://video.example/a.m3u8", separator));
  EXPECT_EQ(":", separator);
  EXPECT_EQ("http://secure:443", resolver.getProxyForUrl("https://video.example/", separator));
  separator.clear();
  EXPECT_EQ("", resolver.getProxyForUrl("http://cdn.corp.example/", separator));
  EXPECT_EQ(":", separator);
  EXPECT_EQ("", resolver.getProxyForUrl("http://10.9.8.7/", separator));
  // A URL that does not parse has no host and no scheme: only plain entries serve it.
  EXPECT_EQ("", resolver.getProxyForUrl("http://a:b:c/", separator));
  source->set("http=a:1;b:2", "*");
  EXPECT_EQ("http://b:2", resolver.getProxyForUrl("http://a:b:c/", separator));
  EXPECT_EQ("", resolver.getProxyForUrl("http://h/", separator));

  ProxyResolver none(nullptr);
  EXPECT_EQ("", none.getProxyForUrl("http://h/", separator));
}

TEST(ProxyResolver, ContextsCacheOneAnswerPerHost) {
  auto source = std::make_shared<FakeSource>();
  source->set("first:1", "");
  ProxyResolver resolver(source);
  EXPECT_EQ(0, resolver.openContext());
  const int context = resolver.openContext();
  EXPECT_EQ(1, context);
  std::string separator;
  EXPECT_EQ("http://first:1", resolver.getProxyForUrlCached(context, "http://h/a", separator));
  EXPECT_EQ(":", separator);
  source->set("second:2", "");
  separator.clear();
  EXPECT_EQ("http://first:1", resolver.getProxyForUrlCached(context, "http://h/b?c", separator));
  EXPECT_EQ("", separator);  // a cached answer leaves it
  EXPECT_EQ(1, source->queries);
  EXPECT_EQ("http://second:2", resolver.getProxyForUrlCached(context, "http://other/", separator));
  EXPECT_EQ("http://second:2", resolver.getProxyForUrlCached(0, "http://h/", separator));
  EXPECT_EQ("http://second:2", resolver.getProxyForUrl("http://h/", separator));  // context -1 path

  resolver.closeContext(42);  // never opened
  EXPECT_EQ("http://first:1", resolver.getProxyForUrlCached(context, "http://h/", separator));
  resolver.closeContext(context);
  const int queries = source->queries;
  EXPECT_EQ("", resolver.getProxyForUrlCached(context, "http://h/", separator));
  EXPECT_EQ("", resolver.getProxyForUrlCached(99, "http://h/", separator));
  EXPECT_EQ(queries, source->queries);   // unknown contexts ask nothing
  EXPECT_EQ(2, resolver.openContext());  // ids are never reused
}

TEST(ProxyResolver, ManyThreads) {
  auto source = std::make_shared<FakeSource>();
  source->set("p:1", "skip.example");
  ProxyResolver resolver(source);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        int context = resolver.openContext();
        std::string separator;
        const std::string host = (i % 2 ? "skip.example" : "h" + std::to_string(i % 7));
        const std::string expected = i % 2 ? "" : "http://p:1";
        if (resolver.getProxyForUrlCached(context, "http://" + host + "/", separator) != expected)
          ++wrong;
        if (resolver.getProxyForUrlCached(context, "http://" + host + "/x", separator) != expected)
          ++wrong;
        if (t % 2) resolver.closeContext(context);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, wrong);
}

TEST(ProxyResolver, OneProcessWideInstance) {
  auto first = ProxyResolver::instance();
  ASSERT_TRUE(first);
  EXPECT_EQ(first, ProxyResolver::instance());
  std::string separator = "unset";
  EXPECT_EQ("", first->getProxyForUrl("http://localhost/", separator));
}
