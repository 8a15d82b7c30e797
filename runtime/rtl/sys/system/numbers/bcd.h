// The processor's packed-decimal form of an integral extended value, and the
// routine that stores it (bcd.cpp). Plain declarations: the numbers tests
// include this file as it is.
#pragma once

#include <zuln/abi.h>

namespace System::detail {

// 18 decimal digits, two per byte, least significant byte first, the lower
// digit in each byte's low nibble; byte 9 holds the sign in bit 7 and
// nothing else.
struct PackedBcd {
  uint8_t digits[9];
  uint8_t sign;
};
static_assert(sizeof(PackedBcd) == 10 && offsetof(PackedBcd, sign) == 9);

// GetBcdBytes: val as 18 packed decimal digits (the x87 packed-decimal
// store). A value with a fraction is rounded in the current rounding mode.
// Beyond 18 digits after rounding, and for a NaN or an infinity, the store
// is the invalid operation: the processor's exception when the control word
// leaves it unmasked (raised here, not at the caller's next x87
// instruction), else the "indefinite" bytes FFFF C000 0000 0000 0000.
PackedBcd ZULN_CALL GetBcdBytes(long double val);

}  // namespace System::detail
