#pragma once
// A request's place in a TicketSequencer's order: the worker releases it when the request has
// been carried out, the requester waits for it or asks to be notified. Number 0 is the null
// ticket, which needs neither. Copied by value.

#include <cstdint>

namespace orbel::abr {

class TicketSequencer;

// What Ticket::release notifies when the requester asked for it.
class TicketTarget {
 public:
  virtual void ticketCompleted() = 0;

 protected:
  ~TicketTarget() = default;
};

class Ticket {
 public:
  Ticket() = default;
  Ticket(TicketSequencer* sequencer, uint32_t number) : sequencer_(sequencer), number_(number) {}

  // Completes the ticket at its sequencer (not the null ticket); then, when the notify flag
  // is set and a target is given, notifies it.
  void release(TicketTarget* target);
  void setNotify() { notify_ = true; }
  // Waits at the sequencer until the ticket is reached (not the null ticket).
  void wait() const;

  uint32_t number() const { return number_; }
  bool notify() const { return notify_; }
  TicketSequencer* sequencer() const { return sequencer_; }

 private:
  TicketSequencer* sequencer_ = nullptr;
  uint32_t number_ = 0;
  bool notify_ = false;
};

}  // namespace orbel::abr
