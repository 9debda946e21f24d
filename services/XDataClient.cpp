/*
 * Wraps a service client so that each HTTP request it sends carries extra headers: the module's
 * WebSocket guid when UseWS is set, and a CPU value from logging.
 */
#include "services/XDataClient.h"

#include "logging/LogTest.h"
#include "services/WsShared.h"

namespace services {

using namespace rtl;

tXxDataClient::tXxDataClient() : Fxdc(New<TServiceClient>()) {
  // The hook captures this; it lives in Fxdc, which the client owns.
  Fxdc->HttpClient().OnSendingRequest = [this](THTTPRequest& request) { xdSend(request); };
  // On by default, so requests carry an empty wsg until a guid arrives.
  UseWS = true;
}

tXxDataClient::tXxDataClient(const std::string& aURI) : tXxDataClient() {
  if (!aURI.empty()) Fxdc->SetUri(aURI);
}

void tXxDataClient::xdSend(THTTPRequest& Request) {
  if (UseWS) Request.SetHeader("wsg", WsCurGuid());
  Request.SetHeader("CPU", logging::vorn(this).cpu());
}

void tXxDataClient::Describe(TClassBuilder<tXxDataClient>& b) {
  b.published("xdc", &tXxDataClient::xdc).published("UseWS", &tXxDataClient::UseWS);
}

}  // namespace services
