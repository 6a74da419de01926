#pragma once
// One session of the streaming library (csm/csm.h, through a varn::CsmApi) bound to one asset:
// created, configured from the asset's stream request, started, its local URL published into
// the asset, the library's callbacks turned into reports to the owner's callbacks, and stopped.
// The base of every session class that runs on the library.
//
// Lifetime: the library's callbacks receive the address of the session's CallbackState, never
// of the session's members. The state is shared with the session's own threads (the download
// session's event and retry threads), so none of them reaches a destroyed object. Every
// session class's destructor first destroys the library session (releaseLibrarySession), and
// CSM_Destroy_Session returns only once no callback of that session runs, so the handlers,
// which are virtual, always run on a whole object. The owner's callbacks are one immutable
// record, swapped whole by start.

#include "server/transfer/CsmApi.h"
#include "server/transfer/StreamRequest.h"
#include "server/transfer/XferSessionImpl.h"

#include "csm/Session.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace varn {

// One shared record, read and replaced whole by any thread (a short lock: the standard
// library's atomic shared pointer is not modelled by ThreadSanitizer here).
template <class T>
class SharedSlot {
 public:
  std::shared_ptr<T> load() const {
    std::lock_guard lock(lock_);
    return value_;
  }
  void store(std::shared_ptr<T> value) { exchange(std::move(value)); }
  // The previous record, released by the caller (outside the lock).
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    std::lock_guard lock(lock_);
    value_.swap(value);
    return value;
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<T> value_;
};

// Owns one library session: destroying the holder destroys the session (when it has one).
class CsmSessionHolder {
 public:
  explicit CsmSessionHolder(const CsmApi& api) : api_(&api) {}
  ~CsmSessionHolder();
  CsmSessionHolder(const CsmSessionHolder&) = delete;
  CsmSessionHolder& operator=(const CsmSessionHolder&) = delete;

  int handle() const { return handle_.load(); }
  void setHandle(int handle) { handle_.store(handle); }

 private:
  const CsmApi* api_;
  std::atomic<int> handle_{-1};
};

// The delivery kind (library option 10) of a URL type: 1 gives 0, 2 and 3 give 2, 4 gives 3,
// any other number 1.
int urlTypeToDeliveryKind(uint32_t urlType);
// The suffix of a streaming-server session's published URL for an import type (empty for
// DOWNLOAD_IMPORT_TYPE: stored content is served as the library publishes it), joined to the
// URL's own query when it has one.
std::string importTypeUrlText(const std::string& importType, const std::string& url);

class PlmXferSessionImpl : public XferSessionImpl {
 public:
  // What the library's callbacks and the session's threads reach.
  struct CallbackState {
    CallbackState(const CsmApi& api, Asset asset) : api(api), asset(std::move(asset)) {}
    virtual ~CallbackState() = default;

    const CsmApi& api;
    const Asset asset;
    SharedSlot<CsmSessionHolder> holder;
    SharedSlot<const XferSessionCallbacks> callbacks;
    // The session whose handlers the library's callbacks call; set while it has a library
    // session (the destructor clears it after destroying that session).
    std::atomic<PlmXferSessionImpl*> session{nullptr};

    // The library session's handle, -1 without one.
    int handle() const;
    std::shared_ptr<const XferSessionCallbacks> currentCallbacks() const;
    // Through onStatus, when the owner gave one.
    void report(const MoxStatus& status) const;
    // Records the status's text; reports it only when the text is new (once per session).
    void reportOnce(const MoxStatus& status);
    MoxStatus lastStatus() const;
    void setLastStatus(const MoxStatus& status);

   private:
    mutable std::mutex lock_;
    std::set<std::string> reportedStatuses_;
    MoxStatus lastStatus_;
  };

  PlmXferSessionImpl(Asset asset, uint32_t sessionNumber, std::string text, int engine,
                     int transferKind, const CsmApi& api = libraryCsmApi(),
                     std::shared_ptr<CallbackState> state = nullptr);
  ~PlmXferSessionImpl() override;

  MoxStatus start(const XferSessionCallbacks& callbacks) override;
  MoxStatus stop() override;
  MoxStatus getStatus() override;
  MoxStatus getReadyStatus() override;

  // The library's callbacks; each returns 0.
  virtual int onLibraryEvent(unsigned session, int entity, int event, int64_t detail);
  virtual int onUrlChange(unsigned session, const csm_resource_record* change);
  virtual int onLibraryData(unsigned session, std::shared_ptr<ByteVector> bytes, unsigned length);
  virtual int onContentResponse(unsigned session, const HeaderItems& response);
  virtual void openLibrarySession();
  virtual int createLibrarySession();
  virtual void configure(StreamRequest& request);

  int engine() const { return engine_; }
  int transferKind() const { return transferKind_; }
  int contentMode() const { return contentMode_; }
  bool started() const { return started_.load(); }
  const std::string& sessionUrl() const { return sessionUrl_; }
  const std::shared_ptr<CallbackState>& callbackState() const { return state_; }

  // The library's C callbacks; the user value is the CallbackState.
  static void csmEventTrampoline(int session, int category, int code, int64_t detail, void* user);
  static void csmUrlChangeTrampoline(int session, const csm_resource_record* change, void* user);
  static void csmDataTrampoline(int session, const char* value, const char* length, void* user);

  // The handling of a library event that needs no virtual operation of the session (every
  // entity and event but entity 0's event 7).
  static void handleEvent(CallbackState& state, int entity, int event, int64_t detail);

 protected:
  // Destroys the library session (returns once none of its callbacks runs) and detaches the
  // handlers. Every session class's destructor calls it first.
  void releaseLibrarySession();
  // Library options; a failing call throws ExceptionXFERComponentCode<105> with cause
  // (3, 0, result).
  void setOption(int option, int value);
  void setOption(int option, uint64_t value);
  void setOption(int option, const std::string& text);
  void setOption(int option, const void* pointer);

  CallbackState& state() const { return *state_; }
  const CsmApi& api() const { return state_->api; }

  bool noRetry_ = false;
  int engine_;
  int transferKind_;

 private:
  std::shared_ptr<CallbackState> state_;
  std::atomic<bool> started_{false};
  std::string sessionUrl_;
  int contentMode_ = 0;
  std::mutex stopLock_;
  // The texts handed to the library stay alive with the session.
  std::shared_ptr<HeaderItems> headers_;
};

}  // namespace varn
