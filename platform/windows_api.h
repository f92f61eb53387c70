// <windows.h> as every Windows file of the launcher takes it: without the parts it never uses, and
// without the min and max macros, which would break std::min and std::max. Include it first.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
