// A program built against the package whose resources may come from a
// resource module beside it. It is copied under several names, each copy
// with its own neighbours (see CMakeLists.txt), and prints what it finds:
//   choose           whether a resource module was chosen (a data file has
//                    no file name to ask for) and string 1 loaded through it
//   langs ID...      GetUILanguages of each hexadecimal identifier, then how
//                    often a repeat of the first asks the OS (IsValidLocale)

#include <kit/kit.h>
#include <zuln/resources.h>
#include <zuln/ustring.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> args;
System::TLibModule module{};
uintptr_t instance_cell = 0;

std::string narrow(const char16_t* s) {
  std::string out;
  for (; s != nullptr && *s != 0; ++s) out += *s < 128 ? static_cast<char>(*s) : '?';
  return out;
}

// Counts the calls of kernel32's IsValidLocale by a jump written over its
// first five bytes; each counted call puts the bytes back for the real call.
unsigned char saved_bytes[5];
unsigned char* target = nullptr;
int is_valid_locale_calls = 0;
BOOL WINAPI counting_is_valid_locale(LCID id, DWORD flags);
void write_jump() {
  DWORD old;
  VirtualProtect(target, 5, PAGE_EXECUTE_READWRITE, &old);
  int32_t rel =
      reinterpret_cast<int32_t>(&counting_is_valid_locale) - reinterpret_cast<int32_t>(target + 5);
  target[0] = 0xE9;
  std::memcpy(target + 1, &rel, 4);
  FlushInstructionCache(GetCurrentProcess(), target, 5);
}
BOOL WINAPI counting_is_valid_locale(LCID id, DWORD flags) {
  ++is_valid_locale_calls;
  std::memcpy(target, saved_bytes, 5);
  FlushInstructionCache(GetCurrentProcess(), target, 5);
  BOOL r = reinterpret_cast<BOOL(WINAPI*)(LCID, DWORD)>(target)(id, flags);
  write_jump();
  return r;
}
void count_is_valid_locale() {
  target = reinterpret_cast<unsigned char*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsValidLocale"));
  std::memcpy(saved_bytes, target, 5);
  write_jump();
}

std::string ui_languages(uint16_t id) {
  zuln::UnicodeString list;
  System::GetUILanguages(id, list.var());
  return narrow(list.get());
}

void main_block() {
  if (args.size() >= 2 && args[1] == "choose") {
    uintptr_t res = System::FindResourceHInstance(instance_cell);
    System::TResStringRec rec{&instance_cell, 1};
    zuln::UnicodeString text;
    System::LoadResString(&rec, text.var());
    uintptr_t enumerated = 0;
    System::EnumResourceModules(
        [](uintptr_t h, void* d) ZULN_CALL -> bool {
          *static_cast<uintptr_t*>(d) = h;
          return false;
        },
        &enumerated);
    kit::outf("file=%s string=%s enum=%s\n", res == instance_cell ? "own" : "resource",
              narrow(text.get()).c_str(), enumerated == res ? "same" : "other");
  } else if (args.size() >= 2 && args[1] == "langs") {
    count_is_valid_locale();
    for (size_t i = 2; i < args.size(); ++i) {
      auto id = static_cast<uint16_t>(std::strtoul(args[i].c_str(), nullptr, 16));
      kit::outf("%04X=%s\n", id, ui_languages(id).c_str());
    }
    auto first = static_cast<uint16_t>(std::strtoul(args[2].c_str(), nullptr, 16));
    ui_languages(static_cast<uint16_t>(first ^ 1));  // another identifier fills the cache
    int before = is_valid_locale_calls;
    ui_languages(first);
    int asked = is_valid_locale_calls - before;
    before = is_valid_locale_calls;
    ui_languages(first);
    kit::outf("first=%d repeat=%d\n", asked > 0 ? 1 : 0, is_valid_locale_calls - before);
  }
}

constinit System::PackageUnitEntry units[] = {kit::kSysInitUnit, kit::kSystemUnit};
System::PackageInfoTable table{2, units, {}};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  instance_cell = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
  kit::run_program(&table, &module, main_block);
}
