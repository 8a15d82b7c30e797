// Class names and unit names: the UTF-8 identifiers of class records and
// type information as UnicodeString values, and the case-insensitive
// identifier comparison (a fast path for ASCII, the OS comparison with
// UTF8CompareLocale otherwise).

#include "internal.h"

#include "../../WindowsAPIs.h"

namespace System {

namespace {
constexpr win::DWORD NORM_IGNORECASE = 1;
constexpr int32_t CSTR_EQUAL = 2;

bool is_ascii(const uint8_t* bytes, int n) {
  for (int i = 0; i < n; ++i)
    if (bytes[i] >= 0x80) return false;
  return true;
}

// Moves a freshly built string into a result variable as an assignment.
void give(char16_t*& result, char16_t*& built) {
  _UStrAsg(result, built);
  _UStrClr(built);
}

// The unit name in the class's type information (TClassData.UnitName):
// kind byte, the type's name, then ClassType, ParentInfo, PropCount and
// the unit name; nil without type information.
const uint8_t* unit_name_ident(TClass cls) {
  auto* info = reinterpret_cast<const uint8_t*>(class_slot(cls, vmtTypeInfo));
  if (info == nullptr) return nullptr;
  const uint8_t* data = info + 1 + 1 + info[1];
  return data + 4 + 4 + 2;
}

// Splits "@Scope:Name" forms: the text of the unit name as it stands, its
// scope and its name.
void unit_parts(TClass cls, char16_t*& whole) { detail::identifier_to_ustr(unit_name_ident(cls), whole); }

int32_t colon_index(const char16_t* s) {
  for (int32_t i = 0, n = _UStrLen(s); i < n; ++i)
    if (s[i] == u':') return i;
  return -1;
}
}  // namespace

namespace detail {
void identifier_to_ustr(const uint8_t* ident, char16_t*& result) {
  char16_t* built = nullptr;
  if (ident != nullptr && ident[0] != 0) {
    int n = ident[0];
    const uint8_t* bytes = ident + 1;
    if (is_ascii(bytes, n)) {
      _UStrSetLength(built, n);
      for (int i = 0; i < n; ++i) built[i] = bytes[i];
    } else {
      InternalUStrFromPCharLen(built, reinterpret_cast<const char*>(bytes), n, 65001);
    }
  }
  give(result, built);
}
}  // namespace detail

void ZULN_CALL TObject_ClassName(TClass Self, char16_t*& Result) {
  detail::identifier_to_ustr(class_name(Self), Result);
}

void ZULN_CALL TObject_ToString(void* Self, char16_t*& Result) {
  TObject_ClassName(class_of(Self), Result);
}

bool ZULN_CALL TObject_ClassNameIs(TClass Self, const char16_t* Name) {
  const uint8_t* ident = class_name(Self);
  int n = ident[0];
  int32_t len = _UStrLen(Name);
  bool ascii = is_ascii(ident + 1, n);
  for (int32_t i = 0; ascii && i < len; ++i) ascii = Name[i] < 0x80;
  if (ascii) {
    if (len != n) return false;
    for (int i = 0; i < n; ++i) {
      char16_t a = ident[1 + i], b = Name[i];
      if (a >= 'a' && a <= 'z') a -= 32;
      if (b >= 'a' && b <= 'z') b -= 32;
      if (a != b) return false;
    }
    return true;
  }
  char16_t* own = nullptr;
  detail::identifier_to_ustr(ident, own);
  bool equal = CompareStringW(static_cast<win::DWORD>(UTF8CompareLocale), NORM_IGNORECASE, own,
                              _UStrLen(own), Name, len) == CSTR_EQUAL;
  _UStrClr(own);
  return equal;
}

void ZULN_CALL TObject_UnitName(TClass Self, char16_t*& Result) {
  char16_t* s = nullptr;
  unit_parts(Self, s);
  if (s != nullptr && s[0] == u'@') {
    int32_t colon = colon_index(s);
    _UStrDelete(s, 1, colon + 1);  // everything up to and including the ":"
  }
  give(Result, s);
}

void ZULN_CALL TObject_UnitScope(TClass Self, char16_t*& Result) {
  char16_t* s = nullptr;
  unit_parts(Self, s);
  if (s != nullptr && s[0] == u'@') {
    int32_t colon = colon_index(s);
    char16_t* scope = nullptr;
    _UStrCopy(s, 2, (colon < 0 ? _UStrLen(s) : colon) - 1, scope);
    _UStrClr(s);
    s = scope;
  }
  give(Result, s);
}

void ZULN_CALL TObject_QualifiedClassName(TClass Self, char16_t*& Result) {
  char16_t* scope = nullptr;
  char16_t* name = nullptr;
  TObject_UnitScope(Self, scope);
  TObject_ClassName(Self, name);
  if (scope != nullptr) {
    char16_t* dotted = nullptr;
    char16_t* dot = nullptr;
    _UStrFromWChar(dot, u'.');
    _UStrCat3(dotted, scope, dot);
    _UStrCat3(Result, dotted, name);
    _UStrClr(dotted);
    _UStrClr(dot);
  } else {
    _UStrAsg(Result, name);
  }
  _UStrClr(scope);
  _UStrClr(name);
}

}  // namespace System
