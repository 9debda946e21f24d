/*
 * Tests date and time handling in which a value counts days from 30 December 1899 and holds the
 * time of day as a fraction: encoding and decoding, distances, formatting with patterns and
 * settings, parsing by the short-date order, and ISO 8601 text with zone offsets. TParts with
 * Decode and Encode turn values into plain structs, so each expectation is one struct comparison
 * that prints readably. GermanStyle and IsoStyle build settings by hand from the US ones.
 * TTimeZone changes the process's zone for one scope, and the test that installs default settings
 * puts US settings back before it ends.
 */
#include "rtl/core/DateUtils.h"

#include <gtest/gtest.h>

#include "../common/TestSupport.h"
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "rtl/core/SysUtils.h"

namespace {

using rtl::TDateTime;
using rtl::TFormatSettings;
using rtl::Word;

// Time fields default to 0, so a three-field TParts such as {2024, 3, 5} means midnight, and the
// defaulted == compares every field.
struct TParts {
  int Year, Month, Day, Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
  bool operator==(const TParts&) const = default;
};

// Zero-padded output lets PrintToString in SCOPED_TRACE and gtest's failure messages show a TParts
// as one readable date and time.
std::ostream& operator<<(std::ostream& out, const TParts& p) {
  return out << rtl::Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d",
                            {p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.MilliSecond});
}

// The Word results widen to int, so a decoded value compares directly with a TParts written as
// literals.
TParts Decode(TDateTime value) {
  Word y, m, d, h, n, s, ms;
  rtl::DecodeDateTime(value, y, m, d, h, n, s, ms);
  return {y, m, d, h, n, s, ms};
}

// Goes through EncodeDateTime, so invalid parts throw EConvertError rather than yielding a value,
// which InvalidDatesAndTimesThrow relies on.
TDateTime Encode(const TParts& p) {
  return rtl::EncodeDateTime(static_cast<Word>(p.Year), static_cast<Word>(p.Month), static_cast<Word>(p.Day),
                             static_cast<Word>(p.Hour), static_cast<Word>(p.Minute), static_cast<Word>(p.Second),
                             static_cast<Word>(p.MilliSecond));
}


// A German-style settings set built by hand, so that tests do not depend on installed locales.
TFormatSettings GermanStyle() {
  // Starting from the US settings keeps every field not set here, among them the names, the AM/PM
  // strings and the ':' time separator that the expected "14:07:09" texts need.
  TFormatSettings s = TFormatSettings::EnUS();
  s.DecimalSeparator = ",";
  s.ThousandSeparator = ".";
  s.DateSeparator = ".";
  s.ShortDateFormat = "dd.MM.yyyy";
  s.LongDateFormat = "dddd, d. MMMM yyyy";
  s.ShortTimeFormat = "hh:nn";
  s.LongTimeFormat = "hh:nn:ss";
  return s;
}

// Only the date order, the date separator and the long time format differ from US; "mm" after "HH"
// still reads as minutes.
TFormatSettings IsoStyle() {
  TFormatSettings s = TFormatSettings::EnUS();
  s.DateSeparator = "-";
  s.ShortDateFormat = "yyyy-MM-dd";
  s.LongTimeFormat = "HH:mm:ss";
  return s;
}

// Taken from the local date; the parse tests use it wherever the text leaves out the year, and as
// the base for the two-digit-year window.
int CurrentYear() {
  Word y, m, d;
  rtl::DecodeDate(rtl::Date(), y, m, d);
  return y;
}

// Sets the TZ variable for one scope. Time-zone rules are process state: only single-threaded tests use this.
class TTimeZone {
 public:
  // The old value is copied before setenv, since setenv may invalidate the pointer getenv
  // returned; tzset makes the C library reread the zone rules.
  explicit TTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) FOld = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Restores or removes TZ and calls tzset again, so later tests run in the zone they started
  // with.
  ~TTimeZone() {
    if (FOld) {
      setenv("TZ", FOld->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty means TZ was unset, which is restored by unsetting rather than by setting an empty
  // value.
  std::optional<std::string> FOld;
};

// --- encoding and decoding ---

TEST(DateUtilsEncode, DayNumbersCountFrom30December1899) {
  // 1900-03-01 is 61, not 60, because 1900 has no 29 February; a day before the epoch is negative,
  // down to -693593 for 1 January of the year 1.
  const std::vector<std::pair<TParts, double>> cases = {
      {{1899, 12, 30}, 0},   {{1899, 12, 31}, 1},       {{1900, 1, 1}, 2},    {{1900, 3, 1}, 61},
      {{2000, 1, 1}, 36526}, {{2024, 2, 29}, 45351},    {{1899, 12, 29}, -1}, {{1800, 1, 1}, -36522},
      {{1, 1, 1}, -693593},  {{9999, 12, 31}, 2958465},
  };
  for (const auto& [parts, day] : cases) {
    SCOPED_TRACE(testing::PrintToString(parts));
    EXPECT_EQ(static_cast<double>(rtl::EncodeDate(static_cast<Word>(parts.Year), static_cast<Word>(parts.Month),
                                                  static_cast<Word>(parts.Day))),
              day);
    // The double converts to TDateTime, so each day number must also decode back to the same
    // parts.
    EXPECT_EQ(Decode(day), parts);
  }
}

TEST(DateUtilsEncode, InvalidDatesAndTimesThrow) {
  // 2023 and 1900 are not leap years; the others have month 13 or 0, day 0, 31 April, or a year
  // outside 1 to 9999.
  const std::vector<TParts> dates = {{2023, 2, 29}, {1900, 2, 29}, {2024, 13, 1}, {2024, 0, 1},
                                     {2024, 1, 0},  {2024, 4, 31}, {0, 1, 1},     {10000, 1, 1}};
  for (const TParts& p : dates) {
    SCOPED_TRACE(testing::PrintToString(p));
    TDateTime value;
    EXPECT_FALSE(
        rtl::TryEncodeDate(static_cast<Word>(p.Year), static_cast<Word>(p.Month), static_cast<Word>(p.Day), value));
    EXPECT_EQ(testsupport::MessageOf<rtl::EConvertError>([&] { Encode(p); }), "Invalid argument to date encode");
  }
  // Each case has a valid date, so only its time part fails: hour 24, minute 60, second 60 or
  // millisecond 1000.
  const std::vector<TParts> times = {
      {2024, 1, 1, 24}, {2024, 1, 1, 0, 60}, {2024, 1, 1, 0, 0, 60}, {2024, 1, 1, 0, 0, 0, 1000}};
  for (const TParts& p : times) {
    SCOPED_TRACE(testing::PrintToString(p));
    TDateTime value;
    EXPECT_FALSE(rtl::TryEncodeTime(static_cast<Word>(p.Hour), static_cast<Word>(p.Minute), static_cast<Word>(p.Second),
                                    static_cast<Word>(p.MilliSecond), value));
    EXPECT_EQ(testsupport::MessageOf<rtl::EConvertError>([&] { Encode(p); }), "Invalid argument to time encode");
  }
}

TEST(DateUtilsEncode, TimesAreFractionsOfADay) {
  EXPECT_EQ(static_cast<double>(rtl::EncodeTime(12, 0, 0, 0)), 0.5);
  EXPECT_EQ(static_cast<double>(rtl::EncodeTime(6, 0, 0, 0)), 0.25);
  EXPECT_EQ(static_cast<double>(rtl::EncodeTime(0, 0, 0, 0)), 0);
  // A time alone has day number 0, so it decodes on 30 December 1899.
  EXPECT_EQ(Decode(rtl::EncodeTime(23, 59, 59, 999)), (TParts{1899, 12, 30, 23, 59, 59, 999}));
}

// The fraction is a time added to the day, not subtracted: -1.25 is day -1 (29 December) at 06:00,
// and -1.75 the same day at 18:00.
TEST(DateUtilsEncode, BeforeTheEpochTheFractionIsTheTimeOfTheNegativeDay) {
  const std::vector<std::pair<double, TParts>> cases = {
      {-1.25, {1899, 12, 29, 6}},
      {-1.75, {1899, 12, 29, 18}},
      {-0.25, {1899, 12, 30, 6}},
      {-36522.5, {1800, 1, 1, 12}},
  };
  for (const auto& [value, parts] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(Decode(value), parts);
    // The cases on 30 December are skipped because encoding 06:00 that day gives +0.25, never
    // -0.25; no encoding yields that negative form.
    if (parts.Day != 30) {
      EXPECT_EQ(static_cast<double>(Encode(parts)), value);
    }
  }
}

TEST(DateUtilsEncode, EveryDayRoundTrips) {
  // Every day from 1600 to 2400, and every 97th day over the whole range.
  const double from1600 = rtl::EncodeDate(1600, 1, 1);
  const double to2400 = rtl::EncodeDate(2400, 12, 31);
  int failures = 0;
  // The step is 1 inside 1600 to 2400 and 97 elsewhere, running from 1 January of the year 1 to 31
  // December 9999; five failures end the loop so the output stays short.
  for (double day = -693593; day <= 2958465 && failures < 5; day += (day >= from1600 && day <= to2400) ? 1 : 97) {
    Word y, m, d;
    rtl::DecodeDate(day, y, m, d);
    TDateTime back;
    if (!rtl::TryEncodeDate(y, m, d, back) || static_cast<double>(back) != day) {
      ADD_FAILURE() << "day " << day << " decoded as " << y << "-" << m << "-" << d;
      ++failures;
    }
  }
}

// One millisecond is 1/86400000 of a day; 0.4 ms before midnight rounds up to 00:00:00.000 of the
// next day, and 0.6 ms before rounds to 23:59:59.999, so rounding carries into the date.
TEST(DateUtilsEncode, DecodingRoundsTheWholeValueToTheMillisecond) {
  const double nextDay = rtl::EncodeDate(2024, 1, 2);
  const double millisecond = 1.0 / 86400000;
  EXPECT_EQ(Decode(nextDay - 0.4 * millisecond), (TParts{2024, 1, 2}));
  EXPECT_EQ(Decode(nextDay - 0.6 * millisecond), (TParts{2024, 1, 1, 23, 59, 59, 999}));
  EXPECT_EQ(Decode(Encode({2024, 7, 31, 13, 45, 30, 123})), (TParts{2024, 7, 31, 13, 45, 30, 123}));
}

// Centuries are leap years only when divisible by 400: 1600 and 2000 are, 1900 and 2100 are not.
TEST(DateUtilsEncode, CalendarFacts) {
  for (const auto& [year, leap] : std::vector<std::pair<Word, bool>>{
           {1900, false}, {2000, true}, {2023, false}, {2024, true}, {2100, false}, {1600, true}}) {
    SCOPED_TRACE(year);
    EXPECT_EQ(rtl::IsLeapYear(year), leap);
  }
  EXPECT_EQ(rtl::DaysInAMonth(2024, 2), 29);
  EXPECT_EQ(rtl::DaysInAMonth(2023, 2), 28);
  EXPECT_EQ(rtl::DaysInAMonth(2023, 4), 30);
  EXPECT_EQ(rtl::DaysInAMonth(2023, 12), 31);

  // Weekdays run from 1 for Sunday to 7 for Saturday, and the time fraction never moves the day:
  // -1.5 is noon on Friday 29 December, and 45292.75 is the evening of 1 January 2024.
  const std::vector<std::pair<double, int>> weekdays = {
      {0, 7},         // Saturday 30 December 1899
      {-1.5, 6},      // Friday 29 December 1899
      {-6, 1},        // Sunday 24 December 1899
      {45292.75, 2},  // Monday 1 January 2024
      {45356, 3},     // Tuesday 5 March 2024
      {-693593, 2},   // Monday 1 January 0001
  };
  for (const auto& [value, weekday] : weekdays) {
    SCOPED_TRACE(value);
    EXPECT_EQ(rtl::DayOfWeek(value), weekday);
  }
}

// --- the clock ---

TEST(DateUtilsClock, NowAgreesWithTheSystemClock) {
  // time() counts seconds since 1970, which become days after division by 86400; 25569 is 1
  // January 1970 in this day count, and the tolerance is two seconds expressed in days.
  const double utcFromTime = static_cast<double>(::time(nullptr)) / 86400 + 25569;
  EXPECT_NEAR(static_cast<double>(rtl::NowUTC()), utcFromTime, 2.0 / 86400);
  const double before = rtl::Now();
  const double date = rtl::Date();
  const double after = rtl::Now();
  // A tolerance of one day covers any zone's offset between local Now and NowUTC.
  EXPECT_NEAR(before, static_cast<double>(rtl::NowUTC()), 1.0);  // within any time zone's offset
  // Date is read between two Now calls, so it matches the day of one of them even if midnight
  // falls between the calls.
  EXPECT_TRUE(date == std::floor(before) || date == std::floor(after));
  const double time = rtl::Time();
  EXPECT_GE(time, 0);
  EXPECT_LT(time, 1);
}

TEST(DateUtilsClock, DistancesAreWholeUnitsAndNeverNegative) {
  const TDateTime a = Encode({2024, 1, 1, 0, 0, 0, 0});
  const TDateTime b = Encode({2024, 1, 1, 0, 2, 1, 500});
  // Distances are absolute and cut to whole units: 121500 ms is 121 s and 2 minutes.
  EXPECT_EQ(rtl::MilliSecondsBetween(a, b), 121500);
  EXPECT_EQ(rtl::MilliSecondsBetween(b, a), 121500);
  EXPECT_EQ(rtl::SecondsBetween(a, b), 121);
  EXPECT_EQ(rtl::MinutesBetween(a, b), 2);
  // Across 30 December 1899, where the day number changes sign.
  EXPECT_EQ(rtl::MilliSecondsBetween(-1.25, 0.25), 86400000);
  EXPECT_EQ(rtl::MilliSecondsBetween(-0.25, 0.25), 0);  // both are 30 December 1899 06:00
  EXPECT_EQ(rtl::MinutesBetween(-1.75, -1.25), 720);
}

// --- FormatDateTime ---

TEST(DateUtilsFormat, FormatDateTimePatterns) {
  const TDateTime value = Encode({2024, 3, 5, 14, 7, 9, 45});  // a Tuesday
  const TFormatSettings en = TFormatSettings::EnUS();
  // "m" reads as minutes after an hour or before seconds and as the month elsewhere, as "mm hh"
  // and "hh:mm mm" show; an am/pm marker switches h to 12 hours and keeps its own case, a lone "a"
  // is copied, "c" and the empty format give short date plus long time, quoted text is copied, an
  // unclosed quote runs to the end, and non-ASCII bytes and unknown characters pass through.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"yyyy-mm-dd", "2024-03-05"},
      {"yy y", "24 24"},
      {"d/m/yyyy", "5/3/2024"},
      {"dd.mm.yyyy", "05.03.2024"},
      {"ddd dddd", "Tue Tuesday"},
      {"ddddd", "3/5/2024"},
      {"dddddd", "Tuesday, March 5, 2024"},
      {"mmm mmmm MMMM", "Mar March March"},
      {"h:m", "14:7"},
      {"hh:mm", "14:07"},
      {"HH:MM", "14:07"},
      {"hh:nn:ss.zzz", "14:07:09.045"},
      {"n s z", "7 9 45"},
      {"h 'h' m", "14 h 7"},
      {"mm hh", "03 14"},
      {"hh:mm mm", "14:07 03"},
      {"h:mm am/pm", "2:07 pm"},
      {"h:mm AM/PM", "2:07 PM"},
      {"h:mm Am/Pm", "2:07 Pm"},
      {"h:mm a/p", "2:07 p"},
      {"h:mm ampm", "2:07 PM"},
      {"hh AMPM", "02 PM"},
      {"h a", "14 a"},
      {"h 'am/pm'", "14 am/pm"},
      {"aaa aaaa", "Tue Tuesday"},
      {"t", "2:07 PM"},
      {"tt", "2:07:09 PM"},
      {"c", "3/5/2024 2:07:09 PM"},
      {"", "3/5/2024 2:07:09 PM"},
      {"'quoted' yyyy", "quoted 2024"},
      {"\"mm\"", "mm"},
      {"yyyy'T'hh", "2024T14"},
      {"'open", "open"},
      {"yyyy\xE5\xB9\xB4", "2024\xE5\xB9\xB4"},
      {"x-#", "x-#"},
  };
  for (const auto& [fmt, expected] : cases) {
    SCOPED_TRACE(fmt);
    EXPECT_EQ(rtl::FormatDateTime(fmt, value, en), expected);
  }
}

TEST(DateUtilsFormat, ValuesOutsideTheCalendarFormatAsZeros) {
  // Values outside years 1 to 9999, and NaN, print every number as zeros and each month name as
  // empty, leaving only the "|" between them.
  for (const double value : {1e10, -1e10, std::nan("")}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(rtl::FormatDateTime("yyyy-mm-dd mmm|mmmm hh:nn", value, TFormatSettings::EnUS()), "0000-00-00 | 00:00");
  }
}

// '/' in a format is replaced by DateSeparator and ':' by TimeSeparator; LongMonthNames is
// zero-based, so index 2 is March.
TEST(DateUtilsFormat, SeparatorsAndNamesComeFromTheSettings) {
  const TDateTime value = Encode({2024, 3, 5, 14, 7, 9, 45});
  TFormatSettings s = GermanStyle();
  s.TimeSeparator = ".";
  s.LongMonthNames[2] = "M\xC3\xA4rz";
  EXPECT_EQ(rtl::FormatDateTime("yyyy/mm/dd hh:nn", value, s), "2024.03.05 14.07");
  EXPECT_EQ(rtl::FormatDateTime("mmmm", value, s), "M\xC3\xA4rz");
  EXPECT_EQ(rtl::FormatDateTime("c", value, s), "05.03.2024 14.07.09");
}

// Hour 0 shows as 12 am and hour 12 as 12 pm.
TEST(DateUtilsFormat, TwelveHourClockAtMidnightAndNoon) {
  const TFormatSettings en = TFormatSettings::EnUS();
  EXPECT_EQ(rtl::FormatDateTime("h:nn am/pm", Encode({2024, 1, 1, 0, 30}), en), "12:30 am");
  EXPECT_EQ(rtl::FormatDateTime("h:nn am/pm", Encode({2024, 1, 1, 12, 0}), en), "12:00 pm");
  EXPECT_EQ(rtl::FormatDateTime("h:nn am/pm", Encode({2024, 1, 1, 11, 59}), en), "11:59 am");
}

// ShortDateFormat "c" refers back to itself; the test requires only that formatting returns.
TEST(DateUtilsFormat, SettingsThatNameThemselvesEnd) {
  TFormatSettings s = TFormatSettings::EnUS();
  s.ShortDateFormat = "c";
  s.LongTimeFormat = "tt";
  EXPECT_NO_THROW(rtl::FormatDateTime("c", Encode({2024, 1, 1, 1}), s));
}

// DateTimeToStr leaves out a time of exactly midnight, while TimeToStr still writes it as 12:00:00
// AM.
TEST(DateUtilsFormat, DateTimeToStrLeavesOutMidnight) {
  const TFormatSettings en = TFormatSettings::EnUS();
  const TFormatSettings de = GermanStyle();
  const TDateTime afternoon = Encode({2024, 3, 5, 14, 7, 9});
  const TDateTime midnight = Encode({2024, 3, 5});
  EXPECT_EQ(rtl::DateTimeToStr(afternoon, en), "3/5/2024 2:07:09 PM");
  EXPECT_EQ(rtl::DateTimeToStr(midnight, en), "3/5/2024");
  EXPECT_EQ(rtl::DateTimeToStr(afternoon, de), "05.03.2024 14:07:09");
  EXPECT_EQ(rtl::DateToStr(afternoon, de), "05.03.2024");
  EXPECT_EQ(rtl::TimeToStr(afternoon, de), "14:07:09");
  EXPECT_EQ(rtl::TimeToStr(midnight, en), "12:00:00 AM");
  EXPECT_EQ(rtl::DateTimeToStr(-1.25, de), "29.12.1899 06:00:00");
}

// Without a settings argument the settings installed by SetFormatSettings apply; US settings are
// installed again so later tests on this thread see US forms.
TEST(DateUtilsFormat, DefaultSettingsAreTheThreadsEffectiveSettings) {
  const TDateTime value = Encode({2024, 3, 5});
  EXPECT_EQ(rtl::DateToStr(value), "3/5/2024");
  rtl::SetFormatSettings(GermanStyle());
  EXPECT_EQ(rtl::DateToStr(value), "05.03.2024");
  rtl::SetFormatSettings(TFormatSettings::EnUS());
}

// --- parsing ---

TEST(DateUtilsParse, StrToDateFollowsTheShortDateOrder) {
  const int year = CurrentYear();
  struct Case {
    std::string text;
    TFormatSettings settings;
    TParts expected;
  };
  // Spaces around the text and around separators, a trailing date separator, and a two-part text
  // completed with this year are accepted; a year written "0024" in four digits stays 24.
  const std::vector<Case> cases = {
      {"3/5/2024", TFormatSettings::EnUS(), {2024, 3, 5}},
      {" 12/31/2024 ", TFormatSettings::EnUS(), {2024, 12, 31}},
      {"3 / 5 / 2024", TFormatSettings::EnUS(), {2024, 3, 5}},
      {"3/5", TFormatSettings::EnUS(), {year, 3, 5}},
      {"03/05/0024", TFormatSettings::EnUS(), {24, 3, 5}},
      {"05.03.2024", GermanStyle(), {2024, 3, 5}},
      {"5.3.2024", GermanStyle(), {2024, 3, 5}},
      {"31.12.2024.", GermanStyle(), {2024, 12, 31}},
      {"5.3", GermanStyle(), {year, 3, 5}},
      {"2024-03-05", IsoStyle(), {2024, 3, 5}},
      {"03-05", IsoStyle(), {year, 3, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " with " + c.settings.ShortDateFormat);
    EXPECT_EQ(Decode(rtl::StrToDate(c.text, c.settings)), c.expected);
  }
}

TEST(DateUtilsParse, TwoDigitYearsFallWithinFiftyYearsOfThisYear) {
  // The window starts 50 years back; with 2025 the pivot is 1975, so "49" becomes 1949 + 100 =
  // 2049 and "99" stays 1999.
  const int pivot = CurrentYear() - 50;
  for (const int twoDigits : {0, 1, 49, 50, 51, 99}) {
    int expected = pivot / 100 * 100 + twoDigits;
    if (expected < pivot) expected += 100;
    SCOPED_TRACE(twoDigits);
    EXPECT_EQ(Decode(rtl::StrToDate(rtl::Format("1/2/%.2d", {twoDigits}), TFormatSettings::EnUS())).Year, expected);
    EXPECT_GE(expected, pivot);
    EXPECT_LT(expected, pivot + 100);
  }
}

TEST(DateUtilsParse, StrToDateRejects) {
  // In US order "31/12" puts 31 in the month; "3/5/2024" fails with German settings because '/' is
  // not their date separator; the rest have Feb 30, a year of 10000, too few or too many parts, or
  // trailing text including a time.
  const std::vector<std::pair<std::string, TFormatSettings>> cases = {
      {"31/12/2024", TFormatSettings::EnUS()},
      {"2/30/2024", TFormatSettings::EnUS()},
      {"", TFormatSettings::EnUS()},
      {"abc", TFormatSettings::EnUS()},
      {"1/2/3/4", TFormatSettings::EnUS()},
      {"3/5/2024 x", TFormatSettings::EnUS()},
      {"3/5/2024", GermanStyle()},
      {"1.2.10000", GermanStyle()},
      {"3", TFormatSettings::EnUS()},
      {"3/5/2024 10:00", TFormatSettings::EnUS()},
  };
  for (const auto& [text, settings] : cases) {
    SCOPED_TRACE(text + " with " + settings.ShortDateFormat);
    TDateTime value;
    EXPECT_FALSE(rtl::TryStrToDate(text, value, settings));
    EXPECT_EQ(testsupport::MessageOf<rtl::EConvertError>([&] { rtl::StrToDate(text, settings); }), "'" + text + "' is not a valid date");
  }
}

TEST(DateUtilsParse, StrToTime) {
  struct Case {
    std::string text;
    TFormatSettings settings;
    TParts expected;
  };
  const TFormatSettings en = TFormatSettings::EnUS();
  TFormatSettings dotted = GermanStyle();
  dotted.TimeSeparator = ".";
  // A lone number is an hour, AM or PM may come before or after the time, 12 AM is hour 0, and
  // second fractions are decimal, so ".5" is 500 ms and ".045" is 45 ms, using the settings'
  // decimal separator.
  const std::vector<Case> cases = {
      {"14:07", en, {1899, 12, 30, 14, 7}},
      {"7", en, {1899, 12, 30, 7}},
      {"2:07 PM", en, {1899, 12, 30, 14, 7}},
      {"2:07:09 pm", en, {1899, 12, 30, 14, 7, 9}},
      {"12:00 AM", en, {1899, 12, 30, 0, 0}},
      {"12:30 PM", en, {1899, 12, 30, 12, 30}},
      {"AM 9:15", en, {1899, 12, 30, 9, 15}},
      {"14:07:09.045", en, {1899, 12, 30, 14, 7, 9, 45}},
      {"14:07:09.5", en, {1899, 12, 30, 14, 7, 9, 500}},
      {" 23:59:59 ", en, {1899, 12, 30, 23, 59, 59}},
      {"14.07.09", dotted, {1899, 12, 30, 14, 7, 9}},
      {"14:07:09,25", GermanStyle(), {1899, 12, 30, 14, 7, 9, 250}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Decode(rtl::StrToTime(c.text, c.settings)), c.expected);
  }
  // Rejected for hour 25, 13 with PM, minute or second 60, empty or letters, a trailing separator,
  // an unknown marker, or a separator with no fraction digits.
  for (const std::string text : {"25:00", "13:00 PM", "1:60", "1:00:60", "", "x", "12:", "10:00 XM", "14:07:09."}) {
    SCOPED_TRACE(text);
    TDateTime value;
    EXPECT_FALSE(rtl::TryStrToTime(text, value, en));
    EXPECT_EQ(testsupport::MessageOf<rtl::EConvertError>([&] { rtl::StrToTime(text, en); }), "'" + text + "' is not a valid time");
  }
}

TEST(DateUtilsParse, StrToDateTime) {
  const TFormatSettings en = TFormatSettings::EnUS();
  EXPECT_EQ(Decode(rtl::StrToDateTime("3/5/2024 2:07:09 PM", en)), (TParts{2024, 3, 5, 14, 7, 9}));
  // A date alone gives midnight and a time alone gives 30 December 1899; 1850 lies before the
  // epoch.
  EXPECT_EQ(Decode(rtl::StrToDateTime("3/5/2024", en)), (TParts{2024, 3, 5}));
  EXPECT_EQ(Decode(rtl::StrToDateTime("14:07", en)), (TParts{1899, 12, 30, 14, 7}));
  EXPECT_EQ(Decode(rtl::StrToDateTime("6/15/1850 10:30", en)), (TParts{1850, 6, 15, 10, 30}));
  for (const std::string text : {"3/5/2024 x", "3/5/2024 25:00", "", "x 10:00"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(testsupport::MessageOf<rtl::EConvertError>([&] { rtl::StrToDateTime(text, en); }), "'" + text + "' is not a valid date and time");
  }
}

TEST(DateUtilsParse, DateTimeTextRoundTrips) {
  const std::vector<TParts> values = {{2024, 3, 5, 14, 7, 9},
                                      {2024, 12, 31, 0, 0, 1},
                                      {1850, 6, 15, 10, 30},
                                      {1899, 12, 29, 6},
                                      {2000, 2, 29, 23, 59, 59}};
  // Round trips include a midnight value whose time DateTimeToStr leaves out, and 29 December
  // 1899, which lies before the epoch.
  for (const TFormatSettings& settings : {TFormatSettings::EnUS(), GermanStyle(), IsoStyle()}) {
    for (const TParts& parts : values) {
      const std::string text = rtl::DateTimeToStr(Encode(parts), settings);
      SCOPED_TRACE(text);
      EXPECT_EQ(Decode(rtl::StrToDateTime(text, settings)), parts);
    }
  }
}

// --- ISO 8601 ---

TEST(DateUtilsIso8601, DateToISO8601WritesUtcWithMilliseconds) {
  // With no second argument the value is written as UTC, always with three millisecond digits and
  // 'Z'.
  EXPECT_EQ(rtl::DateToISO8601(Encode({2024, 3, 5, 14, 7, 9, 45})), "2024-03-05T14:07:09.045Z");
  EXPECT_EQ(rtl::DateToISO8601(Encode({1, 1, 1})), "0001-01-01T00:00:00.000Z");
  EXPECT_EQ(rtl::DateToISO8601(-1.25), "1899-12-29T06:00:00.000Z");
}

TEST(DateUtilsIso8601, ISO8601ToDateReadsTheCommonForms) {
  // Offsets are subtracted to reach UTC: 14:07+02:00 is 12:07, 01:00+05 falls on the previous day,
  // and 23:30-01:00 crosses into 2025; fraction digits past three are dropped, and 01:00+01:00 on
  // 1 January of the year 1 is exactly the first moment allowed.
  const std::vector<std::pair<std::string, TParts>> cases = {
      {"2024-03-05T14:07:09.045Z", {2024, 3, 5, 14, 7, 9, 45}},
      {"2024-03-05", {2024, 3, 5}},
      {"20240305", {2024, 3, 5}},
      {"20240305T140709Z", {2024, 3, 5, 14, 7, 9}},
      {"2024-03-05T14:07", {2024, 3, 5, 14, 7}},
      {"2024-03-05T14:07:09", {2024, 3, 5, 14, 7, 9}},
      {"2024-03-05t14:07:09z", {2024, 3, 5, 14, 7, 9}},
      {"2024-03-05 14:07:09Z", {2024, 3, 5, 14, 7, 9}},
      {"2024-03-05T14:07:09.5Z", {2024, 3, 5, 14, 7, 9, 500}},
      {"2024-03-05T14:07:09,123456Z", {2024, 3, 5, 14, 7, 9, 123}},
      {"2024-03-05T14:07:09+02:00", {2024, 3, 5, 12, 7, 9}},
      {"2024-03-05T14:07:09-0130", {2024, 3, 5, 15, 37, 9}},
      {"2024-03-05T01:00:00+05", {2024, 3, 4, 20, 0}},
      {"2024-12-31T23:30:00-01:00", {2025, 1, 1, 0, 30}},
      {"1899-12-29T06:00:00Z", {1899, 12, 29, 6}},
      {"1899-12-30T02:00:00+04:00", {1899, 12, 29, 22}},
      {"0001-01-01T00:00:00Z", {1, 1, 1}},
      {"0001-01-01T01:00:00+01:00", {1, 1, 1}},
      {"9999-12-31T23:59:59.999Z", {9999, 12, 31, 23, 59, 59, 999}},
  };
  for (const auto& [text, parts] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Decode(rtl::ISO8601ToDate(text)), parts);
  }
}

TEST(DateUtilsIso8601, ISO8601ToDateRejects) {
  // Besides malformed forms such as a one-digit month or offset, a dangling 'T', an hour without
  // minutes or an offset of 24, texts are refused when the offset moves the moment outside the
  // years 1 to 9999.
  for (const std::string text :
       {"", "2024-3-5", "2024-03-05T", "2024-03-05T25:00", "2024-02-30", "2024-03-05T14:07:09+2", "2024-03-05X",
        "2024-03-05T14:07:09Zjunk", "2024-03-05T14", "2024-03-05T14:07:09.Z", "2024-03-05T14:07:09+24:00", "24-03-05",
        // moments before the year 1 or after 9999, which no date holds
        "0001-01-01T00:00:00+01:00", "9999-12-31T23:30:00-01:00", "0000-12-31T23:06:32Z", "0000-02-30T00:00:00Z"}) {
    SCOPED_TRACE(text);
    TDateTime value;
    EXPECT_FALSE(rtl::TryISO8601ToDate(text, value));
    EXPECT_EQ(testsupport::MessageOf<rtl::EConvertError>([&] { rtl::ISO8601ToDate(text); }), "'" + text + "' is not a valid ISO8601 date");
  }
}

TEST(DateUtilsIso8601, UtcTextRoundTrips) {
  for (const TParts& parts : std::vector<TParts>{{2024, 3, 5, 14, 7, 9, 45},
                                                 {1850, 6, 15, 10, 30, 0, 1},
                                                 {1899, 12, 29, 23, 59, 59, 999},
                                                 {9999, 12, 31, 23}}) {
    const TDateTime value = Encode(parts);
    SCOPED_TRACE(rtl::DateToISO8601(value));
    EXPECT_EQ(Decode(rtl::ISO8601ToDate(rtl::DateToISO8601(value))), parts);
  }
}

TEST(DateUtilsIso8601, LocalTimesCarryTheZonesOffset) {
  // POSIX zone signs are inverted, so "-1" is one hour east; summer time runs from the last Sunday
  // of March to the last Sunday of October at 03:00.
  const TTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const TDateTime winter = Encode({2024, 1, 15, 12, 0});
  const TDateTime summer = Encode({2024, 7, 15, 12, 0});
  EXPECT_EQ(rtl::DateToISO8601(winter, false), "2024-01-15T12:00:00.000+01:00");
  EXPECT_EQ(rtl::DateToISO8601(summer, false), "2024-07-15T12:00:00.000+02:00");
  // With false, UTC text becomes local time (10:00Z is 12:00 in July); with true, text with an
  // offset becomes UTC (12:00+01:00 is 11:00).
  EXPECT_EQ(Decode(rtl::ISO8601ToDate("2024-07-15T10:00:00Z", false)), (TParts{2024, 7, 15, 12, 0}));
  EXPECT_EQ(Decode(rtl::ISO8601ToDate("2024-01-15T12:00:00+01:00", true)), (TParts{2024, 1, 15, 11, 0}));
  for (const TDateTime value : {winter, summer}) {
    SCOPED_TRACE(rtl::DateToISO8601(value, false));
    EXPECT_EQ(Decode(rtl::ISO8601ToDate(rtl::DateToISO8601(value, false), false)), Decode(value));
  }
}

TEST(DateUtilsIso8601, LocalTextNamesTheSameMomentWhenTheZonesOffsetHasSeconds) {
  struct TCase {
    const char* zone;
    TParts local;
    std::string text;
  };
  // An ISO offset holds only minutes, so a zone offset with seconds makes the text UTC: 12:00 at
  // -2:30:52 is 14:30:52Z. When that UTC moment passes the year 9999, the whole minute west,
  // -00:01, is written instead, with the local time moved 30 s earlier.
  const std::vector<TCase> cases = {
      // Newfoundland kept its local mean time, -3:30:52 (-2:30:52 in summer), until 1935: written in UTC.
      {"America/St_Johns", {1930, 6, 1, 12, 0}, "1930-06-01T14:30:52.000Z"},
      {"America/St_Johns", {1, 1, 1}, "0001-01-01T03:30:52.000Z"},
      // East of UTC the start of the year 1 is still in the year 0 in UTC.
      {"Europe/Berlin", {1, 1, 1}, "0000-12-31T23:06:32.000Z"},
      {"XYZ-0:00:30", {1, 1, 1, 0, 0, 10}, "0000-12-31T23:59:40.000Z"},
      // West of UTC the end of the year 9999 is past it in UTC: the whole minute west of the offset, 30 s earlier.
      {"XYZ0:00:30", {9999, 12, 31, 23, 59, 45}, "9999-12-31T23:59:15.000-00:01"},
      {"XYZ0:00:30", {9999, 12, 31, 23, 0}, "9999-12-31T23:00:30.000Z"},
      // Whole-minute offsets are written as they are.
      {"America/St_Johns", {2024, 1, 15, 12, 0}, "2024-01-15T12:00:00.000-03:30"},
      {"America/St_Johns", {2024, 7, 15, 12, 0}, "2024-07-15T12:00:00.000-02:30"},
  };
  for (const TCase& c : cases) {
    // Built inside the loop, so each case's zone is set and then restored before the next case.
    const TTimeZone zone(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " " + testing::PrintToString(c.local));
    const std::string text = rtl::DateToISO8601(Encode(c.local), false);
    EXPECT_EQ(text, c.text);
    TDateTime back;
    ASSERT_TRUE(rtl::TryISO8601ToDate(text, back, false)) << text;
    EXPECT_EQ(Decode(back), c.local) << text;
  }
}

TEST(DateUtilsIso8601, WestOfGreenwichAndUtcZones) {
  {
    // A positive POSIX offset is west of UTC, written as -03:30; the zero offset of "UTC0" is
    // written as 'Z' rather than +00:00.
    const TTimeZone zone("XYZ+03:30");
    EXPECT_EQ(rtl::DateToISO8601(Encode({2024, 1, 15, 12, 0}), false), "2024-01-15T12:00:00.000-03:30");
  }
  {
    const TTimeZone zone("UTC0");
    EXPECT_EQ(rtl::DateToISO8601(Encode({2024, 1, 15, 12, 0}), false), "2024-01-15T12:00:00.000Z");
  }
}

}  // namespace
