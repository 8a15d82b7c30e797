// TGUID's comparisons and constructors.

#include "internal.h"

#include <zuln/attributes.h>

namespace System {

bool ZULN_CALL TGUID_Equal(const TGUID& Left, const TGUID& Right) {
  return detail::same_guid(Left, Right);
}
bool ZULN_CALL TGUID_NotEqual(const TGUID& Left, const TGUID& Right) {
  return !detail::same_guid(Left, Right);
}

TGUID ZULN_CALL TGUID_Create(const uint8_t (&Data)[16], bool BigEndian) {
  TGUID g;
  __builtin_memcpy(&g, Data, 16);
  if (BigEndian) {
    g.D1 = __builtin_bswap32(g.D1);
    g.D2 = __builtin_bswap16(g.D2);
    g.D3 = __builtin_bswap16(g.D3);
  }
  return g;
}

TGUID ZULN_CALL TGUID_Create(const uint8_t* Data, int32_t DataHigh, uint32_t AStartIndex,
                             bool BigEndian) {
  // The array holds DataHigh + 1 bytes. AStartIndex + 16 is never formed:
  // near 2^32 it wraps (0xFFFFFFF8 + 16 = 8) and would pass a check against
  // the length while reading far outside the array.
  uint32_t length = DataHigh < 0 ? 0 : static_cast<uint32_t>(DataHigh) + 1;
  if (AStartIndex > length || length - AStartIndex < 16) return TGUID{};
  return TGUID_Create(*reinterpret_cast<const uint8_t(*)[16]>(Data + AStartIndex), BigEndian);
}

TGUID ZULN_CALL TGUID_Empty() { return TGUID{}; }

bool ZULN_CALL TGUID_IsEmpty(const TGUID& Self) {
  static constexpr TGUID kEmpty{};
  return detail::same_guid(Self, kEmpty);
}

}  // namespace System
