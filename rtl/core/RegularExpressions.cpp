// Wraps PCRE2's 8-bit API so a pattern compiled once in the constructor can serve many
// replacements. TRegEx keeps the compiled pcre2_code in a TCode owned through FCode, and that
// TCode frees it on destruction. Replace runs pcre2_substitute over the input, retrying until the
// output fits. Compile failures and substitution failures both surface as ERegularExpressionError
// carrying PCRE2's own message. The static Replace builds a TRegEx for a single call.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "rtl/core/RegularExpressions.h"

#include <pcre2.h>

namespace rtl {

namespace {

std::string ErrorText(int code) {
  PCRE2_UCHAR buffer[256];
  // pcre2_get_error_message returns a negative value for an unknown code or a buffer too small, so
  // the bare number is reported then.
  const int length = pcre2_get_error_message(code, buffer, sizeof(buffer));
  return length < 0 ? "PCRE2 error " + std::to_string(code) : std::string(reinterpret_cast<char*>(buffer), length);
}

PCRE2_SPTR Units(std::string_view s) {
  return reinterpret_cast<PCRE2_SPTR>(s.data());
}

}  // namespace

struct TRegEx::TCode {
  pcre2_code* Code = nullptr;
  ~TCode() { pcre2_code_free(Code); }
};

TRegEx::TRegEx(std::string_view pattern) : FCode(std::make_unique<TCode>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  FCode->Code = pcre2_compile(Units(pattern), pattern.size(), 0, &error, &offset, nullptr);
  if (!FCode->Code)
    throw ERegularExpressionError(ErrorText(error) + " at offset " + std::to_string(offset) + " of the pattern");
  // The JIT speeds matching up where the platform has it; without it the interpreter serves.
  pcre2_jit_compile(FCode->Code, PCRE2_JIT_COMPLETE);
}

TRegEx::~TRegEx() = default;

std::string TRegEx::Replace(std::string_view input, std::string_view replacement) const {
  // A first guess at the output size; a larger need is learned from the first call that overflows.
  std::string out(input.size() + replacement.size() + 64, '\0');
  std::uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_UNSET_EMPTY | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
  for (;;) {
    // length goes in as the buffer's capacity and comes back as the output length, or on overflow
    // as the length needed.
    PCRE2_SIZE length = out.size();
    const int rc =
        pcre2_substitute(FCode->Code, Units(input), input.size(), 0, options, nullptr, nullptr, Units(replacement),
                         replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      out.resize(length);
      return out;
    }
    if (rc == PCRE2_ERROR_NOMEMORY) {
      out.resize(length);  // the length needed, thanks to PCRE2_SUBSTITUTE_OVERFLOW_LENGTH
    } else if (rc == PCRE2_ERROR_JIT_STACKLIMIT && !(options & PCRE2_NO_JIT)) {
      options |= PCRE2_NO_JIT;  // the interpreter keeps its backtracking on the heap
    } else {
      throw ERegularExpressionError(ErrorText(rc));
    }
  }
}

std::string TRegEx::Replace(std::string_view input, std::string_view pattern, std::string_view replacement) {
  return TRegEx(pattern).Replace(input, replacement);
}

}  // namespace rtl
