#pragma once
// A stream's delivered chunks, released by the consumer by data pointer; destroying the list
// releases every chunk left.

#include <list>
#include <memory>
#include <mutex>

#include "session/DataChunk.h"

namespace orbel::abr {

class DataChunkList {
 public:
  virtual ~DataChunkList();

  void add(std::unique_ptr<DataChunk> chunk);
  // The first chunk whose data pointer equals `data` is unlinked and released; a pointer that
  // matches none does nothing. True when one was.
  virtual bool release(const uint8_t* data);
  size_t size();

 private:
  std::mutex mutex_;
  std::list<std::unique_ptr<DataChunk>> chunks_;
};

}  // namespace orbel::abr
