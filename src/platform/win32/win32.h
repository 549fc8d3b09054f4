// Shared by the files of the Win32 platform layer.
#pragma once

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "../platform.h"

// The module's own instance: dialogs, texts and the icon come from it.
HINSTANCE Win32Instance();

static inline HANDLE Win32Handle(NativeFile file) { return (HANDLE)(intptr_t)file; }
static inline HWND Win32Window(WindowRef window) { return (HWND)window; }
