// The database service's contract IDBService: sums and echoes for trying the host, and the hot tables, which the
// server hands out as JSON text. Its proxy calls the service host through a service client; the module's start-up
// step registers the contract.
#pragma once

#include <memory>
#include <string>

#include "rtl/http/ServiceClient.h"

namespace services {

struct IDBService : rtl::IInvokable {
  class TProxy;
  // "IDBService", {6868155C-D46E-444F-AE72-37AE0ADB74B7}, route segment "DBService".
  static const rtl::TServiceContract& Contract();

  virtual double Sum(double A, double B) = 0;
  virtual std::string EchoString(const std::string& Value) = 0;
  virtual std::string GetHotTable(const std::string& atable) = 0;
  virtual std::string GetHotRow(const std::string& atable) = 0;
  virtual rtl::Integer GetHotTableCount(const std::string& atable) = 0;
  virtual rtl::Variant UpdateTable(const std::string& atable, const std::string& aKF, const std::string& aJO) = 0;
};

class IDBService::TProxy final : public IDBService, private rtl::TServiceProxy {
 public:
  using TServiceProxy::TServiceProxy;

  double Sum(double A, double B) override;
  std::string EchoString(const std::string& Value) override;
  std::string GetHotTable(const std::string& atable) override;
  std::string GetHotRow(const std::string& atable) override;
  rtl::Integer GetHotTableCount(const std::string& atable) override;
  rtl::Variant UpdateTable(const std::string& atable, const std::string& aKF, const std::string& aJO) override;
};

// The module's start-up step: registers IDBService.
void InitializeDBServiceModule();

}  // namespace services
