#pragma once

// The Windows headers, for every file of the Windows adapters. windows.h
// declares a GetVersion() function that would clash with the boot loader's
// command of that name in a file that sees both; the tool never asks Windows
// for its version, so that declaration is put aside under another name.
// MessageBox, a macro for MessageBoxW there, would rename the window's
// MessageBox; the adapters call MessageBoxW by its own name.
#define GetVersion WindowsGetVersion
#include <windows.h>
#undef GetVersion
#undef MessageBox
