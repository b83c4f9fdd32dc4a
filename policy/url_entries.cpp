// The [url] entries of a site policy file.
#include "policy/url_entries.h"

#include <algorithm>
#include <set>

namespace policy {

// Reads and edits the [url] lines of a site file, each "name,parentKey,path" under a numeric key.
// The lines are parsed by url_entries, and the lookups and the renumbering work on its result. For
// a path without a line, GetURLSectionV builds one from the nearest listed folder above it, a free
// key and a policy file name, and CleanUS stores it. Changes go into the caller's PolicyFiles and
// none of these functions commits them.
std::vector<UrlEntry> url_entries(PolicyFiles& files, const std::filesystem::path& siteFile) {
  std::vector<UrlEntry> entries;
  for (const std::string& key : files.keys(siteFile, "url")) {
    UrlEntry entry;
    entry.key = key;
    entry.raw = files.value(siteFile, "url", key);
    std::vector<std::string> fields = split(entry.raw, ',');
    // A path that holds a comma makes four fields, so its line counts as malformed; then only key
    // and raw are filled.
    entry.wellFormed = fields.size() == 3;
    if (entry.wellFormed) {
      entry.name = fields[0];
      entry.parentKey = fields[1];
      entry.path = fields[2];
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// "/a/b/" gives "/a" and "/a" gives "/". The root gives an empty text, which ends the upward walk
// in GetURLSectionV.
std::string parent_url(const std::string& path) {
  if (path.empty() || path == "/") return {};
  std::string trimmed = path;
  if (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : trimmed.substr(0, slash);
}

std::string folder_of(const std::string& path) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// A path governs itself, with or without a final "/". Letters are compared with their case.
bool governs(const std::string& upper, const std::string& lower) {
  const std::string above = folder_of(upper);
  const std::string below = folder_of(lower);
  if (above == below) return true;
  // The root needs its own rule: the test below would look for a second "/" right after the first.
  if (above == "/") return below.starts_with("/");
  // The "/" must follow directly, so "/shop" governs "/shop/a" but not "/shop2".
  return below.size() > above.size() && below.starts_with(above) && below[above.size()] == '/';
}

namespace config {

std::optional<UrlEntry> FindURL(PolicyFiles& files, const std::filesystem::path& siteFile,
                                const std::string& path) {
  std::vector<UrlEntry> entries = url_entries(files, siteFile);
  // The exact spelling goes first, so where both "/a" and "/a/" are listed each finds its own
  // line.
  for (UrlEntry& entry : entries) {
    if (entry.wellFormed && entry.path == path) return entry;
  }
  // The outline names a folder without its final "/"; older files may hold it.
  const std::string folder = folder_of(path);
  for (UrlEntry& entry : entries) {
    if (entry.wellFormed && !entry.path.empty() && folder_of(entry.path) == folder) return entry;
  }
  return std::nullopt;
}

// Gives the lowest free key, gaps included: with keys 1 and 3 in use it is 2. A key with an empty
// value counts as free.
int GetNAK(PolicyFiles& files, const std::filesystem::path& siteFile) {
  for (int k = 1;; ++k) {
    if (files.value(siteFile, "url", std::to_string(k)).empty()) return k;
  }
}

int GetNWFID(PolicyFiles& files, const std::filesystem::path& siteFile, const std::string& webId) {
  std::set<int64_t> used;
  for (const UrlEntry& entry : url_entries(files, siteFile)) {
    if (!entry.wellFormed) continue;
    size_t dash = entry.name.find('-');
    if (dash != std::string::npos) used.insert(leading_integer(entry.name.substr(dash + 1)));
  }
  std::filesystem::path folder = siteFile.parent_path();
  for (int m = 0;; ++m) {
    // A number is free when neither a [url] name nor a file in the folder uses it: with web7-0
    // listed and web7-1.ini present, the answer is 2.
    if (used.count(m) == 0 && !files.exists(folder / ("web" + webId + "-" + std::to_string(m) + ".ini")))
      return m;
  }
}

// Gives the key and line for a path without storing them: the line it has, unchanged, or a new
// one. Nothing comes back when no folder above the path is listed, not even "/".
std::optional<std::pair<std::string, std::string>> GetURLSectionV(PolicyFiles& files,
                                                                  const std::filesystem::path& siteFile,
                                                                  const std::string& webId,
                                                                  const std::string& path,
                                                                  const std::string& policyName) {
  if (auto own = FindURL(files, siteFile, path)) return std::make_pair(own->key, own->raw);
  // For "/shop/a/b" this tries "/shop/a", "/shop" and "/", so the nearest listed folder becomes
  // the parent.
  for (std::string above = parent_url(path); !above.empty(); above = parent_url(above)) {
    if (auto parent = FindURL(files, siteFile, above)) {
      std::string name = policyName.empty()
                             ? "web" + webId + "-" + std::to_string(GetNWFID(files, siteFile, webId))
                             : policyName;
      return std::make_pair(std::to_string(GetNAK(files, siteFile)), name + "," + parent->key + "," + path);
    }
  }
  return std::nullopt;
}

// Renumbers the lines from 1 in path order and works out each parent anew, since the old parent
// keys mean nothing after the renumbering.
void UpdateURLSection(PolicyFiles& files, const std::filesystem::path& siteFile) {
  std::vector<UrlEntry> entries = url_entries(files, siteFile);
  // Malformed lines go last, where they can be nobody's parent.
  std::stable_sort(entries.begin(), entries.end(), [](const UrlEntry& a, const UrlEntry& b) {
    // Two malformed lines compare as equal, and the stable sort then keeps their order.
    if (a.wellFormed != b.wellFormed) return a.wellFormed;
    return a.wellFormed && a.path < b.path;
  });
  std::vector<std::pair<std::string, std::string>> lines;
  for (size_t i = 0; i < entries.size(); ++i) {
    const UrlEntry& entry = entries[i];
    if (!entry.wellFormed) {
      lines.emplace_back(std::to_string(i + 1), entry.raw);
      continue;
    }
    size_t parent = 0;
    size_t longest = 0;
    // A path sorts behind the folders it starts with, so looking at earlier entries is enough. The
    // longest one wins: "/", "/shop" and "/shop/a" get the parents 0, 1 and 2, where 0 means none.
    for (size_t j = 0; j < i; ++j) {
      const std::string& other = entries[j].path;
      if (entries[j].wellFormed && other != entry.path && governs(other, entry.path) &&
          other.size() >= longest) {
        longest = other.size();
        parent = j + 1;
      }
    }
    lines.emplace_back(std::to_string(i + 1), entry.name + "," + std::to_string(parent) + "," + entry.path);
  }
  files.replace_section(siteFile, "url", lines);
}

void CleanUS(PolicyFiles& files, const std::filesystem::path& siteFile, const std::filesystem::path& urlFile,
             const std::string& path, const std::string& webId) {
  // Only URL policy files are ever removed here, never the global or a site file.
  std::string name = lower_case(urlFile.stem().string());
  // Compared without case, so "WEB0.ini" is spared as well.
  if (name == "web0" || name == "web" + lower_case(webId) ||
      equal_ignoring_case(urlFile.string(), siteFile.string())) {
    return;
  }
  if (IIE(files, urlFile)) {
    // The root's line stays even when its file goes, because new lines need it as a last parent.
    auto entry = path == "/" ? std::nullopt : FindURL(files, siteFile, path);
    files.remove(urlFile);
    if (entry) files.erase(siteFile, "url", entry->key);
    return;
  }
  // Neither gets a line from here. "GLOBAL" has to be named, since parent_url would give "/" for
  // it and a line would be made under the root.
  if (path == "/" || path == "GLOBAL") return;
  if (auto entry = GetURLSectionV(files, siteFile, webId, path, urlFile.stem().string()))
    files.set(siteFile, "url", entry->first, entry->second);
}

std::vector<std::string> GetChildrens(PolicyFiles& files, const std::filesystem::path& siteFile,
                                      const std::string& path, bool includeSelf) {
  std::vector<std::string> paths;
  for (const UrlEntry& entry : url_entries(files, siteFile)) {
    if (!entry.wellFormed || !governs(path, entry.path)) continue;
    // Compared as folders, so "/a/" counts as the path itself when "/a" is asked for.
    if (includeSelf || folder_of(entry.path) != folder_of(path)) paths.push_back(entry.path);
  }
  return paths;
}

bool IIE(PolicyFiles& files, const std::filesystem::path& file) { return files.empty(file); }

}  // namespace config
}  // namespace policy
