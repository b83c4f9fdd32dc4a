// The handler client: calls a plug-in's Init, Start, Stop and MessageProc,
// looking each export up at every call.
#include <atomic>

#include "eventbus/event_client.h"
#include "eventbus/plugin_library.h"

// Init stores the plug-in's handle in library_, and the later calls load it atomically to find
// their export. An empty module name, a failed load and a missing export all give 0.
int CHandlerClient::Init() {
  if (module_.empty()) return 0;
  void* library = eventbus::load_plugin(module_);
  if (library == nullptr) return 0;
  std::atomic_ref<void*>(library_).store(library);
  return CallLifecycle("Init");
}

int CHandlerClient::Start() { return CallLifecycle("Start"); }

int CHandlerClient::Stop() { return CallLifecycle("Stop"); }

int CHandlerClient::CallLifecycle(const char* exportName) {
  void* library = std::atomic_ref<void*>(library_).load();
  auto call = reinterpret_cast<BusPluginLifecycleProc>(eventbus::plugin_export(library, exportName));
  return call ? call() : 0;
}

int CHandlerClient::MessageProc(CEnvelope* envelope, const CString& subscription) {
  void* library = std::atomic_ref<void*>(library_).load();
  auto call = reinterpret_cast<BusPluginMessageProc>(eventbus::plugin_export(library, "MessageProc"));
  int result = call ? call(envelope, &subscription, systemManager_) : 0;
  // Released even when the export is missing, or the count would stay above 0 and Collect would
  // pass the envelope over. It must follow the call, which still uses the envelope.
  envelope->Release();
  return result;
}
