/*
 * Builds format settings: fixed English sets, and sets seeded from a POSIX locale, whose strftime
 * date and time patterns are tokenized, expanded and rewritten into the library's pattern letters,
 * with the separators, the short time and the long date derived from the same tokens. Create takes
 * the locale names from the environment and takes the number separators from LC_NUMERIC when that
 * differs from LC_TIME. FormatSettings() looks first at the thread's override pointer, then at the
 * process-wide atomic pointer, then at a never-freed EnUS copy. SetFormatSettings appends each set
 * to a never-freed deque, so earlier references stay valid. Overrides link to the previous one and
 * must unwind in reverse order.
 */
#include "rtl/core/FormatSettings.h"

#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace rtl {

namespace {

constexpr std::array<std::string_view, 12> kEnglishLongMonths = {"January",   "February", "March",    "April",
                                                                 "May",       "June",     "July",     "August",
                                                                 "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 7> kEnglishLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                              "Thursday", "Friday", "Saturday"};

void SetEnglishNames(TFormatSettings& s) {
  // Short names are the first three letters of the long ones, so "September" gives "Sep" and
  // "Wednesday" gives "Wed"; index 0 is January and Sunday.
  for (std::size_t i = 0; i < 12; ++i) {
    s.LongMonthNames[i] = kEnglishLongMonths[i];
    s.ShortMonthNames[i] = kEnglishLongMonths[i].substr(0, 3);
  }
  for (std::size_t i = 0; i < 7; ++i) {
    s.LongDayNames[i] = kEnglishLongDays[i];
    s.ShortDayNames[i] = kEnglishLongDays[i].substr(0, 3);
  }
}

// --- strftime pattern translation ---

// A strftime pattern split into literal runs and conversions; Conversion is 0 for a literal run.
struct TPosixToken {
  // The letter after any flags, width and E/O modifier, so "%-d" stores 'd'.
  char Conversion = 0;
  // Set by a '-' or '_' flag; Translate then writes the one-letter field instead of the padded
  // two-letter one.
  bool Unpadded = false;
  std::string Literal;
};
using TPosixTokens = std::vector<TPosixToken>;

constexpr std::string_view kPosixAmPmFormat = "%I:%M:%S %p";

void AppendLiteral(TPosixTokens& tokens, char c) {
  // Adjacent literal characters merge into one token, so "%d. %m" yields d, ". ", m.
  if (tokens.empty() || tokens.back().Conversion != 0) tokens.emplace_back();
  tokens.back().Literal += c;
}

// Expands the composite conversions in place so that the field order and separators are visible.
void Tokenize(std::string_view posix, std::string_view ampmFormat, TPosixTokens& tokens) {
  constexpr std::string_view kFlags = "-_0^#";
  for (std::size_t i = 0; i < posix.size(); ++i) {
    if (posix[i] != '%') {
      AppendLiteral(tokens, posix[i]);
      continue;
    }
    std::size_t j = i + 1;
    bool unpadded = false;
    for (; j < posix.size() && kFlags.find(posix[j]) != std::string_view::npos; ++j) {
      // Only '-' and '_' mark a field unpadded: "%_H" gives h, while "%0H" and "%^H" give hh.
      unpadded = unpadded || posix[j] == '-' || posix[j] == '_';
    }
    while (j < posix.size() && posix[j] >= '0' && posix[j] <= '9') ++j;
    // Width digits and the E/O modifier are dropped, so "%Ey" reads as %y.
    if (j < posix.size() && (posix[j] == 'E' || posix[j] == 'O')) ++j;
    // A '%' with no conversion letter before the end stops the scan, and the text from that '%' on
    // is dropped.
    if (j >= posix.size()) break;
    i = j;
    switch (posix[j]) {
      case 'D':
        // Composite conversions recurse so their parts become separate tokens: %D adds m, "/", d,
        // "/", y.
        Tokenize("%m/%d/%y", kPosixAmPmFormat, tokens);
        break;
      case 'F':
        Tokenize("%Y-%m-%d", kPosixAmPmFormat, tokens);
        break;
      case 'T':
        Tokenize("%H:%M:%S", kPosixAmPmFormat, tokens);
        break;
      case 'R':
        Tokenize("%H:%M", kPosixAmPmFormat, tokens);
        break;
      // The recursion gets the POSIX default, which has no %r, so a locale whose T_FMT_AMPM says %r still ends.
      case 'r':
        Tokenize(ampmFormat.empty() ? kPosixAmPmFormat : ampmFormat, kPosixAmPmFormat, tokens);
        break;
      case '%':
        AppendLiteral(tokens, '%');
        break;
      case 'n':
      case 't':
        AppendLiteral(tokens, ' ');
        break;
      default:
        // Every other letter becomes a conversion token, including ones Translate later drops,
        // such as %Z.
        tokens.push_back({posix[j], unpadded, {}});
    }
  }
}

TPosixTokens Tokenize(std::string_view posix, std::string_view ampmFormat = kPosixAmPmFormat) {
  TPosixTokens tokens;
  Tokenize(posix, ampmFormat, tokens);
  return tokens;
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Letters in literal text would be read as pattern letters, so such runs are quoted; a double quote in the text
// closes the quoted run, appears single-quoted and reopens it.
std::string QuoteLiteral(const std::string& literal) {
  bool needsQuotes = false;
  // Any letter or quote character forces quoting; pure punctuation such as ":" or ". " is left
  // bare.
  for (char c : literal) needsQuotes = needsQuotes || IsAsciiLetter(c) || c == '"' || c == '\'';
  if (!needsQuotes) return literal;
  std::string result = "\"";
  for (char c : literal) {
    if (c == '"') {
      // Worked example: the literal a"b becomes "a"'"'"b", closing the run, single-quoting the
      // double quote and reopening.
      result += "\"'\"'\"";
    } else {
      result += c;
    }
  }
  return result + '"';
}

std::string Translate(const TPosixTokens& tokens) {
  std::string result;
  bool twelveHour = false;
  bool hasAmPm = false;
  for (const TPosixToken& token : tokens) {
    const bool u = token.Unpadded;
    switch (token.Conversion) {
      case 0:
        result += QuoteLiteral(token.Literal);
        break;
      case 'd':
        result += u ? "d" : "dd";
        break;
      // %e pads with a space, which the patterns cannot express, so it becomes unpadded d.
      case 'e':
        result += "d";
        break;
      case 'm':
        // Example: "%d.%m.%Y" becomes "dd.MM.yyyy", with the dots bare.
        result += u ? "M" : "MM";
        break;
      case 'b':
      case 'h':
        result += "MMM";
        break;
      case 'B':
        result += "MMMM";
        break;
      case 'a':
        result += "ddd";
        break;
      case 'A':
        result += "dddd";
        break;
      case 'Y':
        result += "yyyy";
        break;
      case 'y':
        result += "yy";
        break;
      case 'H':
        result += u ? "h" : "hh";
        break;
      // %k is a space-padded 24-hour field and becomes unpadded h.
      case 'k':
        result += "h";
        break;
      case 'I':
      case 'l':
        result += "h";
        // Recorded so the hour can be made 12-hour by an AM/PM group when the pattern has no %p.
        twelveHour = true;
        break;
      case 'M':
        result += u ? "n" : "nn";
        break;
      case 'S':
        result += u ? "s" : "ss";
        break;
      case 'p':
      case 'P':
        result += "AMPM";
        hasAmPm = true;
        break;
      default:
        break;  // fields the class library's patterns cannot show (time zone, week number, ...)
    }
  }
  // Example: "%I:%M" gives "h:nn", then "h:nn AMPM".
  if (twelveHour && !hasAmPm) result += " AMPM";
  return result;
}

std::string TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// The separator is the literal text between the first two fields ("%d.%m.%Y" -> ".").
std::string SeparatorOf(const TPosixTokens& tokens, const std::string& fallback) {
  for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
    if (tokens[i].Conversion != 0 && tokens[i + 1].Conversion == 0 && tokens[i + 2].Conversion != 0) {
      std::string separator = TrimBlanks(tokens[i + 1].Literal);
      return separator.empty() ? fallback : separator;
    }
    // Leading literals are skipped; once a conversion is met and no literal-plus-conversion
    // follows it, the search ends. A separator that is only blanks falls back, so "%d %m %Y" gives
    // the fallback.
    if (tokens[i].Conversion != 0) break;
  }
  return fallback;
}

// The short time format is the long one without the seconds and the separator in front of them.
TPosixTokens WithoutSeconds(TPosixTokens tokens) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].Conversion != 'S') continue;
    const bool literalBefore = i > 0 && tokens[i - 1].Conversion == 0;
    // The literal in front goes with the seconds: "%I:%M:%S %p" becomes "h:nn AMPM". When the
    // seconds are the second token, the literal at the start stays.
    const std::size_t first = literalBefore && i > 1 ? i - 1 : i;
    tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(first),
                 tokens.begin() + static_cast<std::ptrdiff_t>(i + 1));
    // Only the first %S is removed.
    break;
  }
  return tokens;
}

// POSIX locales have no long date pattern: keep the short date's field order, write the month out and put the
// weekday first. A "." separator stays after the day ("d. MMMM yyyy"); month-first orders read "MMMM d, yyyy".
std::string LongDateFormatFor(const TPosixTokens& tokens, const std::string& dateSeparator) {
  std::string order;
  for (const TPosixToken& token : tokens) {
    switch (token.Conversion) {
      case 'd':
      case 'e':
        order += 'd';
        break;
      case 'm':
      case 'b':
      case 'h':
      case 'B':
        order += 'm';
        break;
      case 'Y':
      case 'y':
        order += 'y';
        break;
      default:
        break;
    }
  }
  // A pattern that does not yield exactly three date fields, such as "%m/%y", falls back to the
  // EnUS long date.
  if (order.size() != 3) return TFormatSettings::EnUS().LongDateFormat;
  std::string result = "dddd,";
  for (std::size_t i = 0; i < 3; ++i) {
    result += ' ';
    switch (order[i]) {
      case 'd':
        result += 'd';
        if (dateSeparator == ".") result += '.';
        // Traces: order mdy with "/" gives "dddd, MMMM d, yyyy"; order dmy with "." gives "dddd,
        // d. MMMM yyyy".
        if (i == 1 && order[0] == 'm') result += ',';
        break;
      case 'm':
        result += "MMMM";
        break;
      default:
        result += "yyyy";
        break;
    }
  }
  return result;
}

bool IsCLocale(const std::string& name) {
  // rfind at position 0 tests for a prefix, so "C.UTF-8" counts as C, as does an empty name.
  return name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0;
}

struct TLocaleDeleter {
  // Frees the handle that newlocale returned, when FromLocale leaves scope.
  void operator()(locale_t locale) const { freelocale(locale); }
};
using TLocaleHandle = std::unique_ptr<std::remove_pointer_t<locale_t>, TLocaleDeleter>;

std::string EnvironmentLocale(const char* category) {
  // LC_ALL wins over the category variable, which wins over LANG. An empty value counts as unset,
  // and with none set "C" results, which FromLocale maps to EnUS.
  for (const char* variable : {"LC_ALL", category, "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

// --- process-wide and per-thread settings ---

thread_local const TFormatSettings* tOverride = nullptr;
// Null until the first SetFormatSettings. The release store pairs with the acquire load, so a
// reader that sees the pointer also sees the settings it points to.
std::atomic<const TFormatSettings*> gCurrent{nullptr};

// Every set of settings ever installed is kept: a reference that FormatSettings() handed out may still be in use
// on another thread when the settings are replaced. Replacements happen at start-up and in tests only. Never
// destroyed, because threads may still format text while the process exits.
struct TSettingsStore {
  std::mutex Lock;
  // A deque, because push_back leaves existing elements in place, so pointers to earlier sets stay
  // valid.
  std::deque<TFormatSettings> Versions;
};

TSettingsStore& Store() {
  // Allocated and never deleted, so it outlives static destructors at exit; InitialSettings does
  // the same.
  static auto* store = new TSettingsStore;
  return *store;
}

const TFormatSettings& InitialSettings() {
  static const auto* initial = new TFormatSettings(TFormatSettings::EnUS());
  return *initial;
}

}  // namespace

TFormatSettings TFormatSettings::EnUS() {
  TFormatSettings s;
  s.ShortDateFormat = "M/d/yyyy";
  s.LongDateFormat = "dddd, MMMM d, yyyy";
  s.ShortTimeFormat = "h:mm AMPM";
  s.LongTimeFormat = "h:mm:ss AMPM";
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  SetEnglishNames(s);
  return s;
}

TFormatSettings TFormatSettings::Invariant() {
  TFormatSettings s;
  s.ShortDateFormat = "MM/dd/yyyy";
  s.LongDateFormat = "dddd, dd MMMM yyyy";
  s.ShortTimeFormat = "HH:mm";
  s.LongTimeFormat = "HH:mm:ss";
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  SetEnglishNames(s);
  return s;
}

TFormatSettings TFormatSettings::FromLocale(const std::string& localeName) {
  // C-family names never reach newlocale.
  if (IsCLocale(localeName)) return EnUS();
  const TLocaleHandle locale(newlocale(LC_ALL_MASK, localeName.c_str(), nullptr));
  if (!locale) return EnUS();
  // Each answer is copied into a std::string while the locale handle is still alive.
  const auto info = [&](nl_item item) { return std::string(nl_langinfo_l(item, locale.get())); };

  // Starts from EnUS, so an empty radix or AM/PM string keeps the English value; the thousand
  // separator is taken as given, even when empty.
  TFormatSettings s = EnUS();
  if (std::string radix = info(RADIXCHAR); !radix.empty()) s.DecimalSeparator = radix;
  s.ThousandSeparator = info(THOUSEP);
  // Avoids clashing with a comma decimal separator: "," gives ";".
  s.ListSeparator = s.DecimalSeparator == "," ? ";" : ",";

  const TPosixTokens date = Tokenize(info(D_FMT));
  s.ShortDateFormat = Translate(date);
  s.DateSeparator = SeparatorOf(date, "/");
  s.LongDateFormat = LongDateFormatFor(date, s.DateSeparator);

  // T_FMT_AMPM is passed so that a %r inside T_FMT expands to the locale's own 12-hour pattern.
  const TPosixTokens time = Tokenize(info(T_FMT), info(T_FMT_AMPM));
  s.LongTimeFormat = Translate(time);
  // Both come from the same tokens: "%H:%M:%S" gives long "hh:nn:ss" and short "hh:nn".
  s.ShortTimeFormat = Translate(WithoutSeconds(time));
  s.TimeSeparator = SeparatorOf(time, ":");
  // Locales without a 12-hour clock have empty strings; a pattern asking for AM/PM still shows something then.
  if (std::string am = info(AM_STR); !am.empty()) s.TimeAMString = am;
  if (std::string pm = info(PM_STR); !pm.empty()) s.TimePMString = pm;

  for (int i = 0; i < 12; ++i) {
    // Names are read by offset from ABMON_1, MON_1, ABDAY_1 and DAY_1; DAY_1 is Sunday, matching
    // the arrays' order.
    s.ShortMonthNames[static_cast<std::size_t>(i)] = info(static_cast<nl_item>(ABMON_1 + i));
    s.LongMonthNames[static_cast<std::size_t>(i)] = info(static_cast<nl_item>(MON_1 + i));
  }
  for (int i = 0; i < 7; ++i) {
    s.ShortDayNames[static_cast<std::size_t>(i)] = info(static_cast<nl_item>(ABDAY_1 + i));
    s.LongDayNames[static_cast<std::size_t>(i)] = info(static_cast<nl_item>(DAY_1 + i));
  }
  return s;
}

TFormatSettings TFormatSettings::Create() {
  const std::string timeLocale = EnvironmentLocale("LC_TIME");
  const std::string numericLocale = EnvironmentLocale("LC_NUMERIC");
  TFormatSettings result = FromLocale(timeLocale);
  // When both names match, one lookup is enough. Otherwise only the three number separators come
  // from LC_NUMERIC, so US dates can pair with "," decimals.
  if (numericLocale != timeLocale) {
    TFormatSettings numeric = FromLocale(numericLocale);
    result.DecimalSeparator = std::move(numeric.DecimalSeparator);
    result.ThousandSeparator = std::move(numeric.ThousandSeparator);
    result.ListSeparator = std::move(numeric.ListSeparator);
  }
  return result;
}

std::string TranslatePosixDateFormat(std::string_view posixFormat) {
  return Translate(Tokenize(posixFormat));
}

std::string TranslatePosixTimeFormat(std::string_view posixFormat, std::string_view ampmFormat) {
  return Translate(Tokenize(posixFormat, ampmFormat));
}

const TFormatSettings& FormatSettings() {
  if (const TFormatSettings* overridden = tOverride) return *overridden;
  if (const TFormatSettings* current = gCurrent.load(std::memory_order_acquire)) return *current;
  return InitialSettings();
}

void SetFormatSettings(const TFormatSettings& settings) {
  TSettingsStore& store = Store();
  const std::lock_guard lock(store.Lock);
  // Earlier sets stay in the deque, so references already handed out remain valid; the store grows
  // by one set per call.
  store.Versions.push_back(settings);
  gCurrent.store(&store.Versions.back(), std::memory_order_release);
}

void InitFormatSettings() {
  SetFormatSettings(TFormatSettings::Create());
}

TFormatSettingsOverride::TFormatSettingsOverride(std::string decimalSeparator, std::string thousandSeparator)
    : FSettings(FormatSettings()), FPrevious(tOverride) {
  FSettings.DecimalSeparator = std::move(decimalSeparator);
  FSettings.ThousandSeparator = std::move(thousandSeparator);
  tOverride = &FSettings;
}

TFormatSettingsOverride::~TFormatSettingsOverride() {
  // Restores the previous pointer rather than clearing it, which is why overrides must end in
  // reverse order.
  tOverride = FPrevious;
}

}  // namespace rtl
