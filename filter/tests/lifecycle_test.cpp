// The filter's start and stop: the event-log source, counters restored at
// start and saved on the worker's interval, a reload through the events, and
// an unload that leaves no thread, tree, event or mutex behind.
#include "filter/lifecycle.h"

#include <chrono>
#include <string>
#include <thread>

#include "filter/counters.h"
#include "filter/event_sender.h"
#include "filter/guarded_heap.h"
#include "filter/policy_loader.h"
#include "filter/refresh_listener.h"
#include "filter/thread_registry.h"
#include "platform/named_event.h"
#include "platform/registry.h"
#include "platform/testsupport/bus_listener.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

using testsupport::read_text;
using testsupport::write_text;

// Polls `condition` for up to five seconds.
template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool read_value(const char* keyName, const char* valueName, DWORD& type, std::string& data) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  BYTE buffer[2048];
  DWORD size = sizeof buffer;
  LONG status = RegQueryValueExA(key, valueName, nullptr, &type, buffer, &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return false;
  data.assign(reinterpret_cast<char*>(buffer), size);
  return true;
}

class InstallEventSourceTest : public testsupport::SysrootTest {};

TEST_F(InstallEventSourceTest, MessageFileComesFromThePreviousOrTheCurrentInstall) {
  struct Case {
    const char* previousPath;  // nullptr: no previous version
    const char* currentPath;
    const char* existing;  // nullptr: no source registered yet
    const char* messageFile;
  };
  const Case cases[] = {
      {"/opt/old", "/opt/new", nullptr, "/opt/old/VeyrguardLog.Dll"},
      {nullptr, "/opt/new", nullptr, "/opt/new/VeyrguardLog.Dll"},
      {"/opt/old", "/opt/new", "/kept/VeyrguardLog.Dll", "/kept/VeyrguardLog.Dll"},
  };
  for (const Case& c : cases) {
    testsupport::TempSysroot root;
    if (c.previousPath != nullptr) {
      ASSERT_TRUE(platform::write_registry_string(PREVIOUS_INSTALL_ROOT_KEY, "Path", c.previousPath));
    }
    ASSERT_TRUE(platform::write_registry_string(INSTALL_ROOT_KEY, "Path", c.currentPath));
    if (c.existing != nullptr) {
      ASSERT_TRUE(platform::write_registry_string(EVENT_SOURCE_KEY, "EventMessageFile", c.existing));
    }
    InstallEventSource();
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(read_value(EVENT_SOURCE_KEY, "EventMessageFile", type, data)) << c.messageFile;
    EXPECT_EQ(data, std::string(c.messageFile) + '\0');
    EXPECT_EQ(type, c.existing != nullptr ? REG_SZ : REG_EXPAND_SZ);
    bool hasTypes = read_value(EVENT_SOURCE_KEY, "TypesSupported", type, data);
    EXPECT_EQ(hasTypes, c.existing == nullptr);  // an existing source keeps its values
    if (hasTypes) {
      EXPECT_EQ(type, REG_DWORD);
      EXPECT_EQ(data, std::string("\x07\0\0\0", 4));
    }
  }
}

class FilterLifecycleTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    // The counters are the process's: other tests in this process count too.
    clear_counters();
    ASSERT_TRUE(platform::write_registry_string(INSTALL_ROOT_KEY, INSTALL_ROOT_VALUE, install().string()));
    policy("option.ini", "[webs]\r\n1=1\r\n");
    policy("web1.ini", "[url]\r\n");
  }
  void TearDown() override {
    if (running) stop();
    counterSaveIntervalMs = 60000;
    clear_counters();
  }
  static void clear_counters() {
    for (auto& row : siteCounters) {
      for (auto& counter : row) counter.store(0);
    }
  }
  void start() {
    FilterInit();
    running = true;
  }
  void stop() {
    FilterTerm();
    close_refresh_events();
    running = false;
  }
  std::filesystem::path install() const { return sysroot.path() / "vg"; }
  void policy(const std::string& name, const std::string& text) {
    write_text(install() / "Policies" / name, text);
  }
  std::filesystem::path counters_file() const { return install() / "Veyrguard.ctr"; }
  bool running = false;
};

TEST_F(FilterLifecycleTest, StartRestoresCountersAndReloadsOnRefresh) {
  write_text(counters_file(), "1,1,2,3,4,5,6,7,8,\n");
  start();
  ASSERT_TRUE(
      eventually([] { return counter_value(1, COUNTER_RFC) == 8 && currentPolicyRoot.load() != nullptr; }));
  PolicyRoot* first = currentPolicyRoot.load();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->webs[1], nullptr);
  EXPECT_EQ(first->webs[3], nullptr);
  HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "VeyrguardLogMutex");
  EXPECT_NE(mutex, nullptr);
  CloseHandle(mutex);

  // The management side's handshake after a policy change.
  policy("option.ini", "[webs]\r\n1=1\r\n3=1\r\n");
  policy("web3.ini", "[url]\r\n");
  HANDLE refresh = nullptr;
  HANDLE update = nullptr;
  ASSERT_TRUE(eventually([&] {
    if (refresh == nullptr) refresh = OpenEventA(EVENT_ALL_ACCESS, TRUE, "Global\\VEYRGUARD_REFRESH");
    if (update == nullptr) update = OpenEventA(EVENT_ALL_ACCESS, TRUE, "Global\\VEYRGUARD_UPDATE");
    return refresh != nullptr && update != nullptr;
  }));
  EXPECT_EQ(SignalObjectAndWait(refresh, update, 7000, TRUE), WAIT_OBJECT_0);
  ASSERT_NE(currentPolicyRoot.load(), nullptr);
  EXPECT_NE(currentPolicyRoot.load()->webs[3], nullptr);
  CloseHandle(refresh);
  CloseHandle(update);

  stop();
  EXPECT_EQ(registered_thread_count(), 0u);
  EXPECT_EQ(currentPolicyRoot.load(), nullptr);
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "Global\\VEYRGUARD_REFRESH"), nullptr);
  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "VeyrguardLogMutex"), nullptr);
}

TEST_F(FilterLifecycleTest, WorkerSavesTheCountersOnItsInterval) {
  counterSaveIntervalMs = 50;
  start();
  ASSERT_TRUE(eventually([&] { return read_text(counters_file()) == "1,0,0,0,0,0,0,0,0,\n"; }));
  for (int i = 0; i < 5; ++i) count_violation(1, COUNTER_KEYWORDS);
  count_violation(2, COUNTER_KEYWORDS);  // no policy for site 2: never written
  EXPECT_TRUE(eventually([&] { return read_text(counters_file()) == "1,0,0,0,5,0,0,0,0,\n"; }));
  EXPECT_EQ(counter_value(2, COUNTER_KEYWORDS), 1);
}

// The rows are restored before the first tree is published, so a request
// counted as soon as the site is protected is not overwritten by the file.
TEST_F(FilterLifecycleTest, CountersAreRestoredBeforeTheFirstTreeIsPublished) {
  write_text(counters_file(), "1,1,2,3,4,5,6,7,8,\n");
  start();
  ASSERT_TRUE(eventually([] { return currentPolicyRoot.load() != nullptr; }));
  EXPECT_EQ(counter_value(1, COUNTER_RFC), 8);
}

// Counts since the last interval's save are written once more at unload.
TEST_F(FilterLifecycleTest, UnloadSavesTheCountsSinceTheLastSave) {
  start();
  ASSERT_TRUE(eventually([] { return currentPolicyRoot.load() != nullptr; }));
  for (int i = 0; i < 3; ++i) count_violation(1, COUNTER_KEYWORDS);
  stop();
  EXPECT_EQ(read_text(counters_file()), "1,0,0,0,3,0,0,0,0,\n");
}

// Events still queued at unload are sent first; the disarmed event is the
// last one the filter sends.
TEST_F(FilterLifecycleTest, UnloadSendsTheQueuedEventsBeforeTheDisarmedEvent) {
  testsupport::BusListener bus;
  start();
  ASSERT_EQ(bus.wait_for(1).size(), 1u);  // armed
  hold_event_sender(true);
  for (int i = 0; i < 3; ++i) {
    auto* record = static_cast<FilterEventRecord*>(smalloc(sizeof(FilterEventRecord)));
    ASSERT_NE(record, nullptr);
    std::string id = std::to_string(i);
    fill_violation_record(record, {4, 2, 0, 0, "SRC", "/V", nullptr, "KW", id.c_str(), "127.0.0.1", 1, 0, 0});
    ASSERT_TRUE(queue_event(record));
  }
  stop();
  hold_event_sender(false);
  auto events = bus.wait_for(5);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].title, "Veyrguard Armed");
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(events[i + 1].referenceId, std::to_string(i));
  EXPECT_EQ(events[4].title, "Veyrguard Disarmed");
}

}  // namespace
