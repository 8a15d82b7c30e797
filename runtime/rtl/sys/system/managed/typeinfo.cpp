// Managed data: the routines that compiled code calls with a value's
// address and its type information to initialise, finalise, count, copy or
// move every managed part of it.
//
// Glossary:
//   type information  Kind byte, name (short string), type data behind the
//                     name; read-only, emitted by the compiler;
//   type reference    a cell holding a TTypeInfo pointer; every reference
//                     inside type data is one, and is dereferenced on use;
//   run               n consecutive values of one type, element size apart;
//   field list        a record's managed fields by increasing offset, with
//                     at most one weak marker (TypeInfo nil): the entries
//                     behind it are weak interface fields;
//   strong / weak     fields before / behind the marker;
//   operator table    behind the field list of a tkMRecord; an entry exists
//                     only when its Count exceeds the entry's index, and a
//                     present operator takes over the whole operation.
//
// Records: TTypeInfo, TFieldTable/TFieldInfo, TRecordOperatorTable,
// TArrayTypeData (include/zuln/managed.h).
//
// The operations, fast path first:
//   1. the kind byte selects one row of kKinds (records.cpp): strings,
//      interfaces and dynamic arrays are runs of pointers (a string run is
//      cleared by one array-clear call), variants runs of 16 bytes, static
//      arrays and records recurse into their element or field types;
//   2. record copies and moves walk the strong and weak entries merged by
//      offset, copying the gaps between fields and the tail with one Move
//      each; a record without managed fields is one Move;
//   3. finalisation goes from the last value (field) to the first, weak
//      fields first; variants alone go first to last.
//
// Failure rules (records.cpp, the walks): when an initialisation fails at
// value i, the values before it are finalised in reverse and the exception
// goes on; when a finalisation fails, the remaining values are finalised
// each under a handler that swallows further exceptions, then the first
// exception is raised again, once. A walk with a single step has nothing to
// protect and registers no frame.
//
// Invariants: no routine keeps state; type information is never written;
// every kind outside the managed ones is refused with reInvalidPtr.
//
// Not done: add-reference, copy and move have no recovery; an exception
// leaves the values partly processed, as the callers expect.

#include "internal.h"

namespace System::detail {

void invalid_kind() { Error(reInvalidPtr); }

void ZULN_CALL swallow(void*) {}

uint32_t element_size(PTypeInfo ti) {
  switch (ti->Kind) {
    case tkLString:
    case tkWString:
    case tkUString:
    case tkInterface:
    case tkDynArray:
      return 4;
    case tkVariant:
      return 16;
    case tkArray:
      return array_of(ti)->Size;
    case tkRecord:
    case tkMRecord:
      return record_of(ti).size;
    default:
      return 0;
  }
}

}  // namespace System::detail
