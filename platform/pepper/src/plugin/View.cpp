#include "platform/pepper/cpp/View.h"

#include "platform/pepper/cpp/Module.h"

namespace pp {

namespace {
const PPB_View_1_2* views() { return Module::Of(&Module::view); }
}  // namespace

Rect View::GetRect() const {
  PP_Rect rect{{0, 0}, {0, 0}};
  if (views()) views()->GetRect(view_, &rect);
  return Rect(rect);
}

Rect View::GetClipRect() const {
  PP_Rect rect{{0, 0}, {0, 0}};
  if (views()) views()->GetClipRect(view_, &rect);
  return Rect(rect);
}

}  // namespace pp
