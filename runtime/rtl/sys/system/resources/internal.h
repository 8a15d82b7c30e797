// What the resource files share among themselves and with the rest of the
// System unit. See modules.cpp for how a module's resource module is chosen.
#pragma once

#include <zuln/resources.h>
#include <zuln/memory.h>

namespace System {

// modules.cpp: the module's resource module, searched for and loaded on
// first use and kept in its ResInstance (the module itself when there is
// no resource file).
uintptr_t DelayLoadResourceModule(TLibModule* Module);

// languages.cpp: the lock and cache of the language lists; called by the
// System unit's initialisation and finalisation.
void InitializeLocaleData();
void FinalizeLocaleDate();
// True on systems of major version 6 or later, which have the thread
// UI-language calls.
extern bool UseThreadUILanguageAPI;

// resstrings.cpp: LoadResString, then conversion to the variable's kind
// (not exported: the table routines call them).
void LoadResStringU(const TResStringRec* ResStringRec, char16_t*& Result);
void LoadResStringW(const TResStringRec* ResStringRec, char16_t*& Result);
void LoadResStringA(const TResStringRec* ResStringRec, uint16_t CodePage, char*& Result);

}  // namespace System
