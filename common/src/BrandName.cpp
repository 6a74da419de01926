#include "common/BrandName.h"

namespace orbel::util {

bool isValidBrand(std::string_view brand) {
  return !brand.empty() && brand.find_first_not_of(kBrandCharacters) == std::string_view::npos;
}

}  // namespace orbel::util
