// Analyses arbitrary text as a server's JSON: the annotation set of the document, the parse pass, the annotations
// put back, the display text, the list builder and the unescaping of the raw text. A pass that ends normally leaves
// no annotation pair in reach and a second pass changes nothing; every set leaves the analyser's cache when freed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "FuzzSetup.h"
#include "logging/LogTest.h"
#include "xJson/lib/AJO.h"

namespace {

bool IsAnnotationName(std::string_view name) {
  return !name.empty() && name.front() == '$' && name.find('-') != std::string_view::npos;
}

// Whether an object the parse pass reaches (through objects, and through arrays to the objects in them) still
// holds an annotation pair.
bool HoldsAnnotations(const rtl::TJSONValue& v) {
  if (const rtl::TJSONObject* o = v.AsObject()) {
    for (const rtl::TJSONPair& pair : *o)
      if (IsAnnotationName(pair.Name) || HoldsAnnotations(*pair.Value)) return true;
  } else if (const rtl::TJSONArray* a = v.AsArray()) {
    for (const auto& item : *a)
      if (item->IsObject() && HoldsAnnotations(*item)) return true;
  }
  return false;
}

// How many objects prepare gives the whole annotation set: the document's objects, and through arrays the objects in
// them.
std::size_t PreparedObjects(const rtl::TJSONValue& v) {
  std::size_t count = 0;
  if (const rtl::TJSONObject* o = v.AsObject()) {
    ++count;
    for (const rtl::TJSONPair& pair : *o)
      if (pair.Value->IsArray()) count += PreparedObjects(*pair.Value);
  } else if (const rtl::TJSONArray* a = v.AsArray()) {
    for (const auto& item : *a)
      if (item->IsObject()) count += PreparedObjects(*item);
  }
  return count;
}

// Members prepare may add before its output is too large to check: a short text makes it large (an array of 4000
// objects, each with an annotation of its own, gives 16 million members), and prepare's time follows it.
constexpr std::size_t kMaxPreparedMembers = 1 << 17;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::unique_ptr<xjson::tAJC> same = [] {
    fuzz::StartJsonLayer();
    xjson::InitializeAjoModule();
    for (const char* name : {"tAJO", "TAJInfo"}) {
      logging::tLogTest& log = logging::vornCFG(name);
      if (logging::tLogClassCFG* switches = log.MyCFG()) switches->setenable(false);
      log.setenabled(false);
    }
    auto converter = rtl::New<xjson::tAJC>();
    converter->Setname("same");
    return converter;
  }();
  xjson::tAJO& analyser = xjson::aJ();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  try {
    xjson::TAJInfo::JSONUnescape(text, "\r\n");
  } catch (const rtl::Exception&) {
  }

  std::unique_ptr<xjson::TAJInfo> info = analyser.joInfo(text);
  Check(info != nullptr);
  if (rtl::TJSONValue* doc = info->jv()) {
    Check(analyser.joInfo(static_cast<const rtl::TJSONValue*>(doc)) == info.get());
    bool passed = true;
    try {
      analyser.parse(doc, size % 2 == 1);
    } catch (const rtl::Exception&) {
      passed = false;
    }
    if (passed) {
      Check(!HoldsAnnotations(*doc));
      const std::string once = doc->ToJSON();
      analyser.parse(doc, false);
      Check(doc->ToJSON() == once);
    }
    info->StringOptions().RemoveEsc = size % 3 != 0;
    info->jvString();
    if (PreparedObjects(*doc) * static_cast<std::size_t>(info->Props().Count()) <= kMaxPreparedMembers) {
      info->prepare();
      Check(info->prepared());
    }
  }
  info.reset();

  try {
    std::unique_ptr<xjson::TAJInfo> list = analyser.ArraytoList(text, "id");
    Check(list->jv() && list->jv()->IsObject());
  } catch (const rtl::Exception&) {
  }
  Check(analyser.InfoCount() == 0);
  return 0;
}
