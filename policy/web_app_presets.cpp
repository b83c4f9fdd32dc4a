// The two presets and the URL policies of their paths.
#include "policy/web_app_presets.h"

#include <cstdint>

#include "policy/pending_changes.h"
#include "policy/text_rules.h"
#include "policy/url_entries.h"

namespace policy::config {
namespace {

// Relaxes the loaded policy rows for a web application and keeps the URL policies of its paths.
// EnableFPSE and EnableOWA edit rows in store.siteData, and each edit passes through change, which
// also records it in store.pending, so these two write no file. UFVES works on PolicyFiles
// instead: update_site finds or creates the [url] entry of each path, sets or clears the section
// in that path's own file, and drops file and entry once empty. install_presets places both halves
// in the store as hooks.
constexpr const char* ISAPI_FOLDER =
    "PROGRAM FILES/COMMON FILES/MICROSOFT SHARED/WEB SERVER EXTENSIONS/40/ISAPI";
// The least size EnableOWA leaves in the Authorization row; a larger one is kept.
constexpr int64_t OWA_AUTHORIZATION_SIZE = 6000;

const std::vector<std::string> FPSE_METHODS = {"POST", "OPTIONS", "PROPFIND"};
const std::vector<std::string> OWA_METHODS = {"PROPPATCH",  "DELETE",  "SEARCH", "PROPFIND",  "MKCOL",
                                              "POLL",       "BMOVE",   "BCOPY",  "SUBSCRIBE", "MOVE",
                                              "BPROPPATCH", "BDELETE", "LOCK"};
const std::vector<std::string> FPSE_PATHS = {"/_vti_bin"};
const std::vector<std::string> OWA_PATHS = {"/exchange", "/mbx",  "/NETLOGON", "/users",
                                            "/netshare", "/docs", "/sysvol",   "/FASSDATA"};
constexpr const char* FILE_EXIST = "IfFileExist";

// Field 2 of a row is its first column, field 3 the second, field 4 the third.
std::string column(const Row& row, size_t at) {
  // A short row reads as an empty string, so callers can compare columns without checking the
  // length first.
  return at < row.values.size() ? row.values[at] : std::string();
}

// A changed row replaces the loaded one and becomes a pending edit.
void change(PolicyStore& store, const std::string& section, Row row) {
  // The key is copied because the row is moved away in the last statement, which still needs it.
  const std::string key = row.key;
  // The section must exist in siteData, as the result of find is used unchecked; callers have
  // already found the row there.
  store.siteData.find(section)->set(key, row);
  section_of(store.pending.editedRows, section).set(key, std::move(row));
}

// Sets the state field of a loaded row from `from` to `to`; every other field stays.
void switch_row(PolicyStore& store, const std::string& section, const std::string& key, const char* from,
                const char* to) {
  SectionRows* rows = store.siteData.find(section);
  const Row* row = rows != nullptr ? rows->find(key) : nullptr;
  // Only a row in the expected state is touched, so running a preset again records no further
  // edit.
  if (row == nullptr || row->values.empty() || row->values[0] != from) return;
  Row changed = *row;
  changed.values[0] = to;
  change(store, section, std::move(changed));
}

// Switches the rows in state "0" whose second column is one of the methods, compared with case:
// values "0", "POST" become "1", "POST".
void allow_methods(PolicyStore& store, const std::vector<std::string>& methods) {
  SectionRows* rows = store.siteData.find("Methods");
  if (rows == nullptr) return;
  std::vector<std::string> keys;
  for (const auto& [key, row] : *rows) {
    if (column(row, 0) != "0") continue;
    for (const std::string& method : methods)
      if (column(row, 1) == method) keys.push_back(key);
  }
  // The keys are gathered first because switch_row replaces rows in the very section the loop
  // above walks.
  for (const std::string& key : keys) switch_row(store, "Methods", key, "0", "1");
}

std::string slashes_forward(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

void allow_isapi_folder(PolicyStore& store) {
  if (store.osName != "Windows 2000") return;
  SectionRows* rows = store.siteData.find("Folders");
  if (rows == nullptr) return;
  for (const auto& [key, row] : *rows) {
    // Slashes and case are evened out before the search, so "C:\Program Files\Common Files\..."
    // can match the upper-case constant, whatever the drive.
    if (upper_case(slashes_forward(column(row, 1))).find(ISAPI_FOLDER) == std::string::npos) continue;
    // Only the first matching folder is considered, even if its state is not "0"; returning at
    // once also ends the walk over rows that were just changed.
    switch_row(store, "Folders", key, "0", "1");
    return;
  }
}

// A file name without its trailing ".ini" only.
std::string without_ini(const std::filesystem::path& file) {
  std::string text = file.string();
  // "web3.ini" gives "web3", to which update_site adds "-2.ini"; the test is case-sensitive, and
  // other names come back whole.
  if (text.size() >= 4 && text.compare(text.size() - 4, 4, ".ini") == 0) text.resize(text.size() - 4);
  return text;
}

// Brings the URL policies of all the paths in line with the switch for one site. A path is settled
// completely, entry and file, before the next one is looked up.
void update_site(PolicyStore& store, PolicyFiles& files, const std::vector<std::string>& paths,
                 const std::filesystem::path& siteFile, bool on, const std::string& webId) {
  for (const std::string& path : paths) {
    std::filesystem::path urlFile;
    std::string urlKey;
    if (auto entry = FindURL(files, siteFile, path)) {
      urlFile = store.policy_file(entry->name);
      urlKey = entry->key;
    } else {
      if (!on) continue;  // nothing to remove, nothing to allocate
      // A new entry takes the key of "/" as its parent for now; UpdateURLSection works out the
      // nearest one at the end. Without an entry for "/" the path is logged and skipped.
      auto root = FindURL(files, siteFile, "/");
      if (!root) {
        store.host.log("UFVES:err:" + siteFile.string() + " has no entry for /, " + path + " skipped");
        continue;
      }
      std::string number = std::to_string(GetNWFID(files, siteFile, webId));
      urlFile = without_ini(siteFile) + "-" + number + ".ini";
      urlKey = std::to_string(GetNAK(files, siteFile));
      // With site 3, number 2 and root key 1, "/docs" gets the value "web3-2,1,/docs" and the file
      // web3-2.ini. The entry is set inside the loop because the next path asks the same files
      // object for a free key and number.
      files.set(siteFile, "url", urlKey, "web" + webId + "-" + number + "," + root->key + "," + path);
    }
    if (on) {
      files.set(urlFile, FILE_EXIST, "Check", "0");
    } else {
      files.erase_section(urlFile, FILE_EXIST);
    }
    // A file that still holds other settings stays, and so does its entry. An empty one goes
    // together with its entry, so that no entry names a removed file.
    if (files.exists(urlFile) && IIE(files, urlFile)) {
      files.remove(urlFile);
      files.erase(siteFile, "url", urlKey);
    }
  }
  // Must come after the loop: it renumbers the entries, and the keys held in urlKey would no
  // longer fit.
  UpdateURLSection(files, siteFile);
}

}  // namespace

// Each step checks its own row, so rows that are missing or already relaxed are passed over.
void EnableFPSE(PolicyStore& store) {
  allow_isapi_folder(store);
  allow_methods(store, FPSE_METHODS);
  switch_row(store, "Shellcode", "Post", "1", "0");
  for (const char* key : {"PostQuery", "QueryData"}) switch_row(store, "Buffers", key, "1", "0");
}

void EnableOWA(PolicyStore& store) {
  allow_methods(store, OWA_METHODS);
  switch_row(store, "Shellcode", "Post", "1", "0");
  switch_row(store, "Buffers", "PostQuery", "1", "0");
  SectionRows* buffers = store.siteData.find("Buffers");
  const Row* auth = buffers != nullptr ? buffers->find("Authorization") : nullptr;
  if (auth == nullptr || auth->values.size() < 3) return;
  int64_t size = leading_integer(auth->values[2]);
  // The Authorization row is switched on rather than off, and nothing is recorded if it is already
  // on and large enough. State "1" with 4000 becomes 6000; state "0" with 8000 keeps 8000 and only
  // changes state.
  if (auth->values[0] != "0" && size >= OWA_AUTHORIZATION_SIZE) return;
  Row changed = *auth;
  changed.values[0] = "1";
  changed.values[2] = std::to_string(std::max(size, OWA_AUTHORIZATION_SIZE));
  change(store, "Buffers", std::move(changed));
}

// Chooses the paths by preset name and does nothing for an unknown name. For web id "0" the
// siteFile argument is not used, as each site's own file is worked out from its name.
void UFVES(PolicyStore& store, PolicyFiles& files, const std::string& preset,
           const std::filesystem::path& siteFile, const Row& row, const std::string& webId) {
  const std::vector<std::string>* paths = preset == "FPSE"  ? &FPSE_PATHS
                                          : preset == "OWA" ? &OWA_PATHS
                                                            : nullptr;
  if (paths == nullptr) return;
  // Only "0" means off; a row without values counts as on.
  const bool on = column(row, 0) != "0";
  if (webId != "0") {
    update_site(store, files, *paths, siteFile, on, webId);
    return;
  }
  // The global switch reaches every site that does not set its own.
  for (const auto& [name, site] : store.webSites) {
    std::filesystem::path file = store.site_file(name);
    // A site with its own value for this switch is left alone, so the global setting does not
    // override it.
    if (files.has_key(file, "Web Applications", row.key)) continue;
    update_site(store, files, *paths, file, on, name);
  }
}

void install_presets(PolicyStore& store) {
  // The hooks hold a reference to the store that keeps them, so a copy of the store would carry
  // hooks acting on the original.
  store.enablePreset = [&store](const std::string& key) {
    if (key == "FrontpageServerExtensions") EnableFPSE(store);
    if (key == "OutlookWebAccess") EnableOWA(store);
  };
  store.updateFileExist = [&store](PolicyFiles& files, const std::string& preset,
                                   const std::filesystem::path& siteFile, const Row& row,
                                   const std::string& webId) {
    UFVES(store, files, preset, siteFile, row, webId);
  };
}

}  // namespace policy::config
