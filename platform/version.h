// Windows version information. The platform and version that a system plays
// come from <system root>/config/version.ini ([Version] Platform, Major,
// Minor, Build); without it the system is NT 5.0 (Windows 2000).
#pragma once
#include "platform/windows_types.h"

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

// Fails with ERROR_INSUFFICIENT_BUFFER unless dwOSVersionInfoSize is 148.
BOOL GetVersionExA(OSVERSIONINFOA* info);

namespace platform {

// Writes the system root's version configuration (for tests and demo roots).
bool configure_version(DWORD platformId, DWORD major, DWORD minor);

}  // namespace platform
