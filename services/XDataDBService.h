// The table reader: fetches a hot table from the database service as JSON text, optionally passes it through the
// annotation analyser, and loads it into an object with the serializer facade. It reports failures in its log and
// never raises. xddb is the module's reader, which the file-entry list's loaders use.
#pragma once

#include <memory>
#include <string>

#include "rtl/http/ServiceClient.h"

namespace services {

class tXDDB : public rtl::TObject {
  RTL_CLASS(tXDDB, rtl::TObject, "x.xdata.dbservice")

 public:
  tXDDB();
  explicit tXDDB(const std::string& aURI);

  // The table atable as JSON text (white space outside strings removed when alist was filled from it); "" when the
  // server gave empty text (logged "GetHotTable" with atable) or anything failed (logged "tXDDB.GetHotTable" with
  // the message).
  std::string GetHotTable(const std::string& atable, rtl::TObject* alist, bool useAJO);

  rtl::TServiceClient* Client() const { return FClient.get(); }

  static void Describe(rtl::TClassBuilder<tXDDB>& b);

 private:
  std::unique_ptr<rtl::TServiceClient> FClient;
};

// The module's table reader; nullptr until a program or a test sets one (the client itself makes none).
tXDDB* xddb();
void Setxddb(std::unique_ptr<tXDDB> reader);

}  // namespace services
