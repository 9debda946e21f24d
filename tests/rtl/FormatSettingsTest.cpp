/*
 * These tests check how format settings are built from the fixed EnUS and Invariant presets, from
 * a named locale and from the environment's locale variables. They check how POSIX strftime
 * patterns are turned into the library's pattern letters. They also check the process-wide
 * settings store: replacement, per-thread separator overrides that nest and undo themselves when
 * unwound, and whole reads while another thread replaces the settings. The fixture reinstalls EnUS
 * after each test, TEnvironment scopes each change to environment variables, and tests that need a
 * locale skip when LocaleInstalled reports it missing.
 */
#include "rtl/core/FormatSettings.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "rtl/core/DateUtils.h"

namespace {

using rtl::TFormatSettings;

// Every test leaves the process-wide settings as they were before InitFormatSettings.
class FormatSettingsTest : public testing::Test {
 protected:
  // The settings are process-wide, so resetting them here keeps a test that calls
  // SetFormatSettings or InitFormatSettings from changing what the next test starts with.
  void TearDown() override { rtl::SetFormatSettings(TFormatSettings::EnUS()); }
};

// Sets (or, with nullopt, clears) environment variables for one scope and restores them after.
class TEnvironment {
 public:
  // The value before the change is saved first, so the destructor can put it back; a variable that
  // was unset is saved as nullopt, and restoring it unsets it again.
  TEnvironment(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      FSaved.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
      Apply(name, value);
    }
  }
  ~TEnvironment() {
    for (const auto& [name, value] : FSaved) Apply(name, value);
  }

 private:
  static void Apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      // The third argument 1 makes setenv replace a value that is already set instead of keeping
      // it.
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

bool LocaleInstalled(const char* name) {
  // newlocale returns null when the locale cannot be created; the handle is freed at once because
  // only its existence matters here.
  const locale_t locale = newlocale(LC_ALL_MASK, name, nullptr);
  if (locale == nullptr) return false;
  freelocale(locale);
  return true;
}

TEST_F(FormatSettingsTest, EnUSHasTheClassLibrarysEnglishSettings) {
  const TFormatSettings s = TFormatSettings::EnUS();
  EXPECT_EQ(s.DecimalSeparator, ".");
  EXPECT_EQ(s.ThousandSeparator, ",");
  EXPECT_EQ(s.DateSeparator, "/");
  EXPECT_EQ(s.TimeSeparator, ":");
  EXPECT_EQ(s.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(s.LongDateFormat, "dddd, MMMM d, yyyy");
  EXPECT_EQ(s.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(s.LongTimeFormat, "h:mm:ss AMPM");
  EXPECT_EQ(s.TimeAMString, "AM");
  EXPECT_EQ(s.TimePMString, "PM");
  EXPECT_EQ(s.ShortMonthNames[8], "Sep");
  EXPECT_EQ(s.LongMonthNames[11], "December");
  EXPECT_EQ(s.ShortDayNames[0], "Sun");
  EXPECT_EQ(s.LongDayNames[6], "Saturday");
}

TEST_F(FormatSettingsTest, InvariantUsesTwoDigitFieldsAnd24Hours) {
  const TFormatSettings s = TFormatSettings::Invariant();
  EXPECT_EQ(s.DecimalSeparator, ".");
  EXPECT_EQ(s.ThousandSeparator, ",");
  EXPECT_EQ(s.ShortDateFormat, "MM/dd/yyyy");
  EXPECT_EQ(s.LongTimeFormat, "HH:mm:ss");
  EXPECT_EQ(s.LongMonthNames[0], "January");
}

TEST_F(FormatSettingsTest, CAndUnknownLocalesGiveEnUS) {
  // An empty name, the C and POSIX locales, an unknown name and a path-like name all fall back to
  // the EnUS preset.
  for (const std::string name : {"", "C", "POSIX", "C.UTF-8", "xx_NOWHERE.UTF-8", "../etc"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(TFormatSettings::FromLocale(name), TFormatSettings::EnUS());
  }
}

TEST_F(FormatSettingsTest, GermanLocale) {
  // Skipping keeps the test from failing on hosts that lack the German locale.
  if (!LocaleInstalled("de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  const TFormatSettings s = TFormatSettings::FromLocale("de_DE.UTF-8");
  EXPECT_EQ(s.DecimalSeparator, ",");
  EXPECT_EQ(s.ThousandSeparator, ".");
  EXPECT_EQ(s.ListSeparator, ";");
  EXPECT_EQ(s.ShortDateFormat, "dd.MM.yyyy");
  EXPECT_EQ(s.DateSeparator, ".");
  EXPECT_EQ(s.LongDateFormat, "dddd, d. MMMM yyyy");
  EXPECT_EQ(s.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(s.ShortTimeFormat, "hh:nn");
  EXPECT_EQ(s.TimeSeparator, ":");
  EXPECT_EQ(s.LongMonthNames[2], "M\xC3\xA4rz");
  EXPECT_EQ(s.LongDayNames[0], "Sonntag");
  EXPECT_EQ(s.ShortDayNames[1], "Mo");
  // DateTimeToStr joins ShortDateFormat and LongTimeFormat with a space: "dd.MM.yyyy" and
  // "hh:nn:ss" give "05.03.2024 14:07:09". The "dddddd" pattern writes LongDateFormat.
  const rtl::TDateTime value = rtl::EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
  EXPECT_EQ(rtl::DateTimeToStr(value, s), "05.03.2024 14:07:09");
  EXPECT_EQ(rtl::FormatDateTime("dddddd", value, s), "Dienstag, 5. M\xC3\xA4rz 2024");
}

TEST_F(FormatSettingsTest, AmericanLocaleUsesTheTwelveHourClock) {
  if (!LocaleInstalled("en_US.UTF-8")) GTEST_SKIP() << "locale en_US.UTF-8 is not installed";
  const TFormatSettings s = TFormatSettings::FromLocale("en_US.UTF-8");
  // Read from the installed locale, the short date uses two-digit month and day, unlike the EnUS
  // preset's "M/d/yyyy".
  EXPECT_EQ(s.ShortDateFormat, "MM/dd/yyyy");
  EXPECT_EQ(s.LongDateFormat, "dddd, MMMM d, yyyy");
  EXPECT_EQ(s.LongTimeFormat, "h:nn:ss AMPM");
  EXPECT_EQ(s.ShortTimeFormat, "h:nn AMPM");
  EXPECT_EQ(s.DecimalSeparator, ".");
  EXPECT_EQ(s.ThousandSeparator, ",");
}

TEST_F(FormatSettingsTest, TranslatePosixDateFormat) {
  // Literal words are wrapped in double quotes, while punctuation and other characters pass
  // through as they are. %% becomes a plain %, %Z is dropped, and the E and O modifiers are
  // ignored. %e and %- give unpadded fields.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%d.%m.%Y", "dd.MM.yyyy"},
      {"%m/%d/%Y", "MM/dd/yyyy"},
      {"%m/%d/%y", "MM/dd/yy"},
      {"%Y-%m-%d", "yyyy-MM-dd"},
      {"%F", "yyyy-MM-dd"},
      {"%D", "MM/dd/yy"},
      {"%e.%-m.%y", "d.M.yy"},
      {"%-d/%-m/%Y", "d/M/yyyy"},
      {"%d %B %Y", "dd MMMM yyyy"},
      {"%a %b %e", "ddd MMM d"},
      {"%A", "dddd"},
      {"%Ey %Od", "yy dd"},
      {"%Y年%m月%d日", "yyyy年MM月dd日"},
      {"%d de %B de %Y", "dd\" de \"MMMM\" de \"yyyy"},
      {"%Y. %m. %d.", "yyyy. MM. dd."},
      {"%d%%%m", "dd%MM"},
      {"%Z%d", "dd"},
  };
  for (const auto& [posix, expected] : cases) {
    SCOPED_TRACE(posix);
    EXPECT_EQ(rtl::TranslatePosixDateFormat(posix), expected);
  }
}

TEST_F(FormatSettingsTest, TranslatePosixTimeFormat) {
  struct Case {
    std::string posix, ampm, expected;
  };
  const std::vector<Case> cases = {
      {"%H:%M:%S", "", "hh:nn:ss"},
      {"%T", "", "hh:nn:ss"},
      {"%R", "", "hh:nn"},
      {"%r", "", "h:nn:ss AMPM"},
      {"%r", "%I.%M.%S %p", "h.nn.ss AMPM"},
      {"%r", "%r", "h:nn:ss AMPM"},  // a locale whose 12-hour pattern names itself
      {"%I:%M %p", "", "h:nn AMPM"},
      {"%I:%M", "", "h:nn AMPM"},
      {"%l:%M %P", "", "h:nn AMPM"},
      {"%k.%M", "", "h.nn"},
      {"%-H:%M:%-S", "", "h:nn:s"},
      {"%H h %M", "", "hh\" h \"nn"},
      {"%p %I:%M:%S", "", "AMPM h:nn:ss"},
      {"%H:%M:%S %Z", "", "hh:nn:ss "},
      {"%H\"%M", "", "hh\"\"'\"'\"\"nn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.posix + " / " + c.ampm);
    EXPECT_EQ(rtl::TranslatePosixTimeFormat(c.posix, c.ampm), c.expected);
  }
}

TEST_F(FormatSettingsTest, TranslatedPatternsFormatAsTheLocaleWrites) {
  // EnUS with "%r" gives "h:nn:ss AMPM", so 14:07:09 prints as "2:07:09 PM".
  const rtl::TDateTime value = rtl::EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
  const TFormatSettings s = TFormatSettings::EnUS();
  const std::vector<std::pair<std::string, std::string>> dates = {
      {"%d de %B de %Y", "05 de March de 2024"},
      {"%d.%m.%Y", "05.03.2024"},
      {"%e %b %y", "5 Mar 24"},
  };
  for (const auto& [posix, expected] : dates) {
    SCOPED_TRACE(posix);
    EXPECT_EQ(rtl::FormatDateTime(rtl::TranslatePosixDateFormat(posix), value, s), expected);
  }
  const std::vector<std::pair<std::string, std::string>> times = {
      {"%r", "2:07:09 PM"},
      {"%H h %M", "14 h 07"},
      {"%H\"%M", "14\"07"},
  };
  for (const auto& [posix, expected] : times) {
    SCOPED_TRACE(posix);
    EXPECT_EQ(rtl::FormatDateTime(rtl::TranslatePosixTimeFormat(posix), value, s), expected);
  }
}

TEST_F(FormatSettingsTest, CreateReadsTheEnvironmentByCategory) {
  {
    // LC_ALL outranks both the category variable and LANG: with LC_ALL=C the German values are
    // ignored and the result equals EnUS.
    const TEnvironment env({{"LC_ALL", "C"}, {"LC_NUMERIC", "de_DE.UTF-8"}, {"LANG", "de_DE.UTF-8"}});
    EXPECT_EQ(TFormatSettings::Create(), TFormatSettings::EnUS());
  }
  {
    // With no category variables set, an unknown LANG falls back to EnUS.
    const TEnvironment env({{"LC_ALL", std::nullopt},
                            {"LC_NUMERIC", std::nullopt},
                            {"LC_TIME", std::nullopt},
                            {"LANG", "xx_NOWHERE.UTF-8"}});
    EXPECT_EQ(TFormatSettings::Create(), TFormatSettings::EnUS());
  }
  if (!LocaleInstalled("de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  {
    // Each category is read on its own: LC_NUMERIC supplies the German decimal separator, while
    // LC_TIME=C leaves the date format at the EnUS preset's "M/d/yyyy".
    const TEnvironment env({{"LC_ALL", std::nullopt}, {"LC_NUMERIC", "de_DE.UTF-8"}, {"LC_TIME", "C"}, {"LANG", "C"}});
    const TFormatSettings s = TFormatSettings::Create();
    EXPECT_EQ(s.DecimalSeparator, ",");
    EXPECT_EQ(s.ShortDateFormat, "M/d/yyyy");
  }
  {
    const TEnvironment env(
        {{"LC_ALL", std::nullopt}, {"LC_NUMERIC", std::nullopt}, {"LC_TIME", std::nullopt}, {"LANG", "de_DE.UTF-8"}});
    EXPECT_EQ(TFormatSettings::Create(), TFormatSettings::FromLocale("de_DE.UTF-8"));
  }
  {
    // A set LC_ALL takes precedence over the C values of the category variables.
    const TEnvironment env({{"LC_ALL", "de_DE.UTF-8"}, {"LC_NUMERIC", "C"}, {"LC_TIME", "C"}});
    EXPECT_EQ(TFormatSettings::Create(), TFormatSettings::FromLocale("de_DE.UTF-8"));
  }
}

TEST_F(FormatSettingsTest, InitFormatSettingsInstallsTheUsersLocale) {
  // LC_ALL=C fixes what InitFormatSettings reads, so the result is EnUS whatever the host
  // environment holds.
  const TEnvironment env({{"LC_ALL", "C"}});
  TFormatSettings other = TFormatSettings::EnUS();
  other.DecimalSeparator = "#";
  rtl::SetFormatSettings(other);
  EXPECT_EQ(rtl::FormatSettings().DecimalSeparator, "#");
  rtl::InitFormatSettings();
  EXPECT_EQ(rtl::FormatSettings(), TFormatSettings::EnUS());
}

TEST_F(FormatSettingsTest, ReferencesOutliveReplacement) {
  TFormatSettings first = TFormatSettings::EnUS();
  first.DecimalSeparator = "1";
  rtl::SetFormatSettings(first);
  // A reference taken before a replacement stays readable afterwards and keeps the old value "1",
  // while new reads see "2".
  const TFormatSettings& held = rtl::FormatSettings();
  TFormatSettings second = first;
  second.DecimalSeparator = "2";
  rtl::SetFormatSettings(second);
  EXPECT_EQ(held.DecimalSeparator, "1");
  EXPECT_EQ(rtl::FormatSettings().DecimalSeparator, "2");
}

TEST_F(FormatSettingsTest, OverrideReplacesOnlyTheSeparators) {
  TFormatSettings global = TFormatSettings::EnUS();
  global.DateSeparator = "-";
  rtl::SetFormatSettings(global);
  {
    // The arguments are the decimal and thousand separators. Every other field, such as the "-"
    // date separator, comes from the global settings, and the destructor brings back the values in
    // place before the override.
    const rtl::TFormatSettingsOverride separators(",", ".");
    EXPECT_EQ(rtl::FormatSettings().DecimalSeparator, ",");
    EXPECT_EQ(rtl::FormatSettings().ThousandSeparator, ".");
    EXPECT_EQ(rtl::FormatSettings().DateSeparator, "-");
  }
  EXPECT_EQ(rtl::FormatSettings(), global);
}

TEST_F(FormatSettingsTest, OverridesNest) {
  const rtl::TFormatSettingsOverride outer(",", ".");
  {
    // Leaving the inner override brings back the outer override's separators, not the global ones.
    const rtl::TFormatSettingsOverride inner(".", " ");
    EXPECT_EQ(rtl::FormatSettings().DecimalSeparator, ".");
    EXPECT_EQ(rtl::FormatSettings().ThousandSeparator, " ");
  }
  EXPECT_EQ(rtl::FormatSettings().DecimalSeparator, ",");
  EXPECT_EQ(rtl::FormatSettings().ThousandSeparator, ".");
}

TEST_F(FormatSettingsTest, OverrideIsRestoredWhenAnExceptionUnwinds) {
  try {
    const rtl::TFormatSettingsOverride separators(",", ".");
    throw std::runtime_error("failed");
  } catch (const std::runtime_error&) {
    // The override's destructor has already run during unwinding, so the catch block sees the
    // global "." again.
    EXPECT_EQ(rtl::FormatSettings().DecimalSeparator, ".");
  }
  EXPECT_EQ(rtl::FormatSettings(), TFormatSettings::EnUS());
}

TEST_F(FormatSettingsTest, OverrideIsInvisibleToOtherThreads) {
  const rtl::TFormatSettingsOverride separators(",", ".");
  std::string seenByOtherThread;
  // The override applies only to the thread that made it, so the new thread reads the global ".".
  std::thread([&] { seenByOtherThread = rtl::FormatSettings().DecimalSeparator; }).join();
  EXPECT_EQ(seenByOtherThread, ".");
  EXPECT_EQ(rtl::FormatSettings().DecimalSeparator, ",");
}

TEST_F(FormatSettingsTest, ReadersSeeWholeSettingsWhileAnotherThreadReplacesThem) {
  TFormatSettings comma = TFormatSettings::EnUS();
  comma.DecimalSeparator = ",";
  comma.ThousandSeparator = ".";
  std::thread writer([&] {
    // The writer alternates between two settings whose separators are swapped, so a reader that
    // caught a half-replaced object would see "," twice or "." twice.
    for (int i = 0; i < 200; ++i) rtl::SetFormatSettings(i % 2 == 0 ? comma : TFormatSettings::EnUS());
  });
  int consistent = 0;
  for (int i = 0; i < 2000; ++i) {
    const TFormatSettings& s = rtl::FormatSettings();
    // Each read counts as consistent only if both separators come from the same one of the two
    // settings; all 2000 reads must be.
    consistent += (s.DecimalSeparator == "," && s.ThousandSeparator == ".") ||
                  (s.DecimalSeparator == "." && s.ThousandSeparator == ",");
  }
  writer.join();
  EXPECT_EQ(consistent, 2000);
}

}  // namespace
