// Right-click switches on the outline: secured and unsecured sites, RFC
// checking of a site and file-existence checking of a URL. Each switch is
// written at once, every file of it whole; Apply then tells the filter.
#include "common/resources.h"
#include "common/system_api.h"
#include "common/web_classes.h"
#include "platform/dispatch/client.h"
#include "policy/policy_files.h"
#include "policy/text_rules.h"
#include "policy/url_entries.h"
#include "sitemanager/manage_sites.h"

namespace sites {
namespace {

using dispatch::Variant;

constexpr int TEXT_SECURE = 1800, TEXT_UNSECURE = 1801;
constexpr int TEXT_RFC_OFF = 2260, TEXT_RFC_ON = 2261, TEXT_CHECK_OFF = 2262, TEXT_CHECK_INHERIT = 2263;
constexpr int16_t SECURED_IMAGE = 3, UNSECURED_IMAGE = 6;
constexpr int16_t CTRL_ONLY = 2;
// These are the first field of the menu entry's tag. Compare them whole: "UnSecureSite" contains
// "SecureSite", so a substring test would match both.
constexpr const char* SECURE = "SecureSite";
constexpr const char* UNSECURE = "UnSecureSite";

// How the filter reads a switch: absent, empty and "1" are on.
bool switched_on(const std::string& value) { return value.empty() || value == "1"; }

// An absent item reads as an empty string, which ProcessRightClick treats as a node without a key.
std::string item_text(const dispatch::ObjectRef& node, const char* name) {
  Variant value = dispatch::get(node, "Item", {name});
  return value.is_empty() ? std::string() : dispatch::CStr(value);
}

}  // namespace

// The entry starts without a caption or tag; ProcessRightClick fills in both each time before the
// menu is shown.
void ManageSites::register_switch_members() {
  mnuSecurePopup = std::make_shared<ui::PopupMenu>("mnuSecurePopup");
  mnuSecurePopup->add("mnuSecureSite", "").Click = [this] { mnuSecureSite_Click(); };
}

// Call this only after a commit succeeded: it offers Apply for what the files now hold.
void ManageSites::switch_written() {
  EnableTool(TOOL_APPLY, true);
  mSettingsChanged = true;
}

// Finds the node under the pointer and picks the switch. With Ctrl alone, a site asks about its
// RFC check and a URL goes to EnableVFEChecking. With any other shift state, a site gets the
// secure menu and a URL gets nothing.
void ManageSites::ProcessRightClick(int16_t index, int16_t, int16_t shift, float x, float y) {
  const char* tag = "ProcessRightClick";
  dispatch::ObjectRef node;
  step(tag, [&] {
    dispatch::ObjectRef outline = dispatch::object_of(dispatch::get(console(), "Outline"));
    Variant hit = dispatch::call(outline, "HitTest", {index, x, y});
    if (hit.is_object()) node = hit.object();
  });
  // A click beside the nodes gives no object, and there is nothing to switch.
  if (!node) return;
  std::string key, nodeIndex;
  step(tag, [&] {
    key = item_text(node, "KEY");
    nodeIndex = item_text(node, "INDEX");
  });
  std::string lower = policy::lower_case(key);
  if (key.empty() || lower == "detectedcomputername" || lower == "allwebs") return;
  bool site = key.find(DEL) == std::string::npos;
  // "Web3" becomes "3". For a URL key the remaining parts would still be attached, but those paths
  // return before `id` is used.
  std::string id = policy::replace_all(policy::upper_case(key), "WEB", "");

  if (shift != CTRL_ONLY) {
    if (!site) return;
    step(tag, [&] {
      const policy::WebSite* webSite = store_->webSites.find(id);
      if (webSite == nullptr) dispatch::raise(dispatch::err::InvalidCall, "no web site " + id);
      ui::MenuItem& entry = *mnuSecurePopup->item("mnuSecureSite");
      // The caption and the tag both name the state the click will set, the opposite of the
      // present one.
      entry.caption = common::GetResourceString(g_, webSite->secure ? TEXT_UNSECURE : TEXT_SECURE);
      entry.enabled = true;
      // Four fields joined by DEL: the action, site id, outline index and node index, such as
      // UnSecureSite, 3, 0, 12. mnuSecureSite_Click splits them again and relies on this order.
      entry.tag = std::string(webSite->secure ? UNSECURE : SECURE) + DEL + id + DEL + std::to_string(index) +
                  DEL + nodeIndex;
      mnuSecurePopup->show();
    });
    return;
  }
  if (!site) {
    EnableVFEChecking(key);
    return;
  }
  step(tag, [&] {
    const policy::WebSite* webSite = store_->webSites.find(id);
    if (webSite == nullptr) dispatch::raise(dispatch::err::InvalidCall, "no web site " + id);
    std::filesystem::path file = store_->site_file(id);
    policy::PolicyFiles files;
    bool on = switched_on(files.value(file, "web", "RFCCheck"));
    std::string question = common::GetResourceString(g_, on ? TEXT_RFC_OFF : TEXT_RFC_ON) +
                           webSite->description + " (" + id + ")";
    // Answering no leaves the step before any value is changed.
    if (!common::AskYesNo(g_, question)) return;
    // Deleting the key lets the filter check again.
    if (on)
      files.set(file, "web", "RFCCheck", "0");
    else
      files.erase(file, "web", "RFCCheck");
    std::string failed;
    // A failed commit raises, so Apply is not offered for a switch that was not written.
    if (!files.commit(failed)) dispatch::raise(dispatch::err::PermissionDenied, failed);
    switch_written();
  });
}

// Carries out the action stored in the menu entry's tag. The files come first, then the site in
// the store, the published site object and the outline image, so a failed commit leaves all three
// as they were.
void ManageSites::mnuSecureSite_Click() {
  step("mnuSecureSite_Click", [&] {
    std::vector<std::string> parts = policy::split(mnuSecurePopup->item("mnuSecureSite")->tag, DEL);
    // A tag that ProcessRightClick never filled does not split into four fields and is refused
    // here.
    if (parts.size() != 4) dispatch::raise(dispatch::err::InvalidCall, "no site to switch");
    const std::string& id = parts[1];
    bool secure = parts[0] == SECURE;
    // The option file first: the outline shows what the files say.
    policy::PolicyFiles files;
    const std::filesystem::path& options = store_->optionIni;
    // Both changes go into one commit, so the site moves between the lists in one go. Securing
    // site 3 removes "3" from "unsecured webs" and sets it to "1" in "webs".
    files.erase(options, secure ? "unsecured webs" : "webs", id);
    files.set(options, secure ? "webs" : "unsecured webs", id, "1");
    std::string failed;
    if (!files.commit(failed)) dispatch::raise(dispatch::err::PermissionDenied, failed);
    // The next right click takes its caption from this flag, so it has to follow the files.
    if (policy::WebSite* webSite = store_->webSites.find(id)) webSite->secure = secure;
    Variant published = g_.gWebSites->item(id);
    if (published.is_object())
      std::static_pointer_cast<common::CWebSite>(published.object())->Secure = secure;
    dispatch::ObjectRef outline = dispatch::object_of(dispatch::get(console(), "Outline"));
    dispatch::call(outline, "SetImage",
                   {dispatch::CInt(Variant(parts[2])), dispatch::CInt(Variant(parts[3])),
                    secure ? SECURED_IMAGE : UNSECURED_IMAGE});
    switch_written();
  });
}

// Switches the file-existence check of one URL after asking. A URL with an entry is toggled in its
// own policy file; one without an entry can only be switched off, which creates the entry and its
// file. All changes share one PolicyFiles object and one commit.
void ManageSites::EnableVFEChecking(const std::string& urlInfo) {
  step("EnableVFE", [&] {
    std::vector<std::string> parts = policy::split(urlInfo, DEL);
    // Key parts Web3, docs, img give id "3" here and URL "/docs/img" below; without further parts
    // the URL is "/".
    std::string id = policy::replace_all(policy::upper_case(parts[0]), "WEB", "");
    std::string url;
    for (size_t i = 1; i < parts.size(); ++i) url += "/" + parts[i];
    if (url.empty()) url = "/";
    std::filesystem::path siteFile = store_->site_file(id);

    policy::PolicyFiles files;
    std::filesystem::path urlFile;
    bool yes = false;
    if (auto entry = policy::config::FindURL(files, siteFile, url)) {
      urlFile = store_->policy_file(entry->name);
      // The operator is asked to turn off a check that is on, or to inherit again when it is off.
      bool on = switched_on(files.value(urlFile, "IfFileExist", "Check"));
      yes =
          common::AskYesNo(g_, common::GetResourceString(g_, on ? TEXT_CHECK_OFF : TEXT_CHECK_INHERIT) + url);
      // Without the section the URL inherits the check again.
      if (yes && on) files.set(urlFile, "IfFileExist", "Check", "0");
      if (yes && !on) files.erase_section(urlFile, "IfFileExist");
    } else {
      yes = common::AskYesNo(g_, common::GetResourceString(g_, TEXT_CHECK_OFF) + url);
      if (yes) {
        // With id 3 and a returned number 7 the new policy is named "web3-7".
        std::string fileName = "web" + id + "-" + std::to_string(policy::config::GetNWFID(files, siteFile, id));
        auto added = policy::config::GetURLSectionV(files, siteFile, id, url, fileName);
        if (!added)
          dispatch::raise(dispatch::err::PathNotFound, siteFile.string() + " has no [url] entry for /");
        // The site's entry and the policy file it names are set together, so the commit below
        // covers both.
        files.set(siteFile, "url", added->first, added->second);
        urlFile = store_->policy_file(fileName);
        files.set(urlFile, "IfFileExist", "Check", "0");
      }
    }
    // An emptied URL policy goes with its entry, but "/" keeps its entry.
    bool entriesChange = yes || (!urlFile.empty() && files.exists(urlFile) && files.empty(urlFile));
    // This runs after a no as well, since the URL's file may already be empty. `entriesChange` is
    // worked out before it, from the file as it stood before the clean-up.
    if (!urlFile.empty()) policy::config::CleanUS(files, siteFile, urlFile, url, id);
    // The filter inherits by parent key: every parent follows the entries written.
    if (entriesChange) policy::config::UpdateURLSection(files, siteFile);
    std::string failed;
    // Committed whatever the answer was, because the clean-up may have changed something; Apply is
    // offered only after a yes.
    if (!files.commit(failed)) dispatch::raise(dispatch::err::PermissionDenied, failed);
    if (yes) switch_written();
  });
}

}  // namespace sites
