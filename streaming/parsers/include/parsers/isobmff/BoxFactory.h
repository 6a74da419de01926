#pragma once
// The process-wide registry that picks the class of a box from its type: the 38 registered
// types, then the plain containers, then a plain leaf.

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "parsers/isobmff/IsoBox.h"

namespace orbel::abr {

using BoxCreator = std::unique_ptr<IsoBox> (*)(const BufferCursor& source, std::string_view type,
                                               uint64_t size, uint32_t headerSize, IsoBox* parent);

class BoxFactory {
 public:
  // Built once, on first use (thread-safe); read-only afterwards.
  static const BoxFactory& instance();
  static std::unique_ptr<IsoBox> create(const BufferCursor& source, std::string_view type,
                                        uint64_t size, uint32_t headerSize, IsoBox* parent) {
    return instance().make(source, type, size, headerSize, parent);
  }

  std::unique_ptr<IsoBox> make(const BufferCursor& source, std::string_view type, uint64_t size,
                               uint32_t headerSize, IsoBox* parent) const;
  bool isRegistered(std::string_view type) const;
  size_t registeredCount() const { return registry_.size(); }

 private:
  BoxFactory();
  void add(std::string_view type, BoxCreator creator);

  std::unordered_map<uint32_t, BoxCreator> registry_;
};

}  // namespace orbel::abr
