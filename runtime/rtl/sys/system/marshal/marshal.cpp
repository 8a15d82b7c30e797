// TMarshal and TPtrWrapper: raw memory through the installed memory
// manager, scalars at an address, copies between dynamic arrays and raw
// memory, strings to and from raw memory in a chosen encoding, and pinning.
//
// TMarshal's routines are static class routines (no Self); its constructor
// (marshal.S) raises reInvalidPtr inside the constructor frame, so the
// instance the outer-most call allocated is freed on the way out.
//
// Pinning takes an extra reference with the non-copying assignment
// (_UStrLAsg): a constant string is pinned without a copy and without
// counting, and UnfixString then releases nothing for it.

#include "../strings/internal.h"
#include "../objects/internal.h"
#include "../exceptions/protect.h"

#include <zuln/marshal.h>

namespace System {

using namespace detail;

// Gives callers untyped access to memory: a TPtrWrapper carries one address, and the TMarshal
// routines allocate, read, write and convert at it without knowing the block's size, so bounds are
// the caller's duty. Scalars go through read_at and write_at, array copies through held_copy, and
// the ANSI and UTF-8 string forms end in alloc_as_ansi or in the fullest overload of
// WriteStringAsAnsi or ReadStringAsAnsi. Blocks from the Alloc routines belong to the caller and
// go back through TMarshal_FreeMem; addresses from UnsafeFixString and FixString go to UnfixString
// instead.
constinit const int32_t NullStr = 0;

// ---- TPtrWrapper --------------------------------------------------------------------

TPtrWrapper ZULN_CALL TPtrWrapper_Create(void* AValue) { return {static_cast<uint8_t*>(AValue)}; }
// The value is taken as a bit pattern: with 4-byte pointers, -1 becomes address 0xFFFFFFFF, and
// ToInteger gives -1 back.
TPtrWrapper ZULN_CALL TPtrWrapper_Create(int32_t AValue) {
  return {reinterpret_cast<uint8_t*>(static_cast<intptr_t>(AValue))};
}
void* ZULN_CALL TPtrWrapper_ToPointer(const TPtrWrapper& Self) { return Self.Value; }
int32_t ZULN_CALL TPtrWrapper_ToInteger(const TPtrWrapper& Self) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(Self.Value));
}
TPtrWrapper ZULN_CALL TPtrWrapper_GetNilValue() { return {nullptr}; }
bool ZULN_CALL TPtrWrapper_Equal(const TPtrWrapper& Left, const TPtrWrapper& Right) {
  return Left.Value == Right.Value;
}
bool ZULN_CALL TPtrWrapper_NotEqual(const TPtrWrapper& Left, const TPtrWrapper& Right) {
  return Left.Value != Right.Value;
}

// ---- TMarshal's class record ------------------------------------------------------------

namespace detail {
// Declared extern first because a namespace-scope const would otherwise have internal linkage; the
// fixed assembler name is what the .set directive below refers to.
extern const TObjectClassRecord marshal_record __asm__("_zuln_tmarshal_record");
namespace {
// A short string: the length byte 8, then the letters, with no terminator.
constexpr uint8_t marshal_name[] = {8, 'T', 'M', 'a', 'r', 's', 'h', 'a', 'l'};
}  // namespace
constinit const TObjectClassRecord marshal_record __asm__("_zuln_tmarshal_record") =
    tobject_slots(&marshal_record + 1, marshal_name, 8, &tobject_parent_cell);
}  // namespace detail
// The public symbol is an alias 88 bytes behind the record's start. It names the same address as
// &marshal_record + 1 only while the record is 88 bytes long, so a change of that layout has to be
// carried over here by hand.
__asm__(".globl _System$TMarshal\n\t.set _System$TMarshal, _zuln_tmarshal_record + 88");

// ---- Raw memory and scalars ---------------------------------------------------------------

TPtrWrapper ZULN_CALL TMarshal_AllocMem(int32_t Size) {
  // Size 0 gives nil; a failed request is raised inside AllocMem, so the result needs no check
  // here.
  return {static_cast<uint8_t*>(AllocMem(Size))};
}

// _ReallocMem rewrites the pointer it is given, hence the local copy. OldPtr keeps the old
// address, which may no longer be valid: callers must go on with the result. A nil OldPtr
// allocates; NewSize 0 frees the block and returns nil.
TPtrWrapper ZULN_CALL TMarshal_ReallocMem(const TPtrWrapper& OldPtr, int32_t NewSize) {
  void* p = OldPtr.Value;
  _ReallocMem(&p, NewSize);
  return {static_cast<uint8_t*>(p)};
}

void ZULN_CALL TMarshal_FreeMem(const TPtrWrapper& Ptr) {
  if (Ptr.Value != nullptr) _FreeMem(Ptr.Value);
}

// The source comes first, as in Move and unlike memcpy.
void ZULN_CALL TMarshal_Move(const TPtrWrapper& Src, const TPtrWrapper& Dest, int32_t Count) {
  Move(Src.Value, Dest.Value, Count);
}

// Only wraps the address: nothing is copied and no reference is taken, so the result is good only
// while the value stays where it is.
TPtrWrapper ZULN_CALL TMarshal_UnsafeAddrOf(void* Value) { return {static_cast<uint8_t*>(Value)}; }

namespace detail {
namespace {
// The offset counts bytes and is not scaled by the size of T: an Int32 read at offset 4 takes
// bytes 4 to 7.
template <typename T>
inline T read_at(const TPtrWrapper& p, int32_t ofs) {
  T v;
  __builtin_memcpy(&v, p.Value + ofs, sizeof v);  // no alignment needed
  return v;
}
// T is deduced from the value, so the parameter type of the calling routine decides how many bytes
// are written. Widening such a parameter would overwrite the bytes behind the target.
template <typename T>
inline void write_at(const TPtrWrapper& p, int32_t ofs, T v) {
  __builtin_memcpy(p.Value + ofs, &v, sizeof v);
}
// The 64-bit forms move two 32-bit halves, the low one at the lower address.
inline int64_t read64(const TPtrWrapper& p, int32_t ofs) {
  // Both halves are unsigned, so a low half with its top bit set does not spill into the high one:
  // lo = 0x80000000 and hi = 1 give 0x180000000.
  uint32_t lo = read_at<uint32_t>(p, ofs), hi = read_at<uint32_t>(p, ofs + 4);
  return static_cast<int64_t>((static_cast<uint64_t>(hi) << 32) | lo);
}
// The two stores are separate, so another thread may see one new half beside an old one. For -2
// the halves are 0xFFFFFFFE and 0xFFFFFFFF.
inline void write64(const TPtrWrapper& p, int32_t ofs, int64_t v) {
  write_at<uint32_t>(p, ofs, static_cast<uint32_t>(v));
  write_at<uint32_t>(p, ofs + 4, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}
}  // namespace
}  // namespace detail

uint8_t ZULN_CALL TMarshal_ReadByte(const TPtrWrapper& Ptr, int32_t Ofs) {
  return read_at<uint8_t>(Ptr, Ofs);
}
int16_t ZULN_CALL TMarshal_ReadInt16(const TPtrWrapper& Ptr, int32_t Ofs) {
  return read_at<int16_t>(Ptr, Ofs);
}
int32_t ZULN_CALL TMarshal_ReadInt32(const TPtrWrapper& Ptr, int32_t Ofs) {
  return read_at<int32_t>(Ptr, Ofs);
}
int64_t ZULN_CALL TMarshal_ReadInt64(const TPtrWrapper& Ptr, int32_t Ofs) {
  return read64(Ptr, Ofs);
}
// Ptr addresses the cell; the result is the address stored in it.
TPtrWrapper ZULN_CALL TMarshal_ReadPtr(const TPtrWrapper& Ptr, int32_t Ofs) {
  return {read_at<uint8_t*>(Ptr, Ofs)};
}
void ZULN_CALL TMarshal_WriteByte(const TPtrWrapper& Ptr, uint8_t Value) {
  write_at(Ptr, 0, Value);
}
void ZULN_CALL TMarshal_WriteByte(const TPtrWrapper& Ptr, int32_t Ofs, uint8_t Value) {
  write_at(Ptr, Ofs, Value);
}
void ZULN_CALL TMarshal_WriteInt16(const TPtrWrapper& Ptr, int16_t Value) {
  write_at(Ptr, 0, Value);
}
void ZULN_CALL TMarshal_WriteInt16(const TPtrWrapper& Ptr, int32_t Ofs, int16_t Value) {
  write_at(Ptr, Ofs, Value);
}
void ZULN_CALL TMarshal_WriteInt32(const TPtrWrapper& Ptr, int32_t Value) {
  write_at(Ptr, 0, Value);
}
// Offset and value have the same type here, so swapped arguments still compile: the offset comes
// first.
void ZULN_CALL TMarshal_WriteInt32(const TPtrWrapper& Ptr, int32_t Ofs, int32_t Value) {
  write_at(Ptr, Ofs, Value);
}
void ZULN_CALL TMarshal_WriteInt64(const TPtrWrapper& Ptr, int64_t Value) {
  write64(Ptr, 0, Value);
}
void ZULN_CALL TMarshal_WriteInt64(const TPtrWrapper& Ptr, int32_t Ofs, int64_t Value) {
  write64(Ptr, Ofs, Value);
}
// Stores the address that Value holds, not the bytes behind it.
void ZULN_CALL TMarshal_WritePtr(const TPtrWrapper& Ptr, const TPtrWrapper& Value) {
  write_at(Ptr, 0, Value.Value);
}
void ZULN_CALL TMarshal_WritePtr(const TPtrWrapper& Ptr, int32_t Ofs, const TPtrWrapper& Value) {
  write_at(Ptr, Ofs, Value.Value);
}

// ---- Dynamic arrays and raw memory --------------------------------------------------------

namespace detail {

// The type information of the element types' dynamic arrays, as compiled
// code emits it (name "TArray<System.T>"; varType our choice where the
// element has no variant type: -1).
template <size_t N>
struct __attribute__((packed)) ArrayTypeInfo {
  // The struct is packed because the data behind the name follows without padding: for
  // "TArray<System.Byte>" the kind is at 0, the name at 1 to 20 and elSize at the unaligned offset
  // 21.
  uint8_t kind;
  uint8_t name[N];
  int32_t elSize;
  // Nil for the arrays below, whose elements are plain numbers or addresses with nothing to
  // finalise.
  const void* elType;
  int32_t varType;
  const void* elType2;
  uint8_t unitName[7];
  // Being constexpr, it lets the constinit instances be laid out at compile time, so they are
  // usable before any start-up code runs.
  constexpr ArrayTypeInfo(const char (&s)[N], int32_t size, int32_t var_type)
      : kind(tkDynArray),
        name{},
        elSize(size),
        elType(nullptr),
        varType(var_type),
        elType2(nullptr),
        unitName{6, 'S', 'y', 's', 't', 'e', 'm'} {
    // N includes the literal's terminator, whose room the length byte takes: "TArray<System.Byte>"
    // has N = 20 and length 19.
    name[0] = static_cast<uint8_t>(N - 1);
    // The bound i + 1 < N leaves the terminator out; the characters fill positions 1 to N - 1.
    for (size_t i = 0; i + 1 < N; ++i) name[1 + i] = static_cast<uint8_t>(s[i]);
  }
};

// T serves only as a name: array_Byte is emitted as _System$TArray$Byte. The extern declaration
// again provides external linkage for a const object.
#define ZULN_ARRAY_TYPE(T, text, size, var_type)                                    \
  extern const ArrayTypeInfo<sizeof(text)> array_##T __asm__("_System$TArray$" #T); \
  constinit const ArrayTypeInfo<sizeof(text)> array_##T(text, size, var_type);
ZULN_ARRAY_TYPE(Byte, "TArray<System.Byte>", 1, 17)
ZULN_ARRAY_TYPE(ShortInt, "TArray<System.ShortInt>", 1, 16)
ZULN_ARRAY_TYPE(Char, "TArray<System.Char>", 2, -1)
ZULN_ARRAY_TYPE(Word, "TArray<System.Word>", 2, 18)
ZULN_ARRAY_TYPE(SmallInt, "TArray<System.SmallInt>", 2, 2)
ZULN_ARRAY_TYPE(Integer, "TArray<System.Integer>", 4, 3)
ZULN_ARRAY_TYPE(Int64, "TArray<System.Int64>", 8, 20)
ZULN_ARRAY_TYPE(TPtrWrapper, "TArray<System.TPtrWrapper>", 4, -1)
#undef ZULN_ARRAY_TYPE

namespace {
// Holds a reference to the array for the copy's length. The copy reads or
// writes raw memory the caller names and may fault; the reference is given
// back in a finally, so an unwind through the copy leaves the count as it was.
struct HeldCopy {
  const uint8_t* from;
  uint8_t* to;
  int32_t bytes;
  // A separate copy of the array pointer, so that release_held clears this cell and not the
  // caller's variable.
  void* held;
  PTypeInfo type;
};
// The argument is the HeldCopy on held_copy's stack, which outlives both callbacks.
void copy_bytes(void* arg) {
  auto* c = static_cast<HeldCopy*>(arg);
  Move(c->from, c->to, c->bytes);
}
// If the other references went away during the copy, this call drops the last one and frees the
// array, for which it needs the type.
void release_held(void* arg) {
  auto* c = static_cast<HeldCopy*>(arg);
  _DynArrayClear(c->held, c->type);
}
// The reference is taken before the protected call starts; taken inside it, a failure to take it
// would still run release_held and give back a count that was never added.
void held_copy(void* array, PTypeInfo type, const uint8_t* from, uint8_t* to, int32_t bytes) {
  HeldCopy c{from, to, bytes, array, type};
  _DynArrayAddRef(c.held);
  call_with_finally(copy_bytes, release_held, &c);
}
// Start and count are in elements: for Int64, start 3 and count 2 copy 16 bytes from byte offset
// 24. The caller must keep start + count within the array's length and the products within
// int32_t.
void copy_out(const void* array, PTypeInfo type, int32_t size, int32_t start,
              const TPtrWrapper& dest, int32_t count) {
  held_copy(const_cast<void*>(array), type, static_cast<const uint8_t*>(array) + start * size,
            dest.Value, count * size);
}
// Writes into the array in place without making it unique, so other variables sharing it see the
// new elements. It must already be long enough.
void copy_in(const TPtrWrapper& source, void* array, PTypeInfo type, int32_t size, int32_t start,
             int32_t count) {
  held_copy(array, type, source.Value, static_cast<uint8_t*>(array) + start * size, count * size);
}
}  // namespace
}  // namespace detail

// Makes two overloads for each element type, told apart by the wrapper's position: array first
// copies out, wrapper first copies in. The size given here has to match the elSize of the same
// array type.
#define ZULN_MARSHAL_COPY(T, size)                                                           \
  void ZULN_CALL TMarshal_Copy_##T(const void* Source, int32_t StartIndex,                   \
                                   const TPtrWrapper& Destination, int32_t Count) {          \
    copy_out(Source, reinterpret_cast<PTypeInfo>(&array_##T), size, StartIndex, Destination, \
             Count);                                                                         \
  }                                                                                          \
  void ZULN_CALL TMarshal_Copy_##T(const TPtrWrapper& Source, void* Destination,             \
                                   int32_t StartIndex, int32_t Count) {                      \
    copy_in(Source, Destination, reinterpret_cast<PTypeInfo>(&array_##T), size, StartIndex,  \
            Count);                                                                          \
  }
ZULN_MARSHAL_COPY(Byte, 1)
ZULN_MARSHAL_COPY(ShortInt, 1)
ZULN_MARSHAL_COPY(Char, 2)
ZULN_MARSHAL_COPY(Word, 2)
ZULN_MARSHAL_COPY(SmallInt, 2)
ZULN_MARSHAL_COPY(Integer, 4)
ZULN_MARSHAL_COPY(Int64, 8)
ZULN_MARSHAL_COPY(TPtrWrapper, 4)
#undef ZULN_MARSHAL_COPY

// ---- Strings to raw memory -----------------------------------------------------------------

TPtrWrapper ZULN_CALL TMarshal_AllocStringAsUnicode(const char16_t* Str) {
  int32_t n = length_of(Str);
  // The empty string gives nil here, whereas alloc_as_ansi converts its terminator too and
  // normally returns a block holding just that.
  if (n == 0) return {nullptr};
  // Two bytes for each UTF-16 unit, terminator included: "abc" takes 8.
  auto* p = static_cast<uint8_t*>(AllocMem((n + 1) * 2));
  move_chars(Str, p, (n + 1) * 2);  // the terminator too
  return {p};
}

namespace detail {
namespace {
// length + 1 units (the terminator included) converted to code_page.
TPtrWrapper alloc_as_ansi(const char16_t* s, int32_t n, uint16_t code_page) {
  const char16_t* units = _UStrToPWChar(s);  // the empty string: one zero unit
  code_page = actual_code_page(code_page);
  // With no buffer the conversion only reports the bytes needed; the second call then fills a
  // block of exactly that size. One accented letter such as U+00E9 is 2 units with its terminator
  // and 3 bytes in UTF-8.
  int32_t bytes = LocaleCharsFromUnicode(code_page, 0, units, n + 1, nullptr, 0, nullptr, nullptr);
  // A refused conversion shows only as a nil result; no error is raised.
  if (bytes <= 0) return {nullptr};
  auto* p = static_cast<uint8_t*>(AllocMem(bytes));
  LocaleCharsFromUnicode(code_page, 0, units, n + 1, reinterpret_cast<char*>(p), bytes, nullptr,
                         nullptr);
  return {p};
}
// WideText merely sets the overloads for zero-terminated text apart from those for strings, since
// both are char16_t pointers. Its length has to be searched for with _PWCharLen.
inline const char16_t* text(const WideText* s) { return reinterpret_cast<const char16_t*>(s); }
}  // namespace
}  // namespace detail

TPtrWrapper ZULN_CALL TMarshal_AllocStringAsAnsi(const char16_t* Str) {
  return alloc_as_ansi(Str, length_of(Str), static_cast<uint16_t>(DefaultSystemCodePage));
}
TPtrWrapper ZULN_CALL TMarshal_AllocStringAsAnsi(const WideText* Str) {
  return alloc_as_ansi(text(Str), _PWCharLen(text(Str)),
                       static_cast<uint16_t>(DefaultSystemCodePage));
}
TPtrWrapper ZULN_CALL TMarshal_AllocStringAsAnsi(const char16_t* Str, uint16_t CodePage) {
  return alloc_as_ansi(Str, length_of(Str), CodePage);
}
TPtrWrapper ZULN_CALL TMarshal_AllocStringAsAnsi(const WideText* Str, uint16_t CodePage) {
  return alloc_as_ansi(text(Str), _PWCharLen(text(Str)), CodePage);
}
TPtrWrapper ZULN_CALL TMarshal_AllocStringAsUtf8(const char16_t* Str) {
  return TMarshal_AllocStringAsAnsi(Str, CP_UTF8);
}
TPtrWrapper ZULN_CALL TMarshal_AllocStringAsUtf8(const WideText* Str) {
  return TMarshal_AllocStringAsAnsi(Str, CP_UTF8);
}

void ZULN_CALL TMarshal_WriteStringAsUnicode(const TPtrWrapper& Ptr, int32_t Ofs,
                                             const char16_t* Value, int32_t MaxCharsIncNull) {
  int32_t n = length_of(Value) + 1;
  // The limit counts UTF-16 units, and a negative one means no limit. "hello" has n = 6: a limit
  // of 4 writes "hell" without a terminator, and a limit of 10 still writes only 12 bytes.
  if (MaxCharsIncNull >= 0 && MaxCharsIncNull < n) n = MaxCharsIncNull;
  // The empty string is a nil pointer; _UStrToPWChar supplies a zero unit to copy instead. Ofs is
  // in bytes, not characters.
  move_chars(_UStrToPWChar(Value), Ptr.Value + Ofs, n * 2);
}
void ZULN_CALL TMarshal_WriteStringAsUnicode(const TPtrWrapper& Ptr, const char16_t* Value,
                                             int32_t MaxCharsIncNull) {
  TMarshal_WriteStringAsUnicode(Ptr, 0, Value, MaxCharsIncNull);
}

void ZULN_CALL TMarshal_WriteStringAsAnsi(const TPtrWrapper& Ptr, int32_t Ofs,
                                          const char16_t* Value, int32_t MaxCharsIncNull,
                                          uint16_t CodePage) {
  const char16_t* units = _UStrToPWChar(Value);
  int32_t n = length_of(Value) + 1;
  CodePage = actual_code_page(CodePage);
  // A negative limit is replaced by the exact size needed, so the caller vouches for the room.
  // Otherwise the limit is a capacity in bytes of the target encoding, not in characters; 0 makes
  // the last call a mere size query that writes nothing.
  if (MaxCharsIncNull < 0)
    MaxCharsIncNull = LocaleCharsFromUnicode(CodePage, 0, units, n, nullptr, 0, nullptr, nullptr);
  // Too small a capacity fails the conversion; nothing is reported.
  LocaleCharsFromUnicode(CodePage, 0, units, n, reinterpret_cast<char*>(Ptr.Value + Ofs),
                         MaxCharsIncNull, nullptr, nullptr);
}
// This and the following overloads only supply what is missing: offset 0, the default code page or
// CP_UTF8.
void ZULN_CALL TMarshal_WriteStringAsAnsi(const TPtrWrapper& Ptr, const char16_t* Value,
                                          int32_t MaxCharsIncNull) {
  TMarshal_WriteStringAsAnsi(Ptr, 0, Value, MaxCharsIncNull,
                             static_cast<uint16_t>(DefaultSystemCodePage));
}
void ZULN_CALL TMarshal_WriteStringAsAnsi(const TPtrWrapper& Ptr, const char16_t* Value,
                                          int32_t MaxCharsIncNull, uint16_t CodePage) {
  TMarshal_WriteStringAsAnsi(Ptr, 0, Value, MaxCharsIncNull, CodePage);
}
void ZULN_CALL TMarshal_WriteStringAsAnsi(const TPtrWrapper& Ptr, int32_t Ofs,
                                          const char16_t* Value, int32_t MaxCharsIncNull) {
  TMarshal_WriteStringAsAnsi(Ptr, Ofs, Value, MaxCharsIncNull,
                             static_cast<uint16_t>(DefaultSystemCodePage));
}
void ZULN_CALL TMarshal_WriteStringAsUtf8(const TPtrWrapper& Ptr, const char16_t* Value,
                                          int32_t MaxCharsIncNull) {
  TMarshal_WriteStringAsAnsi(Ptr, 0, Value, MaxCharsIncNull, CP_UTF8);
}
void ZULN_CALL TMarshal_WriteStringAsUtf8(const TPtrWrapper& Ptr, int32_t Ofs,
                                          const char16_t* Value, int32_t MaxCharsIncNull) {
  TMarshal_WriteStringAsAnsi(Ptr, Ofs, Value, MaxCharsIncNull, CP_UTF8);
}

// ---- Raw memory to strings -------------------------------------------------------------------

void ZULN_CALL TMarshal_ReadStringAsUnicode(const TPtrWrapper& Ptr, int32_t Len,
                                            char16_t*& Result) {
  auto* p = reinterpret_cast<const char16_t*>(Ptr.Value);
  // A Len of 0 or more is used as given, in UTF-16 units, without looking for a terminator.
  if (Len < 0) Len = _PWCharLen(p);  // 0 for nil
  _UStrFromPWCharLen(Result, p, Len);
}

void ZULN_CALL TMarshal_ReadStringAsAnsi(uint16_t CodePage, const TPtrWrapper& Ptr, int32_t Len,
                                         char16_t*& Result) {
  auto* p = reinterpret_cast<const char*>(Ptr.Value);
  // Nil is tested before p[0] is read. A positive Len is taken as given and needs that many
  // readable bytes at Ptr.
  if (Len < 0) Len = (p == nullptr || p[0] == 0) ? 0 : _PCharLen(p);
  // Result may hold an earlier string, so an empty answer has to clear it.
  if (Len == 0) {
    _UStrClr(Result);
    return;
  }
  CodePage = actual_code_page(CodePage);
  // Len counts bytes and n UTF-16 units: the UTF-8 bytes C3 A9 with Len 2 give n = 1.
  int32_t n = UnicodeFromLocaleChars(CodePage, 0, p, Len, nullptr, 0);
  if (n <= 0) {
    _UStrClr(Result);
    return;
  }
  // Result keeps its old value until the conversion is done, so Ptr may even point into that old
  // text.
  char16_t* fresh = _NewUnicodeString(n);
  UnicodeFromLocaleChars(CodePage, 0, p, Len, fresh, n);
  store(Result, fresh);
}
void ZULN_CALL TMarshal_ReadStringAsAnsi(const TPtrWrapper& Ptr, int32_t Len, char16_t*& Result) {
  TMarshal_ReadStringAsAnsi(static_cast<uint16_t>(DefaultSystemCodePage), Ptr, Len, Result);
}
void ZULN_CALL TMarshal_ReadStringAsUtf8(const TPtrWrapper& Ptr, int32_t Len, char16_t*& Result) {
  TMarshal_ReadStringAsAnsi(CP_UTF8, Ptr, Len, Result);
}

void ZULN_CALL TMarshal_ReadStringAsUnicodeUpTo(const TPtrWrapper& Ptr, int32_t MaxLen,
                                                char16_t*& Result) {
  auto* p = reinterpret_cast<const char16_t*>(Ptr.Value);
  _UStrFromPWCharLen(Result, p, bounded_length(p, MaxLen));
}
void ZULN_CALL TMarshal_ReadStringAsAnsiUpTo(uint16_t CodePage, const TPtrWrapper& Ptr,
                                             int32_t MaxLen, char16_t*& Result) {
  auto* p = reinterpret_cast<const char*>(Ptr.Value);
  TMarshal_ReadStringAsAnsi(CodePage, Ptr, bounded_length(p, MaxLen), Result);
}
void ZULN_CALL TMarshal_ReadStringAsUtf8UpTo(const TPtrWrapper& Ptr, int32_t MaxLen,
                                             char16_t*& Result) {
  TMarshal_ReadStringAsAnsiUpTo(CP_UTF8, Ptr, MaxLen, Result);
}

// ---- Views and pinning -----------------------------------------------------------------------

TPtrWrapper ZULN_CALL TMarshal_InString(const char16_t* S) {
  return {reinterpret_cast<uint8_t*>(const_cast<char16_t*>(_UStrToPWChar(S)))};
}
// The same view as InString: the string is not made unique, so writes through the address also
// show in other variables sharing it.
TPtrWrapper ZULN_CALL TMarshal_OutString(const char16_t* S) { return TMarshal_InString(S); }
TPtrWrapper ZULN_CALL TMarshal_InOutString(const char16_t* S) { return TMarshal_InString(S); }

// Result is a counted string, released like any other and not through TMarshal_FreeMem.
void ZULN_CALL TMarshal_AsAnsi(const char16_t* S, char*& Result) { _LStrFromUStr(Result, S, 0); }
void ZULN_CALL TMarshal_AsAnsi(const WideText* S, char*& Result) {
  _LStrFromPWChar(Result, text(S), 0);
}

TPtrWrapper ZULN_CALL TMarshal_UnsafeFixString(const char16_t* Str) {
  // The empty string has nothing to pin, so the address of NullStr is returned: it reads as a
  // terminator, must not be written to, and is recognised by UnfixString.
  if (Str == nullptr) return {reinterpret_cast<uint8_t*>(const_cast<int32_t*>(&NullStr))};
  // The extra reference lives in no variable: taken by assigning into a
  // scratch variable and leaving it there.
  char16_t* pin = nullptr;
  _UStrLAsg(pin, Str);
  return {reinterpret_cast<uint8_t*>(pin)};
}

TPtrWrapper ZULN_CALL TMarshal_FixString(char16_t*& Str) {
  // Uniqueness has to come first, so that writes through the pinned address reach this string
  // alone. After pinning, the raised count would make UniqueString copy and leave the pin on the
  // old text.
  UniqueString(Str);
  return TMarshal_UnsafeFixString(Str);
}

// Call it once for each fix, with the very address returned: the string's header is found relative
// to it.
void ZULN_CALL TMarshal_UnfixString(const TPtrWrapper& Ptr) {
  // NullStr has no string header, so its address must not reach _UStrClr.
  if (Ptr.Value == reinterpret_cast<const uint8_t*>(&NullStr) || Ptr.Value == nullptr) return;
  char16_t* pin = reinterpret_cast<char16_t*>(Ptr.Value);
  _UStrClr(pin);  // releases the pin's reference (nothing for a constant)
}

}  // namespace System
