// The service's reports: its fixed event-log entries (message table) and its
// string-table messages, sent to stderr (the debugger output) and to the
// event log under the one generic id 120.
#pragma once
#include <chrono>
#include <string>

#include "platform/event_log.h"
#include "platform/windows_types.h"

namespace eventbus {

inline constexpr const char* SERVICE_NAME = "Norvane Event Bus";

// A report about a state that lasts (the intake at its bound, events dropped
// for a plug-in) is written at once and then again at most this often.
inline constexpr std::chrono::minutes REPEAT_REPORT_INTERVAL{1};

// Message-table ids of the service frame.
enum : DWORD {
  MSG_INSTALLED = 100,
  MSG_REMOVED = 101,
  MSG_NOT_REMOVED = 102,
  MSG_NO_CONTROL_HANDLER = 103,
  MSG_NOT_INITIALIZED = 104,
  MSG_STARTED = 105,
  MSG_UNSUPPORTED_REQUEST = 106,
  MSG_STOPPED = 108,
  MSG_GENERIC = 120,
};

// String-table ids.
enum : DWORD {
  IDS_HANDLER_NOT_CREATED = 5024,
  IDS_INIT_CONFIGURATION = 5025,
  IDS_INIT_EVENTS = 5026,
  IDS_INIT_RPC = 5027,
  IDS_INIT_MONITOR = 5028,
  IDS_START_CONFIGURATION = 5029,
  IDS_START_EVENTS = 5030,
  IDS_START_RPC = 5031,
  IDS_START_MONITOR = 5032,
  IDS_STOP_RPC = 5033,
  IDS_STOP_EVENTS = 5034,
  IDS_STOP_CONFIGURATION = 5035,
  IDS_STOP_MONITOR = 5036,
  IDS_POST_OFFICE_NOT_CREATED = 5039,
  IDS_MONITOR_RESOURCES = 5063,
  IDS_BUSY_AT_STOP = 5064,
  IDS_INTAKE_BOUND = 5065,
  IDS_SOCKET_PATH_TOO_LONG = 5066,
  IDS_DELIVERY_DROPPED = 5067,
  IDS_PLUGIN_STUCK = 5068,
  IDS_PLUGIN_RETURNED = 5069,
  IDS_DELIVERIES_DROPPED = 5070,
  IDS_SOURCE_ABANDONED = 5071,
  IDS_POLICY_NOT_TAKEN = 5072,
  IDS_CONSOLE_NOT_STARTED_AT_STOP = 5073,
  IDS_CONSOLE_START_FAILED = 5074,
  IDS_CONSOLE_ENDED = 5075,
  IDS_CONSOLE_SIGNALLED = 5076,
};

// The message-table text of an id ("%1" for the first insertion string);
// empty for an id the table does not hold.
std::string message_table_text(DWORD id);
// The string-table text of an id; empty when there is none.
std::string LoadMessageString(DWORD id);

// One event-log entry under the service name with the non-null texts as
// insertion strings; nothing is written when the log cannot be opened.
void WriteEventLog(WORD type, DWORD id, const char* text1 = nullptr, const char* text2 = nullptr,
                   const char* text3 = nullptr);

// "<service>: 0x<TID>:<message>" with the arguments filled in, cut at 511
// characters before and 1023 after formatting, to stderr; entry 120 holds the
// filled-in message alone.
void ReportError(WORD type, const char* message, ...);
// As ReportError with the header "<service>: 0x<TID>: Anomaly: <location>: <message>: ".
void ReportAnomaly(WORD type, const char* location, const char* message, ...);

}  // namespace eventbus
