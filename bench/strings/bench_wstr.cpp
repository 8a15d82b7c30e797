// WideString, UTF-8, identifiers and dispatch against their peers in one
// run: the OS conversions (MultiByteToWideChar / WideCharToMultiByte,
// code page 65001), CompareStringW, std::unordered_map, a plain
// case-insensitive scan, SysReAllocStringLen and std::u16string::compare.
// Each case runs ours and the peer interleaved, nine rounds, and reports the
// medians and the median of the rounds' ratios (peer / ours: above 1 means
// ours is faster).
//
//   ./zuln.sh bench            (or build/bin/bench_wstr.exe under Wine)

#include <kit/kit.h>
#include <kit/classes.h>
#include <kit/strings.h>
#include <kit/tables.h>

#include "bench.h"

#include <windows.h>
#include <oleauto.h>

#include <cpuid.h>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using bench::keep;
using bench::time_once;

// An odd number of rounds leaves one middle value, so a single disturbed round cannot move a
// median far. bench_identifiers uses the same count for its own loop.
constexpr int kRounds = 9;

// ops must equal the number of operations one call of ours or peer performs, since both times are
// divided by it. A scale other than 1 is the number of bytes one operation handles, and the two
// time columns then become rates: 1048576 bytes in 524288 ns prints as 2.00 GB/s. The ratio is
// never rescaled; it stays peer time over our time, so above 1 means ours is faster in either
// mode.
void compare(const char* name, double ops, const std::function<void()>& ours,
             const std::function<void()>& peer, const char* target, const char* unit = "ns/op",
             double scale = 1) {
  auto [x, y, ratio] = bench::interleaved(ours, peer, ops, kRounds);
  if (scale != 1)  // a rate: bytes per ns is GB/s
    kit::outf("%-52s %9.2f %9.2f %s %7.2fx   %s\n", name, scale / x, scale / y, unit, ratio,
              target);
  else
    kit::outf("%-52s %9.1f %9.1f %s %7.2fx   %s\n", name, x, y, unit, ratio, target);
}

void print_method() {
  bench::print_processor();
  unsigned a1, b1, c1, d1;
  // CPUID leaf 1 returns its feature flags in ECX and EDX; the SSE2 flag is in EDX, hence the test
  // on d1 below.
  __get_cpuid(1, &a1, &b1, &c1, &d1);
  kit::outf(
      "method: UTF-8 converter with SSE2 ASCII runs (%s), selector scan SSE2, names from the last "
      "byte\n\n",
      (d1 & bit_SSE2) ? "SSE2 present" : "no SSE2: the OS converts");
}

// ---- UTF-8 ------------------------------------------------------------------------

std::u16string make_text(int kind, size_t units) {
  // Each pass appends exactly one UTF-16 unit, so the result has exactly the requested length.
  // Kind 0 cycles through printable ASCII, 0x20 to 0x7E, at one UTF-8 byte per unit. Kind 1 is the
  // same, but the last unit of every hundred lies in U+00C0 to U+00FF and takes two bytes, so 100
  // units become 101 bytes. Any other kind gives units from U+4E00 to U+9DFF, three bytes each and
  // clear of the surrogates.
  std::u16string s;
  s.reserve(units);
  for (size_t i = 0; s.size() < units; ++i) {
    if (kind == 0)
      s += static_cast<char16_t>(0x20 + i % 95);
    else if (kind == 1)
      s += (i % 100 == 99) ? static_cast<char16_t>(0xC0 + i % 64)
                           : static_cast<char16_t>(0x20 + i % 95);
    else
      s += static_cast<char16_t>(0x4E00 + (i * 7) % 0x5000);
  }
  return s;
}

// The string forms on 4 KB texts, where the allocator reuses its blocks
// (1 MB strings are fresh pages from the OS every time).
void bench_small_strings() {
  const char* names[] = {"ASCII", "1% Latin-1", "CJK"};
  for (int kind = 0; kind < 3; ++kind) {
    // Sizes are chosen by encoded length: 4096 / 3 = 1365 CJK units make 4095 bytes, while 4096
    // units of the Latin-1 mix hold 40 two-byte characters and make 4136.
    std::u16string text = make_text(kind, kind == 2 ? 4096 / 3 : 4096);
    int units = static_cast<int>(text.size());
    char* raw = nullptr;
    char16_t* ustr = nullptr;
    // Both string variables start as null and are filled through the call. They are created anew
    // for each kind and released at the end of the loop body.
    System::_UStrFromPWCharLen(ustr, text.data(), units);
    System::UTF8Encode(ustr, raw);
    int nbytes = System::_LStrLen(raw);
    // The buffers hold one element more than the text, and the calls below pass that full size as
    // the capacity; change the two together.
    std::vector<char16_t> wout(units + 1);
    std::vector<char> bout(nbytes + 1);
    const int reps = 2000;
    char name[96];
    std::snprintf(name, sizeof name, "  4 KB: UTF8ToUnicodeString vs buffer, %s", names[kind]);
    compare(
        name, reps,
        [&] {
          for (int r = 0; r < reps; ++r) {
            // Starting from null and clearing at the end makes every repetition pay for a new
            // string and its release. That is the overhead being compared with the peer, which
            // writes into one buffer allocated beforehand.
            char16_t* x = nullptr;
            System::UTF8ToUnicodeString(raw, x);
            keep(x);
            System::_UStrClr(x);
          }
        },
        [&] {
          for (int r = 0; r < reps; ++r)
            keep(System::Utf8ToUnicode(wout.data(), units + 1, raw, nbytes));
        },
        "string form within 10% (ratio >= 0.91)", "GB/s", nbytes);
    std::snprintf(name, sizeof name, "  4 KB: UTF8Encode vs buffer, %s", names[kind]);
    compare(
        name, reps,
        [&] {
          for (int r = 0; r < reps; ++r) {
            char* x = nullptr;
            System::UTF8Encode(ustr, x);
            keep(x);
            System::_LStrClr(x);
          }
        },
        [&] {
          for (int r = 0; r < reps; ++r)
            keep(System::UnicodeToUtf8(bout.data(), nbytes + 1, text.data(), units));
        },
        "string form within 10% (ratio >= 0.91)", "GB/s", nbytes);
    System::_LStrClr(raw);
    System::_UStrClr(ustr);
  }
}

void bench_utf8() {
  const char* names[] = {"ASCII", "1% Latin-1", "CJK"};
  const char* targets_in[] = {"target >= 3x", "target >= 2x", "target >= 1x"};
  for (int kind = 0; kind < 3; ++kind) {
    // 1 MB of UTF-8.
    size_t bytes_wanted = 1 << 20;
    // The unit count is worked back from the UTF-8 size wanted. CJK takes 1048576 / 3 = 349525
    // units, or 1048575 bytes. The Latin-1 mix takes 1048576 * 100 / 101 = 1038194 units, of which
    // 10381 need a second byte, again 1048575 bytes.
    std::u16string text = make_text(
        kind, kind == 2 ? bytes_wanted / 3 : (kind == 1 ? bytes_wanted * 100 / 101 : bytes_wanted));
    // wchar_t is 16 bits wide on Windows, so the same units can be handed to the OS functions
    // without conversion.
    auto* wt = reinterpret_cast<const wchar_t*>(text.data());
    int units = static_cast<int>(text.size());
    // With no output buffer the call only returns the number of bytes needed. The length is passed
    // explicitly, so no terminator is counted. The second call then fills a string of exactly that
    // size, which makes the OS, not our converter, the source of the UTF-8 input.
    int nbytes = WideCharToMultiByte(CP_UTF8, 0, wt, units, nullptr, 0, nullptr, nullptr);
    std::string utf8(nbytes, 0);
    WideCharToMultiByte(CP_UTF8, 0, wt, units, utf8.data(), nbytes, nullptr, nullptr);
    std::vector<char16_t> wout(units + 1);
    std::vector<char> bout(nbytes + 1);
    char name[96];

    std::snprintf(name, sizeof name, "Utf8ToUnicode, %s (GB/s of UTF-8)", names[kind]);
    compare(
        name, 1, [&] { keep(System::Utf8ToUnicode(wout.data(), units + 1, utf8.data(), nbytes)); },
        [&] {
          keep(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), nbytes,
                                   reinterpret_cast<wchar_t*>(wout.data()), units + 1));
        },
        targets_in[kind], "GB/s", nbytes);
    // Both directions are scaled by nbytes, the UTF-8 side, so the encoding and decoding rates can
    // be compared with each other.
    std::snprintf(name, sizeof name, "UnicodeToUtf8, %s (GB/s of UTF-8)", names[kind]);
    compare(
        name, 1, [&] { keep(System::UnicodeToUtf8(bout.data(), nbytes + 1, text.data(), units)); },
        [&] {
          keep(WideCharToMultiByte(CP_UTF8, 0, wt, units, bout.data(), nbytes + 1, nullptr,
                                   nullptr));
        },
        targets_in[kind], "GB/s", nbytes);

    // The string forms against our own buffer forms.
    char* raw = nullptr;
    // The string forms get the same text as the buffer forms, so the difference between the two
    // columns is the cost of managing the string.
    System::_LStrFromPCharLen(raw, utf8.data(), nbytes, CP_UTF8);
    char16_t* ustr = nullptr;
    System::_UStrFromPWCharLen(ustr, text.data(), units);
    std::snprintf(name, sizeof name, "  UTF8ToUnicodeString vs buffer form, %s", names[kind]);
    compare(
        name, 1,
        [&] {
          char16_t* r = nullptr;
          System::UTF8ToUnicodeString(raw, r);
          keep(r);
          System::_UStrClr(r);
        },
        [&] { keep(System::Utf8ToUnicode(wout.data(), units + 1, utf8.data(), nbytes)); },
        "string form within 10% (ratio >= 0.91)", "GB/s", nbytes);
    std::snprintf(name, sizeof name, "  UTF8Encode vs buffer form, %s", names[kind]);
    compare(
        name, 1,
        [&] {
          char* r = nullptr;
          System::UTF8Encode(ustr, r);
          keep(r);
          System::_LStrClr(r);
        },
        [&] { keep(System::UnicodeToUtf8(bout.data(), nbytes + 1, text.data(), units)); },
        "string form within 10% (ratio >= 0.91)", "GB/s", nbytes);
    if (kind == 0) {
      // What the string forms pay beyond the conversion at this size: a
      // large block of fresh pages from the memory manager, touched once.
      compare(
          "  info: a fresh 1M-unit string, every page touched", 1,
          [&] {
            char16_t* r = System::_NewUnicodeString(units);
            // A step of 2048 units is 4096 bytes, so one write lands in each 4 KB page. For ASCII,
            // units equals nbytes, 1048576, which gives 512 writes over 2 MB.
            for (int i = 0; i < units; i += 2048) r[i] = 0;
            keep(r);
            System::_UStrClr(r);
          },
          [&] { keep(System::Utf8ToUnicode(wout.data(), units + 1, utf8.data(), nbytes)); },
          "info: the allocation alone against the buffer form", "GB/s", nbytes);
    }
    System::_LStrClr(raw);
    System::_UStrClr(ustr);
  }
}

// ---- Identifiers ------------------------------------------------------------------

void bench_identifiers() {
  // This case does its own timing because compare takes a single operation count for both sides,
  // and here they differ: 1000000 calls of ours against 10000 of the peer. Each time_once call
  // gets its own count as divisor.
  const int n = 1000000;
  const char* a = "TCustomDataModuleOne";  // 20 bytes
  const char* b = "tcustomdatamoduleONE";
  // Identifiers are stored as a length byte followed by the characters, so 20 characters need 21
  // bytes. The two names differ only in case, so neither comparison can stop early at a mismatch.
  uint8_t ia[21], ib[21];
  ia[0] = ib[0] = 20;
  std::memcpy(ia + 1, a, 20);
  std::memcpy(ib + 1, b, 20);
  // The names are pure ASCII, so widening each char gives the correct UTF-16 text and the peer
  // compares the same 20 characters.
  std::u16string wa(a, a + 20), wb(b, b + 20);
  int sink = 0;
  // The peer is so much slower that it runs 1/100 of the calls; the times
  // are per call.
  std::vector<double> ours, peer;
  for (int r = 0; r < kRounds; ++r) {
    ours.push_back(time_once(
        [&] {
          for (int i = 0; i < n; ++i) {
            keep(ia);
            sink += System::UTF8IdentIdentCompare(ia, ib);
          }
        },
        n));
    peer.push_back(time_once(
        [&] {
          for (int i = 0; i < n / 100; ++i)
            sink += CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE,
                                   reinterpret_cast<const wchar_t*>(wa.data()), 20,
                                   reinterpret_cast<const wchar_t*>(wb.data()), 20);
        },
        n / 100));
  }
  // The printed ratio is the quotient of the two medians, unlike the median of per-round ratios
  // that compare prints.
  double o = bench::median(ours), p = bench::median(peer);
  kit::outf("%-52s %9.1f %9.1f ns/op %7.0fx   target >= 200x\n",
            "UTF8IdentIdentCompare vs CompareStringW, 20 bytes", o, p, p / o);
  keep(sink);
}

// ---- Dispatch and published names ------------------------------------------------------

struct Message {
  // Dispatch and the handlers receive this record as an untyped pointer, so the order and size of
  // its fields are part of the contract.
  uint16_t MsgID;
  uint16_t pad;
  int32_t result;
};
int handled = 0;
void ZULN_CALL handler(void*, void* m) { handled += static_cast<Message*>(m)->MsgID; }
void ZULN_CALL default_handler(void*, void*) {}

void bench_dispatch() {
  // Three classes of 32 entries each; the message is handled three classes up.
  kit::ClassRecord base, mid, leaf;
  kit::derive_class(base, "TBase", 8, &System::TObject);
  kit::derive_class(mid, "TMid", 8, base.ref());
  kit::derive_class(leaf, "TLeaf", 8, mid.ref());
  std::vector<uint8_t> tables[3];
  std::unordered_map<uint16_t, void*> maps[3];
  // The order runs from leaf to root, and tables and maps share its index. The peer's loop over
  // maps therefore searches the classes in inheritance order, the nearest class first.
  kit::ClassRecord* classes[3] = {&leaf, &mid, &base};
  for (int c = 0; c < 3; ++c) {
    uint16_t n = 32;
    // The table is a 16-bit count, then all n selectors of 2 bytes, then all n handlers of 4
    // bytes. With n = 32 that is 194 bytes, with the handlers starting at offset 66. The 4-byte
    // handlers tie this code to a 32-bit build.
    tables[c].resize(2 + 6 * n);
    std::memcpy(tables[c].data(), &n, 2);
    for (uint16_t i = 0; i < n; ++i) {
      // Each class has its own range: TLeaf 0x100 to 0x15D, TMid 0x200 to 0x25D, TBase 0x300 to
      // 0x35D. No selector occurs twice, so a message for TBase must miss in both derived classes
      // first.
      uint16_t sel = static_cast<uint16_t>(0x100 * (c + 1) + i * 3);
      void* h = reinterpret_cast<void*>(handler);
      std::memcpy(tables[c].data() + 2 + 2 * i, &sel, 2);
      std::memcpy(tables[c].data() + 2 + 2 * n + 4 * i, &h, 4);
      maps[c][sel] = h;
    }
    // The slot stores a bare address into the vector, so the table must not be resized from here
    // on and has to outlive every dispatch.
    classes[c]->slot(System::vmtDynamicTable) = reinterpret_cast<uintptr_t>(tables[c].data());
    classes[c]->slot(System::vmtDefaultHandler) = reinterpret_cast<uintptr_t>(default_handler);
  }
  // Stands in for an instance: the class reference comes first, and the two pointers add up to the
  // 8 bytes given to derive_class.
  struct Obj {
    System::TClass cls;
    void* monitor;
  } obj{leaf.ref(), nullptr};
  const int n = 1000000;
  // The selector is 0x300 + 93 = 0x35D, entry 31 of 32 in TBase's table.
  Message m{static_cast<uint16_t>(0x300 + 31 * 3), 0, 0};  // TBase's last entry
  using H = void(ZULN_CALL*)(void*, void*);
  compare(
      "Dispatch, handler 3 classes up, 32-entry tables", n,
      [&] {
        for (int i = 0; i < n; ++i) System::TObject_Dispatch(&obj, &m);
      },
      [&] {
        for (int i = 0; i < n; ++i) {
          void* h = nullptr;
          for (auto& map : maps) {
            auto it = map.find(m.MsgID);
            if (it != map.end()) {
              h = it->second;
              break;
            }
          }
          // The peer finishes with the same indirect call as a real dispatch, falling back to the
          // default handler, so both sides do the handler's work and differ in the lookup.
          reinterpret_cast<H>(h ? h : reinterpret_cast<void*>(default_handler))(&obj, &m);
        }
      },
      "peer unordered_map chain; target >= 1.0x");
}

// A plain case-insensitive scan: the peer of the name lookups.
bool plain_equal(const uint8_t* a, const char* b, size_t n) {
  // a carries its length in the first byte while b is bare characters with their count in n.
  // Unequal lengths are rejected before any character is read.
  if (a[0] != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = static_cast<char>(a[1 + i]), y = b[i];
    // Only the ASCII letters a to z are folded, by subtracting 32; other bytes, including those of
    // multi-byte UTF-8 sequences, must match exactly.
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

void bench_names() {
  // 120 method names and 120 field names over three classes, looked up
  // from the leaf in a case that differs from the table's.
  kit::ClassRecord base, mid, leaf;
  kit::derive_class(base, "TBase", 4 + 4 * 120 + 4, &System::TObject);
  kit::derive_class(mid, "TMid", 4 + 4 * 120 + 4, base.ref());
  kit::derive_class(leaf, "TLeaf", 4 + 4 * 120 + 4, mid.ref());
  kit::ClassRecord* classes[3] = {&leaf, &mid, &base};
  std::vector<std::string> names;
  const char* stems[] = {"Button", "Click",   "Value",   "Handler",
                         "Item",   "Caption", "Changed", "Index"};
  // The stems repeat, but the index at the end keeps every name unique: 0 gives ButtonButton0, 1
  // gives ClickButton1 and 9 gives ClickClick9.
  for (int i = 0; i < 120; ++i)
    names.push_back(std::string(stems[i % 8]) + stems[(i / 8) % 8] + std::to_string(i));
  kit::MethodTable mtables[3];
  std::vector<kit::FieldTable*> ftables;
  // Names 0 to 39 go to the leaf, 40 to 79 to the middle class and 80 to 119 to the base, so a
  // third of the lookups succeed at each level. The method addresses are placeholders from 0x1000
  // up; they are only summed, never called.
  for (int c = 0; c < 3; ++c) {
    for (int i = 40 * c; i < 40 * c + 40; ++i)
      mtables[c].add(names[i].c_str(), reinterpret_cast<void*>(0x1000 + i));
    classes[c]->slot(System::vmtMethodTable) = reinterpret_cast<uintptr_t>(mtables[c].data());
  }
  // Field tables (built by hand: FieldTable takes a fixed list).
  std::vector<std::vector<uint8_t>> fbytes(3);
  for (int c = 0; c < 3; ++c) {
    // Layout: a 16-bit count, four zero bytes, then packed entries of a 4-byte offset, a 2-byte
    // index, a length byte and the name. An entry takes 7 bytes plus the name, so ButtonButton0
    // needs 20. plain_field below depends on the same layout.
    std::vector<uint8_t>& f = fbytes[c];
    uint16_t n = 40;
    f.insert(f.end(), reinterpret_cast<uint8_t*>(&n), reinterpret_cast<uint8_t*>(&n) + 2);
    f.insert(f.end(), 4, 0);
    for (int i = 40 * c; i < 40 * c + 40; ++i) {
      // Fields follow the 4-byte class reference, one 4-byte slot each. The last, number 119, is
      // at offset 480, inside the 488-byte instance.
      uint32_t off = 4 + 4 * i;
      uint16_t idx = 0;
      f.insert(f.end(), reinterpret_cast<uint8_t*>(&off), reinterpret_cast<uint8_t*>(&off) + 4);
      f.insert(f.end(), reinterpret_cast<uint8_t*>(&idx), reinterpret_cast<uint8_t*>(&idx) + 2);
      f.push_back(static_cast<uint8_t>(names[i].size()));
      f.insert(f.end(), names[i].begin(), names[i].end());
    }
    // The address is taken only after the last insertion, because a growing vector may move its
    // storage.
    classes[c]->slot(System::vmtFieldTable) = reinterpret_cast<uintptr_t>(f.data());
  }
  std::vector<std::vector<uint8_t>> queries;
  std::vector<std::string> upper;
  for (const std::string& s : names) {
    std::string u = s;
    for (char& ch : u) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
    upper.push_back(u);
    // queries and upper hold the same uppercase names: with a length byte for our lookups, and as
    // plain strings for the peer.
    std::vector<uint8_t> q(1 + u.size());
    q[0] = static_cast<uint8_t>(u.size());
    std::memcpy(q.data() + 1, u.data(), u.size());
    queries.push_back(q);
  }
  std::vector<uint8_t> instance(4 + 4 * 120 + 4);
  System::TClass leaf_cls = leaf.ref();
  // The lookup by instance needs the class reference in its first 4 bytes; the rest of the block
  // stays zero.
  std::memcpy(instance.data(), &leaf_cls, 4);
  const int rounds = 2000;
  uintptr_t sink = 0;
  // The plain scan walks the same tables entry by entry.
  auto plain_method = [&](const std::string& q) -> void* {
    for (System::TClass c = leaf_cls; c; c = System::class_parent(c)) {
      auto* t = reinterpret_cast<const uint8_t*>(System::class_slot(c, System::vmtMethodTable));
      // A class without a method table is passed over, and the loop still moves on to its parent.
      if (!t) continue;
      uint16_t n;
      std::memcpy(&n, t, 2);
      const uint8_t* e = t + 2;
      for (int i = 0; i < n; ++i) {
        uint16_t size;
        std::memcpy(&size, e, 2);
        // A method entry is a 2-byte entry size, a 4-byte code address and the length-prefixed
        // name, which therefore starts at offset 6. The size covers the whole entry, so adding it
        // leads to the next one.
        if (plain_equal(e + 6, q.data(), q.size())) {
          void* a;
          std::memcpy(&a, e + 2, 4);
          return a;
        }
        e += size;
      }
    }
    return nullptr;
  };
  auto plain_field = [&](const std::string& q) -> void* {
    for (System::TClass c = leaf_cls; c; c = System::class_parent(c)) {
      auto* t = reinterpret_cast<const uint8_t*>(System::class_slot(c, System::vmtFieldTable));
      if (!t) continue;
      uint16_t n;
      std::memcpy(&n, t, 2);
      const uint8_t* e = t + 6;
      for (int i = 0; i < n; ++i) {
        if (plain_equal(e + 6, q.data(), q.size())) {
          uint32_t off;
          std::memcpy(&off, e, 4);
          // The table stores offsets, so the result is the field's address within this instance.
          return instance.data() + off;
        }
        // Field entries carry no size, so the step is computed: 6 bytes of offset and index, the
        // length byte, and as many characters as it says.
        e += 6 + 1 + e[6];
      }
    }
    return nullptr;
  };
  // One run makes 2000 * 120 = 240000 lookups, all of them hits, so the cost of an unknown name is
  // not measured.
  compare(
      "MethodAddress, 120 ASCII names over 3 classes", rounds * 120.0,
      [&] {
        for (int r = 0; r < rounds; ++r)
          for (auto& q : queries)
            sink += reinterpret_cast<uintptr_t>(System::TObject_MethodAddress(leaf_cls, q.data()));
      },
      [&] {
        for (int r = 0; r < rounds; ++r)
          for (auto& q : upper) sink += reinterpret_cast<uintptr_t>(plain_method(q));
      },
      "peer plain case-insensitive scan; target >= 1.5x");
  compare(
      "FieldAddress, 120 ASCII names over 3 classes", rounds * 120.0,
      [&] {
        for (int r = 0; r < rounds; ++r)
          for (auto& q : queries)
            sink += reinterpret_cast<uintptr_t>(
                System::TObject_FieldAddress(instance.data(), q.data()));
      },
      [&] {
        for (int r = 0; r < rounds; ++r)
          for (auto& q : upper) sink += reinterpret_cast<uintptr_t>(plain_field(q));
      },
      "peer plain case-insensitive scan; target >= 1.5x");
  keep(sink);
}

// ---- WideString -------------------------------------------------------------------

void bench_wide() {
  const int n = 1000000;
  std::u16string t1(100, u'a'), t2(100, u'b');
  BSTR s1 = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(t1.data()), 100);
  BSTR s2 = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(t2.data()), 100);
  char16_t* d = nullptr;
  BSTR e = nullptr;
  SysReAllocStringLen(&e, s1, 100);
  compare(
      "_WStrAsg of 100 units", n,
      [&] {
        // The index advances by 2 because each pass makes two assignments, which keeps the total
        // at n. Alternating the sources means the target never already holds the text being
        // assigned.
        for (int i = 0; i < n; i += 2) {
          System::_WStrAsg(d, reinterpret_cast<char16_t*>(s1));
          System::_WStrAsg(d, reinterpret_cast<char16_t*>(s2));
        }
      },
      [&] {
        for (int i = 0; i < n; i += 2) {
          SysReAllocStringLen(&e, s1, 100);
          SysReAllocStringLen(&e, s2, 100);
        }
      },
      "peer bare SysReAllocStringLen; target ours <= 1.1x its time (ratio >= 0.91)");
  // Lengths that differ from one assignment to the next: every one
  // reallocates.
  std::u16string t3(60, u'c');
  BSTR s3 = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(t3.data()), 60);
  compare(
      "_WStrAsg of 100 and 60 units in turn", n,
      [&] {
        for (int i = 0; i < n; i += 2) {
          System::_WStrAsg(d, reinterpret_cast<char16_t*>(s1));
          System::_WStrAsg(d, reinterpret_cast<char16_t*>(s3));
        }
      },
      [&] {
        for (int i = 0; i < n; i += 2) {
          SysReAllocStringLen(&e, s1, 100);
          SysReAllocStringLen(&e, s3, 60);
        }
      },
      "peer bare SysReAllocStringLen; target ratio >= 0.91");
  // Each target is released through the interface that filled it, d by _WStrClr and e by
  // SysFreeString. s1 and s2 are kept: the comparison below still reads s1.
  SysFreeString(s3);
  System::_WStrClr(d);
  SysFreeString(e);
  // A separate allocation with the same text as s1: the two pointers differ, so equality has to be
  // found from the contents, over all 100 units.
  BSTR c1 = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(t1.data()), 100);
  std::u16string x = t1, y = t1;
  int sink = 0;
  compare(
      "_WStrCmp of 100 equal units", n,
      [&] {
        for (int i = 0; i < n; ++i)
          sink += kit::WStrCmp(reinterpret_cast<char16_t*>(s1), reinterpret_cast<char16_t*>(c1));
      },
      [&] {
        for (int i = 0; i < n; ++i) {
          keep(x);
          sink += x.compare(y);
        }
      },
      "peer u16string::compare; target >= 2x");
  keep(sink);
  SysFreeString(s1);
  SysFreeString(s2);
  SysFreeString(c1);
}

void main_block() {
  print_method();
  // The column widths mirror the format strings in compare, where ns/op fills the 5-character
  // column and the ratio with its x takes 8; change them together.
  kit::outf("%-52s %9s %9s %5s %8s\n", "case", "zuln", "peer", "", "ratio");
  bench_utf8();
  bench_small_strings();
  bench_identifiers();
  bench_dispatch();
  bench_names();
  bench_wide();
  // Ends the program with exit code 0 once every case has printed its row.
  System::_Halt(0);
}

}  // namespace

int main() { kit::run_package_program(main_block); }
