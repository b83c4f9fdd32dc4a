// The HKLM registry, kept under the system root: keys and values with the
// Win32 calls, status codes and size rules the system relies on.
#pragma once
#include <cstdint>
#include <string>

#include "platform/windows_types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr LONG ERROR_KEY_DELETED = 1018;

// Every call returns a Win32 status: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND for a
// missing key or value, ERROR_MORE_DATA when a buffer is too small (the size
// needed is reported), ERROR_NO_MORE_ITEMS past the end of an enumeration,
// ERROR_ACCESS_DENIED for a write through a key opened for reading or the
// deletion of a key that has subkeys, ERROR_INVALID_HANDLE for a bad key;
// a write the file system refuses gives ERROR_DISK_FULL (no space left),
// ERROR_WRITE_PROTECT (read-only file system) or ERROR_ACCESS_DENIED.
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM desired, PHKEY result);
LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options, REGSAM desired,
                     const void* security, PHKEY result, DWORD* disposition);
// `data` null with `size` set: only the size is reported. The bytes come back
// exactly as stored; a REG_SZ stored without a terminating zero has none.
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValueA(HKEY key, const char* valueName);
LONG RegDeleteKeyA(HKEY key, const char* subKey);
// `nameSize`: in, the buffer's size in characters with the zero; out, the
// name's length without it. Subkeys are listed in case-insensitive order,
// values in the order they were created. `keyClass`/`lastWriteTime` unused.
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, char* keyClass,
                   DWORD* classSize, void* lastWriteTime);
LONG RegEnumValueA(HKEY key, DWORD index, char* valueName, DWORD* valueNameSize, DWORD* reserved, DWORD* type,
                   BYTE* data, DWORD* size);
LONG RegCloseKey(HKEY key);

namespace platform {

// A REG_SZ or REG_EXPAND_SZ value of HKLM `key`, read whole and cut at its
// first zero byte (a value stored without one is taken as stored). False when
// the key or value is missing or has another type.
bool read_registry_string(const char* key, const char* value, std::string& out);
// Stores `text` as REG_SZ with a terminating zero, creating the key.
bool write_registry_string(const char* key, const char* value, const std::string& text);

}  // namespace platform
