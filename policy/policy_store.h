// The state the policy store keeps while a site policy manager is loaded:
// where the policy files are, the web sites and folders found in the
// metabase, the catalog, and the template-derived tables.
#pragma once
#include <filesystem>
#include <string>

#include "policy/metabase_directory.h"
#include "policy/ordered_map.h"
#include "policy/store_host.h"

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

struct PolicyStore {
  PolicyStore(StoreHost& hostIn, const std::filesystem::path& installRoot, std::string computerName);

  StoreHost& host;
  MetabaseDirectory metabase;

  std::filesystem::path rootPath;        // the install root
  std::filesystem::path policyPath;      // <root>/Policies
  std::filesystem::path optionIni;       // option.ini
  std::filesystem::path web0Ini;         // web0.ini
  std::filesystem::path allSectionsIni;  // AllSections.ini
  std::string localId = "409";           // the console's language id
  std::string metabasePath;              // IIS://<computer>/W3Svc
  std::string allWebsText;               // caption of the all-web-sites node

  OrderedMap<WebSite> webSites;  // by instance number, in metabase order
  std::filesystem::path currentWebIni;
  std::string currentWebId;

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

  std::filesystem::path site_file(const std::string& name) const { return policyPath / ("web" + name + ".ini"); }
};

}  // namespace policy
