#pragma once
// The transfer manager owns the streaming library for the server library and creates the
// session of each asset; XferSession is the handle through which an engine uses one. Both are
// value types: copies share one record.

#include "server/transfer/CsmApi.h"
#include "server/transfer/XferSessionImpl.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace varn {

class XferSession {
 public:
  // Holds a default implementation; not valid.
  XferSession();

  // Takes shared ownership of `implementation`; valid when it is not null.
  void reset(std::shared_ptr<XferSessionImpl> implementation);
  bool valid() const { return valid_; }
  const std::shared_ptr<XferSessionImpl>& implementation() const { return implementation_; }

  void setName(const std::string& name);
  // Forwarded whether valid or not.
  MoxStatus start(const XferSessionCallbacks& callbacks);
  // Valid: the implementation's stop, then no longer valid. Otherwise (0, 12, 0).
  MoxStatus close();
  // (3, 12, 105) when not valid.
  MoxStatus getStatus();
  MoxStatus getResultMap(std::shared_ptr<QueryResultMap>& out);
  MoxStatus getResultList(std::shared_ptr<QueryResultList>& out);
  void disableRetries();
  // Empty text and (3, 12, 105), whatever the state.
  MoxStatus getText(std::string& out);

 private:
  std::shared_ptr<XferSessionImpl> implementation_;
  bool valid_ = false;
};

class XferManager {
 public:
  // Makes the session of an asset (null: no class for it). The default is `defaultSession`'s
  // table; a test puts its own in front (a session that refuses to stop, say) and hands the
  // rest to the default.
  using SessionMaker = std::function<std::shared_ptr<XferSessionImpl>(
      const Asset& asset, uint32_t number, const std::string& name, bool localFlag,
      const CsmApi& api)>;

  // Registers the log bridge (global option 2) and initialises the library; the last copy
  // tears it down.
  explicit XferManager(const CsmApi& api = libraryCsmApi());

  // The session class of the asset's import type, source type and local flag, stored in
  // `handle` with the next session number (used up only on success). An import type that
  // names no class answers (3, 12, 105) and leaves the handle as it was.
  MoxStatus createSession(const Asset& asset, XferSession& handle, const std::string& name,
                          bool localFlag);
  MoxStatus createStreamingSession(const Asset& asset, const std::string& name,
                                   XferSession& handle);
  // (3, 12, 105) for an asset that is not a download.
  MoxStatus createLocalPlaybackSession(const Asset& asset, const std::string& name,
                                       XferSession& handle);

  uint32_t sessionCounter() const;

  // The class of the asset's import type, source type and local flag; null when none.
  static std::shared_ptr<XferSessionImpl> defaultSession(const Asset& asset, uint32_t number,
                                                         const std::string& name,
                                                         bool localFlag, const CsmApi& api);
  // For every copy of this manager, from the next session on; an empty maker puts the
  // default back.
  void setSessionMaker(SessionMaker maker);

 private:
  struct Record;
  std::shared_ptr<Record> record_;
};

}  // namespace varn
