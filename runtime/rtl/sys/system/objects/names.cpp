// Class names and unit names: the UTF-8 identifiers of class records and
// type information as UnicodeString values (UTF8IdentToString), and the
// case-insensitive identifier comparison (UTF8IdentStringCompare: a fast
// path for ASCII, the OS comparison with UTF8CompareLocale otherwise).

#include "internal.h"

namespace System {

namespace {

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

// The text of the unit name as it stands (empty without type information).
void unit_parts(TClass cls, char16_t*& whole) {
  const uint8_t* ident = unit_name_ident(cls);
  if (ident == nullptr)
    _UStrClr(whole);
  else
    UTF8IdentToString(ident, whole);
}

int32_t colon_index(const char16_t* s) {
  for (int32_t i = 0, n = _UStrLen(s); i < n; ++i)
    if (s[i] == u':') return i;
  return -1;
}
}  // namespace

void ZULN_CALL TObject_ClassName(TClass Self, char16_t*& Result) {
  UTF8IdentToString(class_name(Self), Result);
}

void ZULN_CALL TObject_ToString(void* Self, char16_t*& Result) {
  TObject_ClassName(class_of(Self), Result);
}

bool ZULN_CALL TObject_ClassNameIs(TClass Self, const char16_t* Name) {
  return UTF8IdentStringCompare(class_name(Self), Name);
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
