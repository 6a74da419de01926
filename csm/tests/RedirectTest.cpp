// The redirect and upstream fetch modules in front of the HTTP transport and a real origin
// (the scripted server on 127.0.0.1), asked through the local server with curl: requests go to
// the configured origin only, an upstream 302 lands on a local redirect port and teaches the
// origin it names, a 503 with the retry header becomes a 307 back to a local URL only.

#include "LocalServer.h"
#include "TestServer.h"

#include "csm/HttpTransport.h"
#include "csm/LocalFile.h"
#include "csm/Memory.h"
#include "csm/Modules.h"
#include "csm/ParamList.h"
#include "csm/Redirect.h"
#include "csm/Strings.h"
#include "csm/Upstream.h"
#include "csm/UpstreamFetch.h"
#include "csm/Url.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace {

std::string originPort() {
  const std::string& base = csmtest::serverUrl();
  return base.substr(base.rfind(':') + 1);
}

class RedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    csm_handle_table_acquire();
    ASSERT_EQ(0, csm_module_table_create(&table_));
    ASSERT_EQ(0, csm_module_register(table_, CSM_MODULE_REDIRECT, nullptr, nullptr, &redirect_));
    ASSERT_EQ(0, csm_module_register(table_, CSM_MODULE_UPSTREAM_FETCH, &RedirectTest::onEvent,
                                     this, &source_));
    ASSERT_EQ(
        0, csm_module_register(table_, CSM_MODULE_HTTP_TRANSPORT, nullptr, nullptr, &transport_));
    ASSERT_EQ(0, csm_module_register(table_, CSM_MODULE_LOCAL_FILE, nullptr, nullptr, &local_));
    EXPECT_STREQ(redirect_, "REDIRECTION");
    csm_module_set_option(table_, redirect_, CSM_REDIRECT_NEXT_MODULE, source_);
    csm_module_set_option(table_, source_, CSM_UPSTREAM_NEXT_MODULE, transport_);
    csm_module_set_option(table_, source_, CSM_UPSTREAM_LOCAL_MODULE, local_);
    csm_module_set_option(table_, transport_, CSM_HTTP_FOLLOW_REDIRECTS, 0);
    csm_module_set_option(table_, transport_, CSM_HTTP_PROXY_LOOKUP, 0);
    csm_url* source = nullptr;
    csm_url_create(&source);
    csm_url_parse(source, csmtest::serverUrl().c_str());
    csm_module_set_option(table_, source_, CSM_UPSTREAM_DEFAULTS, source);
    csm_url_free(source);
    const char* root = std::getenv("SENTRAVA_TEST_ROOT");
    std::string t = std::string(root ? root : "/tmp") + "/csm_redirect_XXXXXX";
    folder_ = mkdtemp(t.data());
    mkdir((folder_ + "/store").c_str(), 0755);
    std::ofstream(folder_ + "/store/a.ts") << "stored bytes";
    std::ofstream(folder_ + "/secret") << "secret";
    csm_module_set_option(table_, local_, CSM_LOCAL_FILE_ROOT, (folder_ + "/store").c_str());
    for (const char* m : {redirect_, source_, transport_, local_})
      ASSERT_EQ(0, csm_module_start(table_, m));
    main_ = new csmtest::RunningServer(table_, redirect_);
    second_ = new csmtest::RunningServer(table_, redirect_);
    ports_[0] = std::to_string(main_->port());
    ports_[1] = std::to_string(second_->port());
    const char* list[2] = {ports_[0].c_str(), ports_[1].c_str()};
    ASSERT_EQ(0, csm_module_set_option(table_, redirect_, CSM_REDIRECT_LOCAL_PORTS, list, 2));
  }
  void TearDown() override {
    delete second_;
    delete main_;
    csm_module_table_destroy(table_);
    csm_handle_table_release();
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  static int onEvent(const char*, int event, void* data, void* user) {
    auto* t = static_cast<RedirectTest*>(user);
    if (event == CSM_UPSTREAM_EVENT_REPORTED) {
      std::lock_guard<std::mutex> lock(t->reportedMutex_);  // the transport's thread reports
      t->reported_ = static_cast<const char*>(data);
    }
    if (event == CSM_UPSTREAM_EVENT_REFUSED) ++t->refused_;
    return 0;
  }
  std::string get(const std::string& path, const std::string& extra = "") {
    return csmtest::curl("-i " + extra + " '" + main_->url(path) + "'");
  }

  int table_ = 0;
  const char *redirect_ = nullptr, *source_ = nullptr, *transport_ = nullptr, *local_ = nullptr;
  csmtest::RunningServer *main_ = nullptr, *second_ = nullptr;
  std::string reported() {
    std::lock_guard<std::mutex> lock(reportedMutex_);
    return reported_;
  }

  std::string ports_[2], folder_, reported_;
  std::mutex reportedMutex_;
  std::atomic<int> refused_{0};
};

std::string header(const std::string& response, const std::string& name) {
  size_t at = response.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 4;
  return response.substr(at, response.find("\r\n", at) - at);
}

}  // namespace

TEST_F(RedirectTest, FetchesFromTheConfiguredOriginAndReportsTheHeader) {
  std::string r = get("/bytes/100");
  EXPECT_NE(r.find("HTTP/1.1 200"), std::string::npos) << r.substr(0, 300);
  EXPECT_EQ(csmtest::responseBody(r), csmtest::pattern(100));
  get("/duration");
  EXPECT_EQ(reported(), "1234567");
}

TEST_F(RedirectTest, RefusesUpstreamsThatOnlyTheQueryNames) {
  // The origin named by parameters (and by a forged port-map row) is not one the session
  // knows: 403, and nothing is fetched from it.
  for (const std::string& query : {std::string("?svHost=localhost&svPort=") + originPort(),
                                   std::string("?svHost=169.254.169.254&svScheme=http&svPort=80"),
                                   "?svMapSchemes=http&svMapHosts=localhost&svMapPorts=" +
                                       originPort() + "&svMapLocal=" + ports_[0]}) {
    int before = refused_;
    std::string r = get("/bytes/10" + query);
    EXPECT_NE(r.find("HTTP/1.1 403"), std::string::npos) << query << "\n" << r.substr(0, 300);
    EXPECT_EQ(refused_, before + 1) << query;
  }
  // The configured origin named by parameters is fine.
  std::string ok = get("/bytes/10?svHost=127.0.0.1&svPort=" + originPort());
  EXPECT_NE(ok.find("HTTP/1.1 200"), std::string::npos) << ok.substr(0, 300);
}

TEST_F(RedirectTest, UpstreamRedirectLandsOnALocalRedirectPort) {
  // The origin redirects to another origin (localhost is not 127.0.0.1 by name).
  std::string elsewhere = "http://localhost:" + originPort() + "/bytes/20";
  std::string r = get("/redirect?to=" + elsewhere);
  ASSERT_NE(r.find("HTTP/1.1 302"), std::string::npos) << r.substr(0, 400);
  std::string location = header(r, "Location");
  csm_url* url = nullptr;
  csm_url_create(&url);
  ASSERT_EQ(0, csm_url_parse(url, location.c_str())) << location;
  EXPECT_STREQ(url->parts[CSM_URL_PORT], ports_[1].c_str()) << location;
  EXPECT_STREQ(url->parts[CSM_URL_PATH], "/bytes/20");
  csm_param_list* q = nullptr;
  csm_param_list_create(&q);
  csm_param_list_parse(q, url->parts[CSM_URL_QUERY]);
  const char* value = nullptr;
  ASSERT_EQ(0, csm_param_list_get(q, csm_param_names::kMapHosts, &value));
  EXPECT_STREQ(value, "localhost");
  ASSERT_EQ(0, csm_param_list_get(q, csm_param_names::kMapLocalPorts, &value));
  EXPECT_EQ(value, ports_[1]);
  EXPECT_EQ(0, csm_param_list_get(q, csm_param_names::kOrigin, &value));
  csm_param_list_free(q);
  csm_url_free(url);
  // Following it reaches the learned origin through the redirect port.
  std::string followed = csmtest::curl("-i '" + location + "'");
  EXPECT_NE(followed.find("HTTP/1.1 200"), std::string::npos) << followed.substr(0, 300);
  EXPECT_EQ(csmtest::responseBody(followed), csmtest::pattern(20));
  // And now the learned origin may be named by parameters too.
  std::string named = get("/bytes/10?svHost=localhost&svPort=" + originPort());
  EXPECT_NE(named.find("HTTP/1.1 200"), std::string::npos) << named.substr(0, 300);
}

TEST_F(RedirectTest, ServerErrorWithRetryBecomesA307ToALocalUrlOnly) {
  // An origin parameter naming this server: the 307 goes back to it with the retry raised.
  std::string before = "http://127.0.0.1:" + ports_[0] + "/bytes/5";
  char* encoded = nullptr;
  csm_base64_encode(before.c_str(), before.size() + 1, &encoded);
  std::string origin = encoded;
  csm_free(encoded);
  for (char& c : origin)
    if (c == '=') c = '!';
  std::string r = get("/retry?svRetry=2&svOrigin=" + origin);
  ASSERT_NE(r.find("HTTP/1.1 307"), std::string::npos) << r.substr(0, 300);
  std::string location = header(r, "Location");
  EXPECT_EQ(location.rfind(before, 0), 0u) << location << "\n" << r;
  EXPECT_NE(location.find("svRetry=3"), std::string::npos) << location;
  // An origin naming another server is not followed: the 307 is to the request's own URL.
  std::string evil = "http://evil.example/x";
  csm_base64_encode(evil.c_str(), evil.size() + 1, &encoded);
  origin = encoded;
  csm_free(encoded);
  for (char& c : origin)
    if (c == '=') c = '!';
  r = get("/retry?svOrigin=" + origin);
  ASSERT_NE(r.find("HTTP/1.1 307"), std::string::npos) << r.substr(0, 300);
  location = header(r, "Location");
  EXPECT_EQ(location.find("evil"), std::string::npos) << location;
  EXPECT_NE(location.find("/retry?"), std::string::npos) << location;
  EXPECT_NE(location.find("svRetry=1"), std::string::npos) << location;
  // A 404 passes unchanged.
  EXPECT_NE(get("/status/404").find("HTTP/1.1 404"), std::string::npos);
}

TEST_F(RedirectTest, LocalFileParameterStaysInsideTheStorageRoot) {
  std::string inside = folder_ + "/store/a.ts";
  std::string r = get("/x.ts?svFile=" + inside);
  EXPECT_NE(r.find("HTTP/1.1 200"), std::string::npos) << r.substr(0, 300);
  EXPECT_EQ(csmtest::responseBody(r), "stored bytes");
  for (const std::string& outside : {folder_ + "/secret", std::string("/etc/passwd")}) {
    std::string refused = get("/x.ts?svFile=" + outside);
    EXPECT_NE(refused.find("HTTP/1.1 403"), std::string::npos) << refused.substr(0, 300);
    EXPECT_EQ(refused.find("secret"), std::string::npos);
  }
}

TEST(UpstreamOrigins, RestrictedUpstreamsNameOnlyKnownOrigins) {
  csm_upstream* u = nullptr;
  ASSERT_EQ(0, csm_upstream_create(&u));
  csm_upstream_set_defaults(u, "http", "origin.example", nullptr, nullptr);
  struct Case {
    const char* request;
    int result;
    const char* host;
  };
  const Case unrestricted[] = {{"http://localhost:1/a.ts?svHost=evil.example", 0, "evil.example"}};
  const Case restricted[] = {
      {"http://localhost:1/a.ts", 0, "origin.example"},
      {"http://localhost:1/a.ts?svHost=ORIGIN.example&svPort=80", 0, "ORIGIN.example"},
      {"http://localhost:1/a.ts?svHost=evil.example", 4, nullptr},
      {"http://localhost:1/a.ts?svHost=origin.example&svPort=8080", 4, nullptr},
      {"http://localhost:1/a.ts?svHost=cdn.example&svScheme=https", 0, "cdn.example"},
      {"http://localhost:1/a.ts?svHost=cdn.example", 4, nullptr},  // http, not https
  };
  auto check = [u](const Case& c) {
    csm_url* in = nullptr;
    csm_url_create(&in);
    csm_url_parse(in, c.request);
    csm_url* out = nullptr;
    EXPECT_EQ(csm_upstream_build_url(u, in, &out), c.result) << c.request;
    if (out && c.host) EXPECT_STREQ(out->parts[CSM_URL_HOST], c.host) << c.request;
    csm_url_free(out);
    csm_url_free(in);
  };
  for (const Case& c : unrestricted) check(c);
  csm_upstream_restrict(u);
  EXPECT_EQ(0, csm_upstream_allow(u, "https", "cdn.example", nullptr));
  EXPECT_EQ(0, csm_upstream_allow(u, "https", "cdn.example", "443"));  // already there
  for (const Case& c : restricted) check(c);
  csm_upstream_free(u);
}
