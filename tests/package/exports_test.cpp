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

const IMAGE_NT_HEADERS32* nt_headers(const unsigned char* base) {
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  return reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
}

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
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       d->Name != 0; ++d)
    imported.insert(lower(reinterpret_cast<const char*>(base + d->Name)));
  const std::set<std::string> allowed{"kernel32.dll", "user32.dll", "oleaut32.dll",
                                      "advapi32.dll"};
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
  for (const std::string& n : listed) EXPECT_TRUE(in_table.count(n)) << "not exported: " << n;
  for (const std::string& n : in_table) EXPECT_TRUE(listed.count(n)) << "not listed: " << n;
  EXPECT_EQ(exp->NumberOfFunctions, exp->NumberOfNames);
}

TEST(PackageShape, EveryListedNameResolvesInsideThePackage) {
  HMODULE pkg = GetModuleHandleA("zuln.dll");
  const unsigned char* base = package_image();
  const DWORD size = nt_headers(base)->OptionalHeader.SizeOfImage;
  for (const Listed& l : kExportList) {
    auto* p = reinterpret_cast<const unsigned char*>(GetProcAddress(pkg, l.name));
    ASSERT_NE(p, nullptr) << l.name;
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
