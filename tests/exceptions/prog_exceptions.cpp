// A program built against the package whose scene (first argument) ends it
// through an exception: unhandled, nil, reported by _UnhandledException, or
// raised by a unit's initialisation or finalisation.

#include <kit/classes.h>
#include <kit/kit.h>
#include <kit/protect.h>

#include <windows.h>

#include <cstring>
#include <string>

namespace {

// Registers a table of four units with the kit and runs it, letting the scene name decide which
// callback raises. One static object is raised wherever the exception is not null, so its id and
// its destructor's line make it recognisable in the output. The scene, the class record and the
// object have to be filled in before run_program, because the U2 initialiser already reads them.
std::string scene;

struct Obj {
  System::TClass cls;
  int id;
  void* monitor;
};
void ZULN_CALL destroy_obj(void*, int8_t) { kit::out("destroyed\n"); }
kit::ClassRecord error_class;
Obj error_object;

void ZULN_CALL init_u1() { kit::out("init U1\n"); }
void ZULN_CALL fin_u1() { kit::out("fin U1\n"); }
void ZULN_CALL init_u2() {
  kit::out("init U2\n");
  if (scene == "init-raises") kit::raise(&error_object);
}
void ZULN_CALL fin_u2() {
  kit::out("fin U2\n");
  if (scene == "fin-raises") kit::raise(&error_object);
}

System::PackageUnitEntry units[] = {
    kit::kSysInitUnit, kit::kSystemUnit, {init_u1, fin_u1}, {init_u2, fin_u2}};
// The count must equal the number of entries in units: two from the kit, then U1 and U2.
System::PackageInfoTable table{4, units, {}};
System::TLibModule module{};

void ZULN_CALL except_proc(void* obj, void*) {
  kit::outf("ExceptProc %d\n", static_cast<Obj*>(obj)->id);
}

int32_t ZULN_CALL raising_thread(void*) { kit::raise(&error_object); }

void main_block() {
  if (scene == "thread-raises") {
    uint32_t id;
    uintptr_t h = System::BeginThread(nullptr, 0, raising_thread, nullptr, 0, id);
    WaitForSingleObject(reinterpret_cast<HANDLE>(h), INFINITE);
    // Printed only if the process outlives the exception that left the thread function.
    kit::out("thread ended without ending the process\n");
  }
  if (scene == "unhandled") kit::raise(&error_object);
  if (scene == "bad-cast") System::_AsClass(&error_object, &System::TObject);
  if (scene == "raise-nil") kit::raise(nullptr);
  if (scene == "exceptproc") {
    System::ExceptProc = except_proc;
    kit::raise(&error_object);
  }
  // No ExceptProc is installed on this path, since scene matches just one name; the handler itself
  // reports the exception.
  if (scene == "unhandled-no-proc")
    kit::try_except([](void*) { kit::raise(&error_object); },
                    [](void*) { System::_UnhandledException(); }, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  scene = argc > 1 ? argv[1] : "";
  kit::make_class(error_class, "EError", sizeof(Obj), nullptr, destroy_obj);
  error_object = Obj{error_class.ref(), 7, nullptr};
  System::IsConsole = true;
  kit::run_program(&table, &module, main_block);
}
