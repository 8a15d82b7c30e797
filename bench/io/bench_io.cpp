// File variables against the bare OS calls they make and against the C and
// C++ libraries' buffered writers, in one run: each case runs ours and the
// peer interleaved, nine rounds, and reports the medians and their ratio
// ours / peer (below 1 means ours is faster). The files live in the
// prefix's temporary folder and are removed at the end.
//
//   ./zuln.sh bench            (or build/bin/bench_io.exe under Wine)
//   bench_io.exe [rounds]

#include <kit/kit.h>

#include "bench.h"
#include <zuln/files.h>

#include <windows.h>
#undef TextOut

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

int rounds = 9;
std::wstring base;

std::wstring path_of(const wchar_t* name) { return base + name; }
const char16_t* u(const std::wstring& s) { return reinterpret_cast<const char16_t*>(s.c_str()); }

// The ratio column is ours / peer here (the median of the rounds' ratios).
void report(const char* name, const bench::Medians& m, const char* unit, const char* target) {
  kit::outf("%-44s %10.1f %10.1f %s %7.3fx  %s\n", name, m.ours, m.peer, unit, 1 / m.ratio, target);
}

// Ours and the peer interleaved (alternating which goes first); each side
// gets its own setup before every round, outside the timing.
void compare(const char* name, double ops, const std::function<void()>& ours,
             const std::function<void()>& peer, const char* target,
             const std::function<void()>& setup = {}, int samples_per_round = 1) {
  auto m = bench::interleaved(ours, peer, ops, rounds * samples_per_round, setup);
  report(name, m, "ns", target);
}

HANDLE open_raw(const std::wstring& p, DWORD access, DWORD disposition) {
  return CreateFileW(p.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// ---- typed and untyped files ------------------------------------------------

void bench_records() {
  // Short samples, many of them: the OS calls vary over milliseconds.
  const int n = 4000;
  std::wstring p = path_of(L"zuln-bench-records.dat");
  zuln::File f(u(p));
  f.rewrite(16);
  HANDLE h = reinterpret_cast<HANDLE>(f.rec().Handle);
  char rec[16] = "0123456789abcde";
  auto rewind = [&] { SetFilePointer(h, 0, nullptr, FILE_BEGIN); };
  // The peer side: count bare WriteFile or ReadFile calls of size bytes.
  auto os_calls = [h](auto call, char* buffer, DWORD size, int count) {
    return [=] {
      DWORD done;
      for (int i = 0; i < count; ++i) call(h, buffer, size, &done, nullptr);
    };
  };
  compare(
      "_WriteRec 16 B  vs WriteFile", n,
      [&] {
        for (int i = 0; i < n; ++i) System::_WriteRec(f.rec(), rec);
      },
      os_calls(WriteFile, rec, 16, n), "target <= 1.03x", rewind, 5);
  // The same call on both sides: how far apart two identical sides land in
  // this run (the noise every ratio of an OS call carries).
  compare("WriteFile 16 B  vs itself (noise)", n, os_calls(WriteFile, rec, 16, n),
          os_calls(WriteFile, rec, 16, n), "reported", rewind, 5);
  compare(
      "_ReadRec 16 B  vs ReadFile", n,
      [&] {
        for (int i = 0; i < n; ++i) System::_ReadRec(f.rec(), rec);
      },
      os_calls(ReadFile, rec, 16, n), "target <= 1.03x", rewind, 5);
  const int blocks = 80;
  static char block[65536];
  compare(
      "_BlockWrite 64 KiB  vs WriteFile", blocks,
      [&] {
        for (int i = 0; i < blocks; ++i) System::_BlockWrite(f.rec(), block, 4096, nullptr);
      },
      os_calls(WriteFile, block, 65536, blocks), "target <= 1.03x", rewind, 5);
  compare(
      "_BlockRead 64 KiB  vs ReadFile", blocks,
      [&] {
        for (int i = 0; i < blocks; ++i) System::_BlockRead(f.rec(), block, 4096, nullptr);
      },
      os_calls(ReadFile, block, 65536, blocks), "target <= 1.03x", rewind, 5);
  volatile int32_t sink = 0;
  compare(
      "_Seek + _FilePos  vs SetFilePointer x2", n,
      [&] {
        for (int i = 0; i < n; ++i) {
          System::_Seek(f.rec(), static_cast<uint32_t>(i & 1023));
          sink = System::_FilePos(f.rec());
        }
      },
      [&] {
        for (int i = 0; i < n; ++i) {
          SetFilePointer(h, (i & 1023) * 16, nullptr, FILE_BEGIN);
          sink = static_cast<int32_t>(SetFilePointer(h, 0, nullptr, FILE_CURRENT) / 16);
        }
      },
      "target <= 1.03x", {}, 5);
  f.close();
  DeleteFileW(p.c_str());
}

// ---- text ---------------------------------------------------------------------

constexpr int kLines = 1000000;

// One line as the integer writer of the next layer will produce it.
inline int format_line(char* out, int value) {
  char digits[12];
  int n = 0;
  unsigned v = static_cast<unsigned>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  int len = 0;
  while (n > 0) out[len++] = digits[--n];
  out[len++] = '\r';
  out[len++] = '\n';
  return len;
}

// The same line as a tuned integer writer makes it: the digit count from
// comparisons, then two digits per division from a table of digit pairs,
// written straight into place from the end.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
inline int format_line_pairs(char* out, int value) {
  unsigned v = static_cast<unsigned>(value);
  int n = 1;
  for (unsigned limit = 10; n < 10 && v >= limit; limit *= 10) ++n;
  char* p = out + n;
  while (v >= 100) {
    unsigned q = v / 100;
    p -= 2;
    std::memcpy(p, kPairs + 2 * (v - q * 100), 2);
    v = q;
  }
  if (v >= 10) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * v, 2);
  } else {
    *--p = static_cast<char>('0' + v);
  }
  out[n] = '\r';
  out[n + 1] = '\n';
  return n + 2;
}

inline int line_value(int i) { return 100000000 + i; }  // 9 digits: 11 bytes a line

// Writes the lines through BufPtr and InOutFunc, flushing after each line
// statement through _Flush as compiled code does.
// Where the buffer has room for the longest line, the line is formatted in
// place (no copy through a line buffer, whose 16-byte reload would wait for
// the byte stores); near the end it goes byte by byte across the boundary.
template <int (*Format)(char*, int) = format_line>
void write_text(System::TTextRec& t) {
  for (int i = 0; i < kLines; ++i) {
    if (t.BufSize - t.BufPos >= 16) [[likely]] {
      t.BufPos += Format(t.BufPtr + t.BufPos, line_value(i));
    } else {
      char line[16];
      int len = Format(line, line_value(i));
      for (int k = 0; k < len; ++k) {
        if (t.BufPos == t.BufSize) t.InOutFunc(t);
        t.BufPtr[t.BufPos++] = line[k];
      }
    }
    System::_Flush(t);
  }
}

// The same bytes in chunks of chunk_size written by hand, by the same
// writer (in place where there is room); with call_per_line, one call of an
// exported routine that does nothing after each line: the floor of any
// flush that compiled code calls after a statement.
template <int (*Format)(char*, int) = format_line>
void write_raw(HANDLE h, size_t chunk_size, bool call_per_line) {
  static std::vector<char> chunk;
  chunk.resize(chunk_size);
  char* buffer = chunk.data();
  size_t pos = 0;
  DWORD done;
  for (int i = 0; i < kLines; ++i) {
    if (chunk_size - pos >= 16) [[likely]] {
      pos += Format(buffer + pos, line_value(i));
    } else {
      char line[16];
      int len = Format(line, line_value(i));
      for (int k = 0; k < len; ++k) {
        if (pos == chunk_size) {
          WriteFile(h, buffer, static_cast<DWORD>(pos), &done, nullptr);
          pos = 0;
        }
        buffer[pos++] = line[k];
      }
    }
    if (call_per_line) System::FileNOPProc(nullptr);
  }
  WriteFile(h, buffer, static_cast<DWORD>(pos), &done, nullptr);
}

// Ours through a 64 KiB buffer against the C library's fwrite and the C++
// library's ofstream, each with the same 64 KiB buffer and formatter.
template <int (*Format)(char*, int)>
void against_libraries(const char* what, const std::wstring& ours_path, const std::string& peer_a,
                       char (&big)[65536]) {
  auto ours = [&] {
    zuln::TextFile t(u(ours_path));
    t.set_buffer(big, sizeof big);
    t.rewrite();
    write_text<Format>(t.rec());
    t.close();
  };
  char name[80];
  std::snprintf(name, sizeof name, "1M lines, %s  vs msvcrt fwrite", what);
  compare(
      name, kLines, ours,
      [&] {
        FILE* f = std::fopen(peer_a.c_str(), "wb");
        std::setvbuf(f, nullptr, _IOFBF, 65536);
        for (int i = 0; i < kLines; ++i) {
          char line[16];
          std::fwrite(line, 1, Format(line, line_value(i)), f);
        }
        std::fclose(f);
      },
      "ns/line; target <= 0.40x");
  std::snprintf(name, sizeof name, "1M lines, %s  vs ofstream::write", what);
  compare(
      name, kLines, ours,
      [&] {
        std::ofstream out(peer_a, std::ios::binary);
        for (int i = 0; i < kLines; ++i) {
          char line[16];
          out.write(line, Format(line, line_value(i)));
        }
      },
      "ns/line; target <= 0.40x");
}

void bench_text() {
  std::wstring ours_path = path_of(L"zuln-bench-ours.txt");
  std::wstring peer_path = path_of(L"zuln-bench-peer.txt");
  std::string peer_a(peer_path.begin(), peer_path.end());
  static char big[65536];
  for (int size : {65536, 128}) {
    for (bool call : {false, true}) {
      char name[80];
      std::snprintf(name, sizeof name, "1M lines, %d B buffer  vs chunked%s", size,
                    call ? " + a call a line" : " WriteFile");
      compare(
          name, kLines,
          [&] {
            zuln::TextFile t(u(ours_path));
            if (size != 128) t.set_buffer(big, size);
            t.rewrite();
            write_text(t.rec());
            t.close();
          },
          [&] {
            HANDLE h = open_raw(peer_path, GENERIC_WRITE, CREATE_ALWAYS);
            GetFileType(h);
            write_raw(h, size, call);
            CloseHandle(h);
          },
          call || size != 65536 ? "ns/line; reported" : "ns/line; target <= 1.03x");
    }
  }
  against_libraries<format_line>("64 KiB buffer", ours_path, peer_a, big);
  // The same with a tuned formatter on every side (digit pairs): the
  // formatting is common to all, so what remains is each writer's own cost.
  against_libraries<format_line_pairs>("digit pairs", ours_path, peer_a, big);

  // Where a line's time goes: the formatting alone (into memory), and ours
  // without the flush call compiled code places after each statement.
  static std::vector<char> sink_buffer(16 * kLines);
  auto copy_lines = [&] {
    char* at = sink_buffer.data();
    for (int i = 0; i < kLines; ++i) {
      std::memcpy(at, "123456789\r\n", 11);
      at += 11;
    }
  };
  compare(
      "  of which digit-pair formatting  vs memcpy", kLines,
      [&] {
        char* at = sink_buffer.data();
        for (int i = 0; i < kLines; ++i) at += format_line_pairs(at, line_value(i));
      },
      copy_lines, "ns/line; reported");
  compare(
      "  of which formatting alone  vs memcpy of lines", kLines,
      [&] {
        char* at = sink_buffer.data();
        for (int i = 0; i < kLines; ++i) at += format_line(at, line_value(i));
      },
      copy_lines, "ns/line; reported");
  std::wstring scratch = path_of(L"zuln-bench-scratch.txt");
  compare(
      "  of which _Flush after each line  vs none", kLines,
      [&] {
        zuln::TextFile t(u(scratch));
        t.set_buffer(big, sizeof big);
        t.rewrite();
        for (int i = 0; i < kLines; ++i) System::_Flush(t.rec());
        t.close();
      },
      [&] {
        zuln::TextFile t(u(scratch));
        t.set_buffer(big, sizeof big);
        t.rewrite();
        t.close();
      },
      "ns/line; reported");
  DeleteFileW(scratch.c_str());

  // Reading the 11 MB back (the same file on both sides): through TextIn
  // as the readers refill, against ReadFile by hand, both counting lines.
  static char chunk[65536];
  volatile int lines_seen = 0;
  compare(
      "read 11 MB, 64 KiB buffer  vs ReadFile", kLines,
      [&] {
        zuln::TextFile t(u(peer_path));
        t.set_buffer(big, sizeof big);
        t.reset();
        System::TTextRec& r = t.rec();
        int lines = 0;
        for (;;) {
          if (r.BufPos >= r.BufEnd) {
            r.InOutFunc(r);
            if (r.BufEnd == 0) break;
          }
          const char* p = r.BufPtr + r.BufPos;
          const char* end = r.BufPtr + r.BufEnd;
          while (p < end) lines += *p++ == '\n';
          r.BufPos = r.BufEnd;
        }
        if (lines != kLines) kit::outf("ours counted %d lines\n", lines);
        lines_seen = lines;
      },
      [&] {
        HANDLE h = open_raw(peer_path, GENERIC_READ, OPEN_EXISTING);
        int lines = 0;
        DWORD got;
        while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) {
          const char* p = chunk;
          const char* end = chunk + got;
          while (p < end) lines += *p++ == '\n';
        }
        CloseHandle(h);
        lines_seen = lines;
      },
      "ns/line; target <= 1.03x");
  DeleteFileW(ours_path.c_str());
  DeleteFileW(peer_path.c_str());
}

// ---- the open sequences ------------------------------------------------------------

void bench_open() {
  const int n = 60;
  std::wstring p = path_of(L"zuln-bench-open.txt");
  HANDLE h0 = open_raw(p, GENERIC_WRITE, CREATE_ALWAYS);
  DWORD done;
  WriteFile(h0, "some text\r\n", 11, &done, nullptr);
  CloseHandle(h0);
  System::TFileRec f;
  System::TTextRec t;
  compare(
      "reset typed file + close  vs CreateFileW+Close", n,
      [&] {
        for (int i = 0; i < n; ++i) {
          System::_AssignFile(f, u(p));
          System::_ResetFile(f, 1);
          System::_Close(f);
        }
      },
      [&] {
        for (int i = 0; i < n; ++i)
          CloseHandle(CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
      },
      "target <= 1.1x", {}, 5);
  compare(
      "reset text + close  vs CreateFileW+Close", n,
      [&] {
        for (int i = 0; i < n; ++i) {
          System::_AssignText(t, u(p), 0);
          System::_ResetText(t);
          System::_Close(t);
        }
      },
      [&] {
        for (int i = 0; i < n; ++i) CloseHandle(open_raw(p, GENERIC_READ, OPEN_EXISTING));
      },
      "target <= 1.1x", {}, 5);
  std::wstring q = path_of(L"zuln-bench-rewrite.txt");
  compare(
      "rewrite text + close  vs Create+GetFileType+Close", n,
      [&] {
        for (int i = 0; i < n; ++i) {
          System::_AssignText(t, u(q), 0);
          System::_RewritText(t);
          System::_Close(t);
        }
      },
      [&] {
        for (int i = 0; i < n; ++i) {
          HANDLE h = open_raw(q, GENERIC_WRITE, CREATE_ALWAYS);
          GetFileType(h);
          CloseHandle(h);
        }
      },
      "target <= 1.1x", {}, 5);
  compare(
      "append text + close  vs the same 6 calls", n,
      [&] {
        for (int i = 0; i < n; ++i) {
          System::_AssignText(t, u(p), 0);
          System::_Append(t);
          System::_Close(t);
        }
      },
      [&] {
        char tail[128];
        for (int i = 0; i < n; ++i) {
          HANDLE h = open_raw(p, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
          DWORD high;
          DWORD size = GetFileSize(h, &high);
          LONG start_high = 0;
          SetFilePointer(h, size > 128 ? size - 128 : 0, &start_high, FILE_BEGIN);
          DWORD got;
          ReadFile(h, tail, sizeof tail, &got, nullptr);
          GetFileType(h);
          CloseHandle(h);
        }
      },
      "target <= 1.1x", {}, 5);
  DeleteFileW(p.c_str());
  DeleteFileW(q.c_str());
}

void print_processor() {
  kit::outf(
      "processor: %s; %d rounds (OS calls: 5 short samples a round), medians; ratio = ours / "
      "peer, the median of the rounds' ratios\n",
      bench::processor_name().c_str(), rounds);
}

int main_rounds = 9;

void main_block() {
  rounds = main_rounds;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  base = temp;
  print_processor();
  kit::outf("%-44s %10s %10s    %8s\n", "case", "ours", "peer", "ratio");
  bench_records();
  bench_text();
  bench_open();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) main_rounds = std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 9;
  kit::run_package_program(main_block);
}
