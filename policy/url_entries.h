// The [url] entries of a site policy file: lookup by path, keys and file
// numbers for new entries, the sorted rewrite with recomputed parents, and
// the removal of URL policies that became empty.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "policy/policy_files.h"

namespace policy {

// One [url] line: key = policy name, parent key, URL path.
struct UrlEntry {
  std::string key;
  std::string name;
  std::string parentKey;
  std::string path;
  std::string raw;          // the value as read
  bool wellFormed = false;  // exactly three fields
};

// Every [url] entry of the file, in file order.
std::vector<UrlEntry> url_entries(PolicyFiles& files, const std::filesystem::path& siteFile);
// The path one level up ("/a/b" -> "/a", "/a" -> "/"); "" for "/".
std::string parent_url(const std::string& path);
// The folder a URL path names: "/a/b/" and "/a/b" both name "/a/b".
std::string folder_of(const std::string& path);
// True when `upper` governs `lower`: the same folder, or one below it at a
// "/" boundary ("/docs" governs "/docs/x" but not "/docs.bak").
bool governs(const std::string& upper, const std::string& lower);

namespace config {

// The entry of the folder `path` names: the first well-formed entry whose
// path equals it, else the first written for the same folder with or
// without a final "/".
std::optional<UrlEntry> FindURL(PolicyFiles& files, const std::filesystem::path& siteFile,
                                const std::string& path);
// The first key from 1 without a value.
int GetNAK(PolicyFiles& files, const std::filesystem::path& siteFile);
// The smallest file number M that no entry uses and whose web<N>-<M>.ini does not exist.
int GetNWFID(PolicyFiles& files, const std::filesystem::path& siteFile, const std::string& webId);
// Key and value of the entry of `path`, existing or new below its nearest
// ancestor that has one; nothing when no such ancestor exists. A new entry
// names `policyName`, or a free file number when that is empty.
std::optional<std::pair<std::string, std::string>> GetURLSectionV(PolicyFiles& files,
                                                                  const std::filesystem::path& siteFile,
                                                                  const std::string& webId,
                                                                  const std::string& path,
                                                                  const std::string& policyName = "");
// Sorts the entries by path, renumbers them 1..n and recomputes each parent
// (the longest other path that governs it); replaced in one write.
void UpdateURLSection(PolicyFiles& files, const std::filesystem::path& siteFile);
// Removes an empty URL policy file with its entry, or writes the entry of a
// non-empty one. Never removes web0.ini or a site file.
void CleanUS(PolicyFiles& files, const std::filesystem::path& siteFile, const std::filesystem::path& urlFile,
             const std::string& path, const std::string& webId);
// The paths of the entries that `path` governs, in file order; its own
// entry (written either way) only with `includeSelf`.
std::vector<std::string> GetChildrens(PolicyFiles& files, const std::filesystem::path& siteFile,
                                      const std::string& path, bool includeSelf);
// True when no section of the file holds a key.
bool IIE(PolicyFiles& files, const std::filesystem::path& file);

}  // namespace config
}  // namespace policy
