// The recorder plug-in: one JSON line per call appended to
// <system root>/eventbus/recorder.log with a single O_APPEND write to the
// log kept open (log_file.h).
// Built again as the test plug-in (VG_TEST_PLUGIN), which logs to
// <name>.log and takes its behaviour from eventbus/<name>.ini, the name being
// VG_TEST_PLUGIN_NAME ("test_plugin" unless set, so that two test plug-ins
// can run side by side):
//   HangOn=<title>  MessageProc for a record with this title (any, for "*")
//                   does not return until eventbus/<name>.release exists
//   DelayMs=N       every MessageProc takes N ms
//   InitDelayMs=N, StartDelayMs=N   Init and Start take N ms
//   Mode=titles     MessageProc lines hold only the call and the title
// VG_NO_INIT and VG_NO_MESSAGEPROC leave that export out.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "eventbus/plugin_abi.h"
#include "eventbus/plugins/recorder/log_file.h"

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char* root() {
  const char* root = std::getenv("VEYRGUARD_SYSROOT");
  return root ? root : ".";
}

#ifdef VG_TEST_PLUGIN
#ifndef VG_TEST_PLUGIN_NAME
#define VG_TEST_PLUGIN_NAME "test_plugin"
#endif
constexpr const char* LOG_NAME = VG_TEST_PLUGIN_NAME ".log";

const std::map<std::string, std::string>& settings() {
  static const std::map<std::string, std::string> values = [] {
    std::map<std::string, std::string> read;
    std::ifstream in(std::string(root()) + "/eventbus/" VG_TEST_PLUGIN_NAME ".ini");
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t equals = line.find('=');
      if (equals != std::string::npos) read[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return read;
  }();
  return values;
}

std::string setting(const char* name) {
  auto it = settings().find(name);
  return it == settings().end() ? std::string() : it->second;
}

void sleep_ms(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void delay(const char* name) { sleep_ms(std::atol(setting(name).c_str())); }
#else
constexpr const char* LOG_NAME = "recorder.log";
void delay(const char*) {}
#endif

// Asked once per process and per thread: each is a system call, and neither changes.
long process_id() {
  static const long pid = static_cast<long>(::getpid());
  return pid;
}

long thread_id() {
  thread_local const long tid = static_cast<long>(::syscall(SYS_gettid));
  return tid;
}

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `reopen`: the lifecycle calls open the log anew, so each run starts on the file now in place.
void append(nlohmann::json line, bool reopen = false) {
  line["pid"] = process_id();
  line["tid"] = thread_id();
  recorder::append_line(root(), LOG_NAME, dump(line) + "\n", reopen);
}

int lifecycle(const char* call) {
  append({{"call", call}}, true);
  return 1;
}

}  // namespace

#ifndef VG_NO_INIT
PLUGIN_EXPORT int Init(void) {
  delay("InitDelayMs");
  return lifecycle("Init");
}
#endif

PLUGIN_EXPORT int Start(void) {
  delay("StartDelayMs");
  return lifecycle("Start");
}

PLUGIN_EXPORT int Stop(void) { return lifecycle("Stop"); }

#ifndef VG_NO_MESSAGEPROC
namespace {
std::string text(const char* field, size_t width) { return std::string(field, BusFieldLength(field, width)); }
#ifdef VG_TEST_PLUGIN
// The settings are read once per process, so what MessageProc asks of them is too.
struct EventSettings {
  std::string hangOn = setting("HangOn");
  long delayMs = std::atol(setting("DelayMs").c_str());
  bool titles = setting("Mode") == "titles";
};

const EventSettings& event_settings() {
  static const EventSettings values;
  return values;
}

bool hangs_on(const std::string& title) {
  const std::string& hangOn = event_settings().hangOn;
  return !hangOn.empty() && (hangOn == "*" || hangOn == title);
}

// Text that the JSON dump writes as it stands, between quotes.
bool dumps_as_is(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
}

// The line append() writes for {"call": "MessageProc", "title": title},
// keys in the same order, put together without building the object and,
// for a title the dump writes as it stands (at most a record's 128 bytes),
// on the stack: it is written for every event.
void append_title(const std::string& title) {
  char line[256];
  char* at = line;
  auto put = [&](std::string_view text) { at = std::copy(text.begin(), text.end(), at); };
  put("{\"call\":\"MessageProc\",\"pid\":");
  at = std::to_chars(at, line + sizeof line, process_id()).ptr;
  put(",\"tid\":");
  at = std::to_chars(at, line + sizeof line, thread_id()).ptr;
  put(",\"title\":");
  if (!dumps_as_is(title) || title.size() > 128) {
    recorder::append_line(root(), LOG_NAME, std::string(line, at) + dump(title) + "}\n", false);
    return;
  }
  put("\"");
  put(title);
  put("\"}\n");
  recorder::append_line(root(), LOG_NAME, std::string_view(line, static_cast<size_t>(at - line)), false);
}

void hang_until_released() {
  const std::string release = std::string(root()) + "/eventbus/" VG_TEST_PLUGIN_NAME ".release";
  while (::access(release.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
#endif
}  // namespace

PLUGIN_EXPORT int MessageProc(CEnvelope* envelope, const CString* subscription, void*) {
  const CEventRecordMessage* message = envelope->GetRecordMessage();
  const eventbus::BusEventRecord* record = message->GetRecord();
  std::string title = text(record->title, sizeof record->title);
#ifdef VG_TEST_PLUGIN
  if (hangs_on(title)) {
    append({{"call", "MessageProc"}, {"title", title}, {"hanging", true}});
    hang_until_released();
    append({{"call", "Returned"}, {"title", title}});
    return 1;
  }
  sleep_ms(event_settings().delayMs);
  if (event_settings().titles) {
    append_title(title);
    return 1;
  }
#endif
  const CAddress* address = envelope->GetAddress();
  nlohmann::json lines = nlohmann::json::array();
  for (int i = 0; i <= address->GetLastLevel(); ++i) lines.push_back(address->GetLine(i));
  nlohmann::json pairs = nlohmann::json::array();
  for (int i = 0; i < BusPairCount(*record); ++i) {
    const eventbus::BusEventPair& pair = record->pairs[i];
    pairs.push_back({text(pair.name, sizeof pair.name), text(pair.value, sizeof pair.value)});
  }
  append({
      {"call", "MessageProc"},
      {"subscription", subscription->c_str()},
      {"lines", lines},
      {"field2", message->GetField(2)},
      {"field5", message->GetField(5)},
      {"field14", message->GetField(14)},
      {"field16", message->GetField(16)},
      {"application", message->GetApplication()},
      {"subsystem", message->GetSubsystem()},
      {"name", text(record->name, sizeof record->name)},
      {"title", title},
      {"description", text(record->description, sizeof record->description)},
      {"category", text(record->category, sizeof record->category)},
      {"source", text(record->source, sizeof record->source)},
      {"product", text(record->product, sizeof record->product)},
      {"version", text(record->version, sizeof record->version)},
      {"referenceId", text(record->referenceId, sizeof record->referenceId)},
      {"pairCount", record->pairCount},
      {"pairs", pairs},
  });
  return 1;
}
#endif
