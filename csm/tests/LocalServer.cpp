// The test origin module, a running local server and a raw socket client.

#include "LocalServer.h"
#include "TestServer.h"

#include "csm/Buffers.h"
#include "csm/Memory.h"
#include "csm/Strings.h"
#include "csm/Threading.h"
#include "csm/Url.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace csmtest {

struct OriginOps {
  static Origin* of(csm_module* m) { return static_cast<Origin*>(m->event_user); }

  static void answer(const csm_callbacks* cb, int table, int message, void* context, int status,
                     const std::string& body, int64_t length, const char* type) {
    csm_response r{};
    r.status = status;
    r.content_length = length;
    if (type) csm_response_add_header(&r, "Content-Type", type);
    cb->headers(table, message, &r, context);
    csm_response_clear(&r);
    if (!body.empty()) cb->data(table, message, body.data(), body.size(), 1, context);
    cb->complete(table, message, 0, context);
  }

  static int send(csm_module* m, int message, const csm_request* request, const csm_callbacks* cb,
                  void* context) {
    Origin* o = of(m);
    char* text = csm_url_text(request->url);
    std::string url = text ? text : "";
    csm_free(text);
    const char* path = request->url->parts[CSM_URL_PATH] ? request->url->parts[CSM_URL_PATH] : "";
    Origin::File found{};
    bool have = false;
    {
      std::lock_guard<std::mutex> lock(o->mutex_);
      o->urls_.push_back(url);
      for (const auto& [name, file] : o->files_)
        if (name == path) {
          found = file;
          have = true;
        }
    }
    if (have) {
      // A "Range: bytes=first-[last]" request of a 200 file gets its slice as a 206.
      for (int i = 0; i < request->header_count && found.status == 200; ++i) {
        unsigned long long first = 0, last = 0;
        int n = std::sscanf(request->headers[i].value, "bytes=%llu-%llu", &first, &last);
        if (strcasecmp(request->headers[i].name, "Range") != 0 || n < 1 ||
            first >= found.body.size())
          continue;
        if (n < 2 || last >= found.body.size()) last = found.body.size() - 1;
        std::string slice = found.body.substr(first, last - first + 1);
        csm_response r{};
        r.status = 206;
        r.content_length = int64_t(slice.size());
        std::string range = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                            std::to_string(found.body.size());
        csm_response_add_header(&r, "Content-Range", range.c_str());
        cb->headers(m->table, message, &r, context);
        csm_response_clear(&r);
        cb->data(m->table, message, slice.data(), slice.size(), 1, context);
        cb->complete(m->table, message, 0, context);
        return 0;
      }
      answer(cb, m->table, message, context, found.status, found.body, int64_t(found.body.size()),
             found.type.c_str());
      return 0;
    }
    std::string p = path;
    if (p.rfind("/text/", 0) == 0) {
      size_t n = std::stoul(p.substr(6));
      answer(cb, m->table, message, context, 200, std::string(n, 'a'), int64_t(n), "text/plain");
    } else if (p == "/chunked") {
      csm_response r{};
      r.status = 200;
      r.content_length = -1;
      cb->headers(m->table, message, &r, context);
      cb->data(m->table, message, "hello ", 6, 1, context);
      void* buffer = csm_buffer_alloc(5);
      std::memcpy(buffer, "world", 5);
      cb->data(m->table, message, buffer, 5, 0, context);  // a whole buffer, not transient
      csm_buffer_unref(buffer);
      cb->complete(m->table, message, 0, context);
    } else if (p == "/nohead") {
      cb->complete(m->table, message, 0, context);
    } else if (p == "/fail") {
      cb->complete(m->table, message, 3, context);
    } else if (p == "/hold") {
      csm_response r{};
      r.status = 200;
      r.content_length = -1;
      cb->headers(m->table, message, &r, context);
      std::lock_guard<std::mutex> lock(o->mutex_);
      o->held_.push_back({m->table, message, *cb, context, std::string(), false});
    } else if (p.rfind("/gate/", 0) == 0) {
      // A head of known length at once; the body waits for release().
      std::string body = pattern(std::stoul(p.substr(6)));
      csm_response r{};
      r.status = 200;
      r.content_length = int64_t(body.size());
      cb->headers(m->table, message, &r, context);
      std::lock_guard<std::mutex> lock(o->mutex_);
      o->held_.push_back({m->table, message, *cb, context, body, true});
    } else if (p.rfind("/echo", 0) == 0) {
      static const char* kMethods[] = {"GET",  "POST",  "HEAD",     "PUT",      "DELETE", "OPTIONS",
                                       "PLAY", "SETUP", "TEARDOWN", "DESCRIBE", "PAUSE"};
      std::string body = std::string(kMethods[request->method]) + " " + url +
                         " local=" + (request->local_path ? request->local_path : "(none)") + "\n";
      for (int i = 0; i < request->header_count; ++i)
        body += std::string(request->headers[i].name) + ": " + request->headers[i].value + "\n";
      answer(cb, m->table, message, context, 200, body, int64_t(body.size()), "text/plain");
    } else {
      answer(cb, m->table, message, context, 404, "", 0, nullptr);
    }
    return 0;
  }

  static int cancel(csm_module* m, int message, int mode) {
    Origin* o = of(m);
    Origin::Held found{};
    bool have = false;
    {
      std::lock_guard<std::mutex> lock(o->mutex_);
      ++o->cancels_;
      for (size_t i = 0; i < o->held_.size(); ++i)
        if (o->held_[i].message == message) {
          found = o->held_[i];
          o->held_.erase(o->held_.begin() + long(i));
          have = true;
          break;
        }
    }
    if (have) found.callbacks.complete(found.table, found.message, 1, found.context);
    return have ? 0 : 1;
  }

  static int start(csm_module* m) {
    if (m->event) m->event(m->name, 1, nullptr, m->event_user);
    return 0;
  }
  static int set_option(csm_module*, int, va_list) { return 0; }
};

Origin::Origin(int table) {
  csm_module_register(table, CSM_MODULE_MULTIPART_FILTER, nullptr, this, &name_);
  csm_module* m = nullptr;
  csm_module_find(table, name_, &m, nullptr);
  m->ops.send = OriginOps::send;
  m->ops.cancel = OriginOps::cancel;
  m->ops.start = OriginOps::start;
  m->ops.set_option = OriginOps::set_option;
}

struct DoorwayOps {
  static Doorway* of(csm_module* m) { return static_cast<Doorway*>(m->event_user); }
  static int send(csm_module* m, int message, const csm_request* request, const csm_callbacks* cb,
                  void* context) {
    Doorway* d = of(m);
    int r = csm_module_send(m->table, message, d->next_.c_str(), request, cb, context);
    if (r == 0) {
      std::lock_guard<std::mutex> lock(d->mutex_);
      ++d->passed_;
    }
    return r;
  }
  static int cancel(csm_module* m, int message, int mode) {
    return csm_module_cancel(m->table, message, of(m)->next_.c_str(), mode);
  }
};

Doorway::Doorway(int table, const char* next) : next_(next) {
  csm_module_register(table, CSM_MODULE_MULTIPART_FILTER, nullptr, this, &name_);
  csm_module* m = nullptr;
  csm_module_find(table, name_, &m, nullptr);
  m->ops.send = DoorwayOps::send;
  m->ops.cancel = DoorwayOps::cancel;
  m->ops.start = OriginOps::start;  // neither reads the origin
  m->ops.set_option = OriginOps::set_option;
}

int Doorway::passed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return passed_;
}

void Origin::serve(const std::string& path, const std::string& body, int status,
                   const std::string& type) {
  std::lock_guard<std::mutex> lock(mutex_);
  files_.push_back({path, {body, type, status}});
}

void Origin::release() {
  std::vector<Held> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    all.swap(held_);
  }
  for (Held& h : all) {
    if (h.has_body) {
      // Two slices, so sharing and ranges cross a chunk boundary.
      size_t half = h.body.size() / 2;
      h.callbacks.data(h.table, h.message, h.body.data(), half, 1, h.context);
      h.callbacks.data(h.table, h.message, h.body.data() + half, h.body.size() - half, 1,
                       h.context);
    } else {
      h.callbacks.data(h.table, h.message, "done", 4, 1, h.context);
    }
    h.callbacks.complete(h.table, h.message, 0, h.context);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  released_ += int(all.size());
}

void Origin::serveFolder(const std::string& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    FILE* f = std::fopen((folder + "/" + name).c_str(), "rb");
    if (!f) continue;
    std::string body;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) body.append(buffer, n);
    std::fclose(f);
    serve("/" + name, body);
  }
}

int Origin::held() {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(held_.size());
}

int Origin::released() {
  std::lock_guard<std::mutex> lock(mutex_);
  return released_;
}

int Origin::cancels() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancels_;
}

std::vector<std::string> Origin::urls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return urls_;
}

RunningServer::RunningServer(int table, const char* entry, int max_workers) {
  csm_server_create(&server_, nullptr);
  csm_server_set_max_workers(server_, max_workers);
  csm_listener_config config{0, table, entry, 0};
  if (csm_server_add_listener(server_, &config) == 0) port_ = config.port;
  csm_server_start(server_);
}

RunningServer::~RunningServer() { csm_server_destroy(server_); }

std::string RunningServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int connectTo(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(s);
    return -1;
  }
  return s;
}

void sendText(int socket, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += size_t(n);
  }
}

namespace {
bool readSome(int socket, std::string* out) {
  pollfd p{socket, POLLIN, 0};
  if (poll(&p, 1, 5000) <= 0) return false;
  char buffer[65536];
  ssize_t n = recv(socket, buffer, sizeof(buffer), 0);
  if (n <= 0) return false;
  out->append(buffer, size_t(n));
  return true;
}

// Complete responses at the start of text (heads with Content-Length bodies or chunked
// bodies ending in the last chunk).
int completeResponses(const std::string& text) {
  int count = 0;
  size_t at = 0;
  while (true) {
    size_t end = text.find("\r\n\r\n", at);
    if (end == std::string::npos) return count;
    std::string head = text.substr(at, end - at);
    size_t body = end + 4;
    size_t length_at = head.find("Content-Length: ");
    if (length_at != std::string::npos) {
      size_t n = std::stoul(head.substr(length_at + 16));
      if (text.size() < body + n) return count;
      at = body + n;
    } else {
      size_t last = text.find("0\r\n\r\n", body);
      if (last == std::string::npos) return count;
      at = last + 5;
    }
    ++count;
  }
}
}  // namespace

std::string readAll(int socket) {
  std::string out;
  while (readSome(socket, &out)) {}
  return out;
}

std::string readResponses(int socket, int count) {
  std::string out;
  while (completeResponses(out) < count && readSome(socket, &out)) {}
  return out;
}

std::string exchange(int port, const std::string& text) {
  int s = connectTo(port);
  if (s < 0) return "<no connection>";
  sendText(s, text);
  std::string out = readAll(s);
  close(s);
  return out;
}

bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    csm_sleep_ms(5);
  }
  return done();
}

std::string responseBody(const std::string& response) {
  size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}

}  // namespace csmtest
