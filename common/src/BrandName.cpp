#include "common/BrandName.h"

#include "common/ConfigNames.h"
#include "platform/RegistryKey.h"

#include <cstring>
#include <strings.h>

namespace orbel::util {
namespace {

// The folders beside the brands' below the user data root.
constexpr const char* kDataRootFolders[] = {sentrava::names::kPlayerManagerFolder,
                                            sentrava::names::kNamedObjectFolder,
                                            sentrava::platform::kRegistryFolder};

}  // namespace

bool isValidBrand(std::string_view brand) {
  if (brand.empty() || brand.find_first_not_of(kBrandCharacters) != std::string_view::npos)
    return false;
  for (const char* folder : kDataRootFolders)
    if (brand.size() == std::strlen(folder) && strncasecmp(brand.data(), folder, brand.size()) == 0)
      return false;
  return true;
}

}  // namespace orbel::util
