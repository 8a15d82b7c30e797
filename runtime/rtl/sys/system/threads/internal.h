// What the threads file needs from the rest of the System unit.
#pragma once

#include <zuln/exceptions.h>
#include <zuln/memory.h>
#include <zuln/numbers.h>
#include <zuln/seh.h>
#include <zuln/threads.h>

// system_initialised() and thread_attached() are the start-up's (lifecycle).
#include "../lifecycle/internal.h"
