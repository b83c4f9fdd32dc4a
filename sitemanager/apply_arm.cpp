// Arming and disarming the filter on the web server, and applying the
// pending edits with the refresh handshake.
#include "common/global_events.h"
#include "common/resources.h"
#include "common/service_procedures.h"
#include "common/system_api.h"
#include "platform/dispatch/raise.h"
#include "policy/load_policy.h"
#include "policy/save_policy.h"
#include "sitemanager/manage_sites.h"

namespace sites {
namespace {

// Closes both refresh handles when it goes, however the method ends.
class EventHandlesGuard {
 public:
  explicit EventHandlesGuard(common::Globals& g) : g_(g) {}
  // Also runs after the explicit CGE calls in ApplyChangesAndRefreshFilter and after a failed save
  // that opened nothing, so CGE has to bear a repeated call and handles that were never opened.
  ~EventHandlesGuard() { common::CGE(g_); }
  EventHandlesGuard(const EventHandlesGuard&) = delete;
  EventHandlesGuard& operator=(const EventHandlesGuard&) = delete;

 private:
  common::Globals& g_;
};

// The two tools after a command: exactly one enabled, Arm set first.
void set_arm_tools(ManageSites& ctrl, bool armEnabled) {
  ctrl.EnableTool(TOOL_ARM, armEnabled);
  ctrl.EnableTool(TOOL_DISARM, !armEnabled);
}

// The opening arm and disarm share: question 2002, both tools off while the
// command runs, the filter's status word. False after No.
template <class Run>
bool confirm_and_detect(ManageSites& ctrl, common::Globals& g, Run&& run, uint16_t& status) {
  // Stays false when the question itself raises an error, so a failed prompt counts as No and
  // nothing is stopped or changed.
  bool yes = false;
  run([&] { yes = common::AskYesNo(g, common::GetResourceString(g, 2002)); });
  if (!yes) return false;
  run([&] {
    ctrl.EnableTool(TOOL_ARM, false);
    ctrl.EnableTool(TOOL_DISARM, false);
  });
  // If detection raises, status keeps the caller's 0. No bit is set then, so arming goes on to add
  // the filter, while disarming ends as not registered.
  run([&] { status = common::DetectFilter(g); });
  return true;
}

}  // namespace

// Writes the pending edits and reads them back. False means the save was refused and the edits are
// still pending; callers clear mSettingsChanged only on true.
bool ManageSites::save_for_apply(const char* tag, bool displayMessage) {
  // The open row edit and the shown section go first, so that the save includes what is still on
  // screen.
  end_row_edit();
  UpdateShownSection(g_.gCurrentTab);
  policy::SaveResult saved =
      policy::config::SaveCurrentSettings(*store_, *mTemplateDoc, g_.gCurrentWebID, g_.gCurrentURL);
  if (!saved.ok) {
    // The edits stay pending: reloading would drop them.
    report_failed_save(tag, saved, displayMessage, false);
    return false;
  }
  unsavedEdits_.clear();
  report_listed_folders(saved, displayMessage);
  policy::config::LoadSites(*store_, *mTemplateDoc, g_.gCurrentWebID, g_.gCurrentURL);
  return true;
}

// Armed means all of these hold: filter registered and loaded, its events opened, w3svc running.
// The first test that fails is logged and ends the check, and an error also gives false.
// OpenGlobalEvents takes retry and pause by reference, so the caller's values may change.
bool ManageSites::IsFilterArmed(int16_t& retry, int16_t& pause) {
  bool armed = false;
  dispatch::DispatchError e = dispatch::attempt([&] {
    uint16_t status = common::DetectFilter(g_);
    if ((status & common::FILTER_REGISTERED) == 0 || (status & common::FILTER_LOADED) == 0) {
      log("IFA:DF:Not detected:");
      return;
    }
    if (!common::OpenGlobalEvents(g_, retry, pause)) {
      log("IFA:DF:Filter not Ready:");
      return;
    }
    if (!common::IsServiceRunning(g_, "w3svc")) {
      log("IFA:DF:service is not running:");
      return;
    }
    armed = true;
  });
  if (e) {
    log("IFA:error:" + e.description);
    return false;
  }
  return armed;
}

// Saves first, then signals the filter through the two events and waits for its answer. A failed
// save returns early, leaving the Apply tool and mSettingsChanged as they were.
void ManageSites::ApplyChangesAndRefreshFilter(bool displayMessage) {
  EventHandlesGuard handles(g_);
  dispatch::DispatchError e = dispatch::attempt([&] {
    if (!save_for_apply("Apply Changes", displayMessage)) return;
    // Both opens are tried before either result is tested, so a failed first one does not skip the
    // second.
    bool update = common::OUE(g_);
    bool refresh = common::ORE(g_);
    if (!update || !refresh) {
      log("Apply Changes:CUE:failed");
      if (displayMessage) common::ShowMessage(g_, common::GetResourceString(g_, 2007));
      common::CGE(g_);
    } else if (!common::WFUE(g_)) {
      log("Apply Changes:TRE:failed");
      common::CGE(g_);
      if (displayMessage) common::ShowMessage(g_, common::GetResourceString(g_, 2007));
    } else {
      common::CGE(g_);
    }
    // Reached after a failed handshake too: the edits are already in the store, so there is
    // nothing left to apply.
    EnableTool(TOOL_APPLY, false);
    mSettingsChanged = false;
  });
  if (e) log("Apply Changes:err:" + e.description);
}

// Saves, asks, stops the web services, registers the filter if needed, restarts and then verifies.
// Every failure after the question leaves Arm enabled and Disarm disabled.
void ManageSites::ArmVeyrguard() {
  auto message = [&](int number) { common::ShowMessage(g_, common::GetResourceString(g_, number)); };
  auto failed = [&] { set_arm_tools(*this, true); };
  // Each step runs under the handler; an error goes on with the next one.
  auto run = [&](auto&& body) { step("Arm Veyrguard", body); };
  // Comes before the question, so answering No still leaves the edits saved. A failed save does
  // not stop the arming.
  run([&] {
    if (save_for_apply("Arm Veyrguard", true)) {
      mSettingsChanged = false;
      EnableTool(TOOL_APPLY, false);
    }
  });
  uint16_t status = 0;
  if (!confirm_and_detect(*this, g_, run, status)) return;
  if (status & common::FILTER_UNREADABLE) {
    run([&] { message(2100); });
    return failed();
  }
  // Starts as failed because an error inside the step leaves it unchanged; arming then ends with
  // message 2101.
  uint32_t stopped = common::SERVICE_FAILED;
  run([&] { stopped = common::StopWebServices(g_); });
  if (stopped != common::SERVICE_DONE && stopped != common::SERVICE_ALREADY_STOPPED) {
    run([&] { message(2101); });
    return failed();
  }
  if ((status & common::FILTER_REGISTERED) == 0) {
    bool added = false;
    run([&] { added = common::AddFilter(g_); });
    if (!added) {
      run([&] { message(2003); });
      if (stopped == common::SERVICE_DONE) run([&] { common::StartWebServices(g_); });
      return failed();
    }
  }
  // Only services this call stopped are started again. If they were already stopped they stay so,
  // IsFilterArmed finds w3svc not running, and arming ends with message 2003.
  if (stopped == common::SERVICE_DONE) run([&] { common::StartWebServices(g_); });
  bool armed = false;
  run([&] {
    int16_t retry = 15, pause = 1000;
    armed = IsFilterArmed(retry, pause);
  });
  // The filter stays registered on this path, so a second Arm skips AddFilter and goes straight to
  // the restart and the check.
  if (!armed) {
    run([&] { message(2003); });
    return failed();
  }
  run([&] {
    message(2004);
    set_arm_tools(*this, false);
  });
}

// The reverse of ArmVeyrguard, without the save. Failures go through armedEnd, which leaves Disarm
// enabled for another try.
void ManageSites::DisArmVeyrguard() {
  auto message = [&](int number) { common::ShowMessage(g_, common::GetResourceString(g_, number)); };
  auto armedEnd = [&] { set_arm_tools(*this, false); };
  auto disarmedEnd = [&] { set_arm_tools(*this, true); };
  auto run = [&](auto&& body) { step("DisArm Veyrguard", body); };
  uint16_t status = 0;
  if (!confirm_and_detect(*this, g_, run, status)) return;
  if (status & common::FILTER_UNREADABLE) {
    run([&] { message(2102); });
    return armedEnd();
  }
  // Already unregistered: the services are not touched, and the text is logged rather than shown.
  if ((status & common::FILTER_REGISTERED) == 0) {
    run([&] { log(common::GetResourceString(g_, 2108)); });
    return disarmedEnd();
  }
  uint32_t stopped = common::SERVICE_FAILED;
  run([&] { stopped = common::StopWebServices(g_); });
  if (stopped != common::SERVICE_DONE && stopped != common::SERVICE_ALREADY_STOPPED) {
    run([&] { message(2103); });
    return armedEnd();
  }
  bool removed = false;
  run([&] { removed = common::RemoveFilter(g_); });
  if (!removed) {
    run([&] { message(2005); });
    if (stopped == common::SERVICE_DONE) run([&] { common::StartWebServices(g_); });
    return armedEnd();
  }
  run([&] { common::StartWebServices(g_); });
  // Removal is confirmed by a fresh look. Should detection raise, status still has its earlier
  // FILTER_REGISTERED bit, so the disarm is reported as failed with message 2104.
  run([&] { status = common::DetectFilter(g_); });
  if (status & common::FILTER_REGISTERED) {
    run([&] { message(2104); });
    return armedEnd();
  }
  run([&] { message(2008); });
  disarmedEnd();
}

}  // namespace sites
