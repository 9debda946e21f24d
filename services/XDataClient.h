// The service-host client the main window uses: a service client whose every request carries the headers "wsg"
// (the guid the chat server assigned last) and "CPU" (the machine name in upper case).
#pragma once

#include <memory>
#include <string>

#include "rtl/http/ServiceClient.h"

namespace services {

class tXxDataClient : public rtl::TObject {
  RTL_CLASS(tXxDataClient, rtl::TObject, "x.xdata.client")

 public:
  // The service client without a base address, its request hook installed, UseWS set.
  tXxDataClient();
  // The same, with the base address aURI when it is not empty.
  explicit tXxDataClient(const std::string& aURI);

  // Sets "wsg" to WsCurGuid (while UseWS is set) and "CPU" to the machine name in upper case, replacing values
  // already there. ENetHTTPRequestException when a value holds CR, LF or NUL: such a request is not sent.
  void xdSend(rtl::THTTPRequest& Request);

  rtl::TServiceClient* xdc() const { return Fxdc.get(); }
  bool UseWS = false;

  static void Describe(rtl::TClassBuilder<tXxDataClient>& b);

 private:
  std::unique_ptr<rtl::TServiceClient> Fxdc;
};

}  // namespace services
