// Dates and times as the class library keeps them (TDateTime: days since 30 December 1899, the fraction being the
// time of day): encoding and decoding, the clock, date/time text with format settings, and ISO 8601 text.
#pragma once

#include <string>
#include <string_view>

#include "rtl/core/Exception.h"
#include "rtl/core/FormatSettings.h"
#include "rtl/core/Types.h"

namespace rtl {

// --- encoding and decoding (years 1..9999) ---
// Before 1899 the integer part is the (negative) day and the fraction's absolute value the time: -1.25 is
// 29 December 1899 06:00.
TDateTime EncodeDate(Word year, Word month, Word day);  // EConvertError "Invalid argument to date encode"
bool TryEncodeDate(Word year, Word month, Word day, TDateTime& value);
TDateTime EncodeTime(Word hour, Word minute, Word second, Word milliSecond);  // "Invalid argument to time encode"
bool TryEncodeTime(Word hour, Word minute, Word second, Word milliSecond, TDateTime& value);
TDateTime EncodeDateTime(Word year, Word month, Word day, Word hour, Word minute, Word second, Word milliSecond);
bool TryEncodeDateTime(Word year, Word month, Word day, Word hour, Word minute, Word second, Word milliSecond,
                       TDateTime& value);
// Decoding rounds the whole value to the nearest millisecond first; values outside years 1..9999 give zeros.
void DecodeDate(TDateTime value, Word& year, Word& month, Word& day);
void DecodeTime(TDateTime value, Word& hour, Word& minute, Word& second, Word& milliSecond);
void DecodeDateTime(TDateTime value, Word& year, Word& month, Word& day, Word& hour, Word& minute, Word& second,
                    Word& milliSecond);
bool IsLeapYear(Word year);
Word DaysInAMonth(Word year, Word month);
int DayOfWeek(TDateTime value);  // 1 = Sunday .. 7 = Saturday

// --- the clock ---
TDateTime Now();   // local time
TDateTime Date();  // local date, time 00:00
TDateTime Time();  // local time of day
TDateTime NowUTC();
// Whole units between two moments, never negative.
Int64 MilliSecondsBetween(TDateTime now, TDateTime then);
Int64 SecondsBetween(TDateTime now, TDateTime then);
Int64 MinutesBetween(TDateTime now, TDateTime then);

// --- text ---
// The class library's pattern letters, in any case: c d dd ddd dddd ddddd dddddd m mm mmm mmmm (m/mm right after
// an h mean minutes) n nn yy yyyy h hh s ss z zzz t tt am/pm a/p ampm aaa aaaa, / and : for the separators,
// 'quoted' and "quoted" text. h is 12-hour when an AM/PM letter group follows. An empty pattern means "c".
std::string FormatDateTime(std::string_view fmt, TDateTime value, const TFormatSettings& settings = FormatSettings());
std::string DateToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());      // short date
std::string TimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());      // long time
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());  // "c"

// Read in the field order of the settings' short date format, with their date and time separators. A date may
// leave out the year (this year); two-digit years fall within 50 years either side of this year. A time needs the
// hour; minutes, seconds and a fraction after the decimal separator are optional, so are AM/PM strings.
// Failures throw EConvertError "'<text>' is not a valid date" (time; date and time).
TDateTime StrToDate(std::string_view s, const TFormatSettings& settings = FormatSettings());
bool TryStrToDate(std::string_view s, TDateTime& value, const TFormatSettings& settings = FormatSettings());
TDateTime StrToTime(std::string_view s, const TFormatSettings& settings = FormatSettings());
bool TryStrToTime(std::string_view s, TDateTime& value, const TFormatSettings& settings = FormatSettings());
TDateTime StrToDateTime(std::string_view s, const TFormatSettings& settings = FormatSettings());
bool TryStrToDateTime(std::string_view s, TDateTime& value, const TFormatSettings& settings = FormatSettings());

// --- ISO 8601 ---
// "yyyy-mm-ddThh:nn:ss.zzzZ"; a local value carries the local offset instead ("+02:00"), or "Z" where that is 0. A
// local offset with seconds (local mean time, as in St. John's before 1935 and in the year 1 in every zone) has no
// ISO 8601 form: that moment is written in UTC (early in the year 1 east of UTC, a time in the year 0000), or, where
// UTC is past the year 9999, with the whole minute west of the offset and the time that many seconds earlier. So
// ISO8601ToDate(text, inputIsUTC) gives the value back (a local time in a daylight-saving gap or overlap aside).
std::string DateToISO8601(TDateTime value, bool inputIsUTC = true);
// Accepts a date alone (extended or basic form, the years 0000 to 9999), a "T" time with optional seconds and
// fraction, and "Z" or a +-hh:mm, +-hhmm, +-hh offset; a time without offset is UTC. The result is UTC or, when
// !returnUTC, local time; a moment outside the years 1 to 9999 is refused.
// Failures throw EConvertError "'<text>' is not a valid ISO8601 date".
TDateTime ISO8601ToDate(std::string_view s, bool returnUTC = true);
bool TryISO8601ToDate(std::string_view s, TDateTime& value, bool returnUTC = true);

}  // namespace rtl
