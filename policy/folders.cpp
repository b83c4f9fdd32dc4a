// Folders and virtual directories of a site.
#include "policy/folders.h"

#include <filesystem>

#include "platform/profile.h"
#include "platform/registry.h"

namespace policy::webs {
namespace {

constexpr int MAX_CLIMB = 64;  // directory levels GP looks up before it gives up

// The error_code overload makes a failed lookup count as "no folder" instead of throwing; the same
// holds for exists below.
bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

bool exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

// Reads a state-and-path section through the "Restricted Paths" format, by
// position: value part i belongs to value field i. Calls add(path, state)
// for each readable entry; false when the template has no such section.
template <typename Add>
bool read_state_and_path(PolicyStore& store, const Template& tmpl, const std::filesystem::path& file,
                         const std::string& section, const std::string& tag, Add add) {
  pugi::xml_node format = find_section(tmpl, "Restricted Paths");
  if (!format) return false;
  ReadWriteFormat rw;
  // Still true, because the template does have the section: the caller then goes on as if the file
  // held no entries.
  if (!parse_read_write_format(text_of(format, "readwriteformat"), rw)) {
    store.host.log(tag + ":err:the Restricted Paths format is not key=fields");
    return true;
  }
  for (const std::string& key : platform::profile_keys(file, section)) {
    std::string value = platform::profile_read(file, section, key, "");
    std::vector<std::string> parts = split(value, ',');
    // Fewer parts than fields are accepted, and the fields left over are simply not set; a missing
    // state reaches add as an empty string.
    if (parts.size() > rw.valueFields.size()) {
      store.host.log(tag + ":err:" + key + "=" + value + " has more parts than the format has fields");
      continue;
    }
    OrderedMap<std::string> fields;
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string& name = rw.valueFields[i];
      if (name.find('+') == std::string::npos) {
        fields.set(name, parts[i]);
        continue;
      }
      // A field name joined with '+' packs several flags into one number. For "a+b" with Bitval 1
      // and 2, the part "2" sets a to "0" and b to "1". Sub-fields of a type other than BITVAL are
      // left out.
      int64_t packed = leading_integer(parts[i]);
      for (const std::string& sub : split(name, '+')) {
        pugi::xml_node field = find_field(format, sub);
        if (text_of(field, "type") != "BITVAL") continue;
        fields.set(sub, (leading_integer(text_of(field, "Bitval")) & packed) != 0 ? "1" : "0");
      }
    }
    const std::string* path = fields.find("path");
    const std::string* state = fields.find("state");
    if (path == nullptr || path->empty()) {
      store.host.log(tag + ":err:" + key + "=" + value + " names no path");
      continue;
    }
    store.host.log(tag + ":path:" + *path);
    if (!add(*path, state != nullptr ? *state : std::string())) {
      store.host.log(tag + ":err:" + *path + " is listed twice; the first entry holds");
    }
  }
  return true;
}

// newOnly adds just the folders that the site's list lacks; rebuild takes listed folders too and
// carries over a state of "1".
enum class Walk { newOnly, rebuild };

// Puts the object's folder into store.newFolders with its state, "0" when IsRestrictedPath finds
// it restricted and "1" otherwise. Classes other than the two below are ignored. A virtual
// directory must carry its own Path, while a plain directory has its folder worked out by GP.
void examine(PolicyStore& store, const DirectoryObject& object, Walk walk) {
  std::string kind = upper_case(object.class_name());
  std::string path;
  if (kind == "IISWEBVIRTUALDIR") {
    if (!object.get("Path", path)) path.clear();
  } else if (kind == "IISWEBDIRECTORY") {
    path = GP(store, object.ads_path());
  } else {
    return;
  }
  if (!is_folder(path)) return;
  if (path.find(',') != std::string::npos) {
    // The filter reads the folder up to the first comma, which would allow a wider prefix.
    store.host.log((walk == Walk::newOnly ? "GNVF:err:" : "GetVirtual:err:") + path +
                   " holds a comma and cannot be listed");
    return;
  }
  // Several metabase objects can lead to one folder; the first one met decides its entry.
  if (store.newFolders.contains(path)) return;
  const std::string* listed = store.existingFolders.find(path);
  std::string state;
  if (walk == Walk::newOnly) {
    if (listed != nullptr) return;
    state = IsRestrictedPath(store, path) ? "0" : "1";
    store.host.log("GNVF:virtualpath:add" + path);
  } else {
    // A listed "1" stands even if the path has since become restricted. A listed "0" is not
    // carried over but decided afresh, like a folder that is not listed.
    state = listed != nullptr && *listed == "1" ? "1" : (IsRestrictedPath(store, path) ? "0" : "1");
  }
  store.newFolders.insert(path, FolderState{state, path});
}

// Goes depth first through everything below the object. The recursive call passes false for
// examineSelf because the child was examined just before it, and would otherwise be examined
// twice.
void walk_folders(PolicyStore& store, const DirectoryObject& object, bool examineSelf, Walk walk) {
  const char* classTag = walk == Walk::newOnly ? "GNVF:class:" : "GVirt:Class:";
  const char* childTag = walk == Walk::newOnly ? "GNVF:class2:" : "GVirt:Class2:";
  if (examineSelf) {
    store.host.log(classTag + upper_case(object.class_name()));
    examine(store, object, walk);
  }
  for (const DirectoryObject& child : object.children()) {
    store.host.log(childTag + upper_case(child.class_name()));
    examine(store, child, walk);
    walk_folders(store, child, false, walk);
    store.host.pump();
  }
}

// Finds the folder of a metabase object in three steps: its own Path, then its parent's folder
// with its name added, then the virtual-roots registry value. An object that cannot be bound ends
// the search at once with an empty result, without trying the registry.
std::string climb(PolicyStore& store, const std::string& adsPath, int depth) {
  DirectoryObject object;
  std::string error;
  if (!store.metabase.bind(adsPath, object, error)) return {};
  std::string path;
  if (object.get("Path", path)) {
    store.host.log("GP:foundit:" + adsPath + ":" + path);
    return path;
  }
  // Phase 2: the parent's folder and this name; the climb ends at Root.
  std::string below;
  std::string parent = object.parent();
  // Root is the top of the site, so its parent is not asked even when Root has no Path. The depth
  // limit ends the recursion should the parents never lead to Root.
  if (depth < MAX_CLIMB && !parent.empty() && !equal_ignoring_case(object.name(), "Root")) {
    std::string parentPath = climb(store, parent, depth + 1);
    if (!parentPath.empty()) {
      below = parentPath;
      if (below.back() != '/') below.push_back('/');
      below += object.name();
      store.host.log("GP:phase2:" + below);
      if (exists(below)) {
        store.host.log("GP::phase2::exists::done::" + below);
        return below;
      }
    }
  }
  // Phase 3: the virtual-root registry value named by the path below Root.
  std::string lowered = lower_case(adsPath);
  // The search runs on the lowered copy, but the name is cut from the original to keep its case.
  // Adding 5 steps over "/root" and keeps the slash after it, so a path ending in "/Root/docs"
  // asks for the value "/docs".
  size_t at = lowered.find("/root/");
  if (at == std::string::npos) return {};
  std::string valueName = adsPath.substr(at + 5);
  std::string data;
  if (!platform::read_registry_string(VIRTUAL_ROOTS_KEY, valueName.c_str(), data)) data.clear();
  store.host.log("GP::phase3::QV::" + valueName + "::" + data);
  if (data.empty()) {
    store.host.log("GP::phase3::Not Found" + valueName);
    return {};
  }
  // The folder is the text before the first comma; without a comma the whole value is taken.
  std::string candidate = data.substr(0, data.find(','));
  store.host.log("GP::phase3::newpath::" + candidate);
  if (exists(candidate)) {
    store.host.log("GP::phase3::ok::done" + candidate);
    return candidate;
  }
  // This may be a path that does not exist, or empty when the parent gave none. Callers must
  // therefore test the result themselves, as examine and HandlePath do with is_folder.
  return below;
}

}  // namespace

// The table is built aside and swapped in only when the template has the section, so otherwise the
// earlier restrictions stay in force. Its keys ignore case, so a path repeated in another case
// counts as a duplicate.
void LoadRestricted(PolicyStore& store, const Template& tmpl) {
  store.host.log("LoadRestricted:enter");
  OrderedMap<std::string> table(KeyCase::ignore);
  if (read_state_and_path(
          store, tmpl, store.web0Ini, "Restricted Paths", "LoadRestricted",
          [&](const std::string& path, const std::string& state) { return table.insert(path, state); })) {
    store.restrictedPaths = std::move(table);
  }
  store.host.log("LoadRestricted:exit:ok");
}

void LoadExistingVitual(PolicyStore& store, const Template& tmpl) {
  store.host.log("LoadExistingVitual:enter");
  // Cleared under the same condition under which the read below fills it; without the template
  // section the earlier list is kept.
  if (find_section(tmpl, "Restricted Paths")) store.existingFolders.clear();
  read_state_and_path(store, tmpl, store.currentWebIni, "folders", "LoadExistingVitual",
                      [&](const std::string& path, const std::string& state) {
                        return store.existingFolders.insert(path, state);
                      });
  store.host.log("LoadExistingVitual:exit:ok");
}

// A row counts only while its state is "1", and its text may stand anywhere in the path, not just
// at the start: "/private" restricts "/srv/Private/x" too.
bool IsRestrictedPath(const PolicyStore& store, const std::string& path) {
  for (const auto& [restricted, state] : store.restrictedPaths) {
    if (state == "1" && contains_ignoring_case(path, restricted)) return true;
  }
  return false;
}

// Works from store.restrictedPaths and store.existingFolders, so LoadRestricted and
// LoadExistingVitual must have filled them first. Results are added to store.newFolders, which is
// not cleared here.
void GNVF(PolicyStore& store, const std::string& adsPath, bool examineSelf) {
  store.host.log("GNVF:enter:" + adsPath);
  DirectoryObject object;
  std::string error;
  if (!store.metabase.bind(adsPath, object, error)) {
    store.host.log("GNVF:err:" + adsPath + ": " + error);
    return;
  }
  store.host.log("GNVF:path:ok" + adsPath);
  walk_folders(store, object, examineSelf, Walk::newOnly);
}

void GetVirtual(PolicyStore& store, const std::string& adsPath, bool examineSelf) {
  DirectoryObject object;
  std::string error;
  if (!store.metabase.bind(adsPath, object, error)) {
    store.host.log("GetVirtual:err:" + error);
    return;
  }
  walk_folders(store, object, examineSelf, Walk::rebuild);
}

std::string GP(PolicyStore& store, const std::string& adsPath) { return climb(store, adsPath, 0); }

// Lists the direct children only, as items under parentKey; it does not go deeper. The object's
// own Path is merely logged, so a missing one does not stop the listing.
void HandlePath(PolicyStore& store, const std::string& adsPath, const std::string& flag,
                const std::string& parentKey) {
  (void)flag;
  store.host.log("HPath:Enter:" + adsPath);
  DirectoryObject object;
  std::string error;
  if (!store.metabase.bind(adsPath, object, error)) {
    store.host.log("HandlePath:err:" + error);
    return;
  }
  std::string own;
  if (object.get("Path", own)) {
    store.host.log("HPath:Parent:" + own);
  } else {
    store.host.log("HandlePath:err:" + adsPath + " has no Path");
  }
  for (const DirectoryObject& child : object.children()) {
    store.host.log("HandlePath:Child.adspath:" + child.ads_path());
    std::string path = GP(store, child.ads_path());
    store.host.log("HandlePath:path:" + path);
    if (!is_folder(path)) {
      store.host.log("HandlePath:FE:false:" + path);
      std::string kind = upper_case(child.class_name());
      store.host.log("HandlePath:Child00.class:" + kind);
      // A virtual directory is listed even when its folder is missing; a child of another class is
      // skipped.
      if (kind != "IISWEBVIRTUALDIR") {
        store.host.log("HandlePath:skip:err::RT:0");
        continue;
      }
    }
    std::string name = child.name();
    store.host.log("HandlePath:BAI:" + name + ":" + path + ":" + parentKey);
    // The child's key is the parent's key, the separator 0x7F and its name, so a key spells out
    // the way down the tree.
    AddWebItem(store.metabaseItems, name, path, parentKey, parentKey + '\x7f' + name, 1004);
    store.host.pump();
  }
}

bool AddWebItem(OrderedMap<WebItem>& items, const std::string& name, const std::string& path,
                const std::string& parentKey, const std::string& key, int16_t image) {
  // The map is keyed by the bare name; the full tree key is only stored inside the item.
  items.insert(name, WebItem{name, path, key, image, parentKey});
  return true;
}

}  // namespace policy::webs
