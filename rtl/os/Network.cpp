/*
 * Reads the machine's interface list with getifaddrs on every call, held in a unique_ptr that
 * frees it, and filters it by address family. InterfaceAddresses turns the IPv4 and IPv6 entries
 * into text and orders them; IPAddresses and tnw's lists filter that result. MacAddresses walks
 * the link-layer entries of a separate read. The tnw address operations split a text at its dots
 * into a TStringList and index into it, so an address with too few parts fails inside the list.
 */
#include "rtl/os/Network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <cstdio>

#include "rtl/core/SysUtils.h"
#include "rtl/os/OSInfo.h"

namespace rtl {

namespace {

using TIfAddrs = std::unique_ptr<ifaddrs, void (*)(ifaddrs*)>;

TIfAddrs ReadInterfaces() {
  ifaddrs* list = nullptr;
  // On failure the list is null and the loops see no entries; unique_ptr does not call its deleter
  // on a null pointer.
  if (::getifaddrs(&list) != 0) list = nullptr;
  return TIfAddrs(list, ::freeifaddrs);
}

unsigned IndexOf(const ifaddrs& entry) {
  // 0 when the entry has no name or the name no longer resolves.
  return entry.ifa_name ? ::if_nametoindex(entry.ifa_name) : 0;
}

// The parts of an address text between its dots, as the class library splits them.
void SplitParts(const std::string& aip, TStringList& parts) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = aip.find('.', start);
    // Empty parts are kept: "10..1" gives "10", "", "1", and a trailing dot adds an empty last
    // part.
    parts.Add(aip.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return;
    start = dot + 1;
  }
}

std::string Join(const TStringList& parts) {
  std::string text;
  for (int i = 0; i < parts.Count(); ++i) text += (i ? "." : "") + parts.Strings(i);
  return text;
}

}  // namespace

std::vector<TInterfaceAddress> InterfaceAddresses() {
  std::vector<TInterfaceAddress> found;
  const TIfAddrs interfaces = ReadInterfaces();
  for (const ifaddrs* entry = interfaces.get(); entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    // INET6_ADDRSTRLEN is large enough for the text of either family.
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw =
        family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
    if (!::inet_ntop(family, raw, text, sizeof(text))) continue;
    found.push_back({entry->ifa_name ? entry->ifa_name : "", IndexOf(*entry), text, family == AF_INET6,
                     (entry->ifa_flags & IFF_LOOPBACK) != 0, (entry->ifa_flags & IFF_UP) != 0});
  }
  // stable_sort keeps the kernel's order within one interface while putting every IPv4 address
  // before any IPv6 one, then ordering by interface index.
  std::stable_sort(found.begin(), found.end(), [](const TInterfaceAddress& a, const TInterfaceAddress& b) {
    return a.IPv6 != b.IPv6 ? !a.IPv6 : a.Index < b.Index;
  });
  return found;
}

std::vector<std::string> IPAddresses() {
  std::vector<std::string> addresses;
  for (const TInterfaceAddress& a : InterfaceAddresses())
    if (!a.IPv6 && a.Up && !a.Loopback) addresses.push_back(a.Address);
  return addresses;
}

std::vector<std::string> MacAddresses() {
  struct TFound {
    bool Up;
    unsigned Index;
    std::string Text;
  };
  std::vector<TFound> found;
  const TIfAddrs interfaces = ReadInterfaces();
  for (const ifaddrs* entry = interfaces.get(); entry; entry = entry->ifa_next) {
    // AF_PACKET entries carry the link-layer address; loopback is skipped here, before any other
    // check.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    // sll_halen is capped at the size of sll_addr so the reads stay inside the array.
    const int length = std::min<int>(link->sll_halen, sizeof(link->sll_addr));
    // An empty or all-zero hardware address gives no useful MAC and is skipped.
    if (length == 0 || std::all_of(link->sll_addr, link->sll_addr + length, [](unsigned char b) { return b == 0; }))
      continue;
    std::string text;
    for (int i = 0; i < length; ++i) {
      char part[4];
      // part holds at most ":xx" plus the terminating NUL.
      std::snprintf(part, sizeof(part), i ? ":%02x" : "%02x", link->sll_addr[i]);
      text += part;
    }
    found.push_back({(entry->ifa_flags & IFF_UP) != 0, IndexOf(*entry), text});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const TFound& a, const TFound& b) { return a.Up != b.Up ? a.Up : a.Index < b.Index; });
  std::vector<std::string> macs;
  for (TFound& f : found) macs.push_back(std::move(f.Text));
  return macs;
}

// ---- tnw ----------------------------------------------------------------------------------------------------------

std::string tnw::GetHostName() {
  return DeviceName();
}

std::unique_ptr<TStringList> tnw::getips(bool adot0) {
  auto list = std::make_unique<TStringList>();
  for (const TInterfaceAddress& a : InterfaceAddresses()) {
    // Loopback and any-address are filtered by their text, not by flags, so a down interface's
    // address is still listed.
    if (a.IPv6 || a.Address.empty() || a.Address == "127.0.0.1" || a.Address == "0.0.0.0") continue;
    list->Add(adot0 ? dot0(a.Address) : a.Address);
  }
  return list;
}

std::unique_ptr<TStringList> tnw::GetIPNew() {
  auto list = std::make_unique<TStringList>();
  for (const TInterfaceAddress& a : InterfaceAddresses()) list->Add(a.Address);
  return list;
}

std::string tnw::dot0(const std::string& aip) {
  TStringList parts;
  SplitParts(aip, parts);
  // Only the fourth part changes; extra parts stay: "1.2.3.4.5" gives "1.2.3.0.5".
  parts.SetStrings(3, "0");
  return Join(parts);
}

std::string tnw::ChopLast(const std::string& aip) {
  TStringList parts;
  SplitParts(aip, parts);
  parts.Delete(3);
  return Join(parts);
}

bool tnw::IsRange(const std::string& aip) {
  return aip.size() >= 2 && aip.compare(aip.size() - 2, 2, ".0") == 0;
}

std::unique_ptr<TStringList> tnw::GetRange(const std::string& arange) {
  const std::string prefix = ChopLast(arange);
  auto list = std::make_unique<TStringList>();
  for (int i = 1; i <= 254; ++i) list->Add(prefix + "." + IntToStr(i));
  return list;
}

void tnw::GetAll(bool adot0, TStringList& alist) {
  const std::unique_ptr<TStringList> ips = getips(adot0);
  for (int i = 0; i < ips->Count(); ++i) {
    const std::string& ip = ips->Strings(i);
    // With adot0 every address ends in ".0", so each one expands to 254 entries; without it, only
    // addresses that already end in ".0" expand.
    if (IsRange(ip))
      alist.AddStrings(*GetRange(ip));
    else
      alist.Add(ip);
  }
}

}  // namespace rtl
