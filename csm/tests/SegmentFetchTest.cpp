// The shared segment fetch behind the real local server, with the test origin's gated
// resources: one upstream transfer for clients of one segment, each with its range; the key,
// encryption against OpenSSL, the cross-domain policy.

#include "LocalServer.h"
#include "TestServer.h"

#include "csm/Memory.h"
#include "csm/Modules.h"
#include "csm/SegmentFetch.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <future>
#include <string>

namespace {

class SegmentFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    csm_handle_table_acquire();
    ASSERT_EQ(0, csm_module_table_create(&table_));
    origin_ = new csmtest::Origin(table_);
    ASSERT_EQ(0, csm_module_register(table_, CSM_MODULE_SEGMENT_FETCH, nullptr, nullptr, &name_));
    EXPECT_STREQ(name_, "segment");
    csm_module_set_option(table_, name_, CSM_SEGMENT_NEXT_MODULE, origin_->name());
    ASSERT_EQ(0, csm_module_start(table_, name_));
    doorway_ = new csmtest::Doorway(table_, name_);
    server_ = new csmtest::RunningServer(table_, doorway_->name());
  }
  void TearDown() override {
    delete server_;
    csm_module_table_destroy(table_);
    delete doorway_;
    delete origin_;
    csm_handle_table_release();
  }
  std::string get(const std::string& path, const std::string& extra = "") {
    return csmtest::curl("-i " + extra + " '" + server_->url(path) + "'");
  }
  // Starts curl now; release() the origin once `count` requests are held.
  std::future<std::string> later(const std::string& path, const std::string& extra = "") {
    return std::async(std::launch::async, [this, path, extra] { return get(path, extra); });
  }
  void waitHeld(int count) {
    testclock::waitUntil([&] { return origin_->held() >= count; });
    ASSERT_EQ(origin_->held(), count);
  }

  int table_ = 0;
  const char* name_ = nullptr;
  csmtest::Origin* origin_ = nullptr;
  csmtest::Doorway* doorway_ = nullptr;
  csmtest::RunningServer* server_ = nullptr;
};

std::string headerOf(const std::string& response, const std::string& name) {
  size_t at = response.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 4;
  return response.substr(at, response.find("\r\n", at) - at);
}

std::string decrypt(const std::string& in, const std::string& key) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()), CSM_SEGMENT_IV);
  std::string out(in.size() + 16, '\0');
  int n = 0, m = 0;
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(in.data()), int(in.size()));
  int ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(ok == 1 ? size_t(n + m) : 0);
  return out;
}

}  // namespace

TEST_F(SegmentFetchTest, ClientsOfOneSegmentShareOneUpstreamTransfer) {
  auto whole = later("/gate/1000");
  waitHeld(1);
  auto part = later("/gate/1000", "-H 'Range: bytes=100-499'");
  auto tail = later("/gate/1000", "-H 'Range: bytes=200-'");
  // Released once all three have reached the module, and every thread waits: busy workers
  // with no partial head are no sign of that, as a worker waits for its head to begin.
  testclock::waitUntil([&] { return doorway_->passed() == 3 && testclock::otherThreadsAsleep(); });
  EXPECT_EQ(origin_->held(), 1) << "the later clients joined the running transfer";
  origin_->release();
  // A client that came too late to join gets a transfer of its own, which the gate holds:
  // released too, so that it shows as a second upstream request rather than a hang.
  auto ready = [](std::future<std::string>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  testclock::waitUntil([&] {
    if (origin_->held() > 0) origin_->release();
    return ready(whole) && ready(part) && ready(tail);
  });
  std::string w = whole.get(), p = part.get(), t = tail.get();
  EXPECT_EQ(origin_->released(), 1) << "one upstream transfer was released";
  EXPECT_EQ(origin_->urls().size(), 1u);
  const std::string body = csmtest::pattern(1000);
  EXPECT_NE(w.find("HTTP/1.1 200"), std::string::npos) << w.substr(0, 200);
  EXPECT_EQ(headerOf(w, "Content-Range"), "");
  EXPECT_EQ(csmtest::responseBody(w), body);
  EXPECT_NE(p.find("HTTP/1.1 206"), std::string::npos) << p.substr(0, 200);
  EXPECT_EQ(headerOf(p, "Content-Range"), "bytes 100-499/1000");
  EXPECT_EQ(csmtest::responseBody(p), body.substr(100, 400));
  EXPECT_NE(t.find("HTTP/1.1 206"), std::string::npos) << t.substr(0, 200);
  EXPECT_EQ(headerOf(t, "Content-Range"), "bytes 200-999/1000");
  EXPECT_EQ(csmtest::responseBody(t), body.substr(200));
}

TEST_F(SegmentFetchTest, SuffixRangeAndUpstreamErrors) {
  origin_->serve("/seg.ts", csmtest::pattern(1000));
  // A range whose last byte comes before its first is ignored (RFC 7233): the whole segment.
  std::string whole = get("/seg.ts", "-H 'Range: bytes=9-3'");
  EXPECT_NE(whole.find("HTTP/1.1 200"), std::string::npos) << whole.substr(0, 200);
  EXPECT_EQ(csmtest::responseBody(whole), csmtest::pattern(1000));
  std::string r = get("/seg.ts", "-H 'Range: bytes=-100'");
  EXPECT_NE(r.find("HTTP/1.1 206"), std::string::npos) << r.substr(0, 200);
  EXPECT_EQ(headerOf(r, "Content-Range"), "bytes 900-999/1000");
  EXPECT_EQ(csmtest::responseBody(r), csmtest::pattern(1000).substr(900));
  origin_->serve("/missing.ts", "gone", 404);
  std::string missing = get("/missing.ts", "-H 'Range: bytes=0-1'");
  EXPECT_NE(missing.find("HTTP/1.1 404"), std::string::npos) << missing.substr(0, 200);
  EXPECT_EQ(csmtest::responseBody(missing), "gone");
}

TEST_F(SegmentFetchTest, EncryptsUnderItsOwnKeyServedAtTheKeyUrl) {
  std::string key_url = server_->url("/key/abc");
  ASSERT_EQ(0, csm_module_set_option(table_, name_, CSM_SEGMENT_ENCRYPTION, 1));
  ASSERT_EQ(0, csm_module_set_option(table_, name_, CSM_SEGMENT_KEY_URL, key_url.c_str()));
  std::string key = csmtest::responseBody(get("/key/abc?svKey=default"));
  ASSERT_EQ(key.size(), 16u);
  for (size_t size : {1000u, 1008u}) {
    std::string plain = csmtest::pattern(size);
    std::string path = "/s" + std::to_string(size) + ".ts";
    origin_->serve(path, plain);
    std::string r = get(path + "?svKey=default");
    size_t padded = size - size % 16 + 16;
    EXPECT_EQ(headerOf(r, "Content-Length"), std::to_string(padded)) << size;
    std::string cipher = csmtest::responseBody(r);
    ASSERT_EQ(cipher.size(), padded);
    EXPECT_EQ(decrypt(cipher, key), plain) << size;
    // Without a key slot the segment stays clear.
    EXPECT_EQ(csmtest::responseBody(get(path)), plain);
  }
  // A new key each time the option is set.
  ASSERT_EQ(0, csm_module_set_option(table_, name_, CSM_SEGMENT_ENCRYPTION, 1));
  EXPECT_NE(csmtest::responseBody(get("/key/abc?svKey=default")), key);
  // The key from another port than the key URL's is not served.
  csmtest::RunningServer other(table_, name_);
  std::string refused = csmtest::curl("-i '" + other.url("/key/abc") + "'");
  EXPECT_EQ(refused.find("HTTP/1.1 200"), std::string::npos) << refused.substr(0, 200);
}

TEST_F(SegmentFetchTest, CrossDomainPolicyGrantsLoopbackOnly) {
  std::string r = get("/crossdomain.xml");
  EXPECT_NE(r.find("HTTP/1.1 200"), std::string::npos);
  std::string policy = csmtest::responseBody(r);
  EXPECT_EQ(policy, CSM_CROSSDOMAIN_POLICY);
  EXPECT_EQ(policy.find("domain=\"*\""), std::string::npos);
  EXPECT_NE(policy.find("domain=\"localhost\""), std::string::npos);
}

TEST_F(SegmentFetchTest, DeferredCompletionWaitsForTheKeyWithoutBlockingOthers) {
  std::string key_url = server_->url("/key/abc");
  ASSERT_EQ(0, csm_module_set_option(table_, name_, CSM_SEGMENT_ENCRYPTION, 1));
  ASSERT_EQ(0, csm_module_set_option(table_, name_, CSM_SEGMENT_KEY_URL, key_url.c_str()));
  origin_->serve("/a.ts", csmtest::pattern(1000));
  auto segment = later("/a.ts?svKey=default", "-H 'User-Agent: AppleCoreMedia/1.0'");
  // While its completion waits for the key, the worker serves other requests.
  EXPECT_NE(get("/crossdomain.xml").find("HTTP/1.1 200"), std::string::npos);
  EXPECT_EQ(segment.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  std::string key = csmtest::responseBody(get("/key/abc?svKey=default"));
  std::string r = segment.get();
  EXPECT_EQ(decrypt(csmtest::responseBody(r), key), csmtest::pattern(1000));
}
