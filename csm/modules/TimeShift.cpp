// The home-network time-shift module: a live HLS presentation cut from the set-top box's
// stream, served from a store of one-second segments by a worker thread of its own.

#include "csm/TimeShift.h"

#include "csm/Buffers.h"
#include "csm/HttpTransport.h"
#include "csm/Memory.h"
#include "csm/OneShotTimer.h"
#include "csm/SegmentBuffer.h"
#include "csm/Strings.h"
#include "csm/Threading.h"
#include "csm/Url.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int64_t kSegmentMs = 1000;
enum Code {
  kStart = 0,
  kSegment = 1,
  kPlaylist = 2,
  kCancel = 3,
  kFull = 4,
  kFinished = 5,
  kStop = 6
};
enum Upstream { kStreaming = 0, kPaused = 1, kConnecting = 2, kEnded = 3 };
enum Probe { kNoProbe = 0, kProbing = 1, kAnswered = 2, kProbeFailed = 3 };

struct State;

struct Request {
  State* s = nullptr;
  int table = 0, message = 0;
  csm_callbacks callbacks{};
  void* context = nullptr;
  int number = -1;
  int64_t serial = 0;
  bool playlist = false;
  bool cancelled = false;
  bool probe_range = false;  // "bytes=0-1"
  csm_timer* retry = nullptr;
};

struct Message {
  int code;
  Request* request;
  int extra;
};

struct UpstreamContext {
  State* s;
  int message;
  bool probe;
};

struct State {
  csm_module* module = nullptr;
  std::string next, url;
  int64_t start_ms = 0, position_ms = 0;
  int64_t current = -1;
  csm_segment_store* store = nullptr;
  uint8_t packet[CSM_TS_PACKET];
  size_t fill = 0;
  // The time range.
  bool has_range = false;
  int64_t range_start = 0, range_end = 0, first = 0, count = 0, origin = -1;
  int64_t wall = 0;
  int live = 0, final_range = 0;
  // Upstream and probe.
  int upstream = kConnecting, upstream_status = 0, upstream_message = -1;
  int probe = kNoProbe, probe_status = 0, probe_message = -1;
  // The last playlist.
  std::string playlist;
  int64_t playlist_end = -1;
  int playlist_final = -1;
  // Serials.
  std::atomic<int64_t> serials{0};
  int64_t served_serial = 0, reposition_serial = -1;
  int64_t open_ended = -1;
  // The request of the last segment of a final range, answered without a length and fed
  // every stored segment from open_next on until the upstream has ended (worker only).
  Request* open_request = nullptr;
  int64_t open_next = -1;
  std::vector<Request*> pending;
  std::vector<Request*> requests;  // every request not yet completed (queue_lock)
  int outstanding = 0;             // upstream messages not yet completed (queue_lock)
  // The worker's queue.
  std::mutex queue_lock;
  std::condition_variable queue_changed;
  std::deque<Message> queue;
  csm_thread thread{};
  bool running = false;
  csm_sem* done = nullptr;
  bool stopping = false;
  std::mutex lock;  // store, range, upstream and probe states
};

void post(State* s, int code, Request* r = nullptr, int extra = 0) {
  std::lock_guard<std::mutex> lock(s->queue_lock);
  s->queue.push_back({code, r, extra});
  s->queue_changed.notify_one();
}

void report(State* s, int event) {
  csm_module* m = s->module;
  if (m->event) m->event(m->name, event, nullptr, m->event_user);
}

// ---- the time range ----

void take_range(State* s, const csm_response* response) {
  const char* value = nullptr;
  if (csm_response_find_header(response, CSM_TIME_SHIFT_RANGE_HEADER, &value) != 0 || !value) {
    report(s, CSM_TIME_SHIFT_EVENT_NO_RANGE);
    return;
  }
  csm_time_range r{};
  if (!csm_time_range_parse(value, &r) || r.end_ms < r.start_ms) {
    report(s, CSM_TIME_SHIFT_EVENT_BAD_RANGE);
    return;
  }
  s->range_start = r.start_ms;
  s->range_end = r.end_ms;
  s->count = (r.end_ms - r.start_ms) / kSegmentMs + 1;
  if (s->origin < 0) {
    s->origin = r.start_ms;
    s->first = 0;
    s->wall = int64_t(std::time(nullptr));
  } else {
    s->first = (r.start_ms - s->origin + kSegmentMs - 1) / kSegmentMs;
  }
  const char* growing = nullptr;
  if (csm_response_find_header(response, CSM_TIME_SHIFT_GROWING_HEADER, &growing) == 0 && growing) {
    s->final_range = std::strcmp(growing, "1") == 0 ? 0 : 1;
  } else {
    s->final_range = r.live;
  }
  s->live = r.live;
  s->has_range = true;
  if (s->current >= 0) return;
  if (r.live == 1) {
    s->current = s->start_ms > 0 ? s->start_ms / 1000 : 0;
  } else if (!s->final_range) {
    if (s->count < 3) {
      s->current = 0;
      s->start_ms = 0;
    } else {
      s->start_ms = -3000;
      s->current = s->first + s->count - 3;
    }
    csm_segment_store_set_next_number(s->store, int32_t(s->current));
  }
}

// ---- upstream callbacks (transport thread) ----

int up_headers(int, int message, const csm_response* response, void* context) {
  auto* u = static_cast<UpstreamContext*>(context);
  State* s = u->s;
  std::lock_guard<std::mutex> lock(s->lock);
  int status = response->status == 416 ? 404 : response->status;
  if (u->probe) {
    s->probe_status = status;
    if (status >= 200 && status <= 299) {
      take_range(s, response);
      if (!s->has_range) s->probe_status = 500;
    }
    return 0;
  }
  if (message != s->upstream_message) return 0;
  s->upstream_status = status;
  if (status == 200 && s->upstream == kConnecting) take_range(s, response);
  if (s->upstream == kConnecting) s->upstream = kStreaming;
  return 0;
}

int up_data(int, int message, const void* bytes, size_t length, int, void* context) {
  auto* u = static_cast<UpstreamContext*>(context);
  State* s = u->s;
  if (u->probe) return 0;
  int32_t count = 0;
  {
    std::lock_guard<std::mutex> lock(s->lock);
    if (s->stopping || message != s->upstream_message) return 0;
    auto* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
      size_t take = std::min(length, CSM_TS_PACKET - s->fill);
      std::memcpy(s->packet + s->fill, p, take);
      s->fill += take;
      p += take;
      length -= take;
      if (s->fill == CSM_TS_PACKET) {
        // A packet without the sync byte is dropped; the stream goes on.
        csm_segment_store_append(s->store, s->packet, CSM_TS_PACKET);
        s->fill = 0;
      }
    }
    csm_segment_store_count(s->store, &count);
  }
  if (count > CSM_TIME_SHIFT_PAUSE_ABOVE) post(s, kFull);
  if (count > 0) post(s, kSegment, nullptr, 1);  // the pending requests again
  return 0;
}

void upstream_done(State* s) {
  std::lock_guard<std::mutex> lock(s->queue_lock);
  --s->outstanding;
  s->queue_changed.notify_all();
}

int up_complete(int, int message, int status, void* context) {
  auto* u = static_cast<UpstreamContext*>(context);
  State* s = u->s;
  bool probe = u->probe;
  delete u;
  bool stopping;
  {
    std::lock_guard<std::mutex> lock(s->lock);
    stopping = s->stopping;
  }
  if (stopping) {
    csm_message_destroy(message);
    upstream_done(s);
    return 0;
  }
  if (probe) {
    {
      std::lock_guard<std::mutex> lock(s->lock);
      if (s->probe_message == message) {
        s->probe = status == 0 && s->probe_status >= 200 && s->probe_status <= 299 ? kAnswered
                                                                                   : kProbeFailed;
        s->probe_message = -1;
      }
    }
    csm_message_destroy(message);
    post(s, kPlaylist, nullptr, 1);
    upstream_done(s);
    return 0;
  }
  bool current;
  {
    std::lock_guard<std::mutex> lock(s->lock);
    current = message == s->upstream_message;
  }
  if (current)
    post(s, kFinished, nullptr, status);
  else
    csm_message_destroy(message);
  upstream_done(s);
  return 0;
}

const csm_callbacks kUpstream = {up_headers, up_data, up_complete};

// Sends a GET (with the play position) or the probe's HEAD to the next module.
int send_upstream(State* s, bool probe) {
  int message = -1;
  if (csm_message_create(&message) != 0) return 1;
  csm_url* url = nullptr;
  if (csm_url_create(&url) != 0 || csm_url_parse(url, s->url.c_str()) != 0) {
    csm_url_free(url);
    csm_message_destroy(message);
    return 1;
  }
  csm_request request{};
  request.url = url;
  request.method = probe ? CSM_METHOD_HEAD : CSM_METHOD_GET;
  uint64_t range[2] = {uint64_t(s->position_ms < 0 ? 0 : s->position_ms), 0};
  if (!probe) request.range = range;
  {
    std::lock_guard<std::mutex> lock(s->lock);
    if (probe) {
      s->probe_message = message;
      s->probe = kProbing;
    } else {
      s->upstream_message = message;
      s->upstream = kConnecting;
    }
  }
  auto* u = new (std::nothrow) UpstreamContext{s, message, probe};
  if (u) {
    std::lock_guard<std::mutex> lock(s->queue_lock);
    ++s->outstanding;
  }
  int r =
      u ? csm_module_send(s->module->table, message, s->next.c_str(), &request, &kUpstream, u) : 1;
  csm_url_free(url);
  if (r != 0) {
    if (u) upstream_done(s);
    delete u;
    csm_message_destroy(message);
    std::lock_guard<std::mutex> lock(s->lock);
    if (probe) {
      s->probe = kProbeFailed;
      s->probe_message = -1;
    } else {
      s->upstream = kEnded;
      s->upstream_status = 502;
    }
  }
  return r;
}

void open_upstream(State* s) {
  report(s, send_upstream(s, false) == 0 ? CSM_TIME_SHIFT_EVENT_SENT : CSM_TIME_SHIFT_EVENT_FAILED);
}

void cancel_upstream(State* s, int mode) {
  int message;
  {
    std::lock_guard<std::mutex> lock(s->lock);
    message = s->upstream_message;
  }
  if (message >= 0) csm_module_cancel(s->module->table, message, s->next.c_str(), mode);
}

// ---- answering (worker thread) ----

void finish(Request* r, int result) {
  State* s = r->s;
  {
    std::lock_guard<std::mutex> lock(s->queue_lock);
    s->requests.erase(std::remove(s->requests.begin(), s->requests.end(), r), s->requests.end());
  }
  csm_message_remove_module(r->message, s->module);
  if (r->retry) csm_timer_cancel(r->retry);
  r->callbacks.complete(r->table, r->message, result, r->context);
  delete r;
}

void answer(Request* r, int status, const std::string& body, int64_t length,
            const char* type = nullptr) {
  csm_response* head = nullptr;
  if (csm_response_create(&head) != 0) {
    finish(r, CSM_FAILED);
    return;
  }
  head->status = status;
  head->content_length = length;
  if (type) csm_response_set_header(head, "Content-Type", type);
  r->callbacks.headers(r->table, r->message, head, r->context);
  csm_response_free(head);
  if (!body.empty())
    r->callbacks.data(r->table, r->message, body.data(), body.size(), 1, r->context);
}

std::string build_playlist(State* s) {
  std::string t =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + std::to_string(kSegmentMs / 1000) +
      "\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(s->first) + "\n";
  char start[48];
  std::snprintf(start, sizeof start, "#EXT-X-START:TIME-OFFSET=%.3f\n", double(s->start_ms) / 1000);
  t += start;
  for (int64_t i = 0; i < s->count; ++i) {
    if (i == 0) {
      std::time_t at = std::time_t(s->wall + kSegmentMs / 1000 * s->first);
      std::tm utc{};
      gmtime_r(&at, &utc);
      char date[64];
      std::strftime(date, sizeof date, "#EXT-X-PROGRAM-DATE-TIME:%Y-%m-%dT%H:%M:%SZ\n", &utc);
      t += date;
    }
    char line[64];
    std::snprintf(line, sizeof line, "#EXTINF:%" PRId64 ".000,\n%08" PRId64 ".ts?%s\n",
                  kSegmentMs / 1000, s->first + i, CSM_TIME_SHIFT_SEGMENT_PARAM);
    t += line;
  }
  if (s->final_range) t += "#EXT-X-ENDLIST\n";
  return t;
}

void retry_later(csm_timer*, void* user) {
  auto* r = static_cast<Request*>(user);
  post(r->s, kPlaylist, r);
}

// True when the request was answered.
bool serve_playlist(State* s, Request* r) {
  if (r->probe_range) {
    answer(r, 206, "\x00\x00", 2, "video/mp2t");
    finish(r, CSM_DONE);
    return true;
  }
  std::unique_lock<std::mutex> lock(s->lock);
  if (s->upstream == kConnecting) return false;
  bool ended = s->upstream == kEnded || s->upstream_status >= 400;
  if (s->upstream == kEnded && s->upstream_status >= 200 && s->upstream_status <= 299 &&
      s->has_range) {
    // The box sent all it had: what the store holds plays (the design answered 500 here, so a
    // stream received whole before the player's first request never played).
    if (s->first + s->count != s->playlist_end || s->final_range != s->playlist_final) {
      s->playlist = build_playlist(s);
      s->playlist_end = s->first + s->count;
      s->playlist_final = s->final_range;
    }
    std::string text = s->playlist;
    lock.unlock();
    answer(r, 200, text, int64_t(text.size()), "application/vnd.apple.mpegurl");
    finish(r, CSM_DONE);
    return true;
  }
  if (s->probe == kNoProbe && !ended) {
    lock.unlock();
    send_upstream(s, true);
    return false;
  }
  if (s->probe == kAnswered) {
    if (s->probe_status != 200) return false;
    bool rebuilt = false;
    if (s->first + s->count != s->playlist_end || s->final_range != s->playlist_final) {
      s->playlist = build_playlist(s);
      s->playlist_end = s->first + s->count;
      s->playlist_final = s->final_range;
      rebuilt = true;
    }
    s->probe = kNoProbe;
    if (!s->final_range && !rebuilt) return false;
    std::string text = s->playlist;
    lock.unlock();
    answer(r, 200, text, int64_t(text.size()), "application/vnd.apple.mpegurl");
    finish(r, CSM_DONE);
    return true;
  }
  if (s->probe == kProbeFailed || ended) {
    int status = s->upstream_status >= 400 ? s->upstream_status : 500;
    s->probe = kNoProbe;
    lock.unlock();
    answer(r, status, "", 0);
    finish(r, CSM_DONE);
    return true;
  }
  return false;
}

void reposition(State* s, Request* r) {
  cancel_upstream(s, CSM_CANCEL_ABORT);
  {
    std::lock_guard<std::mutex> lock(s->lock);
    s->current = r->number;
    s->position_ms = r->number * kSegmentMs + (s->origin < 0 ? 0 : s->origin);
    s->reposition_serial = r->serial;
    csm_segment_store_clear(s->store);
    csm_segment_store_set_next_number(s->store, r->number);
    s->fill = 0;
    s->upstream_message = -1;
  }
  open_upstream(s);
}

// Sends the open-ended request every stored segment from open_next on, in order, and
// completes it once the upstream has ended (the store closed, so its last segment is whole).
void pump_open(State* s) {
  Request* r = nullptr;
  std::vector<std::string> bodies;
  bool done = false, resume = false;
  {
    std::lock_guard<std::mutex> lock(s->lock);
    if (!(r = s->open_request)) return;
    csm_segment* node = nullptr;
    while (csm_segment_store_find(s->store, int32_t(s->open_next), &node) == 0) {
      const uint8_t* data = nullptr;
      size_t size = 0;
      csm_segment_bytes(node, &data, &size);
      bodies.emplace_back(reinterpret_cast<const char*>(data), size);
      csm_segment_store_remove(s->store, node);
      ++s->open_next;
    }
    int32_t left = 0;
    csm_segment_store_count(s->store, &left);
    resume = left <= CSM_TIME_SHIFT_RESUME_AT && s->upstream == kPaused;
    if (resume) s->upstream = kStreaming;
    if (s->upstream == kEnded) {
      done = true;
      s->open_request = nullptr;
      s->open_ended = -1;
      s->current = s->open_next;
    }
  }
  if (resume) {
    cancel_upstream(s, CSM_CANCEL_RESUME);
    report(s, CSM_TIME_SHIFT_EVENT_RESUMED);
  }
  for (const std::string& body : bodies)
    if (!body.empty())
      r->callbacks.data(r->table, r->message, body.data(), body.size(), 1, r->context);
  if (done) finish(r, CSM_DONE);
}

// True when the request was answered (or its segment is streaming open-ended).
bool serve_segment(State* s, Request* r) {
  std::unique_lock<std::mutex> lock(s->lock);
  csm_segment* first = nullptr;
  int32_t first_number = -1;
  if (csm_segment_store_first(s->store, &first) == 0) csm_segment_number(first, &first_number);
  bool wrong = first ? first_number != r->number : s->current != r->number;
  // (Not while a repositioning is still connecting: its own request comes first.)
  if (s->upstream != kConnecting && r->number != s->open_ended &&
      r->serial > s->reposition_serial && (wrong || r->serial > s->served_serial + 1)) {
    csm_segment* held = nullptr;
    bool stored = csm_segment_store_find(s->store, r->number, &held) == 0;
    if (!stored) {
      lock.unlock();
      reposition(s, r);
      return false;
    }
  }
  if (s->upstream == kEnded && s->upstream_status != 200) {
    int status = s->upstream_status;
    lock.unlock();
    answer(r, status, "", 0);
    finish(r, CSM_DONE);
    return true;
  }
  if (!s->open_request && s->upstream != kEnded && s->has_range && s->final_range &&
      r->number == s->first + s->count - 1) {
    // The last segment of a final range streams open-ended while the stream arrives.
    s->open_request = r;
    s->open_ended = r->number;
    s->open_next = r->number;
    s->current = r->number + 1;
    s->served_serial = r->serial;
    lock.unlock();
    answer(r, 200, "", -1, "video/mp2t");
    pump_open(s);
    return true;
  }
  csm_segment* node = nullptr;
  if (csm_segment_store_find(s->store, r->number, &node) != 0) {
    if (s->upstream == kEnded) {
      // The stream is over and the segment never came.
      lock.unlock();
      answer(r, 404, "", 0);
      finish(r, CSM_DONE);
      return true;
    }
    return false;
  }
  const uint8_t* data = nullptr;
  size_t size = 0;
  csm_segment_bytes(node, &data, &size);
  std::string body(reinterpret_cast<const char*>(data), size);
  csm_segment_store_remove(s->store, node);
  int32_t left = 0;
  csm_segment_store_count(s->store, &left);
  bool resume = left <= CSM_TIME_SHIFT_RESUME_AT && s->upstream == kPaused;
  if (resume) s->upstream = kStreaming;
  s->current = r->number + 1;
  s->served_serial = r->serial;
  lock.unlock();
  if (resume) {
    cancel_upstream(s, CSM_CANCEL_RESUME);
    report(s, CSM_TIME_SHIFT_EVENT_RESUMED);
  }
  answer(r, 200, body, int64_t(body.size()), "video/mp2t");
  finish(r, CSM_DONE);
  return true;
}

void repost_pending(State* s) {
  std::vector<Request*> waiting;
  waiting.swap(s->pending);
  for (Request* r : waiting) post(s, r->playlist ? kPlaylist : kSegment, r);
}

void on_finished(State* s, int result) {
  {
    std::lock_guard<std::mutex> lock(s->lock);
    s->upstream = kEnded;
    if (result != 0) s->upstream_status = 502;
    if (s->upstream_status >= 200 && s->upstream_status <= 299) {
      csm_segment_store_close(s->store, CSM_SEGBUF_CLOSE_PLAIN, nullptr);
      // Segments the range promised but the stream did not bring: null packets.
      int32_t last = -1;
      csm_segment_store_last_number(s->store, &last);
      uint8_t null_packet[CSM_TS_PACKET] = {0x47, 0x1F, 0xFF, 0x00};
      int64_t wanted = s->has_range ? s->range_end / kSegmentMs : -1;
      for (int64_t n = last + 1; last >= 0 && n <= wanted; ++n) {
        csm_segment_store_set_next_number(s->store, int32_t(n));
        csm_segment_store_append_segment(s->store, null_packet, sizeof null_packet);
        csm_segment_store_close(s->store, CSM_SEGBUF_CLOSE_PLAIN, nullptr);
      }
    }
  }
  repost_pending(s);
  post(s, kSegment);  // an open-ended request gets the rest and completes
}

void worker(void* argument) {
  auto* s = static_cast<State*>(argument);
  while (true) {
    Message m;
    {
      std::unique_lock<std::mutex> lock(s->queue_lock);
      s->queue_changed.wait(lock, [s] { return !s->queue.empty(); });
      m = s->queue.front();
      s->queue.pop_front();
    }
    if (m.code == kStop) break;
    Request* r = m.request;
    switch (m.code) {
      case kStart: open_upstream(s); break;
      case kSegment:
        if (!r) {
          repost_pending(s);
          pump_open(s);
          break;
        }
        if (r->cancelled) {
          finish(r, CSM_ABORTED);
        } else if (!serve_segment(s, r)) {
          s->pending.push_back(r);
        }
        break;
      case kPlaylist:
        if (!r) {
          repost_pending(s);
          break;
        }
        if (r->retry) {
          csm_timer_cancel(r->retry);
          r->retry = nullptr;
        }
        if (r->cancelled) {
          finish(r, CSM_ABORTED);
        } else if (!serve_playlist(s, r)) {
          csm_clock delay{0, 200000000};  // a waiting playlist request is tried every 200 ms
          if (csm_timer_start(&r->retry, &delay, retry_later, r) != 0) s->pending.push_back(r);
        }
        break;
      case kCancel:
        if (r && r == s->open_request) {
          {
            std::lock_guard<std::mutex> lock(s->lock);
            s->open_request = nullptr;
            s->open_ended = -1;
          }
          finish(r, CSM_ABORTED);
          break;
        }
        for (size_t i = 0; i < s->pending.size(); ++i) {
          if (s->pending[i] == r) {
            s->pending.erase(s->pending.begin() + long(i));
            r->cancelled = true;
            post(s, r->playlist ? kPlaylist : kSegment, r);
            break;
          }
        }
        break;
      case kFull: {
        std::unique_lock<std::mutex> lock(s->lock);
        int32_t count = 0;
        csm_segment_store_count(s->store, &count);
        if (count > CSM_TIME_SHIFT_PAUSE_ABOVE && s->upstream == kStreaming) {
          s->upstream = kPaused;
          lock.unlock();
          cancel_upstream(s, CSM_CANCEL_PAUSE);
          report(s, CSM_TIME_SHIFT_EVENT_PAUSED);
        }
        break;
      }
      case kFinished: {
        int message;
        {
          std::lock_guard<std::mutex> lock(s->lock);
          message = s->upstream_message;
          s->upstream_message = -1;
        }
        if (message >= 0) csm_message_destroy(message);
        on_finished(s, m.extra);
        break;
      }
      default: break;
    }
  }
}

// ---- the module operations ----

State* state_of(csm_module* m) { return static_cast<State*>(m->state); }

int ts_init(csm_module* module) {
  auto* s = new (std::nothrow) State;
  if (!s || csm_segment_store_create(&s->store, int32_t(kSegmentMs), CSM_TS_PACKET, 0) != 0) {
    delete s;
    return 1;
  }
  s->module = module;
  module->state = s;
  return 0;
}

int ts_destroy(csm_module* module, csm_sem* done) {
  State* s = state_of(module);
  if (!s) return 1;
  int probe;
  {
    std::lock_guard<std::mutex> lock(s->lock);
    s->stopping = true;
    probe = s->probe_message;
  }
  cancel_upstream(s, CSM_CANCEL_ABORT);
  if (probe >= 0) csm_module_cancel(module->table, probe, s->next.c_str(), CSM_CANCEL_ABORT);
  {
    // Every upstream message completes (an aborted one too) before the state goes.
    std::unique_lock<std::mutex> lock(s->queue_lock);
    s->queue_changed.wait(lock, [s] { return s->outstanding == 0; });
  }
  if (s->running) {
    post(s, kStop);
    csm_thread_join(s->thread);
  }
  // Requests still waiting end aborted (their retry timers cancelled first).
  std::vector<Request*> live;
  {
    std::lock_guard<std::mutex> lock(s->queue_lock);
    live = s->requests;
  }
  for (Request* r : live) {
    if (r->retry) {
      csm_timer_cancel(r->retry);
      r->retry = nullptr;
    }
  }
  for (Request* r : live) finish(r, CSM_ABORTED);
  csm_segment_store_free(s->store);
  delete s;
  module->state = nullptr;
  csm_sem_post(done);
  return 0;
}

int ts_set_option(csm_module* module, int option, va_list args) {
  State* s = state_of(module);
  if (!s) return 1;
  switch (option) {
    case CSM_TIME_SHIFT_NEXT_MODULE: {
      const char* t = va_arg(args, const char*);
      s->next = t ? t : "";
      return 0;
    }
    case CSM_TIME_SHIFT_URL: {
      const char* t = va_arg(args, const char*);
      s->url = t ? t : "";
      return 0;
    }
    case CSM_TIME_SHIFT_START_MS:
      s->start_ms = s->position_ms = va_arg(args, int);
      s->current = s->start_ms / kSegmentMs;
      return 0;
    default: return 1;
  }
}

int ts_get_option(csm_module*, int, va_list) { return 1; }

int ts_send(csm_module* module, int message, const csm_request* request,
            const csm_callbacks* callbacks, void* context) {
  State* s = state_of(module);
  if (!s || !request || !request->url || !callbacks) return 1;
  auto* r = new (std::nothrow) Request;
  if (!r) return 3;
  r->s = s;
  r->table = module->table;
  r->message = message;
  r->callbacks = *callbacks;
  r->context = context;
  for (int i = 0; i < request->header_count; ++i) {
    const csm_header_ref& h = request->headers[i];
    long long a = -1, b = -1;
    if (h.name && h.value && csm_strcasecmp(h.name, "range") == 0 &&
        std::sscanf(h.value, "bytes=%lld-%lld", &a, &b) == 2 && a == 0 && b == 1)
      r->probe_range = true;
  }
  const char* path = request->url->parts[CSM_URL_PATH] ? request->url->parts[CSM_URL_PATH] : "";
  size_t n = std::strlen(path);
  r->playlist = n < 2 || csm_strcasecmp(path + n - 2, "ts") != 0;
  if (!r->playlist) {
    const char* last = std::strrchr(path, '/');
    int number = -1;
    if (!last || std::sscanf(last, "/%d.ts", &number) != 1 || number < 0) {
      delete r;
      return 1;
    }
    r->number = number;
    r->serial = ++s->serials;
  }
  if (csm_message_set_context(message, module, r) != 0) {
    delete r;
    return 1;
  }
  {
    std::lock_guard<std::mutex> lock(s->queue_lock);
    s->requests.push_back(r);
  }
  post(s, r->playlist ? kPlaylist : kSegment, r);
  return 0;
}

int ts_cancel(csm_module* module, int message, int mode) {
  State* s = state_of(module);
  void* context = nullptr;
  if (!s || csm_message_get_context(message, module, &context) != 0 || !context) return 1;
  if (mode == CSM_CANCEL_ABORT) post(s, kCancel, static_cast<Request*>(context));
  return 0;
}

int ts_start(csm_module* module) {
  State* s = state_of(module);
  if (!s || s->running) return 1;
  if (csm_thread_start(worker, s, 64 * 1024, 1, &s->thread) != 0) return 1;
  s->running = true;
  post(s, kStart);
  return 0;
}

const csm_module_ops kOps = {ts_init, ts_destroy, ts_set_option, ts_get_option,
                             ts_send, ts_cancel,  ts_start};

// A number of seconds with an optional fraction, then the rest.
const char* read_seconds(const char* p, int64_t* ms) {
  if (*p < '0' || *p > '9') return nullptr;
  int64_t seconds = 0;
  while (*p >= '0' && *p <= '9') {
    if (seconds > INT64_MAX / 10000) return nullptr;
    seconds = seconds * 10 + (*p++ - '0');
  }
  // The digits after the point are a decimal fraction of a second: "2.5" is 2500 ms (read as
  // a whole number of milliseconds it gave 2005); digits beyond the third are dropped.
  int64_t fraction = 0;
  if (*p == '.') {
    ++p;
    if (*p < '0' || *p > '9') return nullptr;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      if (digits < 3) fraction = fraction * 10 + (*p - '0');
      ++digits;
      ++p;
    }
    for (int d = digits; d < 3; ++d) fraction *= 10;
  }
  *ms = seconds * 1000 + fraction;
  return p;
}

}  // namespace

const csm_module_ops* csm_time_shift_ops() { return &kOps; }

bool csm_time_range_parse(const char* value, csm_time_range* out) {
  if (!value || !out) return false;
  const char* p = value;
  int live = 0;
  if (*p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') {
    if (live > 100000) return false;
    live = live * 10 + (*p++ - '0');
  }
  if (std::strncmp(p, " npt=", 5) != 0) return false;
  p += 5;
  int64_t start = 0, end = 0;
  if (!(p = read_seconds(p, &start)) || *p++ != '-' || !(p = read_seconds(p, &end)) || *p)
    return false;
  *out = {live, start, end};
  return true;
}
