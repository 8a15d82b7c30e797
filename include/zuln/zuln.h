// Everything zuln.dll offers its callers.
#pragma once

#include "abi.h"
#include "exceptions.h"
#include "io.h"
#include "lifecycle.h"
#include "managed.h"
#include "modules.h"
#include "memory.h"
#include "numbers.h"
#include "numerics.h"
#include "objects.h"
#include "primitives.h"
#include "interfaces.h"
#include "strings.h"
#include "threads.h"
#include "monitors.h"
