// End-to-end helpers for the event bus.
#include "tests/bus_fixture.h"

#include <fstream>
#include <thread>

#include "platform/registry.h"
#include "platform/testsupport/temp_sysroot.h"

namespace e2e {

std::string zephrin_binary() { return VG_ZEPHRIN_BINARY; }
std::string test_plugin_library() { return VG_TEST_PLUGIN_LIBRARY; }
std::string second_test_plugin_library() { return VG_SECOND_TEST_PLUGIN_LIBRARY; }

void subscribe_test_plugin(const std::string& l1, const std::string& l2, const std::string& s,
                           const std::map<std::string, std::string>& values) {
  subscribe_plugin(test_plugin_library(), l1, l2, s, values);
}

// Registers a module as a subscriber in the registry. With l1 "A", l2 "B" and s "S", the type and
// module go to Subscribers\A\B\Client Details and the values to Subscribers\A\B\Subscriptions\S.
// Calls with the same l1 and l2 share one Client Details key, so the last module written counts
// for all their subscriptions.
void subscribe_plugin(const std::string& module, const std::string& l1, const std::string& l2,
                      const std::string& s, const std::map<std::string, std::string>& values) {
  std::string client = "SOFTWARE\\Norvane\\EventBus\\Subscribers\\" + l1 + "\\" + l2;
  std::string details = client + "\\Client Details";
  platform::write_registry_string(details.c_str(), "Client Type", "Handler");
  platform::write_registry_string(details.c_str(), "Module", module);
  std::string subscription = client + "\\Subscriptions\\" + s;
  HKEY key = nullptr;  // a subscription may have no values at all
  // Creates missing parent keys too, and opens the key if it exists, so values left by an earlier
  // call stay unless the map names them again.
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, subscription.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  RegCloseKey(key);
  for (const auto& [name, text] : values)
    platform::write_registry_string(subscription.c_str(), name.c_str(), text);
}

// The settings file sits beside the log that plugin_log reads, and the same plugin name selects
// both.
void configure_test_plugin(const std::filesystem::path& sysroot, const std::string& settings,
                           const std::string& plugin) {
  testsupport::write_text(sysroot / "eventbus" / (plugin + ".ini"), settings);
}

// A log that does not exist yet gives an empty list, since the first getline fails.
std::vector<nlohmann::json> plugin_log(const std::filesystem::path& sysroot, const std::string& plugin) {
  std::vector<nlohmann::json> log;
  std::ifstream in(sysroot / "eventbus" / (plugin + ".log"));
  std::string line;
  while (std::getline(in, line)) {
    // Parsing without exceptions lets a line that is still being written be skipped; a later read
    // picks it up whole.
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded()) log.push_back(std::move(entry));
  }
  return log;
}

// A timeout returns the log as it stands, with no sign that done was not met, so the caller must
// check the contents.
std::vector<nlohmann::json> wait_for_log(const std::filesystem::path& sysroot,
                                         const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                                         std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The whole log is read again each round, and done sees it at least once even with a zero
    // timeout. No plugin name is passed, so this follows the default plugin's log.
    std::vector<nlohmann::json> log = plugin_log(sysroot);
    if (done(log) || std::chrono::steady_clock::now() >= deadline) return log;
    std::this_thread::sleep_for(20ms);
  }
}

std::vector<nlohmann::json> calls_named(const std::vector<nlohmann::json>& log, const std::string& call) {
  std::vector<nlohmann::json> found;
  for (const auto& entry : log) {
    // Entries without "call" count as "" and do not match a real name. Each entry must be a JSON
    // object, because value() throws on other types.
    if (entry.value("call", "") == call) found.push_back(entry);
  }
  return found;
}

// Ids keep the order of the event log, and repeated events stay as repeated ids.
std::vector<unsigned> bus_event_ids() {
  std::vector<unsigned> ids;
  for (const auto& entry : platform::read_event_log()) {
    if (entry.source == "Norvane Event Bus") ids.push_back(entry.id);
  }
  return ids;
}

std::vector<std::string> bus_report_texts() {
  std::vector<std::string> texts;
  for (const auto& entry : platform::read_event_log()) {
    // The check for strings comes before strings[0] is read, so an event without text is left out.
    if (entry.source == "Norvane Event Bus" && entry.id == 120 && !entry.strings.empty()) {
      texts.push_back(entry.strings[0]);
    }
  }
  return texts;
}

bool start_bus(WebhostProcess& bus, const std::filesystem::path& sysroot, std::string& error,
               const std::vector<std::string>& extraArgs, bool waitReady) {
  // The caller's arguments follow --foreground, in the order given.
  std::vector<std::string> args = {"--foreground"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  return bus.start_program(zephrin_binary(), sysroot, error, args, 60s, waitReady);
}

}  // namespace e2e
