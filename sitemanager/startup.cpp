// Start-up and shut-down: init1 (console, language, console properties),
// init2 (paths, policy folder, install-root key), init3 (tool pictures),
// LoadData (template, tree, sites, policy files, tabs, global policy shown),
// Cleanup, DisableComponent and the layout of the tabs and grid.
#include "common/frm_edit.h"
#include "common/global_events.h"
#include "common/resources.h"
#include "common/system_api.h"
#include "platform/dispatch/client.h"
#include "policy/catalog.h"
#include "policy/node_dictionary.h"
#include "policy/propagate_children.h"
#include "policy/store_globals.h"
#include "policy/validate_policies.h"
#include "policy/web_app_presets.h"
#include "policy/web_sites.h"
#include "sitemanager/manage_sites.h"

namespace sites {
namespace {

using dispatch::Variant;

constexpr int VERSION_MAJOR = 2, VERSION_MINOR = 0, VERSION_REVISION = 4;
constexpr int TEXT_ALL_WEBS = 1802;
constexpr int TEXT_NO_SITES = 2000;
constexpr int TEXT_POLICIES_FAILED = 2001;
constexpr int TEXT_STARTING = 2009, TEXT_TEMPLATE = 2010, TEXT_SITES = 2011, TEXT_CHECKING = 2012;
constexpr int TEXT_NO_SITE_NODES = 2105;
constexpr int TEXT_ROOT_NOT_RECORDED = 2129;
// The high bit marks a system colour index instead of an RGB value, and the low byte 0x11 (17) is
// the index of grey text, so the shade follows the operator's colour scheme.
constexpr long INHERITED_COLOUR = 0x80000011;  // the system colour of grey text

}  // namespace

std::string ManageSites::GetTitle() { return common::GetResourceString(g_, common::STR_APP_TITLE); }

// Gives false in two cases only: the argument is no object, or LLR fails. The console has to be
// attached before anything else here, because the log lines and the later init calls go through
// it.
bool ManageSites::init1(const Variant& console) {
  dispatch::ObjectRef given = console.is_object() ? console.object() : nullptr;
  if (!given) return false;  // nowhere to log
  hostContext_.attach(given);
  g_.gHost = &hostContext_;
  log("init1:enter");
  log("init1:LCR");
  if (!common::LLR(g_)) {
    log("init1:LCR:error:exit");
    return false;
  }
  step("init1", [&] { g_.gAppTitle = common::GetResourceString(g_, common::STR_APP_TITLE); });
  step("init1", [&] {
    // The flag is kept in the control, and OEMResources is handed to the console only when
    // LoadORes reports success.
    oemFlag_ = common::LoadORes(g_);
    if (oemFlag_) dispatch::put(given, "OEMResources", Variant(g_.gOEMResources));
  });
  step("init1", [&] { dispatch::put(given, "FontSize", Variant(g_.gFontSize)); });
  step("init1", [&] { dispatch::put(given, "FontName", Variant(g_.gFontName)); });
  step("init1", [&] { dispatch::put(given, "StringResources", Variant(g_.gResources)); });
  step("init1", [&] {
    // The three numbers are joined with dots, here giving "2.0.4".
    dispatch::put(given, "ComponentVersion",
                  std::to_string(VERSION_MAJOR) + "." + std::to_string(VERSION_MINOR) + "." +
                      std::to_string(VERSION_REVISION));
  });
  step("init1", [&] { dispatch::put(given, "ComponentVersionLevel", ""); });
  step("init1", [&] { dispatch::put(given, "ComponentVersionLevelNumber", ""); });
  step("init1", [&] { dispatch::put(given, "ParentProduct", ""); });
  step("init1", [&] { dispatch::put(given, "ProductName", "Veyrguard"); });
  // The console's own language decides, also when its table was missing and
  // the 409 table stands in: that table's font is then the one to show.
  step("init1", [&] {
    // This return leaves only the step's lambda; init1 goes on with UseOutline and UseDetail. For
    // "409" the controls keep the fonts they have.
    if (dispatch::CStr(dispatch::get(given, "LocalID")) == "409") return;
    // The control must already be owned by a shared_ptr when init1 runs, otherwise
    // shared_from_this throws.
    dispatch::ObjectRef self = shared_from_this();
    dispatch::ObjectRef ownFont = dispatch::object_of(dispatch::get(self, "Font"));
    common::SetFontAttr(g_, ownFont);
    common::SetControlFonts(g_, dispatch::object_of(dispatch::get(self, "Controls")), ownFont);
  });
  step("init1", [&] { dispatch::call(given, "UseOutline", {1}); });
  step("init1", [&] { dispatch::call(given, "UseDetail", {1}); });
  log("init1:exit:ok");
  return true;
}

bool ManageSites::init2() {
  if (!has_console()) return false;
  log("init2:enter");
  step("init2", [&] { g_.gFSO = std::make_shared<common::FileSystemObject>(); });
  // Declared outside the steps because the second one needs the console's document path again when
  // it forms the paths anew.
  std::string docs;
  step("init2", [&] {
    dispatch::ObjectRef names = dispatch::object_of(dispatch::get(console(), "FolderNames"));
    std::string root = dispatch::CStr(dispatch::get(names, "Item", {"Root"}));
    docs = dispatch::CStr(dispatch::get(names, "Item", {"docpath"}));
    std::string policies = dispatch::CStr(dispatch::get(names, "Item", {"policypath"}));
    common::FormPaths(g_, root, docs, policies);
    g_.gConsoleFileName = dispatch::CStr(dispatch::get(console(), "ConsoleFileName"));
  });
  step("init2", [&] {
    // An existing policy folder ends this step only, and the paths formed above stay in force.
    if (g_.gFSO->FolderExists(g_.gPolicyPath)) return;
    // Created by the spelling the filter reads, whatever case the console gives.
    common::CreateFolderTree(g_, g_.gRootPath + "/Policies");
    std::string root = g_.gRootPath;  // FormPaths rewrites it
    // The paths are formed a second time with "Policies" in place of the console's own name, so
    // that they name the folder just created.
    common::FormPaths(g_, root, docs, "Policies");
  });
  step("init2", [&] {
    // The console goes on (the policies can still be edited), but the run
    // failed: it says so, and why, when the control ends.
    std::string failure = common::CreateAllRK(g_);
    // CreateAllRK answers with an empty text when it succeeded. Any other text is kept here, and
    // UnsavedFailure lists it ahead of unsaved edits and merges.
    if (!failure.empty()) unsavedRegistry_ = common::GetResourceString(g_, TEXT_ROOT_NOT_RECORDED) + failure;
  });
  log("init2:exit:ok");
  return true;
}

bool ManageSites::init3(const Variant& form, const Variant& imageList) {
  if (!has_console()) return false;
  step("init3", [&] { form_ = form.is_object() ? form.object() : nullptr; });
  log("init3:Images");
  step("init3", [&] { LoadImages(dispatch::object_of(imageList)); });
  log("init3:exit:ok");
  return true;
}

// Appends the control's toolbar pictures to the console's image list, then binds each tool to the
// number its picture got there. Both halves use the same offset, hostPictures_.
bool ManageSites::LoadImages(const dispatch::ObjectRef& imageList) {
  log("images:enter");
  dispatch::ObjectRef list = dispatch::object_of(dispatch::get(imageList, "ListImages"));
  int own = imgToolbarImages->count();
  // Has to be read before the loop, since each Add makes the list longer. With 12 pictures already
  // in the list, own picture 1 becomes 13 and the shortcut tool's picture 8 becomes 20.
  hostPictures_ = dispatch::CLng(dispatch::get(list, "Count"));
  log("images:step1");
  for (int i = 1; i <= own; ++i) {
    step("images", [&] {
      auto picture = std::make_shared<ui::PictureObject>(imgToolbarImages->item(i)->picture);
      // ListImages.Add takes index, key and picture; the empty Variant leaves the picture without
      // a key, so it is found by number alone.
      dispatch::call(list, "Add", {hostPictures_ + i, Variant(), Variant(picture)});
    });
  }
  log("images:step2");
  // These numbers are 1-based positions in imgToolbarImages, not in the console's list. Moving a
  // picture there means changing its number here; 6 and 7 are bound to no tool.
  const std::pair<const char*, int> bindings[] = {{TOOL_ARM, 1}, {TOOL_DISARM, 2}, {TOOL_APPLY, 3},
                                                  {TOOL_ADD, 4}, {TOOL_DELETE, 5}, {TOOL_SHORTCUT, 8}};
  for (const auto& binding : bindings) {
    step("images", [&] {
      dispatch::call(console(), "SetToolsImageID", {binding.first, hostPictures_ + binding.second, 0, 0, 0});
    });
  }
  log("images:exit:ok");
  return true;
}

void ManageSites::status(int number) {
  hostContext_.set_status(common::GetResourceString(g_, number));
  hostContext_.pump();
}

bool ManageSites::LoadData(const Variant& statusLabel) {
  if (!has_console()) return false;
  log("loaddata:enter");
  // Set before the first status text. An argument that is no object sets a null label and does not
  // stop the load.
  hostContext_.set_status_label(statusLabel.is_object() ? statusLabel.object() : nullptr);
  step("loaddata", [&] { status(TEXT_STARTING); });
  bool result = load_steps();
  if (result) log("loaddata:exit:ok");
  return result;
}

// Runs the load in order of dependence: template, store, sites, policy check, tabs, then the
// global policy on show. It gives false when the computer name, template, store, sites, site nodes
// or policy check fails, and nothing after that point runs. Later troubles, such as LDData
// failing, are logged or reported and the load goes on.
bool ManageSites::load_steps() {
  step("loaddata", [&] { common::SEN(g_); });
  log("loaddata:initformat");
  step("loaddata", [&] {
    grid->format_styles_add("Owner").fore_color = 0;
    mOwnerStyle = "Owner";
    grid->format_styles_add("Inherited").fore_color = INHERITED_COLOUR;
    mInheritedStyle = "Inherited";
  });
  step("loaddata", [&] { g_.gAllWebsText = common::GetResourceString(g_, TEXT_ALL_WEBS); });
  log("loaddata:phase1");
  step("loaddata", [&] { g_.gSubfolders.renew(); });
  log("loaddata:phase4");
  step("loaddata", [&] {
    g_.gOSName = common::GOS(g_);
    log("loaddata:detect OS:" + g_.gOSName);
  });
  step("loaddata", [&] {
    g_.gComputerName = common::GCN(g_);
    log("loaddata:detect computer name:" + g_.gComputerName);
  });
  // The name goes into the outline node, the metabase path and LoadWebSites, so the load cannot go
  // on without it.
  if (g_.gComputerName.empty()) {
    log("loaddata:error:detect computer name");
    return false;
  }

  std::string templatePath = g_.gRootPath + "/veyrguard.settings";
  step("loaddata", [&] { status(TEXT_TEMPLATE); });
  log("loaddata:config file");
  step("loaddata", [&] { mTemplateDoc = policy::config::LXMLT(hostContext_, templatePath); });
  // The steps below dereference mTemplateDoc without testing it again, so a null document must
  // stop the load here.
  if (!mTemplateDoc) {
    log("loaddata:config file:failed");
    return false;
  }
  log("loaddata:resolve tags");
  // Done before the policy check and the tab order read the same document.
  step("loaddata", [&] { common::initresource(g_, *mTemplateDoc); });

  step("loaddata", [&] { store_ = policy::make_store(g_); });
  // As with the template, everything below dereferences store_ unchecked.
  if (!store_) return false;
  step("loaddata", [&] { install_store_hooks(); });
  log("loaddata: Add computer Name");
  step("loaddata", [&] {
    hostContext_.add_outline_node(policy::node_object(policy::config::GetNodeDictionary(
        "", "", "DetectedComputerName", g_.gComputerName, g_.gComputerName, 1, 1)));
  });

  step("loaddata", [&] { status(TEXT_SITES); });
  log("loaddata: GetWebSites");
  g_.gMetabasePath = "IIS://" + g_.gComputerName + "/W3Svc";
  // Starts as false, so a step that ends before its assignment counts as a failure; loaded and
  // valid below work the same way.
  bool found = false;
  step("loaddata", [&] { found = policy::webs::GetWebSites(*store_); });
  if (!found) {
    common::ShowMessage(g_, common::GetResourceString(g_, TEXT_NO_SITES));
    return false;
  }
  log("loaddata: LoadWebSites");
  bool loaded = false;
  step("loaddata", [&] { loaded = policy::webs::LoadWebSites(*store_, g_.gComputerName); });
  if (!loaded) {
    common::ReportError(g_, {},
                        "loaddata: LoadWebSites:" + common::GetResourceString(g_, TEXT_NO_SITE_NODES));
    return false;
  }
  step("loaddata", [&] { policy::publish_web_sites(*store_, g_); });

  step("loaddata", [&] { status(TEXT_CHECKING); });
  log("loaddata: Validate Policies");
  bool valid = false;
  step("loaddata", [&] { valid = policy::webs::ValidatePolicies(*store_, *mTemplateDoc); });
  if (!valid) {
    common::ReportError(g_, {},
                        "loaddata: Validate Policies:" + common::GetResourceString(g_, TEXT_POLICIES_FAILED));
    return false;
  }
  log("loaddata: load DD");
  step("loaddata", [&] {
    if (!policy::webs::LDData(*store_)) log("loaddata: load DD: failed");
  });
  step("loaddata", [&] { UpgradePolicyLevel(); });
  step("loaddata", [&] { policy::config::GADEA(*store_, *mTemplateDoc); });
  // Must come before FillSectionTabs, which walks the store's tab orders. With none there it would
  // add no tabs and still remove the one standing on the control.
  step("loaddata", [&] { policy::config::GetTabOrders(*store_, *mTemplateDoc); });
  step("loaddata", [&] { FillSectionTabs(); });

  log("loaddata: select global settings");
  step("loaddata", [&] {
    dispatch::ObjectRef outline = dispatch::object_of(dispatch::get(console(), "Outline"));
    dispatch::call(outline, "MakeNodeSelected", {0, "allwebs"});
  });
  // "0" and "GLOBAL" stand for the global policy instead of a site. UpdateTabs compares this URL
  // with "/", so the Folders and Web Applications tabs are disabled while it is shown.
  g_.gCurrentWebID = "0";
  g_.gCurrentURL = "GLOBAL";
  log("loaddata: display global settings");
  step("loaddata", [&] { SelectAndDisplaySite("0", "GLOBAL"); });

  log("loaddata: detect Veyrguard Module");
  // A missing module is reported but does not fail the load; the policies can still be shown and
  // edited.
  step("loaddata", [&] {
    if (!g_.gFSO->FileExists(g_.gFilterDllPath))
      common::ReportError(g_, {}, "loaddata:detect Veyrguard Module: not found");
  });
  step("loaddata", [&] {
    if (dispatch::CBool(dispatch::get(console(), "UpdateRequest"))) ProcessNewSettings(false, false);
  });
  // Cleared last, after the steps above have run. Cleanup applies changes only when this flag is
  // set, so a session without later edits ends without that call.
  mSettingsChanged = false;
  return true;
}

// The store's hooks left empty would silently skip carrying a save down to
// the URL policies, the web-application presets and the folder prompt.
void ManageSites::install_store_hooks() {
  // Dereferences both the store and the template, so it can run only after load_steps has found
  // them non-null.
  policy::config::install_propagation(*store_, *mTemplateDoc);
  policy::config::install_presets(*store_);
  // The hook holds a bare this, so it must not be called once the control is gone.
  store_->promptText = [this](const std::string& caption,
                              const std::string& start) -> std::optional<std::string> {
    common::frmEdit dialog(g_);
    dialog.StartText = start;
    dialog.DialogCaption = caption;
    dialog.Show();
    // Stays without a value when the dialog was not accepted. An accepted but blank entry is a
    // value holding "", so callers must test for the value and not for blank text. The result is
    // copied out before Unload.
    std::optional<std::string> answer;
    if (dialog.Accepted) answer = dialog.ResultText;
    dialog.Unload();
    return answer;
  };
}

// Pending changes are applied first, while g_ is still in use, and CGE follows in its own attempt.
// The result is false on every path and says nothing about the save; UnsavedFailure gives the text
// of what was not written.
bool ManageSites::Cleanup() {
  dispatch::attempt([&] {
    if (mSettingsChanged) ApplyChangesAndRefreshFilter(false);
  });
  dispatch::attempt([&] { common::CGE(g_); });
  return false;
}

bool ManageSites::DisableComponent() {
  grid->Visible = false;
  tabSectionTabs->Visible = false;
  return false;
}

Variant ManageSites::GetOutlineImageList(int16_t) { return Variant(ImageList1); }

// Works in twips: a tab strip 25 pixels high, with the grid taking the rest. The strip is placed
// first because the grid's top and height come from it. At 15 twips to a pixel the strip is 375
// high, and a control 6000 high leaves 5625 for the grid.
void ManageSites::Layout() {
  tabSectionTabs->Left = 0;
  tabSectionTabs->Top = 0;
  tabSectionTabs->Width = ScaleWidth;
  tabSectionTabs->Height = 25 * kTwipsPerPixel;
  grid->Left = 0;
  grid->Top = tabSectionTabs->Top + tabSectionTabs->Height;
  grid->Width = ScaleWidth;
  grid->Height = ScaleHeight - tabSectionTabs->Height;
}

}  // namespace sites
