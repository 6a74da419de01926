#include "platform/ProxyResolver.h"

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
