// The Windows event log: entries (source, type, category, id, binary data)
// appended to one file in the system root, plus a reader for tools and tests.
#pragma once
#include <string>
#include <vector>

#include "platform/windows_types.h"

constexpr WORD EVENTLOG_SUCCESS = 0x0;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x1;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x2;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x4;

HANDLE RegisterEventSourceA(const char* server, const char* source);
BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD eventId, const void* userSid,
                  WORD stringCount, DWORD dataSize, const char** strings, const void* data);
BOOL DeregisterEventSource(HANDLE source);

namespace platform {

struct EventLogEntry {
  std::string source;
  WORD type = 0;
  WORD category = 0;
  DWORD id = 0;
  std::vector<std::string> strings;
  std::string data;  // the binary data, byte for byte
};

std::vector<EventLogEntry> read_event_log();

// One call writes one entry; the convenience form of register, report, deregister.
bool write_event_log(const std::string& source, WORD type, DWORD eventId, const std::string& text);

}  // namespace platform
