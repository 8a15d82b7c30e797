// zuln-mt: per-thread caches of small blocks in front of the package's own
// allocator, installed through the memory-manager table. Two forms: the
// DLL zuln-mt.dll installs itself when it is loaded; a program that links
// the static library zuln_mt_static calls ZulnMt::Install() once.
// See mt/cache.cpp for the design and docs/memory.md for the choices.
#pragma once

#include <zuln/abi.h>

namespace ZulnMt {

// Puts the module's table in front of the package's allocator. True when
// the module is installed afterwards; false when the OS refused a slot or
// another manager than the package's own is installed (the module only
// sits on the package: every block must remain the package's).
bool ZULN_CALL Install() __asm__("_zuln_mt_install");

// Returns every cached block to the package and restores the table that
// was installed before. Only sound while no other thread allocates: the
// same rule as installing a manager. The process's end does this by itself
// before the leak scan.
void ZULN_CALL Uninstall() __asm__("_zuln_mt_uninstall");

bool ZULN_CALL Installed() __asm__("_zuln_mt_installed");

// Returns the calling thread's cached blocks and the shared depot's to the
// package now (a thread about to sleep for long, or a program about to ask
// for the heap's state, may call it; thread detach returns the thread's own
// cache anyway). Other threads may go on allocating meanwhile.
void ZULN_CALL Flush() __asm__("_zuln_mt_flush");

// The number of blocks and bytes now held in all threads' caches and in the
// depot. Read without stopping the other threads: exact only while they
// are quiet.
struct CacheTotals {
  uint32_t caches;  // threads that have a cache
  uint32_t blocks;  // in the threads' caches
  uint32_t bytes;   // their block sizes, headers included
  uint32_t depot_blocks;
  uint32_t depot_bytes;
};
void ZULN_CALL GetCacheTotals(CacheTotals* totals) __asm__("_zuln_mt_get_cache_totals");

}  // namespace ZulnMt
