#pragma once
// The API asset record: one entry of an asset list result, every member optional. Members
// are named by their role in the conversion from a catalogue asset record.

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace quorvinapi {

struct AssetInfoRecord {
  std::optional<std::string> firstText;
  std::optional<int64_t> sizeKiB;
  std::optional<int32_t> number1;
  std::optional<std::string> secondText;
  std::optional<int32_t> statusWord;
  std::optional<int32_t> causeWord;
  std::optional<int32_t> state;
  std::optional<int32_t> number2;
  std::optional<std::string> date;
  std::optional<std::string> localDate;
  std::optional<std::string> thirdText;
  std::optional<std::string> fourthText;
  std::optional<int32_t> number3;
  std::optional<int32_t> number4;
  std::optional<int64_t> secondSizeKiB;
  std::optional<int32_t> source;
  std::optional<std::string> lastText;

  // Every member absent.
  void reset() { *this = AssetInfoRecord{}; }
  // Assignment is member by member: absent in the source makes it absent in the target.
  bool operator==(const AssetInfoRecord&) const = default;
};

// Makes `target` present with the value of `source`.
inline void assignOptionalText(std::optional<std::string>& target, const std::string& source) { target = source; }

// One converted record per element of [first, last), in range order.
template <class Iterator, class Convert>
std::vector<AssetInfoRecord> toAssetInfoList(Iterator first, Iterator last, Convert&& convert) {
  std::vector<AssetInfoRecord> list;
  if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                  typename std::iterator_traits<Iterator>::iterator_category>)
    list.reserve(static_cast<size_t>(std::distance(first, last)));
  for (; first != last; ++first) list.push_back(convert(*first));
  return list;
}

}  // namespace quorvinapi
