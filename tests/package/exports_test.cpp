// The shape of zuln.dll: what it imports, and that its export table is
// exactly the export list (package/exports.list) with every name resolvable.

#include <gtest/gtest.h>

#include <zuln/zuln.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

namespace {

// Checks the loaded zuln.dll by reading its mapped PE image: tables are found by adding the
// relative addresses in the headers to the module's base. package_image gives that base,
// nt_headers steps from it to the PE headers, and package_delay_table walks the sections to the
// delay descriptors. The last two tests call through delay slots inside the package and so change
// it for the rest of the process; the message box test needs its slot not to have been called
// before.
struct Listed {
  const char* name;
  bool is_data;
};
const Listed kExportList[] = {
#include "exports.inc"
};

const unsigned char* package_image() {
  return reinterpret_cast<const unsigned char*>(GetModuleHandleA("zuln.dll"));
}

// The headers are mapped at the start of the image, so e_lfanew, a file offset, also works from
// the base. base is read at once and must not be null.
const IMAGE_NT_HEADERS32* nt_headers(const unsigned char* base) {
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  return reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
}

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF. Import names may be stored in either case, so they are folded before the comparison.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

TEST(PackageShape, IsA32BitDllImportingOnlyTheFourSystemLibraries) {
  const unsigned char* base = package_image();
  ASSERT_NE(base, nullptr);
  const IMAGE_NT_HEADERS32* nt = nt_headers(base);
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  ASSERT_NE(dir.VirtualAddress, 0u);
  std::set<std::string> imported;
  // The descriptor array carries no count; an entry whose Name is zero ends it.
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       d->Name != 0; ++d)
    imported.insert(lower(reinterpret_cast<const char*>(base + d->Name)));
  const std::set<std::string> allowed{"kernel32.dll", "user32.dll", "oleaut32.dll", "advapi32.dll"};
  // One direction only: an allowed library may be absent, and kernel32.dll alone is required
  // below.
  for (const std::string& name : imported) EXPECT_TRUE(allowed.count(name)) << name;
  EXPECT_TRUE(imported.count("kernel32.dll"));
  EXPECT_EQ(nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS].VirtualAddress, 0u)
      << "a static TLS directory means C runtime code got in";
}

TEST(PackageShape, ExportTableIsExactlyTheExportList) {
  const unsigned char* base = package_image();
  const IMAGE_NT_HEADERS32* nt = nt_headers(base);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(dir.VirtualAddress, 0u);
  auto* exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  auto* names = reinterpret_cast<const DWORD*>(base + exp->AddressOfNames);
  std::set<std::string> in_table;
  for (DWORD i = 0; i < exp->NumberOfNames; ++i)
    in_table.insert(reinterpret_cast<const char*>(base + names[i]));
  std::set<std::string> listed;
  for (const Listed& l : kExportList) listed.insert(l.name);
  // Comparing both ways makes a failure name the entry that is missing or extra, where comparing
  // the sets whole would not.
  for (const std::string& n : listed) EXPECT_TRUE(in_table.count(n)) << "not exported: " << n;
  for (const std::string& n : in_table) EXPECT_TRUE(listed.count(n)) << "not listed: " << n;
  // An export by ordinal alone, or a gap in the ordinals, adds a function entry without a name,
  // which the name sets above cannot show.
  EXPECT_EQ(exp->NumberOfFunctions, exp->NumberOfNames);
}

TEST(PackageShape, EveryListedNameResolvesInsideThePackage) {
  HMODULE pkg = GetModuleHandleA("zuln.dll");
  const unsigned char* base = package_image();
  const DWORD size = nt_headers(base)->OptionalHeader.SizeOfImage;
  for (const Listed& l : kExportList) {
    auto* p = reinterpret_cast<const unsigned char*>(GetProcAddress(pkg, l.name));
    ASSERT_NE(p, nullptr) << l.name;
    // GetProcAddress follows forwarded exports into other modules, so the bounds also fail for a
    // name that is merely forwarded.
    EXPECT_GE(p, base) << l.name;
    EXPECT_LT(p, base + size) << l.name;
  }
}

TEST(PackageShape, PlainNamesStandForTheirQualifiedRoutines) {
  HMODULE pkg = GetModuleHandleA("zuln.dll");
  EXPECT_EQ(GetProcAddress(pkg, "Initialize"), GetProcAddress(pkg, "Zuln::_PackageLoad"));
  EXPECT_EQ(GetProcAddress(pkg, "Finalize"), GetProcAddress(pkg, "Zuln::_PackageUnload"));
  EXPECT_EQ(GetProcAddress(pkg, "@GetPackageInfoTable"),
            GetProcAddress(pkg, "Zuln::_GetPackageInfoTable"));
  // The OS entry point is the package unit's initialisation.
  const unsigned char* base = package_image();
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(GetProcAddress(pkg, "Zuln::initialization")),
            base + nt_headers(base)->OptionalHeader.AddressOfEntryPoint);
}

TEST(PackageShape, ImportLibraryLinksReachTheExportedCells) {
  // The header's link names (through the import library) and the export
  // names must meet the same cells.
  HMODULE pkg = GetModuleHandleA("zuln.dll");
  EXPECT_EQ(static_cast<void*>(&System::ExitCode), GetProcAddress(pkg, "System::ExitCode"));
  EXPECT_EQ(static_cast<void*>(&System::InitContext), GetProcAddress(pkg, "System::InitContext"));
  EXPECT_EQ(static_cast<void*>(&SysInit::Module), GetProcAddress(pkg, "SysInit::Module"));
  EXPECT_EQ(System::Default8087CW, 0x1332);
}

}  // namespace

// ---- the package's delayed imports, read from its .didat section ----------

namespace {

// Laid straight over the mapped bytes, so the order and 32-bit width of the fields must match the
// image's delay-load descriptor. The table ends at an entry whose szName is zero.
struct DelayDescr {
  uint32_t grAttrs, szName, hmod, pIAT, pINT, pBoundIAT, pUnloadIAT, dwTimeStamp;
};

// Takes the first byte of the section as the first descriptor. Returns null when no section
// matches, so callers assert before indexing.
const DelayDescr* package_delay_table() {
  const unsigned char* base = package_image();
  const IMAGE_NT_HEADERS32* nt = nt_headers(base);
  const IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
  // A section name is eight bytes, zero-padded and not always terminated, so exactly the six
  // characters of the name are compared.
  for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++s)
    if (std::string(reinterpret_cast<const char*>(s->Name), 6) == ".didat")
      return reinterpret_cast<const DelayDescr*>(base + s->VirtualAddress);
  return nullptr;
}

TEST(PackageShape, DelayTableHoldsKernel32AndUser32WithEveryTable) {
  const unsigned char* base = package_image();
  const DelayDescr* d = package_delay_table();
  ASSERT_NE(d, nullptr) << "zuln.dll carries no .didat section";
  // The order matters: the tests below take d[0] as kernel32.dll and d[1] as user32.dll.
  struct Want {
    const char* library;
    const char* function;
  } want[] = {{"kernel32.dll", "GetLogicalProcessorInformation"}, {"user32.dll", "MessageBoxA"}};
  int n = 0;
  for (; d[n].szName != 0; ++n) {
    // Stops at a third descriptor before want is indexed past its end.
    ASSERT_LT(n, 2);
    const DelayDescr& e = d[n];
    EXPECT_EQ(e.grAttrs, 1u) << "relative addresses";
    EXPECT_EQ(e.dwTimeStamp, 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(base + e.szName), want[n].library);
    for (uint32_t rva : {e.hmod, e.pIAT, e.pINT, e.pBoundIAT, e.pUnloadIAT}) EXPECT_NE(rva, 0u);
    auto* iat = reinterpret_cast<void* const*>(base + e.pIAT);
    auto* names = reinterpret_cast<const uint32_t*>(base + e.pINT);
    auto* unload = reinterpret_cast<void* const*>(base + e.pUnloadIAT);
    // A set high bit would mean an import by ordinal; clear, the entry is the relative address of
    // a hint and name.
    ASSERT_EQ(names[0] & 0x80000000u, 0u) << "imported by name";
    // The two bytes skipped are the 16-bit hint stored before the name.
    EXPECT_STREQ(reinterpret_cast<const char*>(base + names[0] + 2), want[n].function);
    // One function per library: entry 1 is the zero that ends each of the three parallel tables.
    EXPECT_EQ(names[1], 0u);
    EXPECT_EQ(iat[1], nullptr);
    EXPECT_EQ(unload[1], nullptr);
    MEMORY_BASIC_INFORMATION info{};
    // Pages of a mapped image report the module's base as their AllocationBase, so this shows
    // which module holds the stub.
    VirtualQuery(unload[0], &info, sizeof info);
    EXPECT_EQ(info.AllocationBase, base) << "the stub is the package's own code";
  }
  // Catches a table that ends early, for which the loop would check too little and still pass.
  EXPECT_EQ(n, 2);
}

TEST(PackageShape, ProcessorInformationSlotResolvesOnItsFirstCall) {
  const unsigned char* base = package_image();
  const DelayDescr* d = package_delay_table();
  ASSERT_NE(d, nullptr);
  auto* slot = reinterpret_cast<void**>(const_cast<unsigned char*>(base) + d[0].pIAT);
  using Info = BOOL(WINAPI*)(void*, DWORD*);
  DWORD length = 0;
  // A null buffer of length 0 makes the OS function fail and store the size it needs, so
  // arguments, result and last error must all come through the stub intact.
  BOOL done = reinterpret_cast<Info>(*slot)(nullptr, &length);
  EXPECT_FALSE(done);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_GT(length, 0u) << "the OS function itself answered";
  // Once resolved, the slot holds the real address and later calls bypass the stub.
  EXPECT_EQ(*slot, reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                          "GetLogicalProcessorInformation")));
}

TEST(PackageShape, MessageBoxSlotKeepsItsStubUntilTheFirstCall) {
  const unsigned char* base = package_image();
  const DelayDescr* d = package_delay_table();
  ASSERT_NE(d, nullptr);
  const DelayDescr& user32 = d[1];
  auto* slot = reinterpret_cast<void**>(const_cast<unsigned char*>(base) + user32.pIAT);
  auto* unload = reinterpret_cast<void* const*>(base + user32.pUnloadIAT);
  auto* cell = reinterpret_cast<const uintptr_t*>(base + user32.hmod);
  // The unload table keeps the original stub address, so equality means the slot is still
  // unresolved; the module cell stays zero for as long.
  EXPECT_EQ(*slot, unload[0]) << "no error box was shown in this process";
  EXPECT_EQ(*cell, 0u);
  // The first box the package would show: called through the slot. Headless
  // Wine has no window station and answers at once; with a display the box
  // would wait for a user.
  char display[8] = {};
  // Only presence matters. A value too long for the buffer returns the size needed, still above 0,
  // so eight bytes are enough.
  if (GetEnvironmentVariableA("DISPLAY", display, sizeof display) > 0 ||
      GetEnvironmentVariableA("WAYLAND_DISPLAY", display, sizeof display) > 0)
    GTEST_SKIP() << "a display is present: the box would wait";
  using Box = int(WINAPI*)(HWND, const char*, const char*, UINT);
  int answer = reinterpret_cast<Box>(*slot)(nullptr, "delayed", "zuln", MB_OK);
  // A dismissed MB_OK box returns IDOK, while a box that could not be shown returns 0.
  EXPECT_NE(answer, IDOK);
  EXPECT_EQ(*slot,
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "MessageBoxA")));
  EXPECT_EQ(*cell, reinterpret_cast<uintptr_t>(GetModuleHandleA("user32.dll")));
}

}  // namespace
