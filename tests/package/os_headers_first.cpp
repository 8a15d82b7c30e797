// The public headers must compile after the OS headers, whose macros share
// some of their names (code pages, YieldProcessor); this file is part of the
// package test so that the build fails when they do not.
#include <windows.h>

#include <zuln/ustring.h>
#include <zuln/delayload.h>
#include <zuln/resources.h>
#include <zuln/zuln.h>

static_assert(CP_UTF8 == 65001, "the OS macro is back after the header");
