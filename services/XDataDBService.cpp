#include "services/XDataDBService.h"

#include "logging/LogTest.h"
#include "services/DBService.h"
#include "xJson/lib/JSerial.h"

namespace services {

using namespace rtl;
using logging::vorn;

namespace {

std::unique_ptr<tXDDB> gxddb;

// The server's JSON text as the annotation analyser gives it back: parsed, its annotation set cached, and written
// out again with every character below 32 and above 127 escaped.
std::string AnnotatedJson(const std::string& j) {
  throw Exception("The annotation analyser is not available: " + std::to_string(j.size()) + " bytes not analysed");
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
