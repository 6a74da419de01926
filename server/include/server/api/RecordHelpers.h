#pragma once
// Helpers for the API records that the catalogue fills: optional texts and asset lists.

#include "api/ResultRecords.h"

#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace quorvinapi {

// Makes `target` present with the value of `source`.
inline void assignOptionalText(std::optional<std::string>& target, const std::string& source) {
  target = source;
}

// Every member of the asset record absent (the path empty).
inline void resetAssetRecord(AssetRecordStruct& record) { record = AssetRecordStruct{}; }

// One record per element of [first, last), converted by `convert`, in range order.
template <class Iterator, class Convert>
std::vector<AssetRecordStruct> toAssetRecordList(Iterator first, Iterator last, Convert&& convert) {
  std::vector<AssetRecordStruct> list;
  if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                  typename std::iterator_traits<Iterator>::iterator_category>)
    list.reserve(static_cast<size_t>(std::distance(first, last)));
  for (; first != last; ++first) list.push_back(convert(*first));
  return list;
}

}  // namespace quorvinapi
