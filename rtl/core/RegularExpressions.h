// Regular-expression replace, as the class library offers it, on PCRE2. Patterns work on bytes (no Unicode mode),
// so text that is not valid UTF-8 is matched rather than refused; \s is blank, TAB, LF, VT, FF and CR.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "rtl/core/Exception.h"

namespace rtl {

// A pattern that cannot be compiled, or a match that PCRE2 gives up on (its limits): the message is PCRE2's.
RTL_EXCEPTION(ERegularExpressionError, Exception);

class TRegEx {
 public:
  // Compiles the pattern once; the object may then be used from any thread.
  explicit TRegEx(std::string_view pattern);
  ~TRegEx();
  TRegEx(const TRegEx&) = delete;
  TRegEx& operator=(const TRegEx&) = delete;

  // Every match, scanning left to right, replaced by the replacement, in which $n or ${n} stands for group n; a
  // group that did not take part in the match stands for nothing.
  std::string Replace(std::string_view input, std::string_view replacement) const;
  static std::string Replace(std::string_view input, std::string_view pattern, std::string_view replacement);

 private:
  struct TCode;
  std::unique_ptr<TCode> FCode;
};

}  // namespace rtl
