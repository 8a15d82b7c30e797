// The demo's resources: a resource string from its string table (or from a
// resource module beside demo.exe, such as demo.de-DE, when one exists for
// the user's languages), a resource string in text form, the preferred UI
// languages and the modules that use the run-time.

#include <kit/kit.h>
#include <zuln/resources.h>
#include <zuln/ustring.h>

#include <windows.h>

#include <string>

namespace {
uintptr_t demo_instance = 0;
const System::TResStringRec greeting{&demo_instance, 100};
const System::TResStringRec inline_text{
    &demo_instance, reinterpret_cast<uintptr_t>(u"a resource string held as text")};

std::string narrow(const zuln::UnicodeString& s) {
  std::string out;
  for (int32_t i = 0; i < s.length(); ++i)
    out += s.get()[i] < 128 ? static_cast<char>(s.get()[i]) : '?';
  return out;
}
}  // namespace

void resources_scene() {
  demo_instance = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
  zuln::UnicodeString text, languages;
  System::LoadResString(&greeting, text.var());
  kit::outf("[resources] string 100: \"%s\"\n", narrow(text).c_str());
  System::LoadResString(&inline_text, text.var());
  kit::outf("[resources] text form: \"%s\"\n", narrow(text).c_str());
  System::GetUILanguages(GetUserDefaultUILanguage(), languages.var());
  kit::outf("[resources] preferred UI languages: %s\n", narrow(languages).c_str());
  int modules = 0;
  System::EnumModules(
      [](uintptr_t, void* n) ZULN_CALL -> bool { return ++*static_cast<int*>(n) > 0; }, &modules);
  kit::outf("[resources] modules using the run-time: %d\n", modules);
}
