/*
 * Describes the IDBService contract once and implements its proxy. Each proxy method passes the
 * operation's name and its arguments, in the contract's parameter order, to Call, then converts
 * the returned Value to its C++ type. The module's start-up step registers the contract.
 */
#include "services/DBService.h"

#include "rtl/core/SysUtils.h"

namespace services {

using namespace rtl;

namespace {

TServiceContract MakeContract() {
  using K = TServiceKind;
  using V = TServiceVerb;
  // One parameter value shared by the four table operations, so their atable entries cannot drift
  // apart.
  const TServiceParam atable{"atable", K::String, false};
  TServiceContract c;
  c.Name = "IDBService";
  c.Guid = StringToGUID("{6868155C-D46E-444F-AE72-37AE0ADB74B7}");
  // Each proxy below calls its operation by the same string literal as its entry here, so renaming
  // one means changing both.
  c.Operations = {
      {"Sum", V::Get, {{"A", K::Double, false}, {"B", K::Double, false}}, K::Double, nullptr},
      {"EchoString", V::Unmarked, {{"Value", K::String, false}}, K::String, nullptr},
      {"GetHotTable", V::Get, {atable}, K::String, nullptr},
      {"GetHotRow", V::Get, {atable}, K::String, nullptr},
      {"GetHotTableCount", V::Get, {atable}, K::Integer, nullptr},
      {"UpdateTable", V::Post, {atable, {"aKF", K::String, false}, {"aJO", K::String, false}}, K::Variant, nullptr},
  };
  return c;
}

}  // namespace

// Built on first use by a function-local static, whose initialisation C++ runs only once even when
// threads race.
const TServiceContract& IDBService::Contract() {
  static const TServiceContract contract = MakeContract();
  return contract;
}

double IDBService::TProxy::Sum(double A, double B) {
  return Call("Sum", {A, B}).Value.AsDouble();
}

std::string IDBService::TProxy::EchoString(const std::string& Value) {
  return Call("EchoString", {Value}).Value.AsString();
}

std::string IDBService::TProxy::GetHotTable(const std::string& atable) {
  return Call("GetHotTable", {atable}).Value.AsString();
}

std::string IDBService::TProxy::GetHotRow(const std::string& atable) {
  return Call("GetHotRow", {atable}).Value.AsString();
}

// The value is read as 64 bits and narrowed to Integer by static_cast; no range check is made
// here.
Integer IDBService::TProxy::GetHotTableCount(const std::string& atable) {
  return static_cast<Integer>(Call("GetHotTableCount", {atable}).Value.AsInt64());
}

// Returns the Value as it came, without conversion.
Variant IDBService::TProxy::UpdateTable(const std::string& atable, const std::string& aKF, const std::string& aJO) {
  return Call("UpdateTable", {atable, aKF, aJO}).Value;
}

void InitializeDBServiceModule() {
  RegisterServiceType(IDBService::Contract());
}

}  // namespace services
