// The demo's WideString, UTF-8 and dispatch scene: a WideString built and
// handed over as an OLE string, a UTF-8 round trip through UCS-4, and a
// message dispatched up a three-class hierarchy to the handler of the
// root-most class, with an unknown message falling to DefaultHandler.

#include <kit/classes.h>
#include <kit/kit.h>
#include <kit/tables.h>
#include <zuln/wstring.h>

#include <string>

namespace {

struct Message {
  uint16_t MsgID;
  uint16_t pad;
  int32_t result;
};
constexpr uint16_t kPaint = 0x000F, kClose = 0x0010;

void ZULN_CALL base_paint(void*, void* m) { static_cast<Message*>(m)->result = 1; }
void ZULN_CALL mid_close(void*, void* m) { static_cast<Message*>(m)->result = 2; }
void ZULN_CALL leaf_default(void*, void* m) { static_cast<Message*>(m)->result = -1; }

std::string narrow(const zuln::UnicodeString& s) { return std::string(zuln::to_utf8(s).c_str()); }

}  // namespace

void strings_scene() {
  // A WideString: its own OLE string, copied on assignment.
  zuln::WideString wide(u"Grüße, Welt");
  zuln::WideString copy = wide;
  copy += zuln::WideString(u"!");
  kit::outf("[strings] WideString \"%s\": %d units, its copy \"%s\" has a buffer of its own (%s)\n",
            narrow(wide.to_unicode()).c_str(), static_cast<int>(wide.length()),
            narrow(copy.to_unicode()).c_str(), wide.get() != copy.get() ? "yes" : "no");

  // UTF-8 there and back, and through UCS-4 (a lone surrogate survives).
  zuln::UnicodeString text(u"na\u00EFve \u65E5\u672C \U0001F600");
  zuln::AnsiString utf8 = zuln::to_utf8(text);
  zuln::UnicodeString back = zuln::from_utf8(utf8.get(), utf8.length());
  void* ucs4 = nullptr;
  System::UnicodeStringToUCS4String(text.get(), ucs4);
  zuln::UnicodeString again;
  System::UCS4StringToUnicodeString(ucs4, again.var());
  kit::outf("[strings] UTF-8: %d units -> %d bytes -> %s; UCS-4: %d code points -> %s\n",
            static_cast<int>(text.length()), static_cast<int>(utf8.length()),
            back == text ? "equal" : "different",
            static_cast<int>(System::_DynArrayLength(ucs4)) - 1,
            again == text ? "equal" : "different");
  System::_DynArrayClear(ucs4, &System::UCS4String);

  // A message dispatched up TLeaf -> TMid -> TBase.
  static kit::ClassRecord base, mid, leaf;
  static kit::DynamicTable base_table{{kPaint, reinterpret_cast<void*>(base_paint)}};
  static kit::DynamicTable mid_table{{kClose, reinterpret_cast<void*>(mid_close)}};
  kit::derive_class(base, "TBase", 8, &System::TObject);
  kit::derive_class(mid, "TMid", 8, base.ref());
  kit::derive_class(leaf, "TLeaf", 8, mid.ref());
  base.slot(System::vmtDynamicTable) = reinterpret_cast<uintptr_t>(base_table.data());
  mid.slot(System::vmtDynamicTable) = reinterpret_cast<uintptr_t>(mid_table.data());
  leaf.slot(System::vmtDefaultHandler) = reinterpret_cast<uintptr_t>(leaf_default);
  void* obj = System::TObject_Create(const_cast<void*>(leaf.ref()), 1);
  Message paint{kPaint, 0, 0}, close{kClose, 0, 0}, other{0x0400, 0, 0};
  System::TObject_Dispatch(obj, &paint);
  System::TObject_Dispatch(obj, &close);
  System::TObject_Dispatch(obj, &other);
  kit::outf("[strings] TLeaf dispatched: paint -> %s, close -> %s, 0x0400 -> %s\n",
            paint.result == 1 ? "TBase's handler" : "?", close.result == 2 ? "TMid's handler" : "?",
            other.result == -1 ? "DefaultHandler" : "?");
  System::TObject_Free(obj);
}
