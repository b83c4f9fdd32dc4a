// The checked tab accessor of the control-wide state.
#include "common/globals.h"

#include "platform/files.h"

namespace common {

std::string Globals::TabSection(int index) const {
  if (index < 1 || index > gTabCount || static_cast<size_t>(index) > gTabSections.size()) {
    log("TabSection:err:index " + std::to_string(index) + " outside 1.." + std::to_string(gTabCount));
    return "";
  }
  return gTabSections[static_cast<size_t>(index) - 1];
}

namespace {

std::string under_root(std::string_view root, std::string_view relative) {
  std::string path(root);
  path += '/';
  path += relative;
  return platform::resolve_ignoring_case(path).string();
}

}  // namespace

void FormPaths(Globals& g, std::string_view root, std::string_view docFolder, std::string_view policyFolder) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  g.gRootPath = std::string(root);
  g.gPolicyPath = under_root(root, policyFolder) + "/";
  g.gDocPath = under_root(root, docFolder) + "/";
  g.gOptionIni = platform::resolve_ignoring_case(g.gPolicyPath + "option.ini").string();
  // The filter reads these from the fixed "policies" folder, whatever the console calls its policy folder.
  g.gWeb0Ini = under_root(root, "policies/web0.ini");
  g.gAllSectionsIni = under_root(root, "policies/AllSections.ini");
  g.gFilterDllPath = g.gRootPath + "/libVeyrguard.so";
  g.gPolicyUpdateIni = under_root(root, "VGRD_Policy.ini");
  g.gPolicyUpdateFile = under_root(root, "VGRD_Policy.Update");
}

}  // namespace common
