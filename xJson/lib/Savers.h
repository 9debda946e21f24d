// What the operation sets produce: one item per object, holding its latest JSON text and where it came from.
#pragma once

#include <memory>
#include <string>

#include "rtl/core/Strings.h"

namespace xjson {

class tXJOps;

class tXJItem : public rtl::TObject {
  RTL_CLASS(tXJItem, rtl::TObject, "x.json.savers")

 public:
  std::string json;
  rtl::TObject* aObject = nullptr;  // not owned
  std::string name;
  tXJOps* XJO = nullptr;  // the set that made the item
  bool IsComp = false;
  std::string classname;
  std::string ParentName;
  std::string ownerName;
  // The paths the last write recorded, and its operation log.
  std::unique_ptr<rtl::TStringList> proplist;
  std::unique_ptr<rtl::TStringList> ParseLog;

  static void Describe(rtl::TClassBuilder<tXJItem>& b);
};

}  // namespace xjson
