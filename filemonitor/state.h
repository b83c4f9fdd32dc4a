// The file-monitor manager's own shared state (one per control): the console
// object and language resources, the policy path, the two entry lists, the
// edit indexes and the report-log folder; plus the debug log, resource texts
// and message boxes that every part of the manager reaches through it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/host_context.h"
#include "filemonitor/entries.h"
#include "platform/dispatch/object.h"
#include "platform/ui/message_box.h"

namespace common {
class ServiceClock;
}

namespace fmon {

struct FmonState {
  dispatch::ObjectRef console;  // init1's pSelf
  dispatch::ObjectRef consoleForm;
  dispatch::ObjectRef resources;  // the language resource server, or none
  std::string languageId;
  std::string appTitle;

  std::string PolicyPath;
  std::string ReportLogFolder;
  std::unique_ptr<CEventDataColl> Dirs;
  std::unique_ptr<CFileDataColl> Files;
  int16_t DirCount = 0;
  int16_t FileCount = 0;
  int16_t DirEditIndex = 1;
  int16_t FileEditIndex = 1;
  bool EditRecursive = false;

  // Set only once a load read all four sections: a write before that would
  // replace the file with a part of it.
  bool policyLoaded = false;
  bool emptyReportFolderLogged = false;
  // The clock the service waits run on; none: the system's.
  common::ServiceClock* serviceClock = nullptr;

  // One WriteDebugInfo line; without a console object this raises (91).
  void log(std::string_view text) const;
  // The language text with that number; "" without a server.
  std::string res(int32_t number) const;
  // A message box without icon titled with the application title.
  ui::Answer message(std::string_view text, ui::Buttons buttons = ui::Buttons::OK) const;
};

// The shared modules' host interface over the manager's state: its debug log,
// its language and title, the process's presenter.
class StateHost : public common::HostContext {
 public:
  explicit StateHost(const FmonState& s) : s_(s) {}
  void log(std::string_view text) override { s_.log(text); }
  bool quiet() const override { return false; }
  std::string locale_id() const override { return s_.languageId; }
  std::string app_title() const override { return s_.appTitle; }
  ui::ModalPresenter& presenter() override;
  void add_outline_node(const dispatch::ObjectRef&) override {}
  void set_status(std::string_view) override {}

 private:
  const FmonState& s_;
};

}  // namespace fmon
