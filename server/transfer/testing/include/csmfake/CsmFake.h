#pragma once
// A scriptable double of the streaming library's session functions (csm/csm.h), handed to
// the sessions as a varn::CsmApi. It records every call in order, answers with the
// library's results (2 bad handle, 1 unknown option, 13 not while running, 11 bad kind,
// 8 already initialised), refuses a start where the library's engines refuse to prepare
// (option 0 unset; option 10 of 2 or 3 on a session that fetches from a source: any session
// but option 0 = 0 with option 12 = 3), and fires events, progress, resource records and
// source events from threads of its own. A session's callbacks run under a lock of that
// session, and CSM_Destroy_Session returns only once none of them runs, as in the library.

#include "csm/Session.h"
#include "server/transfer/CsmApi.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace csmfake {

enum class CallKind {
  kInit,
  kDestroy,
  kGlobalOption,
  kCreate,
  kOption,
  kStart,
  kSuspend,
  kResume,
  kDestroySession,
};

// One recorded call and the value it carried (options: by the option's kind).
struct Call {
  CallKind kind;
  int session = -1;
  int option = -1;  // options; the kind for kCreate
  int64_t number = 0;
  std::string text;
  bool hasText = false;
  const void* pointer = nullptr;
  std::vector<std::pair<int, std::string>> items;  // option 21: (type, uri) of each entry
  int result = 0;
};

class Fake {
 public:
  static Fake& instance();
  const varn::CsmApi& api() const;

  // Forgets every session and call (joins the firing threads first); not initialised.
  void reset();

  std::vector<Call> calls() const;
  // The option numbers set on a session, in order.
  std::vector<int> optionOrder(int session) const;
  // The last value set for an option (nullptr when never set).
  std::unique_ptr<Call> lastOption(int session, int option) const;
  int lastSession() const;
  bool exists(int session) const;
  bool running(int session) const;
  int count(CallKind kind, int session = -1) const;

  // The next call of that kind (and option, for kOption; -1 any) answers `result`.
  void failNext(CallKind kind, int result, int option = -1);

  // Published values read through CSM_Get_Option.
  void publishUrl(int session, const std::string& url);
  void publishInt(int session, int id, int32_t value);
  void publishInt64(int session, int id, int64_t value);
  void publishPointer(int session, int id, void* value);

  // Calls the session's callbacks on the calling thread (false when the session or the
  // callback is missing), like the library's threads do.
  bool fireEvent(int session, int category, int code, int64_t detail);
  bool fireProgress(int session, const csm_session_progress& progress);
  bool fireResourceRecord(int session, const csm_resource_record& record);
  bool fireSourceEvent(int session, const char* value, const char* length);
  // The same on a new thread of the fake's; joinFiring waits for all of them.
  void fireEventAsync(int session, int category, int code, int64_t detail);
  void fireProgressAsync(int session, const csm_session_progress& progress);
  void joinFiring();

  // The library functions themselves.
  static int setGlobalOption(unsigned option, ...);
  static int init();
  static int destroy();
  static int createSession(int* session, unsigned kind);
  static int setOption(int session, int option, ...);
  static int getOption(int session, int id, void* out);
  static int start(int session);
  static int suspendSession(int session);
  static int resumeSession(int session);
  static int destroySession(int session);

 private:
  struct Published {
    int kind = 0;  // 0 text, 1 int32, 2 int64, 3 pointer
    std::string text;
    int64_t number = 0;
    void* pointer = nullptr;
  };
  struct Session {
    unsigned kind = 0;
    std::map<int, Call> options;
    std::map<int, Published> info;
    bool running = false;
    bool gone = false;
    std::recursive_mutex callbackLock;  // held while a callback runs, taken by destroy
  };
  struct Failure {
    CallKind kind;
    int option;
    int result;
  };

  Fake() = default;
  std::shared_ptr<Session> find(int session) const;
  int record(Call call);
  bool takeFailure(CallKind kind, int option, int& result);
  void* callbackPointer(Session& s, int option) const;

  mutable std::mutex mutex_;
  std::map<int, std::shared_ptr<Session>> sessions_;
  std::vector<Call> calls_;
  std::vector<Failure> failures_;
  bool initialised_ = false;
  int nextHandle_ = 1;
  std::mutex threadsMutex_;
  std::vector<std::thread> threads_;
};

}  // namespace csmfake
