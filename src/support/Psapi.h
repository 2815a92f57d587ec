// The process status functions from psapi.dll, which every supported Windows
// has, not their K32 forms in kernel32.dll, which Windows 7 brought and which
// psapi.h picks when built for Windows 7 or later.
#pragma once

#include <windows.h>

#ifndef PSAPI_VERSION
#define PSAPI_VERSION 1
#endif
#include <psapi.h>
