// The type information of TBoundArray (array of Integer), the result type
// of DynArrayBounds, laid out as compiled code emits it. Kept apart from
// managed.h's declaration, which names it as a plain TTypeInfo.

#include <zuln/abi.h>

namespace System::detail {

struct __attribute__((packed)) BoundArrayTypeInfo {
  uint8_t kind;      // tkDynArray
  uint8_t name[12];  // "TBoundArray"
  int32_t elSize;
  const void* elType;  // nil: Integer is not managed
  int32_t varType;     // varInteger
  const void* elType2;
  uint8_t unitName[7];  // "System"
};

extern const BoundArrayTypeInfo bound_array_type_info __asm__("_System$TBoundArray");
constinit const BoundArrayTypeInfo bound_array_type_info = {
    17,
    {11, 'T', 'B', 'o', 'u', 'n', 'd', 'A', 'r', 'r', 'a', 'y'},
    4,
    nullptr,
    3,
    nullptr,
    {6, 'S', 'y', 's', 't', 'e', 'm'}};
// The cell the package's type table points to.
extern const void* const bound_array_type_cell __asm__("_zuln_bound_array_type_cell");
constinit const void* const bound_array_type_cell = &bound_array_type_info;

}  // namespace System::detail
