#pragma once
// The session's event queue as the states, actions, streams and transfers see it.

#include <cstdint>
#include <memory>
#include <string>

namespace orbel::abr {

class AbrSession;
class CoreServices;
class DocumentTransfers;
class SessionEvent;
class SessionTask;
class StatusSink;

class SessionEventQueue {
 public:
  virtual ~SessionEventQueue() = default;
  virtual void handleEvent(std::shared_ptr<SessionEvent> event) = 0;
  // After `delayMs` on the session clock (now when 0 or less); the task can be cancelled.
  virtual void handleEventDelayed(std::shared_ptr<SessionTask>& task, int32_t delayMs,
                                  std::shared_ptr<SessionEvent> event) = 0;
  virtual int32_t now() = 0;
  virtual void handleEventAbsolute(std::shared_ptr<SessionTask>& task, int32_t dueMs,
                                   std::shared_ptr<SessionEvent> event) = 0;
  virtual CoreServices* coreServices() = 0;
  virtual AbrSession* session() = 0;
  virtual DocumentTransfers* documentTransfers() = 0;
  virtual const std::string& sessionText() = 0;
  virtual void setSessionText(const std::string& text) = 0;
  // Where the session's failures go as status codes.
  virtual StatusSink* statusSink() = 0;
  // Whether a delivery thread takes the session's stream operations (and so answers the
  // streams' status requests); none by default.
  virtual bool delivererRunning() { return false; }
  // The session shuts down: its streams wait for no answer of the delivery side any more.
  virtual bool stopping() { return false; }
};

}  // namespace orbel::abr
