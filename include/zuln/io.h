// File variables and the standard text files.
#pragma once

#include "abi.h"

namespace System {

constexpr uint16_t fmClosed = 0xD7B0;
constexpr uint16_t fmInput = 0xD7B1;
constexpr uint16_t fmOutput = 0xD7B2;
constexpr uint16_t fmInOut = 0xD7B3;
constexpr uint16_t tfCRLF = 1;
constexpr int fNameLen = 259;

struct TFileRec;
struct TTextRec;
using TFileIOFunc = int32_t(ZULN_CALL*)(TFileRec& F);
using TTextIOFunc = int32_t(ZULN_CALL*)(TTextRec& T);

struct TFileRec {
  intptr_t Handle;
  uint16_t Mode;
  uint16_t Flags;
  uint32_t RecSize;
  uint32_t BufPos;
  uint32_t BufEnd;
  char* BufPtr;
  TFileIOFunc OpenFunc;
  TFileIOFunc InOutFunc;
  TFileIOFunc FlushFunc;
  TFileIOFunc CloseFunc;
  uint8_t UserData[32];
  char16_t Name[fNameLen + 1];
};

struct TTextRec {
  intptr_t Handle;
  uint16_t Mode;
  uint16_t Flags;
  uint32_t BufSize;
  uint32_t BufPos;
  uint32_t BufEnd;
  char* BufPtr;
  TTextIOFunc OpenFunc;
  TTextIOFunc InOutFunc;
  TTextIOFunc FlushFunc;
  TTextIOFunc CloseFunc;
  uint8_t UserData[32];
  char16_t Name[fNameLen + 1];
  char Buffer[128];
  uint16_t CodePage;
  int8_t MBCSLength;
  uint8_t MBCSBufPos;
  union {
    char MBCSBuffer[6];
    char16_t UTF16Buffer[3];
  };
};

static_assert(offsetof(TFileRec, Mode) == 4 && offsetof(TFileRec, RecSize) == 8);
static_assert(offsetof(TFileRec, InOutFunc) == 28 && offsetof(TFileRec, UserData) == 40);
static_assert(offsetof(TFileRec, Name) == 72 && sizeof(TFileRec) == 592);
static_assert(offsetof(TTextRec, BufPos) == 12 && offsetof(TTextRec, InOutFunc) == 28);
static_assert(offsetof(TTextRec, Buffer) == 592 && offsetof(TTextRec, CodePage) == 720);
static_assert(offsetof(TTextRec, MBCSLength) == 722 && offsetof(TTextRec, MBCSBuffer) == 724);
static_assert(sizeof(TTextRec) == 732);

extern int32_t FileMode ZULN_LINK(System, FileMode);
extern TTextRec Input ZULN_LINK(System, Input);
extern TTextRec Output ZULN_LINK(System, Output);
extern TTextRec ErrOutput ZULN_LINK(System, ErrOutput);

}  // namespace System
