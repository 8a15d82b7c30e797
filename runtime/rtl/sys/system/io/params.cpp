// The program's parameters: ParamCount, ParamStr and the splitter behind
// them, GetParamStr.
//
// The quoting rule, the whole of it: characters 1..32 separate parameters
// and a pair of quotation marks met between parameters is skipped (an empty
// quoted argument is no parameter); inside a parameter a quotation mark
// opens a segment that runs to the next one or to the end of the text, and
// the marks themselves are dropped. There is no escape character. Both
// routines ask the OS for the command line at each call; CmdLine is not
// read here.

#include "internal.h"

namespace System {

namespace {

// The characters of the parameter starting at p, without the quotation
// marks; *end receives the position of the character that ended it.
int32_t measure(const char16_t* p, const char16_t** end) {
  int32_t n = 0;
  for (;;) {
    char16_t c = *p;
    if (c == u'"') {
      ++p;
      while (*p != 0 && *p != u'"') {
        ++n;
        ++p;
      }
      if (*p != 0) ++p;
    } else if (c > 32) {
      ++n;
      ++p;
    } else {
      break;
    }
  }
  *end = p;
  return n;
}

}  // namespace

const char16_t* ZULN_CALL GetParamStr(const char16_t* P, char16_t*& Param) {
  for (;;) {
    while (*P >= 1 && *P <= 32) ++P;
    if (P[0] != u'"' || P[1] != u'"') break;
    P += 2;
  }
  const char16_t* end;
  int32_t n = measure(P, &end);
  char16_t* fresh = nullptr;
  if (n > 0) {
    _UStrFromPWCharLen(fresh, nullptr, n);
    char16_t* to = fresh;
    for (const char16_t* q = P; q != end; ++q)
      if (*q != u'"') *to++ = *q;
  }
  _UStrClr(Param);
  Param = fresh;
  return end;
}

int32_t ZULN_CALL ParamCount() {
  char16_t* s = nullptr;
  const char16_t* p = GetParamStr(GetCommandLineW(), s);
  int32_t count = 0;
  for (;;) {
    p = GetParamStr(p, s);
    if (s == nullptr) break;
    ++count;
  }
  return count;
}

void ZULN_CALL ParamStr(int32_t Index, char16_t*& Result) {
  char16_t* s = nullptr;
  if (Index == 0) {
    char16_t path[261];
    win::DWORD n = GetModuleFileNameW(nullptr, path, 261);
    _UStrFromPWCharLen(s, path, static_cast<int32_t>(n > 261 ? 261 : n));
  } else {
    const char16_t* p = GetCommandLineW();
    for (;;) {
      p = GetParamStr(p, s);
      if (Index == 0 || s == nullptr) break;
      --Index;
    }
  }
  _UStrClr(Result);
  Result = s;
}

}  // namespace System
