// Helpers for end-to-end tests of the event bus: the real zephrin program in
// the foreground, subscriptions of the test plug-in, and its log.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/event_log.h"
#include "tests/webhost_fixture.h"

namespace e2e {

std::string zephrin_binary();
std::string test_plugin_library();
// The test plug-in built again with its own files: second_plugin.ini, .log and .release.
std::string second_test_plugin_library();

// Subscription S of client L1\L2 to the plug-in `module`, with these address values.
void subscribe_plugin(const std::string& module, const std::string& l1, const std::string& l2,
                      const std::string& s, const std::map<std::string, std::string>& values);
// The same for the test plug-in.
void subscribe_test_plugin(const std::string& l1, const std::string& l2, const std::string& s,
                           const std::map<std::string, std::string>& values);
// Writes <sysroot>/eventbus/<plugin>.ini.
void configure_test_plugin(const std::filesystem::path& sysroot, const std::string& settings,
                           const std::string& plugin = "test_plugin");

// A test plug-in's log, one JSON object per line.
std::vector<nlohmann::json> plugin_log(const std::filesystem::path& sysroot,
                                       const std::string& plugin = "test_plugin");
// Waits until `done` holds for the log; the last log read.
std::vector<nlohmann::json> wait_for_log(const std::filesystem::path& sysroot,
                                         const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                                         std::chrono::milliseconds timeout = 30s);
// The log's entries with this "call".
std::vector<nlohmann::json> calls_named(const std::vector<nlohmann::json>& log, const std::string& call);

// The service's event-log ids in order.
std::vector<unsigned> bus_event_ids();
// The texts of its generic entries (120).
std::vector<std::string> bus_report_texts();

// zephrin --sysroot <root> --foreground <extra>, waited for until "ready".
bool start_bus(WebhostProcess& bus, const std::filesystem::path& sysroot, std::string& error,
               const std::vector<std::string>& extraArgs = {}, bool waitReady = true);

}  // namespace e2e
