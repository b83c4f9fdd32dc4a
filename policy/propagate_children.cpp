// The walk over a site's child URL policies and the two steps into each child.
#include "policy/propagate_children.h"

#include <algorithm>
#include <map>

#include "policy/load_policy.h"
#include "policy/record_changes.h"
#include "policy/url_entries.h"
#include "policy/write_rows.h"

namespace policy::config {
namespace {

// The node asked whether a row exists: the site file's node for folders.
const PolicyNode* asked_node(const PolicyStore& store, const std::string& section) {
  // In a chain of three nodes, folders look at index 1 and other sections at index 2. With a
  // single node there is nothing to ask for folders, and the caller skips the section on null.
  size_t n = store.nodeChain.size();
  if (n == 0) return nullptr;
  if (lower_case(section) == "folders") return n >= 2 ? &store.nodeChain[n - 2] : nullptr;
  return &store.nodeChain[n - 1];
}

// Looks only at the last node, so an inherited row gives null just as an unknown one does. The
// pointer leads into nodeChain and must not be kept across another load.
const Row* own_row(const PolicyStore& store, const std::string& section, const std::string& key) {
  if (store.nodeChain.empty()) return nullptr;
  const SectionRows* rows = store.nodeChain.back().sections.find(section);
  return rows != nullptr ? rows->find(key) : nullptr;
}

template <typename V>
void drop_empty_sections(BySection<V>& sets) {
  // Names are gathered first so that the map is not changed while it is walked. Without this step
  // a section whose rows were all held back would still make the set look filled to the walk,
  // which tests it with empty().
  std::vector<std::string> empty;
  for (const auto& [section, keys] : sets)
    if (keys.empty()) empty.push_back(section);
  for (const std::string& section : empty) sets.erase(section);
}

// What a child's subtree still gets after the child's hold-backs.
struct Remaining {
  // Each child works on its own copy, and the steps take out of it what the child holds back.
  BySection<Row> edited;
  BySection<std::string> deletions;
};

}  // namespace

void ApplyDCTCURL(PolicyStore& store, PolicyFiles& files, BySection<std::string>& deletions,
                  const std::filesystem::path& siteFile) {
  if (store.nodeChain.empty()) return;
  // Needs the child loaded already: the last node of the chain tells which file, URL and web id
  // the writes below go to.
  const Relationship own = store.nodeChain.back().relationship;
  std::vector<std::pair<std::string, std::string>> folderDeletes;
  std::vector<std::tuple<std::string, std::string, std::string>> ownEntries;  // section, key, value
  for (const auto& [section, keys] : deletions) {
    const PolicyNode* node = asked_node(store, section);
    if (node == nullptr) continue;
    std::vector<std::string> held;
    for (const auto& [key, value] : keys) {
      const SectionRows* rows = node->sections.find(section);
      // A row the child does not define stays in the set and so reaches the paths below it.
      if (rows == nullptr || !rows->contains(key)) continue;
      if (section == "Folders") {
        folderDeletes.emplace_back(section, key);
      } else if (own.myUrl != "GLOBAL") {
        // The parent's row is going away while the child keeps its own, so the child now lists it
        // itself: key K of section S is entered under MyS with the deleted value. It is then held
        // back, as the child's subtree still inherits the row from the child.
        ownEntries.emplace_back("My" + section, key, value);
        held.push_back(key);
      }
    }
    // Done after the inner loop, which walks the same map that is shrunk here.
    for (const std::string& key : held) deletions.find(section)->erase(key);
  }
  drop_empty_sections(deletions);
  for (const auto& [section, key, value] : ownEntries) files.set(own.myIniFileName, section, key, value);
  for (const auto& [section, key] : folderDeletes) files.erase(siteFile, section, key);
  if (files.exists(own.myIniFileName)) CleanUS(files, siteFile, own.myIniFileName, own.myUrl, own.myWebId);
  UpdateURLSection(files, siteFile);
}

void ApplyCTCU(PolicyStore& store, PolicyFiles& files, const Template& tmpl, BySection<Row>& edited,
               const BySection<Modification>& modifications, const BySection<std::string>& additions,
               const std::filesystem::path& siteFile) {
  if (store.nodeChain.empty()) return;
  const Relationship own = store.nodeChain.back().relationship;
  const std::filesystem::path& file = own.myIniFileName;
  bool changed = false;
  OrderedMap<std::string> dynamicSections;
  for (const auto& [section, rows] : edited) {
    const OrderedMap<Modification>* records = modifications.find(section);
    const OrderedMap<std::string>* added = additions.find(section);
    std::string dynamic = text_of(find_section(tmpl, section), "dynamicsection");
    if (!dynamic.empty()) dynamicSections.set(section, dynamic);
    const std::string ownList = "My" + section;
    std::vector<std::string> held;
    for (const auto& [rowKey, row] : rows) {
      const std::string& key = row.key;
      const Modification* record = records != nullptr ? records->find(key) : nullptr;
      // The child's file was written before this edit and knows the row by its old key. If K1
      // became K2, the child is searched for K1.
      const std::string oldKey = record != nullptr ? record->oldKey : key;
      const Row* mine = own_row(store, section, oldKey);
      if (mine == nullptr) continue;  // the row goes on to the paths below
      changed = true;
      if (record != nullptr) {
        // The child takes over the parent's new row; its own-list entry moves with it.
        files.erase(file, section, oldKey);
        WriteList writes;
        queue_write(writes, file, section, row);
        AddNewETSI(store, files, writes, tmpl);
        if (files.has_key(file, ownList, oldKey)) {
          files.erase(file, ownList, oldKey);
          AddNewETMS(files, writes);
        }
        // The row is not held back here, so descendants with a copy under the old key get the same
        // change.
        continue;
      }
      const bool equal = *mine == row;
      // For a row newly added above, the child's own-list entry goes in either case, since the
      // parent now has the row too; the child's row itself goes only when it is equal.
      if (added != nullptr && added->contains(oldKey)) {
        if (equal) files.erase(file, section, key);
        files.erase(file, ownList, key);
      } else if (equal) {
        // An equal copy is redundant, as the child inherits the same row from above. A different
        // one stays as it is.
        files.erase(file, section, oldKey);
      }
      // Whether the copy was dropped or kept, the child's resulting row is what it was before, so
      // its subtree has nothing to take over. The map key is stored, not row.key, because the
      // erase below goes by it.
      held.push_back(rowKey);
    }
    for (const std::string& key : held) edited.find(section)->erase(key);
  }
  drop_empty_sections(edited);
  if (!changed) return;
  if (files.exists(file)) CleanUS(files, siteFile, file, own.myUrl, own.myWebId);
  UpdateURLSection(files, siteFile);
  if (!dynamicSections.empty())
    UpdateDSection(store, files, tmpl, own.myWebId, own.myUrl, file, dynamicSections);
}

void ApplyChangesToChildrens(PolicyStore& store, PolicyFiles& files, const Template& tmpl,
                             const std::string& webId, const std::vector<std::string>& children,
                             const std::filesystem::path& siteFile) {
  std::vector<std::string> paths = children;
  // A prefix sorts before any longer path, so /a is finished before /a/b looks for its base.
  std::sort(paths.begin(), paths.end());  // ancestors before their descendants
  Remaining all;
  BySection<std::string> unusedAdded;
  GetChanges(store, all.edited, unusedAdded);
  GetDeleteChanges(store, all.deletions);
  std::map<std::string, Remaining> done;  // path -> what its subtree gets
  for (const std::string& path : paths) {
    if (done.contains(path)) continue;
    // The nearest ancestor among the children walked: the longest that governs it.
    const Remaining* base = &all;
    size_t longest = 0;
    for (const auto& [walked, remaining] : done) {
      // If both / and /a govern /a/b, /a wins with length 2 over 1, and its hold-backs apply. When
      // no walked path governs this one, the base stays the full set of changes.
      if (walked.size() > longest && governs(walked, path)) {
        base = &remaining;
        longest = walked.size();
      }
    }
    Remaining next = *base;
    // With nothing left the child is not even loaded, but it is still entered in done, so its
    // descendants start from the empty sets too.
    if (!next.edited.empty() || !next.deletions.empty()) {
      // Must come before both steps, which read the child from the end of store.nodeChain.
      LoadChildSite(store, files, tmpl, webId, path);
      if (!next.deletions.empty()) ApplyDCTCURL(store, files, next.deletions, siteFile);
      if (!next.edited.empty()) {
        ApplyCTCU(store, files, tmpl, next.edited, store.pending.modifications, store.pending.additions,
                  siteFile);
      }
    }
    done.emplace(path, std::move(next));
  }
}

void install_propagation(PolicyStore& store, const Template& tmpl) {
  // Both references are kept in the hook, so the template must live as long as the hook can be
  // called. The unnamed bool is not used by the walk.
  store.propagateToChildren = [&store, &tmpl](PolicyFiles& files, const std::string& webId, bool,
                                              const std::vector<std::string>& children,
                                              const std::filesystem::path& siteFile) {
    ApplyChangesToChildrens(store, files, tmpl, webId, children, siteFile);
  };
}

}  // namespace policy::config
