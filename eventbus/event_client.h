// The clients through which the routing tree calls subscribers: the base with
// its defaults, and the handler client that calls a plug-in's exports.
#pragma once
#include <string>

#include "eventbus/plugin_abi.h"

class CEventClient {
 public:
  virtual int Stop() { return 1; }
  virtual int Start() { return 1; }
  virtual int Init() { return 1; }
  virtual int MessageProc(CEnvelope* envelope, const CString& subscription) {
    (void)envelope;
    (void)subscription;
    return 1;
  }
  virtual ~CEventClient() = default;

  void SetName(const std::string& name) { name_ = name; }
  const std::string& GetName() const { return name_; }

 private:
  std::string name_;
};

class CHandlerClient : public CEventClient {
 public:
  // `systemManager` is handed to MessageProc as an opaque pointer.
  explicit CHandlerClient(void* systemManager = nullptr) : systemManager_(systemManager) {}
  bool SetModule(const std::string& path) {
    module_ = path;
    return true;
  }

  // Every Init loads the library again; the library is never unloaded.
  int Init() override;
  int Start() override;
  int Stop() override;
  // Calls the export, then releases the envelope; without one, only releases.
  int MessageProc(CEnvelope* envelope, const CString& subscription) override;

 private:
  int CallLifecycle(const char* exportName);

  void* library_ = nullptr;
  std::string module_;
  void* systemManager_;
};
