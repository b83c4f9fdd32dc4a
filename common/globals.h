// The control-wide state: one Globals record per control library or program
// that runs the shared modules and the policy store (the site policy manager
// control and the policy importer each own one). Texts start empty, numbers
// 0, objects unset. Dictionaries keep insertion order; gWebSites,
// gGridRowKeys and gGridRowMarks create themselves at first use, the others
// are created by the code that fills them (DictionaryRef::renew) and raise
// 91 when used unset. The shared modules reach the console only through
// gHost (a HostContext). Alias names used by the site policy manager refer
// to the same variables (gSubfolders is gFolderItems, ...). The loaded
// policy, its pending changes, the catalog, the folders of a walk and the
// template's tables are the policy store's own (policy::PolicyStore); the
// values both use (shown web id, URL, section, tabs, language, system and
// metabase names) live here and the store refers to them.
//
//   common::Globals g;
//   g.gHost = &host;
//   g.gWebSites->set("1", site);          // created on first use
//   std::string name = g.TabSection(1);   // checked, 1-based
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/fso.h"
#include "common/host_context.h"
#include "platform/dispatch/dictionary.h"
#include "platform/windows_types.h"

namespace common {

using dispatch::DictionaryRef;

struct Globals {
  Globals() = default;
  Globals(const Globals&) = delete;
  Globals& operator=(const Globals&) = delete;

  // Logs through the host; without a host there is nowhere to log.
  void log(std::string_view text) const {
    if (gHost != nullptr) gHost->log(text);
  }
  // gTabSections(index), 1-based. Outside 1..gTabCount (gTabCount 0 included)
  // it gives "" and logs, rather than reading past the tabs.
  std::string TabSection(int index) const;

  // Console, services and titles.
  HostContext* gHost = nullptr;
  std::shared_ptr<FileSystemObject> gFSO;
  std::string gAppTitle;
  std::string gConsoleFileName;

  // Paths, set once by init2.
  std::string gRootPath;
  std::string gPolicyPath;
  std::string gDocPath;
  std::string gOptionIni;
  std::string gWeb0Ini;
  std::string gAllSectionsIni;
  std::string gFilterDllPath;
  std::string gPolicyUpdateIni;
  std::string gPolicyUpdateFile;

  // Machine and IIS.
  std::string gAllWebsText;
  std::string gOSName;
  std::string gComputerName;
  std::string gMetabasePath;
  DictionaryRef gWebSites{true};
  DictionaryRef gFolderItems;

  // The shown policy and its grid.
  std::string gCurrentWebID;
  std::string gCurrentURL;
  std::vector<std::string> gTabSections;  // tab 1 is gTabSections[0]; read through TabSection
  int16_t gTabCount = 0;
  DictionaryRef gTabTitles;
  int16_t gCurrentTab = 0;
  std::string gCurrentSection;
  int16_t gGridRowCount = 0;
  DictionaryRef gGridRowKeys{true};
  DictionaryRef gGridRowMarks{true};

  // Section help pages.
  DictionaryRef gHelpFiles;

  // Language and OEM resources.
  dispatch::ObjectRef gResources;
  dispatch::ObjectRef gOEMResources;
  std::string gLocalID;
  std::string gFontName;
  int16_t gFontSize = 0;
  DictionaryRef gSectionTitles;

  // Service control and the refresh events.
  std::string gStoppedServices;
  std::string gUpdateEventName;
  std::string gRefreshEventName;
  HANDLE gUpdateEvent = nullptr;
  HANDLE gRefreshEvent = nullptr;

  // The same variables under the names the site policy manager uses.
  DictionaryRef& gSubfolders = gFolderItems;
  int16_t& gCurrentTabIndex = gCurrentTab;
  std::vector<std::string>& gSectionNames = gTabSections;
  DictionaryRef& gGridRows = gGridRowKeys;
  DictionaryRef& gRowOwners = gGridRowMarks;
  int16_t& gRowCount = gGridRowCount;
};

// Forms every path of the path table from the install root and the console's
// folder names ("docpath", "policypath"). Install-root names resolve ignoring
// case against entries that exist, so "policies" finds "Policies"; the
// policy and doc paths end with "/".
void FormPaths(Globals& g, std::string_view root, std::string_view docFolder, std::string_view policyFolder);

}  // namespace common
