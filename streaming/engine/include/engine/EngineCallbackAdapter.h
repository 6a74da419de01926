#pragma once
// The base of the engine's implementation: it keeps a copy of the element's callback table
// (37 entries, each empty or a plain function taking the engine handle first), a copy of the
// engine settings and the element context, and turns every report of the engine into a call of
// one table entry. An empty entry is never called: its operation answers the entry's default
// (0, 1 or -2) or does nothing. It also holds the engine's `stop` and `seekInMode`.

#include <chrono>
#include <cstdint>

#include "parsers/PlaybackClock.h"
#include "parsers/PtsSource.h"
#include "parsers/TicketSequencer.h"

namespace orbel::abr {

class EngineCallbackAdapter;
class HttpRequest;
class TransferCompletionQueue;
class TransferListener;
struct TransferPiece;
using EngineHandle = EngineCallbackAdapter*;

// Where engines are registered when they are built (and unregistered when they go); a
// registration that throws leaves no engine.
class EngineRegistry {
 public:
  virtual ~EngineRegistry() = default;
  virtual void registerEngine(EngineCallbackAdapter* engine) = 0;
  virtual void unregisterEngine(EngineCallbackAdapter* engine) = 0;
};

// Entries 0 to 36; the engine handle comes first, then the entry's own arguments.
struct ElementCallbackTable {
  void (*e0)(EngineHandle) = nullptr;
  void (*e1)(EngineHandle) = nullptr;
  void (*e2)(EngineHandle, int32_t) = nullptr;
  void (*e3)(EngineHandle) = nullptr;
  void (*e4)(EngineHandle, const uint8_t*, uint32_t, uint32_t) = nullptr;
  void (*e5)(EngineHandle, int32_t) = nullptr;
  void (*e6)(EngineHandle, int32_t) = nullptr;
  void* e7 = nullptr;
  void (*e8)(EngineHandle, int32_t) = nullptr;
  void (*e9)(EngineHandle, int32_t, uint32_t, uint32_t) = nullptr;
  void (*e10)(EngineHandle, int32_t, int32_t, int32_t) = nullptr;
  uint64_t (*e11)(EngineHandle) = nullptr;
  void (*e12)(EngineHandle, int32_t) = nullptr;
  void (*e13)(EngineHandle) = nullptr;
  void (*e14)(EngineHandle, int32_t, int32_t) = nullptr;
  void (*e15)(EngineHandle) = nullptr;
  int32_t (*e16)(EngineHandle, int32_t) = nullptr;
  int32_t (*e17)(EngineHandle, int32_t) = nullptr;
  int32_t (*e18)(EngineHandle, int32_t, int32_t) = nullptr;
  int32_t (*e19)(EngineHandle, int32_t, int32_t) = nullptr;
  void (*e20)(EngineHandle, int32_t, int32_t) = nullptr;
  void (*e21)(EngineHandle, int32_t, int32_t, int32_t) = nullptr;
  void (*e22)(EngineHandle, int32_t, int32_t) = nullptr;
  void (*e23)(EngineHandle, int32_t, int32_t) = nullptr;
  void (*e24)(EngineHandle, int32_t, int32_t, int32_t) = nullptr;
  void (*e25)(EngineHandle, int32_t, int32_t) = nullptr;
  void (*e26)(EngineHandle, const int32_t (*)[3]) = nullptr;
  void (*e27)(EngineHandle) = nullptr;
  int32_t (*e28)(EngineHandle, int32_t, int32_t) = nullptr;
  int32_t (*e29)(EngineHandle, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) = nullptr;
  void (*e30)(EngineHandle, int32_t) = nullptr;
  void (*e31)(EngineHandle, const int32_t (*)[3]) = nullptr;
  void* e32 = nullptr;
  void* e33 = nullptr;
  int32_t (*e34)(EngineHandle, int32_t) = nullptr;
  void (*e35)(EngineHandle, int32_t, int32_t) = nullptr;
  int32_t (*e36)(EngineHandle, int32_t, int32_t) = nullptr;
};

// The engine settings: 35 words of which the adapter reads only word 3, the element context.
struct EngineSettings {
  int32_t words[3] = {0, 0, 0};
  void* context = nullptr;
  int32_t rest[31] = {};
};

class EngineCallbackAdapter : public PtsSource {
 public:
  // How long a synchronous stop with the idle flag waits for the session's ticket.
  static constexpr std::chrono::milliseconds kStopWait{30000};

  EngineCallbackAdapter(const ElementCallbackTable& table, const EngineSettings& settings,
                        EngineRegistry* registry = nullptr);
  ~EngineCallbackAdapter() override;
  EngineCallbackAdapter(const EngineCallbackAdapter&) = delete;
  EngineCallbackAdapter& operator=(const EngineCallbackAdapter&) = delete;

  // The engine's clock, following the element's presentation time (entry 11).
  PlaybackClock& playbackClock() { return playbackClock_; }

  // The transfer relays, on the message client's threads: each runs its handler with the
  // calling thread registered as "HTTP" for this engine. Without a consumer the header relay
  // answers 0 and the others do nothing; the completion goes through the engine's completion
  // queue when it has one (the time in the high half of the word, the status in the low).
  static int32_t relayTransferHeader(EngineCallbackAdapter* engine, HttpRequest* transfer,
                                     TransferListener* consumer, int32_t value);
  static void relayTransferData(EngineCallbackAdapter* engine, HttpRequest* transfer,
                                TransferListener* consumer, const TransferPiece* block,
                                int32_t word);
  static void relayTransferComplete(EngineCallbackAdapter* engine, HttpRequest* transfer,
                                    TransferListener* consumer, int32_t status);

  EngineHandle engineHandle() { return this; }
  void* elementContext() const { return context_; }
  void setElementContext(void* context) { context_ = context; }
  const EngineSettings* settings() const { return &settings_; }

  // Stop bits: 1 stop the session, 2 idle, 4 reply (with 2), 8 asynchronous, 0x10 final state
  // 3 (with 8). A synchronous idle stop waits for the session's ticket, at most kStopWait.
  int32_t stop(uint32_t flags);
  int32_t seekInMode(int32_t mode, int32_t value);
  int32_t activate() { return reportState(2, true, false); }
  int32_t resume() { return activate(); }

  // Forwarding, one per entry.
  void forward0() {
    if (table_.e0) table_.e0(this);
  }
  void forward1() {
    if (table_.e1) table_.e1(this);
  }
  void forward2(int32_t a) {
    if (table_.e2) table_.e2(this, a);
  }
  void forward3() {
    if (table_.e3) table_.e3(this);
  }
  void deliverMedia(const uint8_t* data, uint32_t length, uint32_t flags) {
    if (table_.e4) table_.e4(this, data, length, flags);
  }
  void forward5(int32_t a) {
    if (table_.e5) table_.e5(this, a);
  }
  void forward6(int32_t a) {
    if (table_.e6) table_.e6(this, a);
  }
  void forward8(int32_t a) {
    if (table_.e8) table_.e8(this, a);
  }
  // The two byte arguments go on zero-extended.
  void forward9(int32_t a, uint8_t b, uint8_t c) {
    if (table_.e9) table_.e9(this, a, b, c);
  }
  void forward10(int32_t a, int32_t b, int32_t c) {
    if (table_.e10) table_.e10(this, a, b, c);
  }
  // All ones before the call; false when entry 11 is empty.
  bool currentPts(uint64_t& out) override;
  void forward12(int32_t a) {
    if (table_.e12) table_.e12(this, a);
  }
  void forward13() {
    if (table_.e13) table_.e13(this);
  }
  void forward14(int32_t a, int32_t b) {
    if (table_.e14) table_.e14(this, a, b);
  }
  void forward15() {
    if (table_.e15) table_.e15(this);
  }
  int32_t forward16(int32_t a) { return table_.e16 ? table_.e16(this, a) : 0; }
  int32_t forward17(int32_t a) { return table_.e17 ? table_.e17(this, a) : 0; }
  int32_t forward18(int32_t a, int32_t b) { return table_.e18 ? table_.e18(this, a, b) : 0; }
  int32_t forward19(int32_t a, int32_t b) { return table_.e19 ? table_.e19(this, a, b) : 1; }
  void forward20(int32_t a, int32_t b) {
    if (table_.e20) table_.e20(this, a, b);
  }
  void forward21(int32_t a, int32_t b, int32_t c) {
    if (table_.e21) table_.e21(this, a, b, c);
  }
  void forward22(int32_t a, int32_t b) {
    if (table_.e22) table_.e22(this, a, b);
  }
  void forward23(int32_t a, int32_t b) {
    if (table_.e23) table_.e23(this, a, b);
  }
  void forward24(int32_t a, int32_t b, int32_t c) {
    if (table_.e24) table_.e24(this, a, b, c);
  }
  void forward25(int32_t a, int32_t b) {
    if (table_.e25) table_.e25(this, a, b);
  }
  void forward26(int32_t a, int32_t b, int32_t c) {
    const int32_t record[3] = {a, b, c};
    if (table_.e26) table_.e26(this, &record);
  }
  void forward27() {
    if (table_.e27) table_.e27(this);
  }
  int32_t forward28(int32_t a, int32_t b) { return table_.e28 ? table_.e28(this, a, b) : -2; }
  int32_t forward29(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
    return table_.e29 ? table_.e29(this, a, b, c, d, e, f) : -2;
  }
  void forward30(int32_t a) {
    if (table_.e30) table_.e30(this, a);
  }
  void forward31(int32_t a, int32_t b, int32_t c) {
    const int32_t record[3] = {a, b, c};
    if (table_.e31) table_.e31(this, &record);
  }
  // Whether entry 34 is present; its own answer is dropped.
  bool forward34(int32_t a) {
    if (!table_.e34) return false;
    table_.e34(this, a);
    return true;
  }
  void forward35(int32_t a, int32_t b) {
    if (table_.e35) table_.e35(this, a, b);
  }
  int32_t forward36(int32_t a, int32_t b) { return table_.e36 ? table_.e36(this, a, b) : 0; }

 protected:
  // The engine's: stop the running session (idle, reply, asynchronous) with the ticket the
  // session completes; post a seek; report the engine state.
  virtual void stopSession(bool idle, bool reply, bool asynchronous, Ticket ticket) = 0;
  virtual void postSeek(int32_t mode, int32_t value) = 0;
  virtual int32_t reportState(int32_t state, bool notify, bool commit) = 0;
  virtual void logStopTimeout() {}
  // Where transfer completions are queued (none: the consumer is told at once).
  virtual TransferCompletionQueue* transferCompletions() { return nullptr; }

  // The pending request {value, kind}; {1000, 0} at start.
  int32_t pendingValue_ = 1000;
  int32_t pendingKind_ = 0;
  std::chrono::milliseconds stopWait_ = kStopWait;

 private:
  int32_t clockNow() { return static_cast<int32_t>(playbackClock_.now(false)); }

  PlaybackClock playbackClock_;
  const EngineSettings settings_;
  const ElementCallbackTable table_;
  void* context_;
  EngineRegistry* registry_;
  TicketSequencer flush_{"flush"};
};

}  // namespace orbel::abr
