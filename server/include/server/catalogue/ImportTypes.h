#pragma once
// The import types: how content came into the library. Only their names are used; code that
// tells import types apart compares whole names.

#include <string>

namespace varn {

struct AssetImportTypeTag {};

template <class Family>
struct ExtEnum;

template <>
struct ExtEnum<AssetImportTypeTag> {
  template <class Tag>
  struct Value {
    static const std::string& getName() {
      static const std::string text = Tag::kName;
      return text;
    }
    static std::string name() { return getName(); }
  };
};

#define SV_IMPORT_TYPE(value)                                \
  struct value##Tag {                                        \
    static constexpr const char* kName = #value;             \
  };                                                         \
  using value = ExtEnum<AssetImportTypeTag>::Value<value##Tag>;
SV_IMPORT_TYPE(UNKNOWN_IMPORT_TYPE)
SV_IMPORT_TYPE(DOWNLOAD_IMPORT_TYPE)
SV_IMPORT_TYPE(VOD_IMPORT_TYPE)
SV_IMPORT_TYPE(LINEAR_IMPORT_TYPE)
SV_IMPORT_TYPE(LINEAR_EVENT_IMPORT_TYPE)
SV_IMPORT_TYPE(QUERY_IMPORT_TYPE)
#undef SV_IMPORT_TYPE

}  // namespace varn
