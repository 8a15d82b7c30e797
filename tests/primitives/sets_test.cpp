// The set helpers against a plain bit-by-bit model of a set, with guard bytes
// past the set's size. _SetEq and _SetLe are reached through the kit's
// C++ forms, which read the zero flag they answer in.

#include <gtest/gtest.h>
#include <kit/sets.h>
#include <zuln/zuln.h>

#include <cstring>

namespace {

using namespace System;

// Runs the set helpers on raw byte buffers and compares the results with expectations worked out
// in plain C++. Set supplies a 40-byte buffer prefilled with this guard value; a full set takes 32
// bytes, so at least eight guard bytes always follow the part a helper may write. Tests read
// elements through has and then call guards_from with the size they passed.
constexpr uint8_t kGuard = 0xEE;

struct Set {
  uint8_t bytes[40];
  // Filling the whole buffer, not just its tail, means a helper that leaves a byte unwritten also
  // shows, since 0xEE has bits set.
  Set() { std::memset(bytes, kGuard, sizeof bytes); }
  // Element 31 is bit 7 of byte 3: 31 >> 3 = 3 and 31 & 7 = 7.
  bool has(int e) const { return (bytes[e >> 3] >> (e & 7)) & 1; }
  bool guards_from(int size) const {
    for (int i = size; i < 40; ++i)
      if (bytes[i] != kGuard) return false;
    return true;
  }
};

TEST(Sets, SetElemAtTheSizeLimits) {
  // A set of size bytes holds elements 0 to 8 * size - 1. Element 7 fits in one byte; element 8
  // does not and must leave an empty set, with nothing written past the end.
  const struct {
    int elem, size;
    bool present;
  } cases[] = {{0, 1, true},     {7, 1, true},     {8, 1, false},   {127, 16, true},
               {128, 16, false}, {200, 16, false}, {255, 32, true}, {31, 4, true}};
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << "elem " << c.elem << " size " << c.size);
    Set s;
    _SetElem(s.bytes, static_cast<uint8_t>(c.elem), c.size);
    for (int e = 0; e < 8 * c.size; ++e) EXPECT_EQ(s.has(e), c.present && e == c.elem) << e;
    EXPECT_TRUE(s.guards_from(c.size));
  }
}

TEST(Sets, SetRangeMatchesTheModel) {
  int failures = 0;
  // Bounds below 40 are tried one by one to cross byte and 32-bit edges; above that, different
  // steps for lo and hi vary the bit positions. Pairs with lo above hi are included and expect an
  // empty set.
  for (int size : {1, 2, 3, 4, 16, 31, 32})
    for (int lo = 0; lo < 256; lo += (lo < 40 ? 1 : 23))
      for (int hi = 0; hi < 256; hi += (hi < 40 ? 1 : 19)) {
        Set s;
        _SetRange(static_cast<uint8_t>(lo), static_cast<uint8_t>(hi), size, s.bytes);
        bool ok = s.guards_from(size);
        for (int e = 0; e < 8 * size; ++e) ok = ok && s.has(e) == (e >= lo && e <= hi);
        if (!ok && ++failures <= 10)
          ADD_FAILURE() << "lo " << lo << " hi " << hi << " size " << size;
      }
  EXPECT_EQ(failures, 0);
  Set s;
  _SetRange(0, 255, 4, s.bytes);  // Hi limited to 31
  EXPECT_EQ(std::memcmp(s.bytes, "\xFF\xFF\xFF\xFF", 4), 0);
  EXPECT_TRUE(s.guards_from(4));
  // The buffer still holds four 0xFF bytes, so the reversed range has to clear them.
  _SetRange(5, 3, 4, s.bytes);
  EXPECT_EQ(std::memcmp(s.bytes, "\0\0\0\0", 4), 0);
}

TEST(Sets, EqualityAndSubsetAnswerInTheZeroFlag) {
  uint8_t a[32], b[32];
  for (int i = 0; i < 32; ++i) a[i] = b[i] = static_cast<uint8_t>(i * 37);
  EXPECT_TRUE(kit::SetEq(a, b, 32));
  EXPECT_TRUE(kit::SetLe(a, b, 32));
  EXPECT_TRUE(kit::SetEq(a, b, 0));
  EXPECT_TRUE(kit::SetLe(a, b, 0));
  for (int pos : {0, 1, 15, 31}) {
    SCOPED_TRACE(pos);
    uint8_t c[32];
    std::memcpy(c, b, 32);
    // With bytes i * 37, bit 4 is clear at positions 0, 1 and 15, so c gains an element there; at
    // 31 the byte is 0x7B and c loses one. Both subset directions are thus tried.
    c[pos] ^= 0x10;  // one bit more or less than a
    bool c_has_more = (c[pos] & 0x10) != 0;
    EXPECT_FALSE(kit::SetEq(a, c, 32));
    // Size pos compares bytes 0 to pos - 1; at pos 0 nothing is compared and the sets count as
    // equal.
    EXPECT_TRUE(kit::SetEq(a, c, pos));  // the difference lies past Size
    EXPECT_EQ(kit::SetLe(a, c, 32), c_has_more);
    EXPECT_EQ(kit::SetLe(c, a, 32), !c_has_more);
  }
  const uint8_t empty[4] = {}, full[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_TRUE(kit::SetLe(empty, full, 4));
  EXPECT_FALSE(kit::SetLe(full, empty, 4));
}

TEST(Sets, SetEqAndSetLeKeepTheCallersRegisters) {
  // The kit wrappers are called from compiled C++, which keeps values in
  // EBX, ESI and EDI across the call; a clobber shows here.
  uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 9};
  // Marker values are tied to the registers as in-out operands, so they are loaded before the call
  // and read back after it.
  uint32_t ebx = 0x11111111, esi = 0x22222222, edi = 0x33333333;
  uint32_t eq;
  // The answer is only in the zero flag, so setz must directly follow the call. The arguments go
  // in EAX, EDX and ECX.
  __asm__ volatile("call _System$_SetEq\n\tsetz %%al\n\tmovzbl %%al, %%eax"
                   : "=a"(eq), "+b"(ebx), "+S"(esi), "+D"(edi)
                   : "a"(a), "d"(b), "c"(8)
                   : "memory", "cc");
  EXPECT_EQ(eq, 0u);
  EXPECT_EQ(ebx, 0x11111111u);
  EXPECT_EQ(esi, 0x22222222u);
  EXPECT_EQ(edi, 0x33333333u);
  uint32_t le;
  // Size 7 leaves out the differing last byte, so the sets are equal and the subset test must
  // hold.
  __asm__ volatile("call _System$_SetLe\n\tsetz %%al\n\tmovzbl %%al, %%eax"
                   : "=a"(le), "+b"(ebx), "+S"(esi), "+D"(edi)
                   : "a"(a), "d"(b), "c"(7)
                   : "memory", "cc");
  EXPECT_EQ(le, 1u);
  EXPECT_EQ(ebx, 0x11111111u);
  EXPECT_EQ(esi, 0x22222222u);
  EXPECT_EQ(edi, 0x33333333u);
}

TEST(Sets, BooleanOperations) {
  uint8_t x[32], y[32];
  for (int i = 0; i < 32; ++i) {
    x[i] = static_cast<uint8_t>(0x5A ^ (i * 29));
    y[i] = static_cast<uint8_t>(0xC3 + i * 11);
  }
  using Two = void(ZULN_CALL*)(void*, const void*, int32_t);
  using Three = void(ZULN_CALL*)(void*, const void*, const void*, int32_t);
  // Pairs each helper's two- and three-operand forms with a byte-wise model. Operand order matters
  // only for sub, which keeps what is in x and not in y.
  const struct {
    const char* name;
    Two two;
    Three three;
    uint8_t (*op)(uint8_t, uint8_t);
  } ops[] = {
      {"intersect", _SetIntersect, _SetIntersect3,
       [](uint8_t a, uint8_t b) -> uint8_t { return a & b; }},
      {"union", _SetUnion, _SetUnion3, [](uint8_t a, uint8_t b) -> uint8_t { return a | b; }},
      {"sub", _SetSub, _SetSub3, [](uint8_t a, uint8_t b) -> uint8_t { return a & ~b; }},
  };
  for (auto& o : ops)
    for (int size : {1, 5, 32}) {
      SCOPED_TRACE(testing::Message() << o.name << " size " << size);
      Set d2, d3;
      // The two-operand form overwrites its left operand, so d2 starts as x; d3 is purely a
      // destination and keeps its guard fill.
      std::memcpy(d2.bytes, x, size);
      o.two(d2.bytes, y, size);
      o.three(d3.bytes, x, y, size);
      for (int i = 0; i < size; ++i) {
        EXPECT_EQ(d2.bytes[i], o.op(x[i], y[i])) << i;
        EXPECT_EQ(d3.bytes[i], o.op(x[i], y[i])) << i;
      }
      EXPECT_TRUE(d2.guards_from(size));
      EXPECT_TRUE(d3.guards_from(size));
    }
}

TEST(Sets, SetExpandWidensToAFullSet) {
  const uint8_t src[3] = {0x81, 0x42, 0x24};
  Set d;
  // Source bytes 0 to 2 land at indexes 2 to 4, the upper bound being exclusive, and the rest of
  // the 32 bytes become zero.
  _SetExpand(src, d.bytes, 2, 5);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(d.bytes[i], i >= 2 && i < 5 ? src[i - 2] : 0) << i;
  EXPECT_TRUE(d.guards_from(32));
  // In place: the narrow set sits at the start of the destination.
  Set in;
  std::memcpy(in.bytes, src, 3);
  // Bytes 0 to 2 are both the source and part of the area to clear, so they must be copied to 4 to
  // 6 before being zeroed.
  _SetExpand(in.bytes, in.bytes, 4, 7);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(in.bytes[i], i >= 4 && i < 7 ? src[i - 4] : 0) << i;
  // Byte indexes beyond a full set are cut to it.
  Set big;
  // Only indexes 30 and 31 fit, so the third source byte is dropped.
  _SetExpand(src, big.bytes, 30, 40);
  EXPECT_EQ(big.bytes[30], 0x81);
  EXPECT_EQ(big.bytes[31], 0x42);
  EXPECT_TRUE(big.guards_from(32));
}

}  // namespace
