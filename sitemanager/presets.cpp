// The web-application presets as the grid's edits meet them: whether the
// FrontPage and Outlook Web Access switches are on, and whether an edit goes
// against what they need.
#include <algorithm>
#include <array>

#include "policy/text_rules.h"
#include "sitemanager/manage_sites.h"
#include "sitemanager/row_text.h"

namespace sites {
namespace {

constexpr const char* WEB_APPLICATIONS = "Web Applications";
// The FrontPage ISAPI folder, with "\" and "/" alike.
constexpr const char* FPSE_ISAPI_FOLDER =
    "PROGRAM FILES/COMMON FILES/MICROSOFT SHARED/WEB SERVER EXTENSIONS/40/ISAPI";
constexpr std::array<const char*, 3> FPSE_METHODS = {"POST", "PROPFIND", "OPTIONS"};
constexpr std::array<const char*, 13> OWA_METHODS = {
    "PROPPATCH", "DELETE", "SEARCH",     "PROPFIND", "POLL",  "BMOVE", "BCOPY",
    "SUBSCRIBE", "MOVE",   "BPROPPATCH", "BDELETE",  "MKCOL", "LOCK"};

template <size_t N>
bool listed(const std::array<const char*, N>& names, const std::string& upper) {
  return std::any_of(names.begin(), names.end(), [&](const char* name) { return upper == name; });
}

// True when the row the preset needs in state `needOn` gets the other state.
bool against(bool needOn, int16_t state) { return (state != 0) != needOn; }

}  // namespace

// A pending switch row counts first; without one the loaded row, off when
// missing or empty.
static bool preset_on(const policy::PolicyStore& store, const char* key) {
  if (const auto* pending = store.pending.editedRows.find(WEB_APPLICATIONS)) {
    if (const policy::Row* row = pending->find(key))
      return (row->values.empty() ? std::string() : row->values[0]) != "0";
  }
  const auto* loaded = store.siteData.find(WEB_APPLICATIONS);
  const policy::Row* row = loaded != nullptr ? loaded->find(key) : nullptr;
  if (row == nullptr || row->values.empty()) return false;
  return row->values[0] != "0" && !row->values[0].empty();
}

bool ManageSites::IsFPSEEnabled() { return store_ && preset_on(*store_, "FrontpageServerExtensions"); }

bool ManageSites::IsOWAEnabled() { return store_ && preset_on(*store_, "OutlookWebAccess"); }

bool ManageSites::CheckFPSEPreset(int16_t newState) {
  const std::string& section = g_.gCurrentSection;
  std::string text = StoredRow(grid->row());
  std::string key = row_field(text, 0);
  std::string value = policy::upper_case(row_field(text, 2));
  if (section == "Folders") {
    std::replace(value.begin(), value.end(), '\\', '/');
    return g_.gOSName == "Windows 2000" && value.find(FPSE_ISAPI_FOLDER) != std::string::npos &&
           against(true, newState);
  }
  if (section == "Methods") return listed(FPSE_METHODS, value) && against(true, newState);
  if (section == "Shellcode") return policy::upper_case(key) == "POST" && against(false, newState);
  if (section == "Buffers") return (key == "PostQuery" || key == "QueryData") && against(false, newState);
  return false;
}

bool ManageSites::CheckOWAPreset(int16_t newState) {
  const std::string& section = g_.gCurrentSection;
  std::string text = StoredRow(grid->row());
  std::string key = row_field(text, 0);
  if (section == "Methods")
    return listed(OWA_METHODS, policy::upper_case(row_field(text, 2))) && against(true, newState);
  if (section == "Shellcode") return policy::upper_case(key) == "POST" && against(false, newState);
  if (section == "Buffers") {
    if (key == "PostQuery") return against(false, newState);
    if (key == "Authorization") return against(true, newState);
  }
  return false;
}

bool ManageSites::CheckOWABuffers() {
  if (g_.gCurrentSection != "Buffers") return false;
  if (row_field(StoredRow(grid->row()), 0) != "Authorization") return false;
  return policy::leading_integer(grid->value(4)) < 6000;
}

}  // namespace sites
