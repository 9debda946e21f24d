// Network facts of this machine (its interface addresses, MAC addresses and host name, read with getifaddrs) and
// tnw, the class of operations on IPv4 address texts that the device facts use.
//
// Order of every list here: interfaces by ascending interface index (lo is usually 1), and within one interface the
// order in which the kernel reports its addresses. A machine without interfaces gives empty lists.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rtl/core/Strings.h"

namespace rtl {

struct TInterfaceAddress {
  std::string Interface;
  unsigned Index = 0;   // the interface index
  std::string Address;  // dotted IPv4 or IPv6 text (no zone suffix)
  bool IPv6 = false;
  bool Loopback = false;
  bool Up = false;
};

// Every IPv4 and IPv6 address of every interface: first all IPv4 addresses, then all IPv6 ones, each in the order
// above.
std::vector<TInterfaceAddress> InterfaceAddresses();
// The IPv4 addresses of the interfaces that are up and are not loopback: the machine's own address list.
std::vector<std::string> IPAddresses();
// The hardware addresses ("aa:bb:cc:dd:ee:ff", as /sys/class/net shows them) of the interfaces that are not
// loopback and have a non-zero one: those of the interfaces that are up first, so the first one belongs to an
// adapter in use.
std::vector<std::string> MacAddresses();

// Address operations, all class operations; every list returned is the caller's.
class tnw {
 public:
  tnw() = delete;

  static std::string GetHostName();
  // The IPv4 addresses of every interface, without empty ones, "127.0.0.1" and "0.0.0.0"; with adot0 each one's
  // fourth part is "0".
  static std::unique_ptr<TStringList> getips(bool adot0);
  // Every address of every interface, IPv4 and IPv6, loopback included.
  static std::unique_ptr<TStringList> GetIPNew();
  // The address with its fourth part replaced by "0". Fewer than four parts raise EListError.
  static std::string dot0(const std::string& aip);
  // The address without its fourth part. Fewer than four parts raise EListError.
  static std::string ChopLast(const std::string& aip);
  // The address ends in ".0".
  static bool IsRange(const std::string& aip);
  // The 254 addresses ChopLast(arange) + ".1" up to ".254".
  static std::unique_ptr<TStringList> GetRange(const std::string& arange);
  // Appends, for each address of getips(adot0), the 254 addresses of its range when it is a range, else itself.
  static void GetAll(bool adot0, TStringList& alist);
};

}  // namespace rtl
