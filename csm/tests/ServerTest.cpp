// The local HTTP and RTSP server against real sockets, curl and raw clients: status codes of
// its own, keep-alive, pipelining, chunked bodies, the real 502, the worker cap, request
// bodies drained, raw and decoded paths, the Host check and the RTSP relay.

#include "HlsFixtures.h"
#include "LocalServer.h"
#include "TestServer.h"

#include "csm/HttpServer.h"
#include "csm/Memory.h"
#include "csm/Modules.h"
#include "csm/Threading.h"
#include "ManualClock.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

using csmtest::curl;

using csmtest::exchange;

}  // namespace

class LocalServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    csm_handle_table_acquire();
    ASSERT_EQ(0, csm_module_table_create(&table_));
    origin_ = new csmtest::Origin(table_);
  }
  void TearDown() override {
    server_.reset();
    csm_module_table_destroy(table_);
    delete origin_;
    csm_handle_table_release();
  }
  csmtest::RunningServer& server(int max_workers = CSM_SERVER_DEFAULT_MAX_WORKERS) {
    if (!server_) server_.reset(new csmtest::RunningServer(table_, origin_->name(), max_workers));
    return *server_;
  }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n"; }
  std::string get(const std::string& path, const std::string& extra = "Connection: close\r\n") {
    return "GET " + path + " HTTP/1.1\r\n" + host() + extra + "\r\n";
  }

  int table_ = -1;
  csmtest::Origin* origin_ = nullptr;
  std::unique_ptr<csmtest::RunningServer> server_;
};

TEST(HttpHeads, EndOfHeadRequestLinesAndHeaders) {
  EXPECT_EQ(0, csm_find_header_end("GET / HTTP/1.1\r\nA: b\r\n", 22));
  EXPECT_EQ(18, csm_find_header_end("GET / HTTP/1.1\r\n\r\nX", 19));
  EXPECT_EQ(16, csm_find_header_end("GET / HTTP/1.1\n\nX", 17));
  EXPECT_EQ(-1, csm_find_header_end("GET /\x01 HTTP/1.1\r\n", 18));
  EXPECT_EQ(0, csm_find_header_end("GET /\xC3\xA9", 7));
  struct Case {
    const char* head;
    int verdict;
  } cases[] = {{"GET / HTTP/1.1\r\n\r\n", 0},        {"  GET   /x   HTTP/1.0\r\n\r\n", 0},
               {"OPTIONS * RTSP/1.0\r\n\r\n", 0},    {"GET * HTTP/1.1\r\n\r\n", 0},
               {"BREW / HTTP/1.1\r\n\r\n", 400},     {"GET x HTTP/1.1\r\n\r\n", 400},
               {"PLAY / HTTP/1.1\r\n\r\n", 400},     {"GET / RTSP/1.0\r\n\r\n", 400},
               {"get / HTTP/1.1\r\n\r\n", 400},      {"GET / HTTP/2.0\r\n\r\n", 505},
               {"GET / FTP/1.0\r\n\r\n", 400},       {"GET /\r\n\r\n", 400},
               {"GET / HTTP/1.1 extra\r\n\r\n", 400}};
  for (const Case& c : cases) {
    std::string head = c.head;
    csm_http_request r{};
    EXPECT_EQ(c.verdict, csm_http_parse_head(head.data(), head.size(), &r)) << c.head;
  }
  std::string head =
      "GET /a HTTP/1.0\r\nHost: LOCALHOST:8080\r\nConnection:   Keep-Alive\r\nContent-Length: "
      "12\r\n\r\n";
  csm_http_request r{};
  ASSERT_EQ(0, csm_http_parse_head(head.data(), head.size(), &r));
  EXPECT_STREQ("Keep-Alive", csm_http_header(&r, "connection"));
  EXPECT_TRUE(csm_http_keep_alive(&r));
  EXPECT_TRUE(csm_http_host_allowed(&r, 8080));
  EXPECT_FALSE(csm_http_host_allowed(&r, 8081));
  int64_t length = 0;
  EXPECT_TRUE(csm_http_body_length(&r, &length));
  EXPECT_EQ(12, length);
  EXPECT_STREQ("Bad Gateway", csm_http_reason(502));
  EXPECT_STREQ("Unknown", csm_http_reason(299));
}

TEST(HttpHeads, TargetsKeepTheirRawPathAndNeverLeaveTheRoot) {
  struct Case {
    const char* target;
    bool ok;
    const char* raw;
    const char* decoded;
  } cases[] = {{"/a%20b/c+d.ts?x=%41", true, "/a%20b/c+d.ts", "/a b/c+d.ts"},
               {"/a/..b/c", true, "/a/..b/c", "/a/..b/c"},
               {"/a/../c", false, nullptr, nullptr},
               {"/a/%2e%2e/c", false, nullptr, nullptr},
               {"/a/..%5cc", false, nullptr, nullptr},
               {"/a%00b", false, nullptr, nullptr}};
  for (const Case& c : cases) {
    char *raw = nullptr, *decoded = nullptr, *query = nullptr;
    EXPECT_EQ(c.ok, csm_http_split_target(c.target, &raw, &decoded, &query)) << c.target;
    if (c.ok) {
      EXPECT_STREQ(c.raw, raw);
      EXPECT_STREQ(c.decoded, decoded);
    }
    csm_free(raw);
    csm_free(decoded);
    csm_free(query);
  }
}

TEST_F(LocalServerTest, CurlGetsBodiesOverOneKeptConnection) {
  auto& s = server();
  EXPECT_EQ(std::string(105, 'a'), curl(s.url("/text/100") + " " + s.url("/text/5")));
  std::string out =
      curl("-v -o /dev/null -o /dev/null " + s.url("/text/100") + " " + s.url("/text/5"));
  EXPECT_NE(std::string::npos, out.find("Re-using existing connection")) << out;
  EXPECT_EQ("200", curl("-o /dev/null -w '%{http_code}' " + s.url("/text/1")));
  // The server listens on the loopback address only.
  EXPECT_NE(std::string::npos,
            csmtest::run("ss -ltn 2>/dev/null").find("127.0.0.1:" + std::to_string(s.port())));
}

TEST_F(LocalServerTest, UnknownLengthsAreChunkedAndEndWithTheLastChunk) {
  auto& s = server();
  std::string out = exchange(s.port(), get("/chunked"));
  EXPECT_NE(std::string::npos, out.find("Transfer-Encoding: chunked\r\n")) << out;
  EXPECT_NE(std::string::npos, out.find("\r\n\r\n6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n")) << out;
  EXPECT_EQ("hello world", curl(s.url("/chunked")));
}

// A completion that came before any head was answered with a bare "0\r\n\r\n".
TEST_F(LocalServerTest, CompletionsWithoutAHeadGetARealBadGateway) {
  auto& s = server();
  for (const char* path : {"/nohead", "/fail"}) {
    std::string out = exchange(s.port(), get(path, ""));
    EXPECT_EQ(0u, out.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0)) << path << ": " << out;
    EXPECT_NE(std::string::npos, out.find("Connection: close\r\n")) << out;
    EXPECT_EQ("502", curl("-o /dev/null -w '%{http_code}' " + s.url(path)));
  }
}

TEST_F(LocalServerTest, ErrorsOfTheServersOwn) {
  auto& s = server();
  std::string huge = "GET /" + std::string(CSM_SERVER_HEAD_BYTES - 5, 'x');  // fills the buffer
  EXPECT_EQ(0u, exchange(s.port(), huge).rfind("HTTP/1.1 413 Request Too Large\r\n", 0));
  std::string bad = exchange(s.port(), "BREW /pot HTTP/1.1\r\n" + host() + "\r\n");
  EXPECT_EQ(0u, bad.rfind("HTTP/1.1 400 Bad Request\r\n", 0)) << bad;
  EXPECT_NE(std::string::npos, bad.find("Content-Type: text/plain")) << bad;
  EXPECT_NE(std::string::npos, bad.find("X-Content-Type-Options: nosniff")) << bad;
  EXPECT_NE(std::string::npos, bad.find("Cannot parse HTTP request: [BREW /pot HTTP/1.1")) << bad;
  EXPECT_EQ(
      0u,
      exchange(s.port(), "GET relative HTTP/1.1\r\n" + host() + "\r\n").rfind("HTTP/1.1 400 ", 0));
  std::string version =
      exchange(s.port(), "GET /text/1 HTTP/2.0\r\n" + host() + "Connection: close\r\n\r\n");
  EXPECT_EQ(0u, version.rfind("HTTP/1.1 505 HTTP version not supported\r\n", 0)) << version;
  EXPECT_EQ(0u, exchange(s.port(), get("/a/%2E%2E/etc/passwd")).rfind("HTTP/1.1 400 ", 0));
  EXPECT_TRUE(origin_->urls().empty());
}

// A page that rebinds a DNS name to 127.0.0.1 sends its own name as Host.
TEST_F(LocalServerTest, ForeignHostsAreRefused) {
  auto& s = server();
  EXPECT_EQ("403", curl("-o /dev/null -w '%{http_code}' -H 'Host: attacker.example:" +
                        std::to_string(s.port()) + "' " + s.url("/text/1")));
  EXPECT_EQ("403",
            curl("-o /dev/null -w '%{http_code}' -H 'Host: 127.0.0.1:1' " + s.url("/text/1")));
  EXPECT_EQ("200", curl("-o /dev/null -w '%{http_code}' -H 'Host: localhost:" +
                        std::to_string(s.port()) + "' " + s.url("/text/1")));
  EXPECT_EQ(
      0u,
      exchange(s.port(), "GET /text/1 HTTP/1.0\r\n\r\n").rfind("HTTP/1.1 403 Forbidden\r\n", 0));
  EXPECT_EQ(1u, origin_->urls().size());
}

TEST_F(LocalServerTest, KeepAliveRulesAndPipelining) {
  auto& s = server();
  // HTTP/1.0 without a Connection header: answered and closed (readAll ends at the close).
  std::string closed = exchange(s.port(), "GET /text/2 HTTP/1.0\r\n" + host() + "\r\n");
  EXPECT_NE(std::string::npos, closed.find("Connection: close\r\n")) << closed;
  EXPECT_EQ("aa", closed.substr(closed.size() - 2));
  // Two requests in one packet, the second closing: both answered, in order.
  std::string both = exchange(s.port(), get("/text/3", "") + get("/echo/second"));
  size_t first = both.find("\r\n\r\naaa");
  size_t second = both.find("GET http://localhost:" + std::to_string(s.port()) + "/echo/second");
  EXPECT_NE(std::string::npos, first) << both;
  EXPECT_NE(std::string::npos, second) << both;
  EXPECT_LT(first, second);
  EXPECT_NE(std::string::npos, both.find("Connection: keep-alive\r\n"));
  // HTTP/1.1 without the header stays open for the next request.
  int c = csmtest::connectTo(s.port());
  csmtest::sendText(c, get("/text/1", ""));
  std::string one = csmtest::readResponses(c, 1);
  EXPECT_NE(std::string::npos, one.find("Connection: keep-alive\r\n")) << one;
  csmtest::sendText(c, get("/text/2"));
  EXPECT_NE(std::string::npos, csmtest::readAll(c).find("\r\n\r\naa"));
  close(c);
}

// Body bytes that came after the head were read as the next request.
TEST_F(LocalServerTest, AnnouncedBodiesAreReadAndDropped) {
  auto& s = server();
  int c = csmtest::connectTo(s.port());
  csmtest::sendText(c, "POST /echo/post HTTP/1.1\r\n" + host() + "Content-Length: 10\r\n\r\n01234");
  csm_sleep_ms(50);  // the rest of the body comes in a later packet
  csmtest::sendText(c, "56789" + get("/text/4"));
  std::string out = csmtest::readAll(c);
  close(c);
  EXPECT_NE(std::string::npos, out.find("POST http://localhost:")) << out;
  EXPECT_NE(std::string::npos, out.find("\r\n\r\naaaa")) << out;
  EXPECT_EQ(std::string::npos, out.find(" 400 ")) << out;
  EXPECT_EQ(2u, origin_->urls().size());
}

// The module gets the path as the client wrote it (for forwarding) and its decoded form.
TEST_F(LocalServerTest, ModulesSeeTheRawPathAndTheDecodedOne) {
  auto& s = server();
  std::string out = curl("'" + s.url("/echo/a%20b+c.ts?x=%41&y") + "'");
  EXPECT_NE(std::string::npos, out.find("GET http://localhost:" + std::to_string(s.port()) +
                                        "/echo/a%20b+c.ts?x=%41&y local=/echo/a b+c.ts"))
      << out;
  EXPECT_EQ(std::string::npos, out.find("Connection:")) << out;  // never passed on
}

TEST_F(LocalServerTest, RtspRequestsAreRelayedWithRtspStatusLines) {
  auto& s = server();
  int c = csmtest::connectTo(s.port());
  csmtest::sendText(c, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
  std::string out = csmtest::readResponses(c, 1);
  close(c);
  EXPECT_EQ(0u, out.rfind("RTSP/1.0 404 Not Found\r\n", 0)) << out;
  ASSERT_EQ(1u, origin_->urls().size());
  EXPECT_EQ("http://localhost:" + std::to_string(s.port()) + "/*", origin_->urls()[0]);
}

TEST_F(LocalServerTest, ClientsThatLeaveHaveTheirMessageCancelled) {
  auto& s = server();
  int c = csmtest::connectTo(s.port());
  csmtest::sendText(c, get("/hold", ""));
  ASSERT_TRUE(csmtest::waitFor([&] { return origin_->held() == 1; }));
  close(c);
  EXPECT_TRUE(csmtest::waitFor([&] { return origin_->cancels() == 1; }));
  EXPECT_EQ(0, origin_->held());
}

// The pool grew by one whenever all workers were busy, without limit.
TEST_F(LocalServerTest, TheWorkerPoolStopsAtItsCapAndShrinksBackToTen) {
  auto& s = server(12);
  std::vector<int> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(csmtest::connectTo(s.port()));
    csmtest::sendText(clients.back(), get("/hold"));
  }
  int workers = 0, busy = 0;
  auto state = [&] {
    csm_server_worker_counts(s.server(), &workers, &busy);
    return "workers " + std::to_string(workers) + ", busy " + std::to_string(busy) + ", held " +
           std::to_string(origin_->held()) + ", requests " + std::to_string(origin_->urls().size());
  };
  ASSERT_TRUE(csmtest::waitFor([&] { return origin_->held() == 12; })) << state();
  csm_server_worker_counts(s.server(), &workers, &busy);
  EXPECT_EQ(12, workers);
  EXPECT_EQ(12, busy);
  // The other four wait in the accept queue and are served once workers are free. (A request
  // is counted a moment before it is held: what counts is the messages released.)
  EXPECT_TRUE(csmtest::waitFor([&] {
    origin_->release();
    return origin_->released() == 16;
  })) << state();
  for (size_t i = 0; i < clients.size(); ++i) {
    std::string answer = csmtest::readAll(clients[i]);
    EXPECT_NE(std::string::npos, answer.find("done")) << "client " << i << ": " << answer;
    close(clients[i]);
  }
  EXPECT_EQ(16u, origin_->urls().size()) << state();
  EXPECT_TRUE(csmtest::waitFor([&] {
    csm_server_worker_counts(s.server(), &workers, &busy);
    return workers == CSM_SERVER_FIRST_WORKERS && busy == 0;
  })) << state();
}

// A hundred clients that sent a byte of their heads held every worker, and a new request was
// never answered: with the pool at its cap, the workers waiting longest for a head let their
// connections go (408) for the connections that wait, and the pool stays at its cap.
TEST_F(LocalServerTest, SlowClientsGiveWayToANewRequestAndThePoolStaysAtItsCap) {
  auto& s = server(12);
  std::vector<int> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(csmtest::connectTo(s.port()));
    ASSERT_GE(slow.back(), 0);
    csmtest::sendText(slow.back(), "G");
  }
  int workers = 0, busy = 0;
  ASSERT_TRUE(csmtest::waitFor([&] {
    csm_server_worker_counts(s.server(), &workers, &busy);
    return busy == 12;
  }));
  std::string answer = exchange(s.port(), get("/text/3"));
  EXPECT_NE(std::string::npos, answer.find("HTTP/1.1 200 OK")) << answer;
  EXPECT_EQ("aaa", csmtest::responseBody(answer));
  csm_server_worker_counts(s.server(), &workers, &busy);
  EXPECT_EQ(12, workers);
  // The first ones were let go with a status line that says why.
  std::string first = csmtest::readAll(slow.front());
  EXPECT_EQ(0u, first.find("HTTP/1.1 408 Request Timeout")) << first;
  for (int c : slow) close(c);
}

// A head must be whole within its limit after its first byte, however often a byte comes: a
// client that sends one now and then is answered 408 and closed (the process clock is the
// test's own).
TEST_F(LocalServerTest, AHeadNotWholeWithinItsLimitIsAnswered408) {
  testclock::ManualClock clock;
  testclock::ProcessClockScope scope(clock);
  auto& s = server();
  auto partialHeads = [&] {
    int count = -1;
    csm_server_partial_heads(s.server(), &count);
    return count;
  };
  // Within the limit a head may come slowly.
  int patient = csmtest::connectTo(s.port());
  csmtest::sendText(patient, "GET /text/2 HTTP/1.1\r\n");
  // (csmtest::waitFor sleeps on the process clock, which is the test's here.)
  ASSERT_TRUE(testclock::waitUntil([&] { return partialHeads() == 1; }));
  clock.advance(std::chrono::milliseconds(CSM_SERVER_HEAD_LIMIT_MS - 1));
  csmtest::sendText(patient, host() + "Connection: close\r\n\r\n");
  std::string answer = csmtest::readAll(patient);
  close(patient);
  EXPECT_EQ("aa", csmtest::responseBody(answer)) << answer;

  int slow = csmtest::connectTo(s.port());
  csmtest::sendText(slow, "G");
  ASSERT_TRUE(testclock::waitUntil([&] { return partialHeads() == 1; }));
  clock.advance(std::chrono::milliseconds(CSM_SERVER_HEAD_LIMIT_MS / 2));
  csmtest::sendText(slow, "E");
  clock.advance(std::chrono::milliseconds(CSM_SERVER_HEAD_LIMIT_MS / 2));
  std::string refused = csmtest::readAll(slow);  // the server closes it
  close(slow);
  EXPECT_EQ(0u, refused.find("HTTP/1.1 408 Request Timeout")) << refused;
  EXPECT_EQ(0, partialHeads());
}

// python3's http.client as a second client: one kept connection for several requests, a
// chunked body, the real 502, and the 403 of a foreign Host.
TEST_F(LocalServerTest, Python3ClientSeesKeepAliveChunksAndStatuses) {
  auto& s = server();
  std::string script =
      "import http.client,sys\n"
      "c=http.client.HTTPConnection('127.0.0.1',int(sys.argv[1]))\n"
      "out=[]\n"
      "for path in ['/text/3','/chunked','/nohead']:\n"
      "  c.request('GET',path)\n"
      "  r=c.getresponse()\n"
      "  out.append('%d:%s:%s'%(r.status,r.read().decode(),r.getheader('Transfer-Encoding')))\n"
      "  if path=='/text/3': first=c.sock\n"
      "  if path=='/chunked': out.append('same' if c.sock is first else 'new')\n"
      "c.close()\n"
      "c=http.client.HTTPConnection('127.0.0.1',int(sys.argv[1]))\n"
      "c.putrequest('GET','/text/1',skip_host=True)\n"
      "c.putheader('Host','rebound.example')\n"
      "c.endheaders()\n"
      "out.append(str(c.getresponse().status))\n"
      "print(' '.join(out))\n";
  csmtest::writeFile("/tmp/csm_client_" + std::to_string(s.port()) + ".py", script);
  std::string out =
      csmtest::run(std::string(CSM_TEST_PYTHON) + " /tmp/csm_client_" + std::to_string(s.port()) +
                   ".py " + std::to_string(s.port()) + " 2>&1");
  csmtest::run("rm -f /tmp/csm_client_" + std::to_string(s.port()) + ".py");
  EXPECT_EQ("200:aaa:None 200:hello world:chunked same 502:Error 502: Bad Gateway\n:None 403\n",
            out);
}
