// TMarshal and TPtrWrapper: moving values between managed data (strings,
// dynamic arrays, scalars) and raw memory.
//
// TMarshal's routines are static class routines: they take no class as
// Self, their own arguments start in EAX (docs/abi.md). Records go by
// address; a TPtrWrapper result (4 bytes) comes back in EAX. String results
// take the result variable last. Dynamic arrays are void* (nil or the first
// element).
#pragma once

#include "objects.h"

namespace System {

// A bare address with no ownership: copying the wrapper copies the pointer, and nothing is freed
// when it goes out of scope. Value points to bytes, so Value + 4 lies four bytes further on
// whatever the data there is.
struct TPtrWrapper {
  uint8_t* Value;
};
// At the size of a pointer, the wrapper fits in EAX as a result, and an array of wrappers has the
// same element spacing as an array of raw pointers.
static_assert(sizeof(TPtrWrapper) == 4);

// Zero-terminated UTF-16 text (a PWideChar) where an overload must be told
// from its UnicodeString form: the same pointer under a type of its own.
enum class WideText : char16_t {};

// A 32-bit zero: the characters of an empty pinned string.
extern const int32_t NullStr ZULN_LINK(System, NullStr);

// Chosen for pointers and for nullptr. A literal 0 is an int and picks the integer overload below
// instead.
TPtrWrapper ZULN_CALL TPtrWrapper_Create(void* AValue)
    ZULN_LINK(System, TPtrWrapper$Create$Pointer);
TPtrWrapper ZULN_CALL TPtrWrapper_Create(int32_t AValue)
    ZULN_LINK(System, TPtrWrapper$Create$Integer);
void* ZULN_CALL TPtrWrapper_ToPointer(const TPtrWrapper& Self)
    ZULN_LINK(System, TPtrWrapper$ToPointer);
// The result is signed, so addresses from 0x80000000 upwards cannot appear as positive numbers:
// 0xFFFFFFF0 corresponds to -16. Compare such results for equality, not by size.
int32_t ZULN_CALL TPtrWrapper_ToInteger(const TPtrWrapper& Self)
    ZULN_LINK(System, TPtrWrapper$ToInteger);
TPtrWrapper ZULN_CALL TPtrWrapper_GetNilValue() ZULN_LINK(System, TPtrWrapper$GetNilValue);
// C++ supplies no == for a plain struct, so wrappers are compared through this routine and
// TPtrWrapper_NotEqual, or by their Value fields.
bool ZULN_CALL TPtrWrapper_Equal(const TPtrWrapper& Left, const TPtrWrapper& Right)
    ZULN_LINK(System, TPtrWrapper$Equal);
bool ZULN_CALL TPtrWrapper_NotEqual(const TPtrWrapper& Left, const TPtrWrapper& Right)
    ZULN_LINK(System, TPtrWrapper$NotEqual);

// The class record of TMarshal (a TObject descendant that is never made).
struct TMarshalClass;
// The type stays incomplete here, so code can take the address of this record but cannot copy it,
// measure it or read its fields.
extern const TMarshalClass TMarshal ZULN_LINK(System, TMarshal);
// Raises reInvalidPtr after the outer-most allocation; the constructor
// frame's failure path frees the instance.
void* ZULN_CALL TMarshal_Create(void* Self, int8_t Alloc) ZULN_LINK(System, TMarshal$Create);

// The wrapper does not free the block by itself, so the caller has to hand it to TMarshal_FreeMem.
TPtrWrapper ZULN_CALL TMarshal_AllocMem(int32_t Size) ZULN_LINK(System, TMarshal$AllocMem);
// OldPtr is a const reference, so the caller's wrapper is not updated. Store the result and stop
// using the old address, because reallocation may move the block.
TPtrWrapper ZULN_CALL TMarshal_ReallocMem(const TPtrWrapper& OldPtr, int32_t NewSize)
    ZULN_LINK(System, TMarshal$ReallocMem);
// The wrapper is passed as const and keeps its old address after the call. Clear or drop it, and
// any copies of it, to avoid using or freeing the block twice.
void ZULN_CALL TMarshal_FreeMem(const TPtrWrapper& Ptr) ZULN_LINK(System, TMarshal$FreeMem);
// The source comes first, the reverse of memcpy and of _CopyRecord. Both sides have the same type,
// so the compiler does not notice swapped arguments.
void ZULN_CALL TMarshal_Move(const TPtrWrapper& Src, const TPtrWrapper& Dest, int32_t Count)
    ZULN_LINK(System, TMarshal$Move);
TPtrWrapper ZULN_CALL TMarshal_UnsafeAddrOf(void* Value) ZULN_LINK(System, TMarshal$UnsafeAddrOf);

// The read routines get their optional offset from a default argument and need one symbol each.
// The write routines have the offset in the middle, where a default is impossible, so they come as
// pairs of overloads.
uint8_t ZULN_CALL TMarshal_ReadByte(const TPtrWrapper& Ptr, int32_t Ofs = 0)
    ZULN_LINK(System, TMarshal$ReadByte);
int16_t ZULN_CALL TMarshal_ReadInt16(const TPtrWrapper& Ptr, int32_t Ofs = 0)
    ZULN_LINK(System, TMarshal$ReadInt16);
int32_t ZULN_CALL TMarshal_ReadInt32(const TPtrWrapper& Ptr, int32_t Ofs = 0)
    ZULN_LINK(System, TMarshal$ReadInt32);
int64_t ZULN_CALL TMarshal_ReadInt64(const TPtrWrapper& Ptr, int32_t Ofs = 0)
    ZULN_LINK(System, TMarshal$ReadInt64);
// The result is itself a wrapper and can be passed straight to another read, so a chain of
// pointers is followed by nesting calls, as in TMarshal_ReadInt32(TMarshal_ReadPtr(P, 4)).
TPtrWrapper ZULN_CALL TMarshal_ReadPtr(const TPtrWrapper& Ptr, int32_t Ofs = 0)
    ZULN_LINK(System, TMarshal$ReadPtr);
// The width written follows from the routine's name, not from the argument. An int of 300 is
// converted to the byte 44 before the call.
void ZULN_CALL TMarshal_WriteByte(const TPtrWrapper& Ptr, uint8_t Value)
    ZULN_LINK(System, TMarshal$WriteByte$TPtrWrapper$Byte);
void ZULN_CALL TMarshal_WriteByte(const TPtrWrapper& Ptr, int32_t Ofs, uint8_t Value)
    ZULN_LINK(System, TMarshal$WriteByte$TPtrWrapper$Integer$Byte);
void ZULN_CALL TMarshal_WriteInt16(const TPtrWrapper& Ptr, int16_t Value)
    ZULN_LINK(System, TMarshal$WriteInt16$TPtrWrapper$SmallInt);
void ZULN_CALL TMarshal_WriteInt16(const TPtrWrapper& Ptr, int32_t Ofs, int16_t Value)
    ZULN_LINK(System, TMarshal$WriteInt16$TPtrWrapper$Integer$SmallInt);
// The second argument changes its meaning with the number of arguments: (P, 4) passes 4 as the
// value, while (P, 4, 7) passes 4 as the offset and 7 as the value. Leaving one out still
// compiles.
void ZULN_CALL TMarshal_WriteInt32(const TPtrWrapper& Ptr, int32_t Value)
    ZULN_LINK(System, TMarshal$WriteInt32$TPtrWrapper$Integer);
void ZULN_CALL TMarshal_WriteInt32(const TPtrWrapper& Ptr, int32_t Ofs, int32_t Value)
    ZULN_LINK(System, TMarshal$WriteInt32$TPtrWrapper$Integer$Integer);
void ZULN_CALL TMarshal_WriteInt64(const TPtrWrapper& Ptr, int64_t Value)
    ZULN_LINK(System, TMarshal$WriteInt64$TPtrWrapper$Int64);
void ZULN_CALL TMarshal_WriteInt64(const TPtrWrapper& Ptr, int32_t Ofs, int64_t Value)
    ZULN_LINK(System, TMarshal$WriteInt64$TPtrWrapper$Integer$Int64);
// Target and value have the same type here, so exchanging them compiles. In the overload with an
// offset, the integer between them does not prevent that either.
void ZULN_CALL TMarshal_WritePtr(const TPtrWrapper& Ptr, const TPtrWrapper& Value)
    ZULN_LINK(System, TMarshal$WritePtr$TPtrWrapper$TPtrWrapper);
void ZULN_CALL TMarshal_WritePtr(const TPtrWrapper& Ptr, int32_t Ofs, const TPtrWrapper& Value)
    ZULN_LINK(System, TMarshal$WritePtr$TPtrWrapper$Integer$TPtrWrapper);

// The sixteen Copy routines: one pair per element type. Neither StartIndex
// nor Count is checked against the array's length.
#define ZULN_MARSHAL_COPY(T, CName)                                                   \
  void ZULN_CALL TMarshal_Copy_##CName(const void* Source, int32_t StartIndex,        \
                                       const TPtrWrapper& Destination, int32_t Count) \
      ZULN_LINK(System, TMarshal$Copy$TArray$##T##$Integer$TPtrWrapper$Integer);      \
  void ZULN_CALL TMarshal_Copy_##CName(const TPtrWrapper& Source, void* Destination,  \
                                       int32_t StartIndex, int32_t Count)             \
      ZULN_LINK(System, TMarshal$Copy$TPtrWrapper$TArray$##T##$Integer$Integer);
// Each use declares two overloads, told apart by the first argument: an array address there copies
// out to raw memory, a wrapper copies into the array. StartIndex follows the array in both. Arrays
// are plain void*, so the compiler does not check the element type, and the routine's name must
// match it. The destination array is passed by value, so the caller's variable cannot be given a
// new array and must already have room for StartIndex + Count elements.
ZULN_MARSHAL_COPY(Byte, Byte)
ZULN_MARSHAL_COPY(ShortInt, ShortInt)
ZULN_MARSHAL_COPY(Char, Char)
ZULN_MARSHAL_COPY(Word, Word)
ZULN_MARSHAL_COPY(SmallInt, SmallInt)
ZULN_MARSHAL_COPY(Integer, Integer)
ZULN_MARSHAL_COPY(Int64, Int64)
ZULN_MARSHAL_COPY(TPtrWrapper, TPtrWrapper)
#undef ZULN_MARSHAL_COPY

// The type information of the eight element types' dynamic arrays.
struct TTypeInfo;
// Only declared in this header, so the type is incomplete until managed.h is included. Its address
// is what the dynamic-array routines there, such as DynArraySetLength, expect as type information.
extern const TTypeInfo TArray_Byte ZULN_LINK(System, TArray$Byte);
extern const TTypeInfo TArray_ShortInt ZULN_LINK(System, TArray$ShortInt);
extern const TTypeInfo TArray_Char ZULN_LINK(System, TArray$Char);
extern const TTypeInfo TArray_Word ZULN_LINK(System, TArray$Word);
extern const TTypeInfo TArray_SmallInt ZULN_LINK(System, TArray$SmallInt);
extern const TTypeInfo TArray_Integer ZULN_LINK(System, TArray$Integer);
extern const TTypeInfo TArray_Int64 ZULN_LINK(System, TArray$Int64);
// Elements are 4 bytes each, as the size assertion on TPtrWrapper guarantees.
extern const TTypeInfo TArray_TPtrWrapper ZULN_LINK(System, TArray$TPtrWrapper);

// Strings to raw memory (blocks from AllocMem, freed with FreeMem).
TPtrWrapper ZULN_CALL TMarshal_AllocStringAsUnicode(const char16_t* Str)
    ZULN_LINK(System, TMarshal$AllocStringAsUnicode);
// A char16_t pointer selects this form, which expects a UnicodeString. A plain u"..." literal has
// the same C++ type and would also land here, so zero-terminated text must be cast to const
// WideText* to reach the overload below.
TPtrWrapper ZULN_CALL TMarshal_AllocStringAsAnsi(const char16_t* Str)
    ZULN_LINK(System, TMarshal$AllocStringAsAnsi$UnicodeString);
TPtrWrapper ZULN_CALL TMarshal_AllocStringAsAnsi(const WideText* Str)
    ZULN_LINK(System, TMarshal$AllocStringAsAnsi$PWideChar);
// The code page is a 16-bit value given by the caller. The overloads without it leave the choice
// to the routine.
TPtrWrapper ZULN_CALL TMarshal_AllocStringAsAnsi(const char16_t* Str, uint16_t CodePage)
    ZULN_LINK(System, TMarshal$AllocStringAsAnsi$UnicodeString$Word);
TPtrWrapper ZULN_CALL TMarshal_AllocStringAsAnsi(const WideText* Str, uint16_t CodePage)
    ZULN_LINK(System, TMarshal$AllocStringAsAnsi$PWideChar$Word);
// UTF-8 length differs from the UTF-16 length: the euro sign is one UTF-16 unit but three bytes,
// and a surrogate pair is two units but four bytes.
TPtrWrapper ZULN_CALL TMarshal_AllocStringAsUtf8(const char16_t* Str)
    ZULN_LINK(System, TMarshal$AllocStringAsUtf8$UnicodeString);
TPtrWrapper ZULN_CALL TMarshal_AllocStringAsUtf8(const WideText* Str)
    ZULN_LINK(System, TMarshal$AllocStringAsUtf8$PWideChar);
void ZULN_CALL TMarshal_WriteStringAsUnicode(const TPtrWrapper& Ptr, const char16_t* Value,
                                             int32_t MaxCharsIncNull)
    ZULN_LINK(System, TMarshal$WriteStringAsUnicode$TPtrWrapper$UnicodeString$Integer);
void ZULN_CALL TMarshal_WriteStringAsUnicode(const TPtrWrapper& Ptr, int32_t Ofs,
                                             const char16_t* Value, int32_t MaxCharsIncNull)
    ZULN_LINK(System, TMarshal$WriteStringAsUnicode$TPtrWrapper$Integer$UnicodeString$Integer);
void ZULN_CALL TMarshal_WriteStringAsAnsi(const TPtrWrapper& Ptr, const char16_t* Value,
                                          int32_t MaxCharsIncNull)
    ZULN_LINK(System, TMarshal$WriteStringAsAnsi$TPtrWrapper$UnicodeString$Integer);
// This overload and the next both take four arguments. The second one decides: a pointer selects
// the code page form, an integer the offset form. Passing a literal 0 for a nil string therefore
// counts as an offset, so write nullptr.
void ZULN_CALL TMarshal_WriteStringAsAnsi(const TPtrWrapper& Ptr, const char16_t* Value,
                                          int32_t MaxCharsIncNull, uint16_t CodePage)
    ZULN_LINK(System, TMarshal$WriteStringAsAnsi$TPtrWrapper$UnicodeString$Integer$Word);
void ZULN_CALL TMarshal_WriteStringAsAnsi(const TPtrWrapper& Ptr, int32_t Ofs,
                                          const char16_t* Value, int32_t MaxCharsIncNull)
    ZULN_LINK(System, TMarshal$WriteStringAsAnsi$TPtrWrapper$Integer$UnicodeString$Integer);
void ZULN_CALL TMarshal_WriteStringAsAnsi(const TPtrWrapper& Ptr, int32_t Ofs,
                                          const char16_t* Value, int32_t MaxCharsIncNull,
                                          uint16_t CodePage)
    ZULN_LINK(System, TMarshal$WriteStringAsAnsi$TPtrWrapper$Integer$UnicodeString$Integer$Word);
// When sizing the target, allow for up to three bytes per UTF-16 unit plus the terminator. Ten
// units can need 31 bytes.
void ZULN_CALL TMarshal_WriteStringAsUtf8(const TPtrWrapper& Ptr, const char16_t* Value,
                                          int32_t MaxCharsIncNull)
    ZULN_LINK(System, TMarshal$WriteStringAsUtf8$TPtrWrapper$UnicodeString$Integer);
void ZULN_CALL TMarshal_WriteStringAsUtf8(const TPtrWrapper& Ptr, int32_t Ofs,
                                          const char16_t* Value, int32_t MaxCharsIncNull)
    ZULN_LINK(System, TMarshal$WriteStringAsUtf8$TPtrWrapper$Integer$UnicodeString$Integer);

// Raw memory to UnicodeStrings (the result last).
void ZULN_CALL TMarshal_ReadStringAsUnicode(const TPtrWrapper& Ptr, int32_t Len, char16_t*& Result)
    ZULN_LINK(System, TMarshal$ReadStringAsUnicode);
// Result is a reference to the caller's variable, so it needs a real char16_t* variable, not a
// const pointer or a temporary.
void ZULN_CALL TMarshal_ReadStringAsAnsi(const TPtrWrapper& Ptr, int32_t Len, char16_t*& Result)
    ZULN_LINK(System, TMarshal$ReadStringAsAnsi$TPtrWrapper$Integer);
// Here the code page comes first, whereas the allocating and writing routines take it last.
void ZULN_CALL TMarshal_ReadStringAsAnsi(uint16_t CodePage, const TPtrWrapper& Ptr, int32_t Len,
                                         char16_t*& Result)
    ZULN_LINK(System, TMarshal$ReadStringAsAnsi$Word$TPtrWrapper$Integer);
void ZULN_CALL TMarshal_ReadStringAsUtf8(const TPtrWrapper& Ptr, int32_t Len, char16_t*& Result)
    ZULN_LINK(System, TMarshal$ReadStringAsUtf8);
void ZULN_CALL TMarshal_ReadStringAsUnicodeUpTo(const TPtrWrapper& Ptr, int32_t MaxLen,
                                                char16_t*& Result)
    ZULN_LINK(System, TMarshal$ReadStringAsUnicodeUpTo);
// Exists only with an explicit code page, unlike TMarshal_ReadStringAsAnsi, which also has a form
// without one.
void ZULN_CALL TMarshal_ReadStringAsAnsiUpTo(uint16_t CodePage, const TPtrWrapper& Ptr,
                                             int32_t MaxLen, char16_t*& Result)
    ZULN_LINK(System, TMarshal$ReadStringAsAnsiUpTo);
void ZULN_CALL TMarshal_ReadStringAsUtf8UpTo(const TPtrWrapper& Ptr, int32_t MaxLen,
                                             char16_t*& Result)
    ZULN_LINK(System, TMarshal$ReadStringAsUtf8UpTo);

// Views and pinning.
TPtrWrapper ZULN_CALL TMarshal_InString(const char16_t* S) ZULN_LINK(System, TMarshal$InString);
// The returned wrapper holds no reference to the string, so the caller must keep the string alive
// and unchanged in place for as long as the address is used.
TPtrWrapper ZULN_CALL TMarshal_OutString(const char16_t* S) ZULN_LINK(System, TMarshal$OutString);
TPtrWrapper ZULN_CALL TMarshal_InOutString(const char16_t* S)
    ZULN_LINK(System, TMarshal$InOutString);
void ZULN_CALL TMarshal_AsAnsi(const char16_t* S, char*& Result)
    ZULN_LINK(System, TMarshal$AsAnsi$UnicodeString);
// As with the allocating routines, the WideText type is what separates zero-terminated input from
// a UnicodeString.
void ZULN_CALL TMarshal_AsAnsi(const WideText* S, char*& Result)
    ZULN_LINK(System, TMarshal$AsAnsi$PWideChar);
// Str is a non-const reference, so the call may replace the string in the caller's variable. Read
// the variable again afterwards instead of relying on a pointer taken earlier.
// TMarshal_UnsafeFixString takes the pointer by value and cannot change the variable.
TPtrWrapper ZULN_CALL TMarshal_FixString(char16_t*& Str) ZULN_LINK(System, TMarshal$FixString);
TPtrWrapper ZULN_CALL TMarshal_UnsafeFixString(const char16_t* Str)
    ZULN_LINK(System, TMarshal$UnsafeFixString);
// The wrapper is the sole argument, so keep the one that the fixing call returned and pass that
// same address. An empty string is pinned as the address of NullStr, not as nil.
void ZULN_CALL TMarshal_UnfixString(const TPtrWrapper& Ptr) ZULN_LINK(System, TMarshal$UnfixString);

}  // namespace System
