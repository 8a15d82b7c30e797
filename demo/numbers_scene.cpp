// The Str/Val scene: integers and reals to text and back through the
// package's conversions, as a program's Str and Val statements do.

#include <kit/kit.h>
#include <zuln/numtext.h>

#include <string>

namespace {

zuln::UnicodeString text(const char* ascii) {
  std::u16string w(ascii, ascii + std::char_traits<char>::length(ascii));
  return zuln::UnicodeString(w.data(), int32_t(w.size()));
}

void show(const char* what, std::string_view s) {
  kit::outf("[numbers] %-34s '%.*s'\n", what, int(s.size()), s.data());
}

}  // namespace

void numbers_scene() {
  // Written as a subtraction because the literal 2147483648 does not fit an int and would select a
  // wider overload.
  show("Str(-2147483648)", zuln::str(-2147483647 - 1));
  show("Str(42:6)", zuln::str(42, 6));
  show("Str(Int64 -9223372036854775808)", zuln::str(INT64_MIN));
  show("Str(1/3)", zuln::str(1.0L / 3));
  show("Str(2.5:0:0)", zuln::str(2.5L, 0, 0));
  show("Str(-0.004:0:2)", zuln::str(-0.004L, 0, 2));
  show("Str(2^70:0:0)", zuln::str(0x1p70L, 0, 0));
  // Val's code is 0 on success, otherwise the 1-based position of the offending character: "12a"
  // fails at 3, while the blanks and the $ prefix are accepted.
  for (const char* s : {"  $7FFFFFFF", "12a", "0x"}) {
    auto r = zuln::val<int32_t>(text(s));
    kit::outf("[numbers] Val('%s') as Integer = %d, code %d\n", s, r.value, r.code);
  }
  // One more than the largest Int64, so the code must be non-zero.
  auto big = zuln::val<int64_t>(text("9223372036854775808"));
  kit::outf("[numbers] Val('9223372036854775808') as Int64: code %d\n", big.code);
  // 2^53 + 1 lies halfway between two doubles. The tiny tail decides for 9007199254740994;
  // dropping it would round to even, 9007199254740992.
  auto d = zuln::val<double>(text("9007199254740993.0000000000000000001"));
  show("Val('9007199254740993.0...01') as Double", zuln::str((long double)d.value, 0, 0));
  // Division truncates toward zero, giving -3 and remainder -1.
  int64_t q = System::_lldiv(-7, 2), m = System::_llmod(-7, 2);
  kit::outf("[numbers] -7 div 2 = %lld, -7 mod 2 = %lld\n", (long long)q, (long long)m);
}
