#include "services/XDataDBService.h"

#include "logging/LogTest.h"
#include "services/DBService.h"
#include "xJson/lib/AJO.h"
#include "xJson/lib/JSerial.h"

namespace services {

using namespace rtl;
using logging::vorn;

namespace {

std::unique_ptr<tXDDB> gxddb;

// The server's JSON text as the annotation analyser gives it back: parsed into a document (its annotation pairs
// stay in it) and written out again with every character above 127 and the control characters escaped.
std::string AnnotatedJson(const std::string& j) {
  const std::unique_ptr<xjson::TAJInfo> info = xjson::aJ().joInfo(j);
  if (!info || !info->jv()) throw Exception("The annotation analyser gave no value");
  return info->jv()->ToJSON();
}

}  // namespace

tXDDB::tXDDB() : FClient(New<TServiceClient>()) {}

tXDDB::tXDDB(const std::string& aURI) : tXDDB() {
  FClient->SetUri(aURI);
}

std::string tXDDB::GetHotTable(const std::string& atable, TObject* alist, bool useAJO) {
  try {
    std::string j = FClient->Service<IDBService>()->GetHotTable(atable);
    if (j.empty()) {
      vorn(this).error("GetHotTable", Variant(atable), logging::xError);
      return "";
    }
    vorn(this).Send(Variant(j), logging::xNormal);
    if (useAJO) {
      j = AnnotatedJson(j);
      vorn(this).Send("Used AJO", Variant(j), logging::xNormal);
    }
    return alist ? xjson::GSZ().LoadobjectJS(alist, j) : j;
  } catch (const std::exception& e) {
    vorn(this).error("tXDDB.GetHotTable", Variant(std::string(e.what())), logging::xError);
    return "";
  }
}

void tXDDB::Describe(TClassBuilder<tXDDB>& b) {
  b.public_("Client", &tXDDB::Client);
}

tXDDB* xddb() {
  return gxddb.get();
}

void Setxddb(std::unique_ptr<tXDDB> reader) {
  gxddb = std::move(reader);
}

}  // namespace services
