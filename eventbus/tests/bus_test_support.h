// Shared helpers of the event bus tests: subscriber registry entries and a
// client that records the calls the routing tree makes.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "eventbus/event_client.h"
#include "eventbus/event_manager.h"
#include "platform/registry.h"

namespace bustest {

inline bool set_value(const std::string& key, const char* name, DWORD type, const void* data, DWORD size) {
  HKEY handle = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  LONG status = RegSetValueExA(handle, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(handle);
  return status == ERROR_SUCCESS;
}

inline bool set_string(const std::string& key, const char* name, const std::string& text) {
  return set_value(key, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

// One client L1\L2 of the given type and module.
inline void add_client(const std::string& l1, const std::string& l2, const std::string& module,
                       const std::string& type = "Handler") {
  std::string key = std::string(eventbus::SUBSCRIBERS_KEY) + "\\" + l1 + "\\" + l2 + "\\Client Details";
  set_string(key, "Client Type", type);
  set_string(key, "Module", module);
}

// One subscription S of client L1\L2 with these address values (value name -> text).
inline void add_subscription(const std::string& l1, const std::string& l2, const std::string& s,
                             const std::map<std::string, std::string>& values) {
  std::string key = std::string(eventbus::SUBSCRIBERS_KEY) + "\\" + l1 + "\\" + l2 + "\\Subscriptions\\" + s;
  HKEY handle = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr);
  RegCloseKey(handle);
  for (const auto& [name, text] : values) set_string(key, name.c_str(), text);
}

// Every call any recording client received, in order: "Init L1::L2",
// "MessageProc L1::L2::S <event name>".
class CallLog {
 public:
  void add(const std::string& call) {
    std::lock_guard guard(lock_);
    calls_.push_back(call);
  }
  std::vector<std::string> calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }
  void clear() {
    std::lock_guard guard(lock_);
    calls_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<std::string> calls_;
};

class RecordingClient : public CEventClient {
 public:
  explicit RecordingClient(CallLog& log) : log_(log) {}
  int Init() override { return log_.add("Init " + GetName()), 1; }
  int Start() override { return log_.add("Start " + GetName()), 1; }
  int Stop() override { return log_.add("Stop " + GetName()), 1; }
  int MessageProc(CEnvelope* envelope, const CString& subscription) override {
    const eventbus::BusEventRecord* record = envelope->GetRecordMessage()->GetRecord();
    log_.add(std::string("MessageProc ") + subscription.c_str() + " " + record->name);
    envelope->Release();
    return 1;
  }

 private:
  CallLog& log_;
};

inline CEventManager::ClientFactory recording_factory(CallLog& log) {
  return [&log](const std::string&, const std::string& module) -> std::unique_ptr<CEventClient> {
    if (module.empty()) return std::make_unique<CHandlerClient>();  // an empty module calls nothing
    return std::make_unique<RecordingClient>(log);
  };
}

}  // namespace bustest
