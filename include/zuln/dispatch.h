// Dynamic methods, message dispatch and the published method and field
// tables of class records; TMethod and its comparisons.
#pragma once

#include "objects.h"

namespace System {

// The fixed head of a published method entry: recSize is the whole entry's
// length (head, name bytes and any further data), the name (nameLen bytes
// of UTF-8) follows.
struct __attribute__((packed)) MethRec {
  uint16_t recSize;
  void* methAddr;
  uint8_t nameLen;
};
static_assert(sizeof(MethRec) == 7 && offsetof(MethRec, methAddr) == 2 &&
              offsetof(MethRec, nameLen) == 6);

// The first member of every message record.
struct TDispatchMessage {
  uint16_t MsgID;
};
static_assert(sizeof(TDispatchMessage) == 2);

// A method bound to an object (or class).
struct TMethod {
  void* Code;
  void* Data;
};
static_assert(sizeof(TMethod) == 8 && offsetof(TMethod, Data) == 4);

// nil when no class from vmt up has the selector.
void* ZULN_CALL GetDynaMethod(TClass vmt, uint16_t selector) ZULN_LINK(System, GetDynaMethod);
// Register-level (docs/abi.md): Self in EAX, the method's arguments in EDX,
// ECX and on the stack, the selector in SI. Called from C++ through
// kit::CallDynaInst / kit::CallDynaClass.
void ZULN_CALL _CallDynaInst() ZULN_LINK(System, _CallDynaInst);
void ZULN_CALL _CallDynaClass() ZULN_LINK(System, _CallDynaClass);
// The method's address, or run-time error 210 through _AbstractError.
void* ZULN_CALL _FindDynaInst(void* Self, uint16_t Selector) ZULN_LINK(System, _FindDynaInst);
void* ZULN_CALL _FindDynaClass(TClass Vmt, uint16_t Selector) ZULN_LINK(System, _FindDynaClass);

// Published methods (class methods: Self is the class) and fields; names
// are UTF-8 ShortStrings or UnicodeStrings.
void* ZULN_CALL TObject_MethodAddress(TClass Self, const uint8_t* Name)
    ZULN_LINK(System, TObject$MethodAddress$ShortString);
void* ZULN_CALL TObject_MethodAddress(TClass Self, const char16_t* Name)
    ZULN_LINK(System, TObject$MethodAddress$UnicodeString);
void ZULN_CALL TObject_MethodName(TClass Self, void* Address, char16_t*& Result)
    ZULN_LINK(System, TObject$MethodName);
void* ZULN_CALL TObject_FieldAddress(void* Self, const uint8_t* Name)
    ZULN_LINK(System, TObject$FieldAddress$ShortString);
void* ZULN_CALL TObject_FieldAddress(void* Self, const char16_t* Name)
    ZULN_LINK(System, TObject$FieldAddress$UnicodeString);

// TMethod's six operators: by Data, then Code, unsigned. Records go by address.
bool ZULN_CALL TMethod_Equal(const TMethod& Left, const TMethod& Right)
    ZULN_LINK(System, TMethod$Equal);
bool ZULN_CALL TMethod_NotEqual(const TMethod& Left, const TMethod& Right)
    ZULN_LINK(System, TMethod$NotEqual);
bool ZULN_CALL TMethod_GreaterThan(const TMethod& Left, const TMethod& Right)
    ZULN_LINK(System, TMethod$GreaterThan);
bool ZULN_CALL TMethod_GreaterThanOrEqual(const TMethod& Left, const TMethod& Right)
    ZULN_LINK(System, TMethod$GreaterThanOrEqual);
bool ZULN_CALL TMethod_LessThan(const TMethod& Left, const TMethod& Right)
    ZULN_LINK(System, TMethod$LessThan);
bool ZULN_CALL TMethod_LessThanOrEqual(const TMethod& Left, const TMethod& Right)
    ZULN_LINK(System, TMethod$LessThanOrEqual);

}  // namespace System
