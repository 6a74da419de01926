#pragma once
// Three sessions of the streaming library adapted to their assets: a set-top box's source
// stream, the playback of a downloaded asset from its stored content, and a catalogue query.

#include "server/transfer/PlmXferSession.h"

#include <mutex>

namespace varn {

// The content number a source stream opens (option 22): 985763 for the project "VELKA",
// 5767168 for every other project.
uint64_t sourceStreamContentNumber(const std::string& project);

// Engine 0, transfer kind 2.
class SourceStreamSessionImpl : public PlmXferSessionImpl {
 public:
  SourceStreamSessionImpl(Asset asset, uint32_t sessionNumber, std::string name,
                          const CsmApi& api = libraryCsmApi());
  ~SourceStreamSessionImpl() override;
  void configure(StreamRequest& request) override;
};

// Engine 0, transfer kind 3: serves the download location of the asset (option 9) in place of
// the request's URI, inside the asset's folder as storage root (option 15), without which the
// library serves no stored file.
class LocalPlaybackSessionImpl : public PlmXferSessionImpl {
 public:
  LocalPlaybackSessionImpl(Asset asset, uint32_t sessionNumber, std::string name,
                           const CsmApi& api = libraryCsmApi());
  ~LocalPlaybackSessionImpl() override;
  void configure(StreamRequest& request) override;
};

// Engine 2, transfer kind 2 for assets of a box (source types 1 and 2), else 1. Its ready
// event collects the library's published lists.
class QuerySessionImpl : public PlmXferSessionImpl {
 public:
  QuerySessionImpl(Asset asset, uint32_t sessionNumber, const CsmApi& api = libraryCsmApi());
  ~QuerySessionImpl() override;

  MoxStatus getReadyStatus() override;
  // The current containers, shared; (3, 12, 105) and the argument untouched before the first
  // collection. Both take the result lock.
  MoxStatus getResultMap(std::shared_ptr<QueryResultMap>& out) override;
  MoxStatus getResultList(std::shared_ptr<QueryResultList>& out) override;
  // Replaces both containers from the lists published under keys 4 and 3; (0, 12, 148).
  MoxStatus collectResults();

 private:
  std::mutex resultLock_;
  std::shared_ptr<QueryResultMap> resultMap_;
  std::shared_ptr<QueryResultList> resultList_;
};

}  // namespace varn
