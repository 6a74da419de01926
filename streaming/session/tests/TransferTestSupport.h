#pragma once
// What the transfer tests share: an event sink that any thread may post to and a test waits
// on, and a scripted channel that records what transfers ask of it.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session/SessionEventQueue.h"
#include "session/SessionEvents.h"
#include "session/Transfer.h"

namespace transfertest {

class SyncEventSink : public orbel::abr::SessionEventQueue {
 public:
  void handleEvent(std::shared_ptr<orbel::abr::SessionEvent> event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  void handleEventDelayed(std::shared_ptr<orbel::abr::SessionTask>&, int32_t,
                          std::shared_ptr<orbel::abr::SessionEvent> event) override {
    handleEvent(std::move(event));
  }
  int32_t now() override { return 0; }
  void handleEventAbsolute(std::shared_ptr<orbel::abr::SessionTask>&, int32_t,
                           std::shared_ptr<orbel::abr::SessionEvent> event) override {
    handleEvent(std::move(event));
  }
  orbel::abr::CoreServices* coreServices() override { return nullptr; }
  orbel::abr::AbrSession* session() override { return nullptr; }
  orbel::abr::DocumentTransfers* documentTransfers() override { return nullptr; }
  const std::string& sessionText() override { return text_; }
  void setSessionText(const std::string& t) override { text_ = t; }
  orbel::abr::StatusSink* statusSink() override { return nullptr; }

  // The first event that is not a piece, waited for (a guard against a hang, not a measure).
  std::shared_ptr<orbel::abr::SessionEvent> waitResult() {
    std::unique_lock lock(mutex_);
    std::shared_ptr<orbel::abr::SessionEvent> found;
    changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (auto& e : events_) {
        if (e->name() != "EFragmentPieceReceived") {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<std::shared_ptr<orbel::abr::SessionEvent>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> n;
    for (auto& e : events_) n.push_back(e->name());
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<orbel::abr::SessionEvent>> events_;
  std::string text_;
};

// A channel that takes every submission (unless told to refuse) and answers header lookups
// from a table.
class ScriptedChannel : public orbel::abr::TransferChannel {
 public:
  explicit ScriptedChannel(uint32_t id = 0, uint32_t flags = 0) : TransferChannel(id, flags) {}
  int32_t submit(int32_t kind, const orbel::abr::TransferSubmission& s) override {
    kinds.push_back(kind);
    urls.push_back(s.url);
    tolerant.push_back(s.tolerant);
    return refuse ? 1 : 0;
  }
  int32_t headerValue(const std::string& name, std::string& value) override {
    const auto it = headers.find(name);
    if (it == headers.end()) return 1;
    value = it->second;
    return 0;
  }
  void cancel() override { ++cancels; }
  void releasePieces(const orbel::abr::TransferPiece* pieces, size_t count) override {
    released.insert(released.end(), pieces, pieces + count);
  }

  std::map<std::string, std::string> headers;
  std::vector<int32_t> kinds;
  std::vector<std::string> urls;
  std::vector<bool> tolerant;
  std::vector<orbel::abr::TransferPiece> released;
  int cancels = 0;
  bool refuse = false;
};

}  // namespace transfertest
