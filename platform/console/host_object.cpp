// The console object's core members: debug log, configuration values,
// recorded property writes and calls, and the outline's AddNode.
#include "platform/console/host_object.h"

#include "platform/console/debug_log.h"
#include "platform/dispatch/client.h"
#include "platform/profile.h"
#include "platform/sysroot.h"

namespace console {

using dispatch::Args;
using dispatch::Variant;

// Reads the folder settings from console.ini and builds the object whose members a control calls
// by name. The constructor registers each member with a handler that answers from config_, hands
// out the shared outline, or records what the control did. Property writes go both to calls_,
// which keeps their order, and to written_, which keeps the last value. Outline nodes are kept
// apart in the outline's own list.
HostConfig read_host_config() {
  HostConfig config;
  std::filesystem::path ini = platform::system_root() / "console" / "console.ini";
  // The loop below strips trailing separators but leaves a lone one: "/opt/x//" becomes "/opt/x",
  // and "/" stays.
  config.root = platform::profile_read(ini, "FolderNames", "Root", "");
  while (config.root.size() > 1 && config.root.back() == '/') config.root.pop_back();
  config.docpath = platform::profile_read(ini, "FolderNames", "docpath", "");
  return config;
}

Outline::Outline() : TableObject("Outline") {
  method("AddNode", [this](Args& a) {
    int32_t index = dispatch::CLng(dispatch::arg(a, 0));
    added.push_back(AddedNode{index, dispatch::object_of(dispatch::arg(a, 1))});
    return Variant();
  });
}

ConsoleHost::ConsoleHost(HostConfig config)
    : TableObject("ConsoleHost"), config_(std::move(config)), outline_(std::make_shared<Outline>()) {
  method("WriteDebugInfo", [](Args& a) {
    write_debug_entry(dispatch::CStr(dispatch::optional_arg(a, 0)));
    return Variant();
  });
  property("LocalID", [this](Args&) { return Variant(config_.localId); });
  property("QuietMode", [this](Args&) { return Variant(config_.quiet); });
  property("UpdateRequest", [this](Args&) { return Variant(config_.updateRequest); });
  property("ConsoleFileName", [this](Args&) { return Variant(config_.consoleFileName); });
  property("FolderNames", [this](Args&) {
    // A new dictionary is built for each read, so a control that changes its entries does not
    // change config_.
    auto names = std::make_shared<dispatch::Dictionary>();
    names->add("Root", config_.root);
    names->add("docpath", config_.docpath);
    names->add("policypath", config_.policypath);
    return Variant(names);
  });
  property("Outline", [this](Args&) { return Variant(outline_); });
  for (const char* name :
       {"StringResources", "OEMResources", "FontName", "FontSize", "ComponentVersion",
        "ComponentVersionLevel", "ComponentVersionLevelNumber", "ParentProduct", "ProductName"}) {
    writable(name);
  }
  for (const char* name : {"UseOutline", "UseDetail"}) {
    // The comma expression records the call and then returns an empty Variant. Capturing the bare
    // pointer is fine because the names are string literals.
    method(name, [this, name](Args& a) { return record(name, a), Variant(); });
  }
}

Variant ConsoleHost::written(std::string_view property) const {
  return written_->item(std::string(property));
}

void ConsoleHost::record(std::string_view member, const Args& args) {
  calls_.push_back(HostCall{std::string(member), args});
}

void ConsoleHost::writable(std::string_view property) {
  // The handlers outlive this call, so they capture an owned copy of the name and not the view.
  std::string name(property);
  this->property(
      name, [this, name](Args&) { return written_->item(name); },
      [this, name](Args&, const Variant& value) {
        // Each write is recorded, even one that repeats the value: writing 1, 2, 2 leaves three
        // entries in calls_ and 2 in written_.
        record(name, {value});
        written_->set(name, value);
      });
}

}  // namespace console
