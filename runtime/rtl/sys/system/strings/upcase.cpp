// UpCase: the ASCII letters a to z only; no locale, no other letters.

#include "internal.h"

namespace System {

char ZULN_CALL UpCase(char Ch) {
  return (Ch >= 'a' && Ch <= 'z') ? static_cast<char>(Ch - 0x20) : Ch;
}

char16_t ZULN_CALL UpCase(char16_t Ch) {
  return (Ch >= u'a' && Ch <= u'z') ? static_cast<char16_t>(Ch - 0x20) : Ch;
}

}  // namespace System
