// Message and string tables of the event bus service and its two report
// routines.
#include "eventbus/diagnostics.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <map>

namespace eventbus {
namespace {

// Turns message ids into text and carries the service's reports to stderr and the event log. Two
// constant tables hold the texts: one for event-log entries with %1 insertions, one for messages
// that may hold printf directives. A caller looks a message up with LoadMessageString and passes
// it with its arguments to ReportError or ReportAnomaly, which put a header before it and hand
// both to report. That formats twice, once with the header for stderr and once without it for
// WriteEventLog. No lock is taken here: the tables do not change once built, and the buffers are
// on each caller's stack.
const std::map<DWORD, const char*>& message_table() {
  // Built on the first call; the language runs this initialization once even when several threads
  // arrive together.
  static const std::map<DWORD, const char*> table = {
      {MSG_INSTALLED, "The %1 service has been installed successfully.\r\n"},
      {MSG_REMOVED, "The %1 service has been successfully removed.\r\n"},
      {MSG_NOT_REMOVED, "The %1 service could not be removed.\r\n"},
      {MSG_NO_CONTROL_HANDLER, "The Norvane Event Bus control handler could not be installed.\r\n"},
      {MSG_NOT_INITIALIZED, "Norvane Event Bus service could not be initialized.\r\n"},
      {MSG_STARTED, "The Norvane Event Bus service has started.\r\n"},
      {MSG_UNSUPPORTED_REQUEST, "The Norvane Event Bus service has received an unsupported request.\r\n"},
      {MSG_STOPPED, "The Norvane Event Bus service has stopped.\r\n"},
      {MSG_GENERIC, "%1\r\n"},
  };
  return table;
}

// These formats are fetched at run time, so the compiler cannot check a call against them:
// changing a directive means changing the arguments at its callers. IDS_DELIVERIES_DROPPED, for
// one, reads %s, %d and %llu, which is why report_drops casts its bound to int and its count to
// unsigned long long.
const std::map<DWORD, const char*>& string_table() {
  static const std::map<DWORD, const char*> table = {
      {IDS_HANDLER_NOT_CREATED, "Out of memory. Handler could not be created for '%s'."},
      {IDS_INIT_CONFIGURATION,
       "The system manager was unable to initialize configuration management services."},
      {IDS_INIT_EVENTS, "The system manager was unable to initialize event handling services."},
      {IDS_INIT_RPC, "The system manager was unable to initialize RPC client services."},
      {IDS_INIT_MONITOR, "The system manager was unable to initialize URI monitoring services."},
      {IDS_START_CONFIGURATION, "The system manager was unable to start configuration management services."},
      {IDS_START_EVENTS, "The system manager was unable to start event handling services."},
      {IDS_START_RPC, "The system manager was unable to start RPC client communications services."},
      {IDS_START_MONITOR, "The system manager was unable to start URI monitoring services."},
      {IDS_STOP_RPC, "RPC client communcations services may not have been shutdown properly."},
      {IDS_STOP_EVENTS, "Event handling services may not have been shutdown properly."},
      {IDS_STOP_CONFIGURATION, "Configuration management services may not have been shutdown properly."},
      {IDS_STOP_MONITOR, "URI monitoring services may not have been shutdown properly."},
      {IDS_POST_OFFICE_NOT_CREATED,
       "A post office could not be created (no memory) for subscription %s at level %d"},
      {IDS_MONITOR_RESOURCES,
       "The %s Central Policy Monitor was unable to allocate the resources to support policy monitoring with "
       "error 0x%x."},
      {IDS_BUSY_AT_STOP, "Deliveries were still running when the service stopped, for subscriptions: %s"},
      {IDS_INTAKE_BOUND,
       "The event intake reached its limit of %d connections; new connections wait until one closes."},
      {IDS_SOCKET_PATH_TOO_LONG, "The event bus socket path is too long for a local socket: %s"},
      {IDS_DELIVERY_DROPPED,
       "The event %s for subscription %s was dropped: the plug-in %s already holds its %d deliveries."},
      {IDS_PLUGIN_STUCK,
       "The plug-in %s is stuck: a delivery has not returned for %d seconds. It holds %d of its %d "
       "deliveries; events for it beyond them are dropped."},
      {IDS_PLUGIN_RETURNED, "The plug-in %s has returned from its stuck deliveries."},
      {IDS_DELIVERIES_DROPPED,
       "Events for the plug-in %s dropped since the last report, each finding its %d deliveries held: %llu."},
      {IDS_SOURCE_ABANDONED,
       "The source %s of the central policy %s had not answered when the service stopped: its read was "
       "abandoned, nothing was written and no console started."},
      {IDS_POLICY_NOT_TAKEN,
       "The central policy %s read from %s was not written and no console started: the service was "
       "stopping."},
      {IDS_CONSOLE_NOT_STARTED_AT_STOP,
       "The central policy %s was written, but its console %s was not started: the service was stopping."},
      {IDS_CONSOLE_START_FAILED, "The console %s could not be started for the central policy %s: %s."},
      {IDS_CONSOLE_ENDED, "The console %s started for the central policy %s ended with exit status %d.%s"},
      {IDS_CONSOLE_SIGNALLED, "The console %s started for the central policy %s ended on signal %d.%s"},
  };
  return table;
}

// The kernel's id of the calling thread, which the headers print in hexadecimal: thread 6699
// appears as 0x1A2B.
unsigned thread_id() { return static_cast<unsigned>(::syscall(SYS_gettid)); }

// The header is itself a format: the message's directives take the arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void report(WORD type, const char* header, const char* message, va_list args) {
  char line[1024];
  va_list copy;
  // The arguments are read twice, and vsnprintf leaves a va_list unusable after its pass, so the
  // first pass takes a copy.
  va_copy(copy, args);
  std::vsnprintf(line, sizeof line, header, copy);
  va_end(copy);
  // Printed through %s because the line is already filled in: a percent sign that came from an
  // argument must not be read as a directive.
  std::fprintf(stderr, "%s\n", line);
  char text[1024];
  std::vsnprintf(text, sizeof text, message, args);
  WriteEventLog(type, MSG_GENERIC, text);
}
#pragma GCC diagnostic pop

}  // namespace

std::string message_table_text(DWORD id) {
  auto it = message_table().find(id);
  return it == message_table().end() ? std::string() : it->second;
}

// An unknown id gives an empty format, and ReportError then writes its header with nothing after
// it. A caller's c_str() on the returned temporary lasts until the end of the full expression, so
// it must be used within the call it is passed to.
std::string LoadMessageString(DWORD id) {
  auto it = string_table().find(id);
  return it == string_table().end() ? std::string() : it->second;
}

void WriteEventLog(WORD type, DWORD id, const char* text1, const char* text2, const char* text3) {
  HANDLE source = RegisterEventSourceA(nullptr, SERVICE_NAME);
  if (source == nullptr) return;
  const char* strings[3];
  WORD count = 0;
  for (const char* text : {text1, text2, text3}) {
    // Null texts are skipped and later ones move up: with text1 null and text2 "x", count is 1 and
    // "x" becomes %1.
    if (text != nullptr) strings[count++] = text;
  }
  ReportEventA(source, type, 0, id, nullptr, count, 0, strings, nullptr);
  DeregisterEventSource(source);
}

void ReportError(WORD type, const char* message, ...) {
  char header[512];
  // The message goes in with its directives still unfilled; report fills them in the header and in
  // the bare message from the same arguments.
  std::snprintf(header, sizeof header, "%s: 0x%X:%s", SERVICE_NAME, thread_id(), message);
  va_list args;
  va_start(args, message);
  report(type, header, message, args);
  va_end(args);
}

void ReportAnomaly(WORD type, const char* location, const char* message, ...) {
  char header[512];
  // The location is part of the header alone, so it reaches stderr but not the event-log entry.
  std::snprintf(header, sizeof header, "%s: 0x%X: Anomaly: %s: %s: ", SERVICE_NAME, thread_id(), location,
                message);
  va_list args;
  va_start(args, message);
  report(type, header, message, args);
  va_end(args);
}

}  // namespace eventbus
