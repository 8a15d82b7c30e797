// Comp and Currency: Comp is a 64-bit integer used as a real type, Currency
// a 64-bit integer holding the value times 10000. Conversions through the
// x87 unit round under the caller's rounding mode and deliver its
// exceptions: a Comp whose Currency form does not fit in 64 bits is an
// invalid operation, trapped when that exception is unmasked (the default)
// and the integer indefinite value 0x8000000000000000 when masked.

#include "internal.h"

namespace System {

double ZULN_CALL CompToDouble(Comp Value) {
  double r;
  // The store to a double is where the current rounding mode applies.
  __asm__ volatile("fildll %1\n\tfstpl %0" : "=m"(r) : "m"(Value));
  return r;
}

void ZULN_CALL DoubleToComp(double Value, Comp& Result) {
  __asm__ volatile("fldl %1\n\tfistpll %0\n\tfwait" : "=m"(Result) : "m"(Value));
}

Currency ZULN_CALL CompToCurrency(Comp Value) {
  static constexpr int32_t scale = 10000;
  Currency r;
  // Exact whenever the result fits: a 64-bit mantissa holds it.
  __asm__ volatile("fildll %1\n\tfimull %2\n\tfistpll %0\n\tfwait"
                   : "=m"(r)
                   : "m"(Value), "m"(scale));
  return r;
}

void ZULN_CALL CurrencyToComp(Currency Value, Comp& Result) {
  // Integer division is exact at every magnitude and precision setting;
  // the rounding step follows the current x87 rounding mode.
  int64_t q = Value / 10000, r = Value % 10000;  // r has Value's sign
  switch (FGetRound()) {
    case ferTONEAREST: {
      int64_t twice = r < 0 ? -2 * r : 2 * r;
      if (twice > 10000 || (twice == 10000 && (q & 1))) q += r < 0 ? -1 : 1;
      break;
    }
    case ferDOWNWARD:
      if (r < 0) --q;
      break;
    case ferUPWARD:
      if (r > 0) ++q;
      break;
    default:  // toward zero: the quotient as it stands
      break;
  }
  Result = q;
}

}  // namespace System
