// TGUID's helpers (with a start index near 2^32) and the attribute classes:
// their records and type information, constructors, properties, and that a
// StoredAttribute's name goes with the instance.

#include <gtest/gtest.h>
#include <kit/kit.h>
#include <kit/tables.h>

#include <windows.h>
#include <support/live_blocks.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using System::TGUID;

// The text is 32 digits and 4 hyphens, 37 bytes with the terminator, so it fits the buffer.
std::string text(const TGUID& g) {
  char b[40];
  std::snprintf(b, sizeof b, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.D1, g.D2, g.D3,
                g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return b;
}

// Every byte is different, so a swapped or misplaced one changes the text.
const uint8_t kBytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// The flag true reads D1, D2 and D3 with the most significant byte first. With false, 00 11 22 33
// becomes D1 = 0x33221100. The eight bytes of D4 keep their order either way, and leaving the flag
// out means false.
TEST(Guid, CreateInBothByteOrders) {
  EXPECT_EQ(text(System::TGUID_Create(kBytes, true)), "00112233-4455-6677-8899-AABBCCDDEEFF");
  EXPECT_EQ(text(System::TGUID_Create(kBytes, false)), "33221100-5544-7766-8899-AABBCCDDEEFF");
  EXPECT_EQ(text(System::TGUID_Create(kBytes)), "33221100-5544-7766-8899-AABBCCDDEEFF");
}

TEST(Guid, CreateFromAnArrayAndAStartIndex) {
  // 8 bytes of 0xAA in front of a 20-byte array: a start index that wraps
  // (0xFFFFFFF8 + 16 = 8) would read them.
  uint8_t buffer[28];
  std::memset(buffer, 0xAA, 8);
  uint8_t* array = buffer + 8;
  // Each element holds its index plus 1, so a GUID's bytes tell where they were read.
  for (int i = 0; i < 20; ++i) array[i] = static_cast<uint8_t>(i + 1);
  // Sixteen bytes must remain from start on: in 20 bytes, start 4 uses elements 4 to 19 and is the
  // last that fits, while 5 would need element 20. A start that doesn't fit gives the empty GUID.
  struct Case {
    uint32_t start;
    bool empty;
  } cases[] = {{0, false}, {4, false},          {5, true},          {20, true},
               {21, true}, {0xFFFFFFF8u, true}, {0xFFFFFFFFu, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    // 19 is the index of the last element, not the length; in the same way -1 below describes an
    // empty array.
    TGUID g = System::TGUID_Create(array, 19, c.start, false);
    if (c.empty) {
      EXPECT_TRUE(System::TGUID_IsEmpty(g)) << text(g);
    } else {
      // The cast to a reference to 16 bytes selects the fixed-size overload, which serves as the
      // reference result.
      TGUID expected =
          System::TGUID_Create(*reinterpret_cast<const uint8_t(*)[16]>(array + c.start), false);
      EXPECT_TRUE(System::TGUID_Equal(g, expected));
      // For start 4 the last byte is array[19], which holds 20 = 4 + 16.
      EXPECT_EQ(g.D4[7], c.start + 16);  // the 16th byte read
    }
  }
  EXPECT_TRUE(System::TGUID_IsEmpty(System::TGUID_Create(array, -1, 0, false)));  // an empty array
  // Elements 4 to 7 hold 5 to 8, and the most significant byte comes first.
  TGUID big = System::TGUID_Create(array, 19, 4, true);
  EXPECT_EQ(text(big).substr(0, 8), "05060708");
}

TEST(Guid, EqualityAndEmpty) {
  TGUID a = System::TGUID_Create(kBytes), b = a;
  EXPECT_TRUE(System::TGUID_Equal(a, b));
  EXPECT_FALSE(System::TGUID_NotEqual(a, b));
  b.D4[7] ^= 1;  // only the last byte differs
  EXPECT_FALSE(System::TGUID_Equal(a, b));
  EXPECT_TRUE(System::TGUID_NotEqual(a, b));
  b = a;
  // Changes only the top bit of the first field, the opposite end from the D4 case above.
  b.D1 ^= 0x80000000u;
  EXPECT_FALSE(System::TGUID_Equal(a, b));
  TGUID e = System::TGUID_Empty();
  EXPECT_TRUE(System::TGUID_IsEmpty(e));
  EXPECT_FALSE(System::TGUID_IsEmpty(a));
  e.D3 = 1;
  EXPECT_FALSE(System::TGUID_IsEmpty(e));
}

using testsupport::LiveBlocks;

// An empty string is a null pointer here, so null must become empty text before its length and
// characters are used.
std::u16string u(const char16_t* s) { return s ? std::u16string(s, System::_UStrLen(s)) : u""; }

TEST(Attributes, RecordsAndTypeInformation) {
  // Sizes are for 4-byte pointers. The 8 bytes of a plain attribute are the class pointer and one
  // trailing pointer; AlignAttribute adds a 4-byte value between them and comes to 12.
  struct Case {
    const void* cls;
    const char* name;
    int32_t size;
  } cases[] = {
      {&System::WeakAttribute, "WeakAttribute", 8},
      {&System::UnsafeAttribute, "UnsafeAttribute", 8},
      {&System::RefAttribute, "RefAttribute", 8},
      {&System::VolatileAttribute, "VolatileAttribute", 8},
      {&System::StoredAttribute, "StoredAttribute", 16},
      {&System::HPPGENAttribute, "HPPGENAttribute", 8},
      {&System::HFAAttribute, "HFAAttribute", 16},
      {&System::AlignAttribute, "AlignAttribute", 12},
  };
  const void* custom = &System::TCustomAttribute;
  EXPECT_EQ(System::class_parent(custom), static_cast<System::TClass>(&System::TObject));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(System::class_parent(c.cls), custom);
    EXPECT_EQ(System::class_instance_size(c.cls), c.size);
    // A class reference points at a fixed place inside its record, and the self-pointer slot must
    // lead back to that very address.
    EXPECT_EQ(reinterpret_cast<const void*>(System::class_slot(c.cls, System::vmtSelfPtr)), c.cls);
    char16_t* name = nullptr;
    System::TObject_ClassName(c.cls, name);
    EXPECT_EQ(u(name), std::u16string(c.name, c.name + std::strlen(c.name)));
    // Reuses the variable that holds the class name, so the one _UStrClr below is enough for both
    // calls.
    System::TObject_UnitName(c.cls, name);
    EXPECT_EQ(u(name), u"System");
    System::_UStrClr(name);
    // tkClass: the name, then ClassType and the parent's type information.
    auto* info = reinterpret_cast<const uint8_t*>(System::TObject_ClassInfo(c.cls));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info[0], System::tkClass);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info + 2), info[1]), c.name);
    // Skips the kind byte, the length byte and the name. The name's length varies, so what follows
    // may be unaligned and is copied out with memcpy.
    const uint8_t* data = info + 2 + info[1];
    const void* class_type;
    const void* const* parent_info;
    std::memcpy(&class_type, data, 4);
    std::memcpy(&parent_info, data + 4, 4);
    EXPECT_EQ(class_type, c.cls);
    ASSERT_NE(parent_info, nullptr);
    // The parent's type information is reached through one more pointer, hence the dereference.
    EXPECT_EQ(*parent_info, System::TObject_ClassInfo(custom));
  }
}

TEST(Attributes, ConstructorsAndProperties) {
  LiveBlocks blocks;
  // The 1 asks the constructor to allocate an instance of the class given first. Without further
  // arguments the flag is true and the name is empty, which reads back as null.
  void* s = System::StoredAttribute_Create(&System::StoredAttribute, 1);
  EXPECT_TRUE(System::StoredAttribute_Flag(s));
  char16_t* name = nullptr;
  System::StoredAttribute_Name(s, name);
  EXPECT_EQ(name, nullptr);
  System::TObject_Free(s);

  s = System::StoredAttribute_Create(&System::StoredAttribute, 1, false);
  EXPECT_FALSE(System::StoredAttribute_Flag(s));
  System::TObject_Free(s);

  char16_t* handler = nullptr;
  System::_UStrFromPWCharLen(handler, u"Handler", 7);
  // This overload takes a name instead of a flag, and the flag still reads as true.
  s = System::StoredAttribute_Create(&System::StoredAttribute, 1, handler);
  EXPECT_TRUE(System::StoredAttribute_Flag(s));
  System::StoredAttribute_Name(s, name);
  EXPECT_EQ(u(name), u"Handler");
  System::_UStrClr(name);
  System::_UStrClr(handler);  // the attribute holds the last reference now
  System::TObject_Free(s);    // and its clean-up releases it
  // The count is back to 0 only if both the instance and its name string were released.
  EXPECT_EQ(LiveBlocks::live, 0);

  void* h = System::HPPGENAttribute_Create(&System::HPPGENAttribute, 1, u"data");
  EXPECT_EQ(System::TObject_ClassType(h), static_cast<System::TClass>(&System::HPPGENAttribute));
  System::TObject_Free(h);
  // The second overload takes a number ahead of the text.
  h = System::HPPGENAttribute_Create(&System::HPPGENAttribute, 1, 7, u"data");
  System::TObject_Free(h);

  void* f = System::HFAAttribute_Create(&System::HFAAttribute, 1, &System::TObject, 4);
  EXPECT_EQ(System::HFAAttribute_ElementType(f), static_cast<const void*>(&System::TObject));
  EXPECT_EQ(System::HFAAttribute_ElementCount(f), 4);
  System::TObject_Free(f);
  void* a = System::AlignAttribute_Create(&System::AlignAttribute, 1, 16);
  EXPECT_EQ(System::AlignAttribute_Align(a), 16);
  System::TObject_Free(a);
  EXPECT_EQ(LiveBlocks::live, 0);

  // An inherited call (flag 0) on memory that already is the instance.
  System::TAlignAttribute inner{&System::AlignAttribute, 0, nullptr};
  // With flag 0 the first argument is the instance itself, so the constructor must return that
  // address and only fill in the field.
  EXPECT_EQ(System::AlignAttribute_Create(&inner, 0, 32), &inner);
  EXPECT_EQ(inner.FAlign, 32);
}

// TInterfacedObject publishes no field, and its extended field information
// marks FRefCount with VolatileAttribute, constructed by TObject.Create
// without arguments.
TEST(Attributes, RefCountCarriesVolatileAttribute) {
  const void* cls = &System::TInterfacedObject;
  // The table starts with two 16-bit counts, of published fields and of extended entries, so with
  // no published field the extended entry begins at byte 4.
  auto* table = reinterpret_cast<const uint8_t*>(System::class_slot(cls, System::vmtFieldTable));
  ASSERT_NE(table, nullptr);
  uint16_t count, extended;
  std::memcpy(&count, table, 2);
  std::memcpy(&extended, table + 2, 2);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(extended, 1);
  const uint8_t* entry = table + 4;
  uint32_t offset;
  // The offset sits 5 bytes into the entry and the length-prefixed name at 9; the attribute data
  // follows right after the name.
  std::memcpy(&offset, entry + 5, 4);
  EXPECT_EQ(offset, offsetof(System::TInterfacedObjectFields, FRefCount));
  const uint8_t* name = entry + 9;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name + 1), name[0]), "FRefCount");
  const uint8_t* attr = name + 1 + name[0];
  uint16_t length, args;
  const void* const* type_ref;
  const void* constructor;
  std::memcpy(&length, attr, 2);
  std::memcpy(&type_ref, attr + 2, 4);
  std::memcpy(&constructor, attr + 6, 4);
  std::memcpy(&args, attr + 10, 2);
  // The length counts its own 2 bytes, then 4 for the type reference, 4 for the constructor and 2
  // for the size of the arguments: 12.
  EXPECT_EQ(length, 12);  // itself and the one entry
  EXPECT_EQ(*type_ref, System::TObject_ClassInfo(&System::VolatileAttribute));
  // The routine itself (the test's own symbol is an import thunk).
  EXPECT_EQ(constructor, reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleA("zuln.dll"),
                                                                      "System::TObject::Create")));
  EXPECT_EQ(args, 0);
  // The kit lays attribute data out the same way, byte for byte.
  kit::AttributeData same{{type_ref, constructor, {}}};
  // An ASSERT, because the comparison below reads 12 bytes from the kit's data.
  ASSERT_EQ(same.size(), 12u);
  EXPECT_EQ(std::memcmp(same.data(), attr, 12), 0);
  kit::AttributeData two{{type_ref, constructor, {1, 2, 3}}, {type_ref, constructor, {}}};
  uint16_t two_length;
  std::memcpy(&two_length, two.data(), 2);
  // The length's own 2 bytes, an entry of 4 + 4 + 2 + 3 = 13 with its three argument bytes, and
  // one of 10 without arguments.
  EXPECT_EQ(two_length, 2 + 13 + 10);
  // Byte 12 comes after the total length (2), the type reference (4), the constructor (4) and the
  // argument size (2).
  EXPECT_EQ(two.data()[12], 1);  // the first entry's arguments follow its length
  // A length-prefixed name: 9 is the number of letters that follow.
  auto ref_count = std::vector<uint8_t>{9, 'F', 'R', 'e', 'f', 'C', 'o', 'u', 'n', 't'};
  System::TInterfacedObjectFields obj{cls, 0, nullptr, nullptr};
  EXPECT_EQ(System::TObject_FieldAddress(&obj, ref_count.data()), nullptr);  // not published
}

}  // namespace
