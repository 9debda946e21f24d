#include "xJson/lib/Persistence.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../common/TestSupport.h"
#include "EngineTest.h"
#include "Fixtures.h"
#include "rtl/core/Events.h"
#include "xJson/lib/PersistenceReader.h"
#include "xJson/lib/PersistenceWriter.h"
#include "xJson/lib/XJson.h"

using namespace xjson;
using namespace xfixture;
using namespace rtl;

namespace {

// An object whose methods serve as the engine's class-wide hooks; each hook keeps every property from being written
// or read (the read hook steps over the value itself).
class THookOwner : public TObject {
  RTL_CLASS(THookOwner, TObject, "x.Fixture")

 public:
  void Write(TObject*, const std::string&, TTypeKind, XJSONWriter*, bool& canWrite) {
    ++Calls;
    canWrite = false;
  }
  void Read(TObject*, const std::string&, TTypeKind, XJSONReader* reader, bool& canRead) {
    ++Calls;
    reader->SkipValue();
    canRead = false;
  }
  int Calls = 0;
};

// The engine's state names objects of the caller's: the root object, the IO reference, the objects hooks are bound
// to. Each test frees such an object and then runs the calls that used to read it (AddressSanitizer reports those
// reads); the state must have let go of it.
class PersistenceState : public TEngineTest {
 protected:
  void TearDown() override {
    XPersistence::SetIOReference(nullptr);
    XPersistence::SetOnCustomWriteProperty({});
    XPersistence::SetOnCustomReadProperty({});
    TEngineTest::TearDown();
  }

  // A plain save of an object whose handler is bound to its own method "Changed".
  static std::string SaveWithHandler() {
    TAllKinds obj;
    obj.OnChange = TNotifyEvent(&obj, &TAllKinds::Changed);
    TStringStream stream("");
    XPersistence::SaveSettingsToStream(&obj, stream);
    return stream.DataString();
  }

  static bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
};

}  // namespace

TEST_F(PersistenceState, TheRootObjectIsForgottenWhenItIsFreedHoweverItWasSet) {
  const std::vector<std::pair<std::string, std::function<void(TObject*)>>> setters = {
      {"a load with xjtoObject", [](TObject* obj) { ASSERT_TRUE(xjtoObject(R"({"Text":"loaded"})", obj)); }},
      {"a writer's setter",
       [](TObject* obj) {
         TStringStream stream("");
         XWriter(&stream).SetRootObject(obj);
       }},
      {"a reader's setter",
       [](TObject* obj) {
         TStringStream stream("{}");
         XReader(&stream).SetRootObject(obj);
       }},
  };
  for (const auto& [how, set] : setters) {
    SCOPED_TRACE(how);
    {
      auto gone = New<TAllKinds>();
      set(gone.get());
      EXPECT_EQ(XPersistence::RootObject(), gone.get()) << "the setting outlives the call";
      EXPECT_TRUE(Contains(SaveWithHandler(), R"("OnChange":"Changed")"))
          << "while it lives, a plain save names handlers through the root object's class";
    }
    EXPECT_EQ(XPersistence::RootObject(), nullptr);
    EXPECT_TRUE(Contains(SaveWithHandler(), R"("OnChange":null)"));
    TAllKinds loaded;
    TStringStream text(R"({"$type":"TAllKinds","OnChange":"Changed"})");
    XPersistence::LoadSettingsFromStream(&loaded, text);
    EXPECT_FALSE(loaded.OnChange.Assigned()) << "with no root object no handler is bound";
  }
}

TEST_F(PersistenceState, TheIOReferenceIsForgottenWhenItIsFreedAndALoadDoesNotPutAFreedOneBack) {
  TAllKinds holder;
  holder.Child.A = "child";
  for (bool writer : {true, false}) {
    SCOPED_TRACE(writer ? "set by a writer" : "set by a reader");
    {
      TReferenceIO io;
      TStringStream stream("{}");
      if (writer)
        XWriter(&stream).SetIOReference(&io);
      else
        XReader(&stream).SetIOReference(&io);
      EXPECT_EQ(XPersistence::IOReference(), &io);
      EXPECT_TRUE(Contains(xj(&holder), R"("Child":"ref:child")")) << "the reference writes the child by name";
      TFoo foo;
      ASSERT_TRUE(xjtoObject(R"({"A":"read"})", &foo));
      EXPECT_EQ(XPersistence::IOReference(), &io) << "a load puts the IO reference it found back";
    }
    EXPECT_EQ(XPersistence::IOReference(), nullptr);
    EXPECT_TRUE(Contains(xj(&holder), R"("A":"child")")) << "without a reference the child is written whole";
    TFoo foo;
    EXPECT_TRUE(xjtoObject(R"({"A":"read"})", &foo));
    EXPECT_EQ(XPersistence::IOReference(), nullptr) << "the load has nothing stale to put back";
  }

  // A reference freed while a load runs (here by the read hook) is not put back when the load ends.
  auto io = New<TReferenceIO>();
  XPersistence::SetIOReference(io.get());
  XPersistence::SetOnCustomReadProperty(XReaderCustomReadPropertyEvent::FromCallable(
      [&](TObject*, const std::string&, TTypeKind, XJSONReader*, bool&) { io.reset(); }));
  TFoo foo;
  EXPECT_TRUE(xjtoObject(R"({"A":"read"})", &foo));
  EXPECT_EQ(io, nullptr);
  EXPECT_EQ(XPersistence::IOReference(), nullptr);
}

TEST_F(PersistenceState, AHookBoundToAnObjectGoesWithThatObjectAndNoOtherHook) {
  auto writeOwner = New<THookOwner>();
  auto readOwner = New<THookOwner>();
  XPersistence::SetOnCustomWriteProperty(XWriterCustomWritePropertyEvent(writeOwner.get(), &THookOwner::Write));
  XPersistence::SetOnCustomReadProperty(XReaderCustomReadPropertyEvent(readOwner.get(), &THookOwner::Read));
  TFoo foo;
  foo.A = "kept";
  EXPECT_EQ(xj(&foo), R"({"$type":"TFoo"})") << "the write hook says no to every property";
  EXPECT_TRUE(xjtoObject(R"({"A":"read"})", &foo));
  EXPECT_EQ(foo.A, "kept") << "the read hook says no to every property";
  EXPECT_GT(writeOwner->Calls, 0);
  EXPECT_GT(readOwner->Calls, 0);

  writeOwner.reset();
  EXPECT_EQ(xj(&foo), R"({"$type":"TFoo","A":"kept","b":2})");
  EXPECT_TRUE(xjtoObject(R"({"A":"read"})", &foo));
  EXPECT_EQ(foo.A, "kept") << "the read hook is bound to another object and stays";

  readOwner.reset();
  EXPECT_TRUE(xjtoObject(R"({"A":"read"})", &foo));
  EXPECT_EQ(foo.A, "read");
}

namespace {

// Threads that each save objects of their own and load them back into fresh ones: half through the engine's entry
// points, half through xj and xjtoObject, which change the engine's process-wide state while they run (the
// class-type key, the root object, the IO reference). Objects come and go all the time, among them the root
// objects that loads leave behind.
class PersistenceThreads : public TEngineTest {
 protected:
  static std::string RoundTrip(int thread, int round) {
    auto source = New<TFoo>();
    source->A = "thread " + std::to_string(thread) + " round " + std::to_string(round);
    source->b = round;
    const std::string expected = R"({"$type":"TFoo","A":")" + source->A + R"(","b":)" + std::to_string(round) + "}";
    auto copy = New<TFoo>();
    std::string text;
    bool loaded = false;
    try {
      if (thread % 2 == 0) {
        TStringStream out("");
        XPersistence::SaveSettingsToStream(source.get(), out);
        text = out.DataString();
        TStringStream in(text);
        loaded = XPersistence::LoadSettingsFromStream(copy.get(), in);
      } else {
        text = xj(source.get());
        loaded = xjtoObject(text, copy.get());
      }
    } catch (const std::exception& e) {
      return std::string("raised ") + e.what();
    }
    if (text != expected) return "saved " + text + " instead of " + expected;
    if (!loaded || copy->A != source->A || copy->b != round) return "loaded " + copy->A + " from " + text;
    return "";
  }
};

}  // namespace

TEST_F(PersistenceThreads, EveryRoundTripOfEightThreadsHoldsWhateverTheOthersDo) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < kRounds && failures[t].empty(); ++round) failures[t] = RoundTrip(t, round);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_EQ(XPersistence::ClassTypeVariable(), "$type");
}

namespace {

// The text in UTF-16LE after its byte-order mark, as a Windows editor saves it.
std::string Utf16Le(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (const char c : ascii) bytes.append({c, '\0'});
  return bytes;
}

// Settings files in a folder of the test's own, loaded with the engine's state as the program has it.
class PersistenceFiles : public testsupport::TTempFolderTest {
 protected:
  void SetUp() override {
    TTempFolderTest::SetUp();
    XPersistence::InitializeModule();
  }

  // What loading a file of these bytes into the object gives: "loaded", "loaded past a failure", or the exception.
  std::string Load(TObject* target, const std::string& bytes) const {
    const std::string file = Path("settings.json");
    Put(file, bytes);
    try {
      return XPersistence::LoadSettingsFromFile(target, file) ? "loaded" : "loaded past a failure";
    } catch (const Exception& e) {
      return std::string(e.ClassName()) + ": " + e.Message();
    }
  }
};

}  // namespace

TEST_F(PersistenceFiles, ASettingsFileMayStartWithAByteOrderMarkAndHaveNoneElsewhere) {
  const std::string mark = "\xEF\xBB\xBF";
  const std::string notAtTop = "EObjectOrArrayExpected: Object or array expected as top-level value";
  const std::string noName = "ENameExpected: Name expected";
  struct TCase {
    const char* name;
    std::string bytes;
    std::string outcome;
    std::string foo;                 // a TFoo's A afterwards ("x" untouched); none: read into a string list
    std::vector<std::string> lines;  // the string list afterwards
  };
  TFoo none;
  const std::vector<TCase> cases = {
      {"a mark before an object", mark + R"({"$type":"TFoo","A":"marked","b":5})", "loaded", "marked", {}},
      {"a mark before an array", mark + R"(["one","two"])", "loaded", "", {"one", "two"}},
      {"a mark in a string is a character", R"({"$type":"TFoo","A":")" + mark + R"("})", "loaded", mark, {}},
      {"a mark after white space", " " + mark + R"({"$type":"TFoo","A":"marked"})", notAtTop, "x", {}},
      {"two marks", mark + mark + R"({"$type":"TFoo","A":"marked"})", notAtTop, "x", {}},
      {"a mark between members", R"({"$type":"TFoo",)" + mark + R"("A":"marked"})", noName, "x", {}},
      {"only a mark, as an empty file", mark, Load(&none, ""), "x", {}},
      {"UTF-16 with its mark", Utf16Le(R"({"$type":"TFoo","A":"wide"})"), "loaded", "wide", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.foo.empty()) {
      TStringList lines;
      EXPECT_EQ(Load(&lines, c.bytes), c.outcome);
      EXPECT_EQ(lines.ToStringArray(), c.lines);
      continue;
    }
    TFoo foo;
    EXPECT_EQ(Load(&foo, c.bytes), c.outcome);
    EXPECT_EQ(foo.A, c.foo);
  }
}
