#pragma once
// How the states and streams have fragments and documents fetched through the state
// machine: each call posts the matching event, now, after a delay or at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "parsers/SegmentLocation.h"
#include "session/FragmentInfo.h"

namespace orbel::abr {

class SessionTask;

class FragmentTransfers {
 public:
  virtual ~FragmentTransfers() = default;
  virtual void startFragmentTransfer(int32_t a, const SegmentLocation& location,
                                     const std::string& address, int32_t b,
                                     const FragmentInfo& fragment) = 0;
  virtual void startFragmentTransferDelayed(std::shared_ptr<SessionTask>& task, int32_t a,
                                            const SegmentLocation& location,
                                            const std::string& address, int32_t b,
                                            const FragmentInfo& fragment, int32_t delayMs) = 0;
};

class DocumentTransfers {
 public:
  virtual ~DocumentTransfers() = default;
  virtual void startDocumentTransfer(int32_t a, const std::string& pairFirst,
                                     const std::string& pairSecond, const std::string& text,
                                     int32_t b) = 0;
  virtual void reloadPlaylist(int32_t a, const std::string& pairFirst,
                              const std::string& pairSecond, const std::string& text,
                              int32_t b) = 0;
  virtual void reloadPlaylistAt(std::shared_ptr<SessionTask>& task, int32_t a, int32_t dueMs,
                                const std::string& pairFirst, const std::string& pairSecond,
                                const std::string& text, int32_t b) = 0;
};

}  // namespace orbel::abr
