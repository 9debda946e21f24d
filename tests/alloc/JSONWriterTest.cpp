// The JSON text writer whose target stream cannot grow when the writer hands its text over: the process goes on,
// and the stream is as before.
#include "xJson/lib/JSONWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FailingAllocation.h"
#include "rtl/core/Streams.h"

using testsupport::ForEachFailingAllocation;
using testsupport::TFailingAllocation;
using namespace xjson;
using namespace rtl;

namespace {

// The streams a writer hands its text to: what they held before and where they stood.
struct TTarget {
  const char* name;
  std::string before;
  std::int64_t position;
};

const std::vector<TTarget>& Targets() {
  static const std::vector<TTarget> targets = {
      {"empty stream", "", 0},
      {"text before, at its end", "kept text", 9},
      {"text before, overwritten in the middle and run on", "kept text", 2},
  };
  return targets;
}

std::unique_ptr<TStringStream> StreamOf(const TTarget& target) {
  auto stream = std::make_unique<TStringStream>(target.before);
  stream->SetPosition(target.position);
  return stream;
}

void WriteDocument(XJSONWriter& writer) {
  writer.WriteBeginObject().WriteName("a").WriteString(std::string(200, 'x')).WriteEndObject();
}

// The stream's content after the document reached it whole.
std::string Whole(const TTarget& target) {
  const std::unique_ptr<TStringStream> stream = StreamOf(target);
  {
    XJSONWriter writer(stream.get());
    WriteDocument(writer);
  }
  return stream->DataString();
}

}  // namespace

TEST(JSONWriterAlloc, AWriterFreedIntoAStreamThatCannotGrowLeavesTheStreamAsBeforeAndTheProcessGoesOn) {
  for (const TTarget& target : Targets()) {
    SCOPED_TRACE(target.name);
    const std::string whole = Whole(target);
    const int attempts = ForEachFailingAllocation([&](long n) {
      const std::unique_ptr<TStringStream> stream = StreamOf(target);
      auto writer = std::make_unique<XJSONWriter>(stream.get());
      WriteDocument(*writer);
      bool failed;
      {
        TFailingAllocation fault(n);
        writer.reset();
        failed = fault.Failed();
      }
      if (failed) {
        EXPECT_EQ(stream->DataString(), target.before) << "allocation " << n;
        EXPECT_EQ(stream->Position(), target.position) << "allocation " << n;
        // The next writer hands its text over as usual.
        stream->SetPosition(target.position);
        {
          XJSONWriter again(stream.get());
          WriteDocument(again);
        }
      }
      EXPECT_EQ(stream->DataString(), whole) << "allocation " << n;
      return failed;
    });
    EXPECT_GT(attempts, 1);
  }
}
