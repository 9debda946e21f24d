#include "xJson/lib/Savers.h"

namespace xjson {

void tXJItem::Describe(rtl::TClassBuilder<tXJItem>& b) {
  b.published("json", &tXJItem::json)
      .published("name", &tXJItem::name)
      .published("IsComp", &tXJItem::IsComp)
      .published("classname", &tXJItem::classname)
      .published("ParentName", &tXJItem::ParentName)
      .published("ownerName", &tXJItem::ownerName);
}

}  // namespace xjson
