// The sample program: a program built against the package whose units
// report their start and end, which runs its exit procedures and ends
// normally or, when asked on its command line, with a run-time error:
//   demo                 a normal run, which also shows the run-time strings
//   demo runerror N      ends with run-time error N
//   demo halt N          ends with exit code N
//   demo fault           an access violation (run-time error 216)
//   demo raise           an exception nobody handles (run-time error 217)
// Every run also shows a handled exception through nested try/finally and
// try/except, a small class hierarchy with a constructor that fails, a
// thread, typed and text files and the run-time's strings. The scene is
// chosen by ParamStr.

#include <kit/classes.h>
#include <kit/kit.h>
#include <kit/protect.h>

#include <windows.h>
#include <zuln/mt.h>
#include <zuln/ustring.h>

#include <cstdlib>
#include <cstring>
#include <string>

void files_choose_scene(std::string& scene, int& number);
void files_scene();

void heap_scene();
void resources_scene();
void interfaces_scene();

void managed_scene();  // managed_scene.cpp
void numbers_scene();  // numbers_scene.cpp
void strings_scene();  // strings_scene.cpp
void text_scene();     // text_scene.cpp

namespace {

std::string scene_word;  // ParamStr(1), chosen once the package runs
const char* scene = "";
int scene_arg = 0;

void ZULN_CALL greeting_init() { kit::out("[unit Greeting] initialised\n"); }
void ZULN_CALL greeting_fini() { kit::out("[unit Greeting] finalised\n"); }
void ZULN_CALL ledger_init() { kit::out("[unit Ledger] initialised\n"); }
void ZULN_CALL ledger_fini() { kit::out("[unit Ledger] finalised\n"); }

System::PackageUnitEntry units[] = {kit::kSysInitUnit,
                                    kit::kSystemUnit,
                                    {greeting_init, greeting_fini},
                                    {ledger_init, ledger_fini}};
System::PackageInfoTable table{4, units, {}};
System::TLibModule module{};

void ZULN_CALL last_exit() { kit::out("[exit] second exit procedure\n"); }
void ZULN_CALL first_exit() {
  kit::out("[exit] first exit procedure, installing the next\n");
  System::ExitProc = last_exit;
}

// An exception class of the demo, derived from TObject.
kit::ClassRecord demo_error;
void ZULN_CALL demo_error_destroy(void* self, int8_t outer) {
  kit::out("[exceptions] the exception object is destroyed\n");
  System::TObject_Destroy(self, outer);
}

void exception_scene() {
  kit::derive_class(demo_error, "EDemo", 8, &System::TObject);
  demo_error.slot(System::vmtDestroy) = reinterpret_cast<uintptr_t>(demo_error_destroy);
  kit::try_except(
      [](void*) {
        kit::try_finally(
            [](void*) {
              kit::out("[exceptions] raising EDemo inside try/finally inside try/except\n");
              kit::raise(System::TObject_Create(const_cast<void*>(demo_error.ref()), 1));
            },
            [](void*) { kit::out("[exceptions] the finally block runs during the unwind\n"); },
            nullptr);
      },
      [](void*) {
        auto* name = System::class_name(System::class_of(System::ExceptObject()));
        kit::outf("[exceptions] the except block caught a %.*s raised at %p\n", name[0],
                  reinterpret_cast<const char*>(name + 1), System::ExceptAddr());
      },
      nullptr);
}

// A small hierarchy: TWidget(TObject) and TGadget(TWidget), whose
// constructor fails; the run-time destroys the half-built gadget (its
// destructor sees the flag 0x81), frees it, and the same exception reaches
// the caller.
kit::ClassRecord widget_class, gadget_class;
void ZULN_CALL widget_destroy(void* self, int8_t outer) {
  kit::outf("[objects] %s destructor, outer-most flag 0x%02X\n",
            System::class_of(self) == gadget_class.ref() ? "TGadget" : "TWidget",
            static_cast<uint8_t>(outer));
  System::TObject_Destroy(self, outer);
}

void object_scene() {
  kit::derive_class(widget_class, "TWidget", 12, &System::TObject);
  widget_class.slot(System::vmtDestroy) = reinterpret_cast<uintptr_t>(widget_destroy);
  kit::derive_class(gadget_class, "TGadget", 16, widget_class.ref());
  void* w = kit::construct(
      widget_class.ref(), [](void*, void*) {}, nullptr);
  kit::outf("[objects] a TWidget is %d bytes; TGadget inherits from TWidget: %d\n",
            System::TObject_InstanceSize(System::class_of(w)),
            System::TObject_InheritsFrom(gadget_class.ref(), widget_class.ref()) ? 1 : 0);
  System::TObject_Free(w);
  kit::try_except(
      [](void*) {
        kit::construct(
            gadget_class.ref(),
            [](void*, void*) {
              kit::out("[objects] the TGadget constructor body raises\n");
              kit::raise(System::TObject_Create(const_cast<void*>(demo_error.ref()), 1));
            },
            nullptr);
      },
      [](void*) { kit::out("[objects] the caller caught the constructor's exception\n"); },
      nullptr);
}

int32_t ZULN_CALL demo_thread(void* p) {
  kit::outf("[thread] running with parameter %d\n",
            static_cast<int>(reinterpret_cast<intptr_t>(p)));
  return 42;
}

void thread_scene() {
  ZulnMt::Install();  // per-thread caches of small blocks from here on (README)
  uint32_t id;
  uintptr_t h = System::BeginThread(nullptr, 0, demo_thread, reinterpret_cast<void*>(7), 0, id);
  WaitForSingleObject(reinterpret_cast<HANDLE>(h), INFINITE);
  DWORD code = 0;
  GetExitCodeThread(reinterpret_cast<HANDLE>(h), &code);
  CloseHandle(reinterpret_cast<HANDLE>(h));
  kit::outf("[thread] ended with exit code %lu; IsMultiThread is now %d; zuln-mt installed %d\n",
            code, System::IsMultiThread ? 1 : 0, ZulnMt::Installed() ? 1 : 0);
}

// The run-time's strings through the C++ binding: shared on copy,
// concatenated, searched, and converted to UTF-8 for the console.
void show_strings() {
  zuln::UnicodeString greeting(u"Gr\u00FC\u00DF dich");
  zuln::UnicodeString copy = greeting;  // shares the block
  zuln::UnicodeString line = copy + zuln::UnicodeString(u", Welt");
  zuln::AnsiString utf8 = line.to_ansi(65001);  // UTF-8
  kit::outf("[main] strings: \"%s\" (%d units, %d UTF-8 bytes, \"Welt\" at %d, shared count %d)\n",
            utf8.c_str(), static_cast<int>(line.length()), static_cast<int>(utf8.length()),
            static_cast<int>(line.pos(zuln::UnicodeString(u"Welt"))),
            static_cast<int>(System::StringRefCount(greeting.get())));
}

void main_block() {
  files_choose_scene(scene_word, scene_arg);
  scene = scene_word.c_str();
  kit::outf("[main] running on thread %lu, %d processor(s), code page %d\n",
            static_cast<unsigned long>(System::MainThreadID), static_cast<int>(System::CPUCount),
            static_cast<int>(System::DefaultSystemCodePage));
  System::ExitProc = first_exit;
  exception_scene();
  object_scene();
  thread_scene();
  files_scene();
  resources_scene();
  managed_scene();
  interfaces_scene();
  numbers_scene();
  strings_scene();
  text_scene();
  if (std::strcmp(scene, "raise") == 0) {
    kit::out("[main] raising an exception nobody handles\n");
    kit::raise(System::TObject_Create(const_cast<void*>(demo_error.ref()), 1));
  }
  if (std::strcmp(scene, "runerror") == 0) {
    kit::outf("[main] ending with run-time error %d\n", scene_arg);
    System::_RunError(static_cast<uint8_t>(scene_arg));
  }
  if (std::strcmp(scene, "halt") == 0) {
    kit::outf("[main] halting with exit code %d\n", scene_arg);
    System::_Halt(scene_arg);
  }
  if (std::strcmp(scene, "heap") == 0) heap_scene();
  if (std::strcmp(scene, "fault") == 0) {
    kit::out("[main] writing through a nil pointer\n");
    *reinterpret_cast<volatile int*>(0) = 1;
  }
  show_strings();
  kit::out("[main] done\n");
}

}  // namespace

int main() {
  System::IsConsole = true;
  kit::run_program(&table, &module, main_block);
}
