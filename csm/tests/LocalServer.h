#pragma once
// Test support for the local server: an origin module of the test's own (a registered
// module whose operations are replaced) that answers by path, a running server in front of
// a module chain, and a raw socket client.

#include "csm/HttpServer.h"
#include "csm/Modules.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace csmtest {

// Answers by the request's path:
//   /text/<n>          200, n bytes "a", one transient data call
//   /chunked           200, unknown length, "hello " and "world"
//   /nohead            completes with 0 and no head
//   /fail              completes with 3 and no head
//   /hold              a head of unknown length, then waits for release() or a cancel
//   /gate/<n>          200 with length n at once, the body (pattern(n)) at release()
//   /echo...           200, "<method> <url> local=<local path>" and every header line
//   anything in files  the text given with serve(), with its status and media type; a
//                      Range request of a 200 file gets its slice as a 206
class Origin {
 public:
  // Registers the module in table; its name is name().
  explicit Origin(int table);
  const char* name() const { return name_; }
  void serve(const std::string& path, const std::string& body, int status = 200,
             const std::string& type = "application/octet-stream");
  // Serves the named files of a folder under "/<name>".
  void serveFolder(const std::string& folder, const std::vector<std::string>& names);
  // Completes every held message with 0.
  void release();
  int held();
  // Messages completed by release() so far.
  int released();
  int cancels();
  // The URL text of every request received, in order.
  std::vector<std::string> urls();

 private:
  friend struct OriginOps;
  struct Held {
    int table, message;
    csm_callbacks callbacks;
    void* context;
    std::string body;
    bool has_body = false;
  };
  struct File {
    std::string body, type;
    int status;
  };
  const char* name_ = nullptr;
  std::mutex mutex_;
  std::vector<Held> held_;
  std::vector<std::pair<std::string, File>> files_;
  std::vector<std::string> urls_;
  int cancels_ = 0;
  int released_ = 0;
};

// A module that passes every send and cancel on to `next` unchanged and counts the sends the
// next module has taken: a test waits for clients to have reached a module before it lets
// the other side go.
class Doorway {
 public:
  Doorway(int table, const char* next);
  const char* name() const { return name_; }
  int passed();

 private:
  friend struct DoorwayOps;
  const char* name_ = nullptr;
  std::string next_;
  std::mutex mutex_;
  int passed_ = 0;
};

// A server with one listener whose entry module is `entry` in `table`.
class RunningServer {
 public:
  RunningServer(int table, const char* entry, int max_workers = CSM_SERVER_DEFAULT_MAX_WORKERS);
  ~RunningServer();
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  csm_server* server() { return server_; }

 private:
  csm_server* server_ = nullptr;
  int port_ = 0;
};

// Connects to 127.0.0.1:port; -1 on failure.
int connectTo(int port);
void sendText(int socket, const std::string& text);
// Reads until the peer closes (or nothing came for five seconds).
std::string readAll(int socket);
// The body of a whole response as curl -i prints it (after the first blank line).
std::string responseBody(const std::string& response);
// Reads until `count` complete responses (heads with their Content-Length bodies) arrived.
std::string readResponses(int socket, int count);
// One exchange on a new connection: sends text, reads until the server closes.
std::string exchange(int port, const std::string& text);
// Polls `done` every 5 ms, at most 10 s; whether it became true.
bool waitFor(const std::function<bool()>& done);

}  // namespace csmtest
