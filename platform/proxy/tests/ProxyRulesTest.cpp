#include "platform/ProxyRules.h"

#include <gtest/gtest.h>

#include <string>

using namespace quorvinapi;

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
