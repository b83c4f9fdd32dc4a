// The state the policy store keeps while a site policy manager is loaded:
// where the policy files are, the web sites and folders found in the
// metabase, the catalog, the template-derived tables, and the shown policy
// node with its pending changes and grid rows. What the control and the
// store both use (the shown web id, URL, section and tabs, the language, the
// system's and metabase's names) lives in the control-wide state alone; the
// store names it through references.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/globals.h"
#include "common/host_context.h"
#include "policy/metabase_directory.h"
#include "policy/node_dictionary.h"
#include "policy/ordered_map.h"
#include "policy/pending_changes.h"
#include "policy/policy_files.h"
#include "policy/section_format.h"

namespace policy {

// One IIS web site: its instance number, server comment, root folder and
// whether the filter protects it.
struct WebSite {
  std::string name;
  std::string description;
  std::string path;
  bool secure = false;
};

// One folder or virtual directory below a node of the outline.
struct WebItem {
  std::string itemName;
  std::string path;
  std::string key;
  int16_t image = 0;
  std::string parentKey;
};

// A folder found in the metabase: its state ("1" allowed, "0" not) and path.
struct FolderState {
  std::string state;
  std::string path;
};

// Who a loaded policy file is and where it inherits from.
struct Relationship {
  std::filesystem::path myIniFileName;  // the node's file, also when it does not exist
  std::string myUrl;                    // "GLOBAL", "/" or a path
  std::string myWebId;                  // "0" for the global policy
  std::string parentIni;                // the parent's data source, such as web0 or web3-0
  std::string parentUrl;
  std::string parentWebId;
};

// One file of the chain from the global policy down to the shown node.
struct PolicyNode {
  OrderedMap<SectionRows> sections;  // template section -> rows of this file alone
  Relationship relationship;
};

// The rows the grid shows for the current section, with their marks.
struct GridRows {
  std::vector<Row> rows;           // in display order
  std::vector<std::string> marks;  // "0" own, "1" inherited
};

struct PolicyStore {
  // A store with control-wide state of its own (the importer, tests).
  PolicyStore(common::HostContext& hostIn, const std::filesystem::path& installRoot,
              std::string computerName);
  // A store over a control's state (needs control.gHost): the values both
  // use are the control's variables, so neither side can hold a stale copy.
  PolicyStore(common::Globals& control, const std::filesystem::path& installRoot);
  PolicyStore(const PolicyStore&) = delete;
  PolicyStore& operator=(const PolicyStore&) = delete;

 private:
  std::unique_ptr<common::Globals> ownState_;  // set only for a store without a control

 public:
  common::Globals& state;  // the control-wide state the shared values live in
  common::HostContext& host;
  // A text of the language resource server by number; "" when there is none.
  std::function<std::string(int number)> resourceString = [](int) { return std::string(); };
  // The modal text-input dialog: the entered text, or nothing after Cancel.
  std::function<std::optional<std::string>(const std::string& caption, const std::string& start)> promptText =
      [](const std::string&, const std::string&) { return std::optional<std::string>(); };
  MetabaseDirectory metabase;

  std::filesystem::path rootPath;                   // the install root
  std::filesystem::path policyPath;                 // <root>/Policies
  std::filesystem::path optionIni;                  // option.ini
  std::filesystem::path web0Ini;                    // web0.ini
  std::filesystem::path allSectionsIni;             // AllSections.ini
  std::string& localId = state.gLocalID;            // the console's language id
  std::string& metabasePath = state.gMetabasePath;  // IIS://<computer>/W3Svc
  std::string& allWebsText = state.gAllWebsText;    // caption of the all-web-sites node
  std::string& osName = state.gOSName;              // the system's name, as the presets ask it

  OrderedMap<WebSite> webSites;                     // by instance number, in metabase order
  std::filesystem::path currentWebIni;              // the site file being validated or built
  std::string& currentWebId = state.gCurrentWebID;  // the shown node's site ("0": global policy)

  OrderedMap<std::string> restrictedPaths{KeyCase::ignore};  // path -> state
  OrderedMap<std::string> existingFolders{KeyCase::ignore};  // path -> state
  OrderedMap<FolderState> newFolders{KeyCase::ignore};       // path -> state and path
  OrderedMap<WebItem> metabaseItems;                         // item name -> item

  // Catalog: lower-cased section name -> (index -> "key," + value).
  OrderedMap<OrderedMap<std::string>> allSectionsData;
  bool allSectionsLoaded = false;

  // Section name -> "Add", "Delete", "Edit" rights as decimal text.
  OrderedMap<OrderedMap<std::string>> sectionRights;
  OrderedMap<std::string> tabOrders;

  // The shown policy node.
  OrderedMap<SectionRows> siteData;   // section -> merged rows
  std::vector<PolicyNode> nodeChain;  // global policy first, the node last
  std::string loadWebId;
  std::string loadUrl;
  std::filesystem::path shownPolicyFile;         // the node's own file when it exists
  OrderedMap<OrderedMap<std::string>> ownLists;  // "keywords"/"methods" -> own row key -> value
  OrderedMap<std::string> loadedSections;
  PendingChanges pending;
  std::string& currentSection = state.gCurrentSection;         // the section of the shown tab
  std::string& currentUrl = state.gCurrentURL;                 // the shown URL ("GLOBAL": global policy)
  std::vector<std::string>& tabSections = state.gTabSections;  // tab order, from index 0
  GridRows grid;

  // Hooks filled by the web-application presets: a switch turned on in the
  // grid, and the URL files a saved switch must update inside the save's
  // staged files (key "FPSE" or "OWA", the site file, the switch's row and
  // the web id).
  std::function<void(const std::string& key)> enablePreset = [](const std::string&) {};
  std::function<void(PolicyFiles& files, const std::string& preset, const std::filesystem::path& siteFile,
                     const Row& row, const std::string& webId)>
      updateFileExist = [](PolicyFiles&, const std::string&, const std::filesystem::path&, const Row&,
                           const std::string&) {};

  // The propagation of a save to the URL policies below the shown one, in the
  // same staged set of files: one call per site, with the site's web id, its
  // file and the child paths (all of them, "/" included, when the global
  // policy was saved).
  std::function<void(PolicyFiles& files, const std::string& webId, bool includeSelf,
                     const std::vector<std::string>& children, const std::filesystem::path& siteFile)>
      propagateToChildren = [](PolicyFiles&, const std::string&, bool, const std::vector<std::string>&,
                               const std::filesystem::path&) {};

  std::filesystem::path policy_file(const std::string& dataSource) const {
    return policyPath / (dataSource + ".ini");
  }
  std::filesystem::path site_file(const std::string& name) const {
    return policyPath / ("web" + name + ".ini");
  }
};

}  // namespace policy
