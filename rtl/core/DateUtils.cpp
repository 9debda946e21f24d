/*
 * Converts between calendar fields, text and a day-count value whose whole part counts days from
 * 30 December 1899 and whose fraction is the time of day, and reads the system clock. Decoding
 * splits a value with ToStamp into a day number and a non-negative millisecond count; differences
 * and offsets use a linear millisecond line built from it; calendar arithmetic uses DaysFromCivil
 * and CivilFromDays. Text is written by TDateTimeFormatter from a format string and
 * TFormatSettings, and read back by TDateTimeScanner, whose Date and Time calls share one read
 * position. ISO 8601 text is parsed by TIsoScanner into UTC milliseconds and written by
 * DateToISO8601, with local offsets taken from the C library's time zone functions.
 */
#include "rtl/core/DateUtils.h"

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdint>

#include "rtl/core/SysUtils.h"

namespace rtl {

namespace {

constexpr std::int64_t kMSecsPerDay = 86400000;
constexpr std::int64_t kMinDay = -693593;      // 1 January 0001
constexpr std::int64_t kMaxDay = 2958465;      // 31 December 9999
constexpr std::int64_t kUnixEpochDay = 25569;  // 1 January 1970

// Days between 1 January 1970 and a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts the year from March, so February and its leap day come last: January and February
  // belong to the previous year.
  y -= m <= 2 ? 1 : 0;
  // An era is 400 years (146097 days); subtracting 399 first makes the division round down for
  // negative years, so year -1 gives era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March: March 1 gives 0, and January 1 gives (153*10+2)/5 = 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  // Adds a day every fourth year but not every hundredth, which inside one 400-year era gives
  // exactly the Gregorian leap years.
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves the origin to 1 January 1970. Traced for that day: y 1969, era 4, yoe 369, doy
  // 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: z counts days from 1 January 1970, negative before it, and y, m, d
// receive the proleptic Gregorian date.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Removes the leap days counted so far (one per 1460 days, given back every 36524 and taken
  // again at 146096), so a plain division by 365 yields the year of the era, 0..399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March (0) to February (11); the next lines turn it back into the day of
  // the month and the calendar month.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

// The class library's time stamp: the day number and the milliseconds of that day.
struct TStamp {
  // The value's whole part, truncated toward zero, so a negative value keeps its own day number.
  std::int64_t Day = 0;
  // The magnitude of the fractional part in milliseconds, 0..86399999.
  std::int64_t MSec = 0;
};

TStamp ToStamp(TDateTime value) {
  // Rounds to the nearest millisecond before splitting, so 1.9999999999 becomes 172800000 ms: Day
  // 2, MSec 0 rather than 23:59:59.999 on day 1. For -1.25, ms is -108000000, giving Day -1 and
  // MSec 21600000 (06:00), so a negative value's fraction counts forward from the start of its
  // day.
  const auto ms = std::llround(static_cast<double>(value) * kMSecsPerDay);
  return {ms / kMSecsPerDay, std::abs(ms % kMSecsPerDay)};
}

TDateTime FromStamp(TStamp stamp) {
  const double time = static_cast<double>(stamp.MSec) / kMSecsPerDay;
  const auto day = static_cast<double>(stamp.Day);
  // Undoes ToStamp's sign rule: the time is added for day 0 and later and subtracted for negative
  // days, so {-1, 21600000} gives -1.25 again.
  return stamp.Day >= 0 ? day + time : day - time;
}

// Milliseconds on a straight time line (0 = 30 December 1899 00:00), for differences and offsets.
std::int64_t ToLinear(TDateTime value) {
  const TStamp stamp = ToStamp(value);
  // Here -1.25 (06:00 on 29 December 1899) becomes -86400000 + 21600000 = -64800000, 18 hours
  // before the origin, so subtracting two results gives their real distance.
  return stamp.Day * kMSecsPerDay + stamp.MSec;
}

TDateTime FromLinear(std::int64_t ms) {
  // Integer division truncates toward zero, so a negative remainder is carried into the previous
  // day: -64800000 gives day 0 and msec -64800000, corrected to day -1 and msec 21600000, which
  // FromStamp turns into -1.25.
  std::int64_t day = ms / kMSecsPerDay;
  std::int64_t msec = ms % kMSecsPerDay;
  if (msec < 0) {
    --day;
    msec += kMSecsPerDay;
  }
  return FromStamp({day, msec});
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  // Rounds the quotient down instead of toward zero: FloorDiv(-1, 1000) is -1 where -1 / 1000 is
  // 0. b must not be 0.
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

time_t ToUnixSeconds(std::int64_t linear) {
  // Shifts the origin to 1 January 1970 and floors to whole seconds, so a moment 1 ms before 1970
  // gives -1, not 0.
  return static_cast<time_t>(FloorDiv(linear - kUnixEpochDay * kMSecsPerDay, 1000));
}

// The local UTC offset in milliseconds at a moment given in UTC.
std::int64_t LocalOffsetAtUtc(std::int64_t utcLinear) {
  const time_t seconds = ToUnixSeconds(utcLinear);
  tm fields{};
  localtime_r(&seconds, &fields);
  // tm_gmtoff, filled by localtime_r, is the offset in seconds east of UTC that applies at that
  // moment, daylight saving included.
  return static_cast<std::int64_t>(fields.tm_gmtoff) * 1000;
}

// The local UTC offset in milliseconds at a local wall-clock time.
std::int64_t LocalOffsetAtLocal(std::int64_t localLinear) {
  const time_t wallClock = ToUnixSeconds(localLinear);
  tm fields{};
  // The wall-clock reading is treated as UTC only to split it into fields; gmtime_r does that
  // without applying any zone.
  gmtime_r(&wallClock, &fields);
  // With tm_isdst -1, mktime decides itself whether daylight saving applies at that wall-clock
  // time, and it fills tm_gmtoff with the offset it chose.
  fields.tm_isdst = -1;
  mktime(&fields);
  return static_cast<std::int64_t>(fields.tm_gmtoff) * 1000;
}

struct TLocalNow {
  tm Fields{};
  // struct tm has no field for milliseconds, so they travel beside it.
  int MilliSecond = 0;
};

TLocalNow LocalNow() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  TLocalNow now;
  // Floored so that the cache key and MilliSecond agree for clock readings before 1970.
  const auto seconds = static_cast<time_t>(FloorDiv(ms, 1000));
  // Every log record reads the clock; the local fields of one second are worked out once per thread.
  thread_local time_t cachedSecond = -1;
  thread_local tm cachedFields{};
  // The cache is per thread, so no lock is needed; localtime_r is called again only when the
  // second changes.
  if (seconds != cachedSecond) {
    localtime_r(&seconds, &cachedFields);
    cachedSecond = seconds;
  }
  now.Fields = cachedFields;
  // Always 0..999, since ms minus its floored whole seconds cannot be negative.
  now.MilliSecond = static_cast<int>(ms - FloorDiv(ms, 1000) * 1000);
  return now;
}

TDateTime LocalDate(const tm& fields) {
  // tm counts years from 1900 and months from 0; EncodeDate throws EConvertError outside the years
  // 1 to 9999.
  return EncodeDate(static_cast<Word>(fields.tm_year + 1900), static_cast<Word>(fields.tm_mon + 1),
                    static_cast<Word>(fields.tm_mday));
}

TDateTime LocalTime(const TLocalNow& now) {
  // A leap second (tm_sec 60) is shown as the second before it.
  return EncodeTime(static_cast<Word>(now.Fields.tm_hour), static_cast<Word>(now.Fields.tm_min),
                    static_cast<Word>(std::min(now.Fields.tm_sec, 59)), static_cast<Word>(now.MilliSecond));
}

TDateTime Combine(TDateTime date, TDateTime time) {
  // Follows FromStamp's sign rule: before 30 December 1899 the time is subtracted, so date -1 and
  // time 0.25 give -1.25, which decodes to 06:00 on 29 December.
  return date >= 0 ? date + time : date - time;
}

void AppendPadded(std::string& out, int value, int width) {
  const std::string digits = std::to_string(value);
  // Pads with zeros up to width but never cuts: 7 at width 2 gives "07", 12345 at width 4 gives
  // "12345".
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
  out += digits;
}

// --- FormatDateTime ---

class TDateTimeFormatter {
 public:
  TDateTimeFormatter(TDateTime value, const TFormatSettings& settings) : FSettings(settings) {
    // Everything is decoded once here; a value outside the years 1 to 9999 leaves the date fields
    // 0. FSettings is a reference, so the settings must outlive the formatter.
    DecodeDateTime(value, FYear, FMonth, FDay, FHour, FMinute, FSecond, FMilliSecond);
    FDayOfWeek = DayOfWeek(value);
  }

  // Nested patterns (c, ddddd, t ...) are expanded two levels deep at most, so settings that name themselves end.
  void Append(std::string_view fmt, int level) {
    // Remembers the last pattern letter, so "m" straight after an hour, as in "hh:mm" where ':' is
    // no letter, means minutes; a letter in between, as in "h dd mm", makes it the month again.
    char lastToken = ' ';
    std::size_t i = 0;
    while (i < fmt.size()) {
      const char c = fmt[i];
      char token = UpCase(c);
      if (token >= 'A' && token <= 'Z') {
        if (token == 'M' && lastToken == 'H') token = 'N';
        lastToken = token;
      }
      // The run length of the same letter, case ignored, or 1 for any other character; the loop
      // advances by it at the end, so each case handles a whole run.
      const std::size_t count = CountRun(fmt, i);
      switch (token) {
        case 'Y':
          // "y" and "yy" give the last two digits (1987 gives "87"); three or more letters give at
          // least four digits.
          if (count <= 2) {
            AppendPadded(FResult, FYear % 100, 2);
          } else {
            AppendPadded(FResult, FYear, 4);
          }
          break;
        case 'G':
        case 'E':
          break;  // era names and years: not used by this system
        case 'M':
          // "m" is unpadded, "mm" two digits, "mmm" the short name and four or more letters the
          // long name, indexed by month 1..12 minus 1.
          if (count <= 2) {
            AppendPadded(FResult, FMonth, static_cast<int>(count));
          } else if (FMonth != 0) {  // 0 for values outside the calendar
            FResult += (count == 3 ? FSettings.ShortMonthNames : FSettings.LongMonthNames)[FMonth - 1];
          }
          break;
        case 'D':
          // Days follow the same scheme, with weekday names indexed by FDayOfWeek (1 is Sunday);
          // "ddddd" expands ShortDateFormat and six or more letters LongDateFormat.
          if (count <= 2) {
            AppendPadded(FResult, FDay, static_cast<int>(count));
          } else if (count <= 4) {
            FResult += (count == 3 ? FSettings.ShortDayNames : FSettings.LongDayNames)[FDayOfWeek - 1];
          } else if (level < 2) {
            Append(count == 5 ? FSettings.ShortDateFormat : FSettings.LongDateFormat, level + 1);
          }
          break;
        case 'H':
          // The hour runs 1..12 only when an AM/PM group follows before another hour; "h" is
          // unpadded, "hh" or longer two digits.
          AppendPadded(FResult, TwelveHourFollows(fmt.substr(i + count)) ? Hour12() : FHour, count >= 2 ? 2 : 1);
          break;
        case 'N':
          AppendPadded(FResult, FMinute, count >= 2 ? 2 : 1);
          break;
        case 'S':
          AppendPadded(FResult, FSecond, count >= 2 ? 2 : 1);
          break;
        case 'Z':
          // "z" and "zz" are unpadded; "zzz" or longer pads to three, so 5 ms is "005".
          AppendPadded(FResult, FMilliSecond, count >= 3 ? 3 : 1);
          break;
        case 'T':
          // "t" expands ShortTimeFormat, "tt" or longer LongTimeFormat; at level 2 these letters
          // write nothing.
          if (level < 2) Append(count == 1 ? FSettings.ShortTimeFormat : FSettings.LongTimeFormat, level + 1);
          break;
        case 'C':
          if (level < 2) {
            Append(FSettings.ShortDateFormat, level + 1);
            // "c" writes the long time, after a blank, only when the time of day is not exactly
            // midnight.
            if (FHour != 0 || FMinute != 0 || FSecond != 0 || FMilliSecond != 0) {
              FResult += ' ';
              Append(FSettings.LongTimeFormat, level + 1);
            }
          }
          break;
        case 'A':
          // The group's length, which need not equal count, comes from AppendAmPm, so the shared i
          // += count is skipped.
          i += AppendAmPm(fmt.substr(i));
          continue;
        case '/':
          FResult += FSettings.DateSeparator;
          break;
        case ':':
          FResult += FSettings.TimeSeparator;
          break;
        case '"':
        case '\'': {
          // Text between matching quotes is copied without them; an unclosed quote copies the rest
          // of the pattern, and i then passes the end, which ends the loop.
          const std::size_t close = fmt.find(c, i + 1);
          const std::size_t end = close == std::string_view::npos ? fmt.size() : close;
          FResult.append(fmt.substr(i + 1, end - i - 1));
          i = end + 1;
          continue;
        }
        default:
          // Unknown letters are copied as their whole run, other characters one at a time.
          FResult.append(fmt.substr(i, count));
          break;
      }
      i += count;
    }
  }

  // Moves the text out, leaving FResult moved-from; call it once, after every Append.
  std::string Result() { return std::move(FResult); }

 private:
  // Pattern letters repeat ("yyyy"); other characters stand alone.
  static std::size_t CountRun(std::string_view fmt, std::size_t i) {
    // In "yyyy-mm" the run at 0 is 4; "Yy" counts as a run of 2 since case is ignored.
    const char upper = UpCase(fmt[i]);
    if (upper < 'A' || upper > 'Z') return 1;
    std::size_t end = i + 1;
    while (end < fmt.size() && UpCase(fmt[end]) == upper) ++end;
    return end - i;
  }

  // An hour is 12-hour when the next "a" outside quotes, before any further hour, starts an AM/PM group.
  static bool TwelveHourFollows(std::string_view rest) {
    bool quoted = false;
    // Quote characters toggle quoting, so "hh:nn AM/PM" gives true while "hh 'am/pm'" and a lone
    // "a" give false.
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const char c = UpCase(rest[i]);
      if (c == '"' || c == '\'') {
        quoted = !quoted;
      } else if (!quoted && c == 'A') {
        return StartsText("AM/PM", rest.substr(i)) || StartsText("A/P", rest.substr(i)) ||
               StartsText("AMPM", rest.substr(i));
      } else if (!quoted && c == 'H') {
        return false;
      }
    }
    return false;
  }

  // 0 and 12 both show as 12, 13 as 1.
  int Hour12() const { return FHour % 12 == 0 ? 12 : FHour % 12; }

  // Writes the group starting with "a" and returns its length. am/pm and a/p keep the pattern's own letter case.
  std::size_t AppendAmPm(std::string_view rest) {
    // "AM/PM" copies two letters of the pattern itself (substr(3, 2) is "PM" or "pm"), "a/p" one
    // of them; only "ampm" uses the settings' strings.
    const bool pm = FHour >= 12;
    if (StartsText("AM/PM", rest)) {
      FResult.append(rest.substr(pm ? 3 : 0, 2));
      return 5;
    }
    if (StartsText("A/P", rest)) {
      FResult += rest[pm ? 2 : 0];
      return 3;
    }
    if (StartsText("AMPM", rest)) {
      FResult += pm ? FSettings.TimePMString : FSettings.TimeAMString;
      return 4;
    }
    if (StartsText("AAAA", rest)) {
      FResult += FSettings.LongDayNames[FDayOfWeek - 1];
      return 4;
    }
    if (StartsText("AAA", rest)) {
      FResult += FSettings.ShortDayNames[FDayOfWeek - 1];
      return 3;
    }
    // An "a" that starts no group is copied as a literal.
    FResult += rest[0];
    return 1;
  }

  const TFormatSettings& FSettings;
  Word FYear = 0, FMonth = 0, FDay = 0, FHour = 0, FMinute = 0, FSecond = 0, FMilliSecond = 0;
  // 1..7 as DayOfWeek returns it, used minus 1 as a name index.
  int FDayOfWeek = 1;
  std::string FResult;
};

// --- date and time text ---

enum class TDateOrder { MDY, DMY, YMD };

TDateOrder DateOrderOf(std::string_view shortDateFormat) {
  // The first unquoted y, m or d decides: "dd/mm/yyyy" gives DMY, "yyyy-mm-dd" YMD; a format with
  // none of them gives MDY.
  bool quoted = false;
  for (char c : shortDateFormat) {
    if (c == '"' || c == '\'') quoted = !quoted;
    if (quoted) continue;
    switch (UpCase(c)) {
      case 'Y':
        return TDateOrder::YMD;
      case 'M':
        return TDateOrder::MDY;
      case 'D':
        return TDateOrder::DMY;
      default:
        break;
    }
  }
  return TDateOrder::MDY;
}

// Two-digit years fall in the hundred years that start 50 years before this one.
int ExpandTwoDigitYear(int year) {
  // The window runs from 50 years before the current year: were the current year 2050, the pivot
  // is 2000, so 30 becomes 2030 and 99 becomes 2099.
  const int pivot = LocalNow().Fields.tm_year + 1900 - 50;
  year += pivot / 100 * 100;
  return year < pivot ? year + 100 : year;
}

class TDateTimeScanner {
 public:
  // Both views refer to the caller's text and settings, which must outlive the scanner.
  TDateTimeScanner(std::string_view text, const TFormatSettings& settings) : FText(text), FSettings(settings) {}

  bool AtEnd() {
    // Trailing blanks are allowed before the end.
    SkipBlanks();
    return FPos == FText.size();
  }

  bool Date(TDateTime& value) {
    int n[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    // Two numbers with the date separator between them are required; the third part is optional.
    if (!Number(n[0], digits[0]) || !Text(FSettings.DateSeparator) || !Number(n[1], digits[1])) return false;
    const std::size_t afterTwo = FPos;
    const bool hasYear = Text(FSettings.DateSeparator) && Number(n[2], digits[2]);
    if (hasYear) {
      Text(FSettings.DateSeparator);  // locales whose dates end with the separator ("2024. 12. 31.")
    } else {
      // Text and Number may have used blanks or a separator before failing; going back leaves
      // "12/31/" with its last "/" unread, which AtEnd then rejects.
      FPos = afterTwo;
    }
    int year = 0;
    int month = 0;
    int day = 0;
    int yearDigits = 4;
    // With two numbers they are month and day (day and month for DMY, month and day for YMD) and
    // the current local year is used.
    switch (DateOrderOf(FSettings.ShortDateFormat)) {
      case TDateOrder::MDY:
        month = n[0], day = n[1], year = n[2], yearDigits = digits[2];
        break;
      case TDateOrder::DMY:
        day = n[0], month = n[1], year = n[2], yearDigits = digits[2];
        break;
      case TDateOrder::YMD:
        if (hasYear) {
          year = n[0], month = n[1], day = n[2], yearDigits = digits[0];
        } else {
          month = n[0], day = n[1];
        }
        break;
    }
    if (!hasYear) {
      year = LocalNow().Fields.tm_year + 1900;
    } else if (yearDigits <= 2) {
      year = ExpandTwoDigitYear(year);
    }
    // Checked on int before narrowing to Word; 0 for year, month or day passes here and is
    // rejected by TryEncodeDate.
    if (year > 9999 || month > 12 || day > 31) return false;
    return TryEncodeDate(static_cast<Word>(year), static_cast<Word>(month), static_cast<Word>(day), value);
  }

  bool Time(TDateTime& value) {
    // AM/PM may stand before or after the numbers; the second look happens only when none came
    // first.
    int amPm = AmPm();
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliSecond = 0;
    int digits = 0;
    // Only the hour is required, so "7" is 07:00:00; seconds need minutes, and a fraction needs
    // seconds.
    if (!Number(hour, digits)) return false;
    if (Text(FSettings.TimeSeparator)) {
      if (!Number(minute, digits)) return false;
      if (Text(FSettings.TimeSeparator)) {
        if (!Number(second, digits)) return false;
        if (Text(FSettings.DecimalSeparator) && !Fraction(milliSecond)) return false;
      }
    }
    if (amPm == 0) amPm = AmPm();
    if (amPm != 0) {
      if (hour > 12) return false;
      // 12 AM becomes 0, 12 PM stays 12, 3 PM becomes 15.
      hour = hour % 12 + (amPm == 2 ? 12 : 0);
    }
    if (hour > 23 || minute > 59 || second > 59) return false;
    return TryEncodeTime(static_cast<Word>(hour), static_cast<Word>(minute), static_cast<Word>(second),
                         static_cast<Word>(milliSecond), value);
  }

  // Only the position is reset; TryStrToDateTime uses it to reread the text as a time.
  void Restart() { FPos = 0; }

 private:
  void SkipBlanks() {
    while (FPos < FText.size() && (FText[FPos] == ' ' || FText[FPos] == '\t')) ++FPos;
  }

  bool Number(int& value, int& digits) {
    SkipBlanks();
    value = 0;
    digits = 0;
    while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') {
      // More than nine digits fails, which keeps value inside int; no digits at all fails too.
      if (++digits > 9) return false;
      value = value * 10 + (FText[FPos++] - '0');
    }
    return digits > 0;
  }

  // Digits after the decimal separator as milliseconds; digits past the third are dropped.
  bool Fraction(int& milliSecond) {
    // Each digit's weight is a tenth of the one before: ".5" gives 500, ".1234" gives 100 + 20 + 3
    // + 0 = 123.
    int scale = 100;
    const std::size_t start = FPos;
    for (; FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9'; ++FPos) {
      milliSecond += (FText[FPos] - '0') * scale;
      scale /= 10;
    }
    return FPos > start;
  }

  // Matches text at the current position, or after blanks (so that a blank separator matches itself).
  bool Text(std::string_view expected) {
    // An empty separator never matches, so with an empty DateSeparator no date is read.
    if (expected.empty()) return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
      // A separator such as "." after "31 " fails on the blank first, then matches once SkipBlanks
      // has moved past it.
      if (FText.substr(FPos).starts_with(expected)) {
        FPos += expected.size();
        return true;
      }
      SkipBlanks();
    }
    return false;
  }

  // 1 for AM, 2 for PM, 0 when neither the settings' strings nor "AM"/"PM" stand here.
  int AmPm() {
    SkipBlanks();
    const std::string_view rest = FText.substr(FPos);
    // The settings' strings are tried before "AM" and "PM"; an empty one is skipped, and even k
    // means AM.
    const std::string_view candidates[] = {FSettings.TimeAMString, FSettings.TimePMString, "AM", "PM"};
    for (std::size_t k = 0; k < 4; ++k) {
      const std::string_view candidate = candidates[k];
      if (!candidate.empty() && StartsText(candidate, rest)) {
        FPos += candidate.size();
        return k % 2 == 0 ? 1 : 2;
      }
    }
    return 0;
  }

  std::string_view FText;
  const TFormatSettings& FSettings;
  std::size_t FPos = 0;
};

// --- ISO 8601 ---

class TIsoScanner {
 public:
  explicit TIsoScanner(std::string_view text) : FText(text) {}

  bool Parse(std::int64_t& utcLinear) {
    int year = 0;
    int month = 0;
    int day = 0;
    if (!Digits(4, year)) return false;
    // A '-' after the year selects the extended form, which then needs one before the day too:
    // "20240131" and "2024-01-31" are read, "2024-0131" and "202401-31" are not.
    const bool extended = Skip('-');
    if (!Digits(2, month) || (extended && !Skip('-')) || !Digits(2, day)) return false;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliSecond = 0;
    std::int64_t offset = 0;
    // Text ending after the date means midnight with offset 0, so midnight UTC.
    if (FPos < FText.size()) {
      if (!Skip('T') && !Skip('t') && !Skip(' ')) return false;
      if (!Digits(2, hour)) return false;
      // The colon is optional, so "T1230" and "T12:30" both read.
      Skip(':');
      if (!Digits(2, minute)) return false;
      // Seconds are read only when a colon or digit follows; "T12:30Z" has none.
      if (Skip(':') || Digit()) {
        if (!Digits(2, second)) return false;
        if ((Skip('.') || Skip(',')) && !Fraction(milliSecond)) return false;
      }
      if (!Zone(offset)) return false;
    }
    // The year 0 is read too: DateToISO8601 writes a moment early in the year 1 in a zone east of UTC so.
    TDateTime time;
    // The whole text must be used up; day 31 in April and an hour of 24 both fail here.
    if (FPos != FText.size() || month < 1 || month > 12 || day < 1 ||
        day > DaysInAMonth(static_cast<Word>(year), static_cast<Word>(month)) ||
        !TryEncodeTime(static_cast<Word>(hour), static_cast<Word>(minute), static_cast<Word>(second),
                       static_cast<Word>(milliSecond), time)) {
      return false;
    }
    const std::int64_t dayNumber =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - DaysFromCivil(1899, 12, 30);
    // Subtracting the east offset gives UTC: "2000-01-01T12:00+02:00" becomes 10:00 UTC.
    utcLinear = dayNumber * kMSecsPerDay + ToLinear(time) - offset;
    return true;
  }

 private:
  bool Digit() const { return FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9'; }

  bool Skip(char c) {
    if (FPos >= FText.size() || FText[FPos] != c) return false;
    ++FPos;
    return true;
  }

  // Exactly count digits or failure; FPos may have moved, but Parse then fails as a whole.
  bool Digits(int count, int& value) {
    value = 0;
    for (int k = 0; k < count; ++k) {
      if (!Digit()) return false;
      value = value * 10 + (FText[FPos++] - '0');
    }
    return true;
  }

  bool Fraction(int& milliSecond) {
    int scale = 100;
    if (!Digit()) return false;
    for (; Digit(); ++FPos) {
      milliSecond += (FText[FPos] - '0') * scale;
      scale /= 10;
    }
    return true;
  }

  // "Z", "+hh:mm", "+hhmm", "+hh" or nothing; offset in milliseconds east of UTC.
  bool Zone(std::int64_t& offset) {
    // The end of the text means no zone and leaves offset as the caller set it.
    if (Skip('Z') || Skip('z') || FPos == FText.size()) return true;
    // The sign is read before Skip consumes it.
    const bool west = FText[FPos] == '-';
    if (!Skip('+') && !Skip('-')) return false;
    int hours = 0;
    int minutes = 0;
    if (!Digits(2, hours)) return false;
    // Minutes are optional: "+05" is five hours, "+0530" and "+05:30" five and a half.
    if (Skip(':') || Digit()) {
      if (!Digits(2, minutes)) return false;
    }
    if (hours > 23 || minutes > 59) return false;
    // "-05:30" gives -(5*60 + 30) * 60000 = -19800000.
    offset = (hours * 60 + minutes) * std::int64_t{60000} * (west ? -1 : 1);
    return true;
  }

  std::string_view FText;
  std::size_t FPos = 0;
};

}  // namespace

// --- encoding and decoding ---

bool IsLeapYear(Word year) {
  // 1900 is not a leap year, 2000 is; year 0 counts as one, so DaysInAMonth(0, 2) is 29 for
  // TIsoScanner.
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

Word DaysInAMonth(Word year, Word month) {
  static constexpr Word kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 0 for any month outside 1..12, which makes every day check against it fail.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(Word year, Word month, Word day, TDateTime& value) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month)) return false;
  // Days relative to 30 December 1899: that day gives 0, 1 January 1900 gives 2. On failure value
  // is left unchanged.
  value = static_cast<double>(DaysFromCivil(year, month, day) - DaysFromCivil(1899, 12, 30));
  return true;
}

TDateTime EncodeDate(Word year, Word month, Word day) {
  TDateTime value;
  if (!TryEncodeDate(year, month, day, value)) throw EConvertError("Invalid argument to date encode");
  return value;
}

bool TryEncodeTime(Word hour, Word minute, Word second, Word milliSecond, TDateTime& value) {
  if (hour > 23 || minute > 59 || second > 59 || milliSecond > 999) return false;
  const std::int64_t ms = ((hour * 60 + minute) * 60 + second) * std::int64_t{1000} + milliSecond;
  // 12:00 gives 0.5 and 06:00 gives 0.25.
  value = static_cast<double>(ms) / kMSecsPerDay;
  return true;
}

TDateTime EncodeTime(Word hour, Word minute, Word second, Word milliSecond) {
  TDateTime value;
  if (!TryEncodeTime(hour, minute, second, milliSecond, value)) throw EConvertError("Invalid argument to time encode");
  return value;
}

bool TryEncodeDateTime(Word year, Word month, Word day, Word hour, Word minute, Word second, Word milliSecond,
                       TDateTime& value) {
  TDateTime date;
  TDateTime time;
  // Both parts are checked before value is written, so a failure leaves it unchanged.
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, milliSecond, time)) return false;
  value = Combine(date, time);
  return true;
}

TDateTime EncodeDateTime(Word year, Word month, Word day, Word hour, Word minute, Word second, Word milliSecond) {
  const TDateTime date = EncodeDate(year, month, day);
  return Combine(date, EncodeTime(hour, minute, second, milliSecond));
}

void DecodeDate(TDateTime value, Word& year, Word& month, Word& day) {
  year = month = day = 0;
  // Non-finite values and values beyond the calendar give 0/0/0 before ToStamp scales them; year 0
  // is what DateToISO8601 and TryISO8601ToDate test for.
  if (!std::isfinite(static_cast<double>(value)) || std::fabs(static_cast<double>(value)) > kMaxDay + 1) return;
  const TStamp stamp = ToStamp(value);
  if (stamp.Day < kMinDay || stamp.Day > kMaxDay) return;
  std::int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  // Day counts from 30 December 1899 and CivilFromDays from 1970; adding DaysFromCivil(1899, 12,
  // 30), which is -25569, converts between them.
  CivilFromDays(stamp.Day + DaysFromCivil(1899, 12, 30), y, m, d);
  year = static_cast<Word>(y);
  month = static_cast<Word>(m);
  day = static_cast<Word>(d);
}

void DecodeTime(TDateTime value, Word& hour, Word& minute, Word& second, Word& milliSecond) {
  hour = minute = second = milliSecond = 0;
  if (!std::isfinite(static_cast<double>(value)) || std::fabs(static_cast<double>(value)) > kMaxDay + 1) return;
  // ToStamp gives a negative value's fraction as a magnitude, so -1.25 decodes to 06:00.
  const std::int64_t ms = ToStamp(value).MSec;
  hour = static_cast<Word>(ms / 3600000);
  minute = static_cast<Word>(ms / 60000 % 60);
  second = static_cast<Word>(ms / 1000 % 60);
  milliSecond = static_cast<Word>(ms % 1000);
}

void DecodeDateTime(TDateTime value, Word& year, Word& month, Word& day, Word& hour, Word& minute, Word& second,
                    Word& milliSecond) {
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, milliSecond);
}

int DayOfWeek(TDateTime value) {
  // 30 December 1899 was a Saturday.
  const std::int64_t shifted = (ToStamp(value).Day + 6) % 7;
  // 1 is Sunday and 7 Saturday: day 0 gives (0+6) % 7 + 1 = 7, day -1 gives 6. The remainder is
  // negative for days below -6, hence the +7.
  return static_cast<int>(shifted < 0 ? shifted + 7 : shifted) + 1;
}

// --- the clock ---

TDateTime Now() {
  // One clock reading feeds both parts, so date and time come from the same instant.
  const TLocalNow now = LocalNow();
  return LocalDate(now.Fields) + LocalTime(now);
}

TDateTime Date() {
  return LocalDate(LocalNow().Fields);
}

TDateTime Time() {
  return LocalTime(LocalNow());
}

TDateTime NowUTC() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The system clock counts milliseconds from 1970; no time zone is applied.
  return FromLinear(kUnixEpochDay * kMSecsPerDay + ms);
}

Int64 MilliSecondsBetween(TDateTime now, TDateTime then) {
  // Taken on the linear line, so it is right across 30 December 1899: -1.25 and 0.25 are 24 hours
  // apart (-64800000 and 21600000), though their values differ by 1.5.
  return std::abs(ToLinear(now) - ToLinear(then));
}
Int64 SecondsBetween(TDateTime now, TDateTime then) {
  return MilliSecondsBetween(now, then) / 1000;
}
Int64 MinutesBetween(TDateTime now, TDateTime then) {
  // Truncates: 59999 ms gives 0 minutes.
  return MilliSecondsBetween(now, then) / 60000;
}

// --- text ---

std::string FormatDateTime(std::string_view fmt, TDateTime value, const TFormatSettings& settings) {
  TDateTimeFormatter formatter(value, settings);
  // An empty format means "c", the short date plus any time.
  formatter.Append(fmt.empty() ? "c" : fmt, 0);
  return formatter.Result();
}

std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.ShortDateFormat, value, settings);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.LongTimeFormat, value, settings);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("c", value, settings);
}

bool TryStrToDate(std::string_view s, TDateTime& value, const TFormatSettings& settings) {
  TDateTimeScanner scanner(s, settings);
  TDateTime date;
  // Anything but blanks after the date fails; value is left unchanged on failure.
  if (!scanner.Date(date) || !scanner.AtEnd()) return false;
  value = date;
  return true;
}

bool TryStrToTime(std::string_view s, TDateTime& value, const TFormatSettings& settings) {
  TDateTimeScanner scanner(s, settings);
  TDateTime time;
  if (!scanner.Time(time) || !scanner.AtEnd()) return false;
  value = time;
  return true;
}

bool TryStrToDateTime(std::string_view s, TDateTime& value, const TFormatSettings& settings) {
  TDateTimeScanner scanner(s, settings);
  TDateTime date;
  TDateTime time;
  // Once a date has been read, a failing time part is not retried as a time alone.
  if (scanner.Date(date)) {
    if (scanner.AtEnd()) {
      value = date;
      return true;
    }
    if (scanner.Time(time) && scanner.AtEnd()) {
      value = Combine(date, time);
      return true;
    }
    return false;
  }
  // A text with no leading date is reread from its start as a time only.
  scanner.Restart();
  if (!scanner.Time(time) || !scanner.AtEnd()) return false;
  value = time;
  return true;
}

TDateTime StrToDate(std::string_view s, const TFormatSettings& settings) {
  TDateTime value;
  if (!TryStrToDate(s, value, settings)) throw EConvertError(Format("'%s' is not a valid date", {s}));
  return value;
}

TDateTime StrToTime(std::string_view s, const TFormatSettings& settings) {
  TDateTime value;
  if (!TryStrToTime(s, value, settings)) throw EConvertError(Format("'%s' is not a valid time", {s}));
  return value;
}

TDateTime StrToDateTime(std::string_view s, const TFormatSettings& settings) {
  TDateTime value;
  if (!TryStrToDateTime(s, value, settings)) throw EConvertError(Format("'%s' is not a valid date and time", {s}));
  return value;
}

// --- ISO 8601 ---

std::string DateToISO8601(TDateTime value, bool inputIsUTC) {
  Word year, month, day;
  DecodeDate(value, year, month, day);
  // TryISO8601ToDate rejects this text, since its month is 0.
  if (year == 0) return "0000-00-00T00:00:00.000Z";  // no date
  const std::int64_t local = ToLinear(value);
  // The offset in force at that local wall-clock time; UTC input is written with a 'Z'.
  const std::int64_t zoneOffset = inputIsUTC ? 0 : LocalOffsetAtLocal(local);
  // ISO 8601 offsets are whole minutes. A local mean time's offset has seconds (St. John's before 1935, the year 1
  // in every zone): such a moment is written in UTC, or, where UTC is past the year 9999, with the whole minute west
  // of the offset and the time that many seconds earlier. Either names the same moment.
  std::int64_t offset = zoneOffset;
  if (zoneOffset % 60000 != 0) {
    constexpr std::int64_t kLastMoment = (kMaxDay + 1) * kMSecsPerDay - 1;
    // Near the end of the year 9999 with an offset of -00:20:05, FloorDiv gives -21 minutes, so
    // the text shows "-00:21" and a time 55 seconds earlier than the local one.
    offset = local - zoneOffset <= kLastMoment ? 0 : FloorDiv(zoneOffset, 60000) * 60000;
  }
  // With a whole-minute offset this equals local.
  const std::int64_t shown = local - zoneOffset + offset;
  // Floored because shown can be negative, which keeps ms within 0..86399999.
  const std::int64_t dayNumber = FloorDiv(shown, kMSecsPerDay);
  const std::int64_t ms = shown - dayNumber * kMSecsPerDay;
  std::int64_t shownYear = 0;
  unsigned shownMonth = 0;
  unsigned shownDay = 0;
  CivilFromDays(dayNumber + DaysFromCivil(1899, 12, 30), shownYear, shownMonth, shownDay);
  std::string result;
  AppendPadded(result, static_cast<int>(shownYear), 4);
  result += '-';
  AppendPadded(result, static_cast<int>(shownMonth), 2);
  result += '-';
  AppendPadded(result, static_cast<int>(shownDay), 2);
  result += 'T';
  AppendPadded(result, static_cast<int>(ms / 3600000), 2);
  result += ':';
  AppendPadded(result, static_cast<int>(ms / 60000 % 60), 2);
  result += ':';
  AppendPadded(result, static_cast<int>(ms / 1000 % 60), 2);
  result += '.';
  AppendPadded(result, static_cast<int>(ms % 1000), 3);
  const std::int64_t offsetMinutes = offset / 60000;
  // A zero offset is written as 'Z'.
  if (offsetMinutes == 0) return result + 'Z';
  result += offsetMinutes < 0 ? '-' : '+';
  // Hours and minutes come from the magnitude: -211 minutes is written "-03:31".
  AppendPadded(result, static_cast<int>(std::abs(offsetMinutes) / 60), 2);
  result += ':';
  AppendPadded(result, static_cast<int>(std::abs(offsetMinutes) % 60), 2);
  return result;
}

bool TryISO8601ToDate(std::string_view s, TDateTime& value, bool returnUTC) {
  std::int64_t linear = 0;
  if (!TIsoScanner(s).Parse(linear)) return false;
  // The local offset is looked up at the UTC moment, so it is the one in force then.
  if (!returnUTC) linear += LocalOffsetAtUtc(linear);
  // An offset can carry a moment past the years 1 to 9999, which no date holds (nor writes back).
  const TDateTime moment = FromLinear(linear);
  Word year = 0, month = 0, day = 0;
  // Year 0 from DecodeDate marks a moment outside the years 1 to 9999; value is left unchanged
  // then.
  DecodeDate(moment, year, month, day);
  if (year == 0) return false;
  value = moment;
  return true;
}

TDateTime ISO8601ToDate(std::string_view s, bool returnUTC) {
  TDateTime value;
  if (!TryISO8601ToDate(s, value, returnUTC)) throw EConvertError(Format("'%s' is not a valid ISO8601 date", {s}));
  return value;
}

}  // namespace rtl
