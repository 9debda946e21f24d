// Format settings: the separators, date/time patterns and names that number and date text is written and read with.
// One process-wide set seeded from the user's locale, and a per-thread override of the separators for operations
// (JSON persistence) that need fixed number text without disturbing other threads.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace rtl {

struct TFormatSettings {
  std::string DecimalSeparator = ".";
  std::string ThousandSeparator = ",";
  std::string DateSeparator = "/";
  std::string TimeSeparator = ":";
  std::string ListSeparator = ",";
  std::string ShortDateFormat;
  std::string LongDateFormat;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::string TimeAMString;
  std::string TimePMString;
  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // Sunday first
  std::array<std::string, 7> LongDayNames;   // Sunday first

  bool operator==(const TFormatSettings&) const = default;

  static TFormatSettings EnUS();
  // The class library's invariant settings: fixed English text that does not depend on any locale.
  static TFormatSettings Invariant();
  // Seeded from a POSIX locale; "C", "POSIX", a name that is not installed or fails to load give EnUS().
  static TFormatSettings FromLocale(const std::string& localeName);
  // The user's locale as the environment names it: LC_ALL, else LC_NUMERIC (numbers) and LC_TIME (dates), else LANG.
  static TFormatSettings Create();
};

// Translate a strftime pattern (as nl_langinfo gives it) into the class library's date/time pattern letters.
// Composite conversions (%D, %F, %T, %R, %r) are expanded first; %r uses ampmFormat, the locale's T_FMT_AMPM.
std::string TranslatePosixDateFormat(std::string_view posixFormat);
std::string TranslatePosixTimeFormat(std::string_view posixFormat, std::string_view ampmFormat = "%I:%M:%S %p");

// The effective settings of the calling thread: its innermost override, else the process-wide settings. The
// reference stays valid for the life of the process or of the override that supplied it.
const TFormatSettings& FormatSettings();
// Replaces the process-wide settings (start-up, tests).
void SetFormatSettings(const TFormatSettings& settings);
// Process-wide settings := TFormatSettings::Create(). Until it runs they are EnUS().
void InitFormatSettings();

// For its lifetime the calling thread alone sees its current effective settings with the two separators replaced.
// Overrides nest and must end in reverse order of creation on the thread that created them, which scoped use ensures.
class TFormatSettingsOverride {
 public:
  TFormatSettingsOverride(std::string decimalSeparator, std::string thousandSeparator);
  ~TFormatSettingsOverride();
  TFormatSettingsOverride(const TFormatSettingsOverride&) = delete;
  TFormatSettingsOverride& operator=(const TFormatSettingsOverride&) = delete;

 private:
  TFormatSettings FSettings;
  const TFormatSettings* FPrevious;
};

}  // namespace rtl
