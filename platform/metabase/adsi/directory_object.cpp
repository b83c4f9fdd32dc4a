// One directory object: a key of metabase.xml seen through the snapshot it
// was bound or last refreshed with, plus its own unsaved changes.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "platform/dispatch/member_table.h"
#include "platform/metabase.h"
#include "platform/metabase/adsi/adsi.h"
#include "platform/metabase/adsi/metabase_snapshot.h"
#include "platform/registry.h"

namespace adsi {
namespace {

using dispatch::Args;
using dispatch::Variant;

// Lets a caller read and change one metabase key by member name. GetObject resolves a path against
// a snapshot and makes a DirectoryObject, whose property reads look at its unsaved puts first and
// at the snapshot second. Puts wait in dirty_ until SetInfo replays them on the freshly read file
// under the lock and then takes a new snapshot. Create makes an object without a snapshot that
// reaches the file through its own SetInfo, while Delete changes the file at once.
constexpr const char* COMPUTER_NAME_KEY = "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";

bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

enum class Type { Text, Integer, Boolean };

// Decides both how a stored text is read and how a new value is written; a property not named here
// is plain text.
Type type_of(std::string_view property) {
  for (const char* name : {"FilterState", "ServerState", "FilterFlags"})
    if (same(property, name)) return Type::Integer;
  return same(property, "NotifyOrderHigh") ? Type::Boolean : Type::Text;
}

bool has_default(std::string_view property) {
  return same(property, "FilterLoadOrder") || same(property, "ServerComment");
}

Variant from_stored(std::string_view property, const std::string& text) {
  switch (type_of(property)) {
    case Type::Integer: {
      char* end = nullptr;
      long value = std::strtol(text.c_str(), &end, 10);
      // Only a text that is a number to its last character becomes an integer: "4" reads as 4, but
      // "4x" stays text. The first test catches "", where nothing was parsed although the end is a
      // null.
      return end != text.c_str() && *end == '\0' ? Variant(static_cast<int32_t>(value)) : Variant(text);
    }
    case Type::Boolean:
      // Other texts, such as "1", come back unchanged instead of being forced to a Boolean.
      if (same(text, "TRUE")) return Variant(true);
      if (same(text, "FALSE")) return Variant(false);
      return Variant(text);
    case Type::Text:
      break;
  }
  return Variant(text);
}

// The counterpart of from_stored: a true value for NotifyOrderHigh is written as "TRUE" and reads
// back as a Boolean.
std::string to_stored(std::string_view property, const Variant& value) {
  switch (type_of(property)) {
    case Type::Integer:
      return std::to_string(dispatch::CLng(value));
    case Type::Boolean:
      return dispatch::CBool(value) ? "TRUE" : "FALSE";
    case Type::Text:
      break;
  }
  return dispatch::CStr(value);
}

// A '/' would turn one name into a path of several keys, and parse_path refuses the other forms,
// so such a child could not be bound later.
bool is_valid_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

// Why the metabase file could not be loaded, as an HRESULT.
int32_t file_error() {
  std::string file = platform::metabase_file().string();
  // Existence is tested first because the read test fails for a missing file too and would report
  // it as denied.
  if (::access(file.c_str(), F_OK) != 0) return hresult_from_win32(ERROR_FILE_NOT_FOUND);
  if (::access(file.c_str(), R_OK) != 0) return hresult_from_win32(ERROR_ACCESS_DENIED);
  return hresult_from_win32(13);  // ERROR_INVALID_DATA: not a metabase document
}

Snapshot load_snapshot() {
  Snapshot metabase = current_metabase();
  // Callers may use the result without a null test, since a failed load raises here.
  if (!metabase) dispatch::raise(error(file_error()));
  return metabase;
}

// No segments give "LM" itself; "W3SVC" and "1" give "LM/W3SVC/1".
std::string key_path(const std::vector<std::string>& segments) {
  std::string path = "LM";
  for (const std::string& segment : segments) path += "/" + segment;
  return path;
}

// An object is either bound, with a snapshot that holds its key, or created, with a null snapshot
// and its class kept in createdClass_. Only reload moves it from created to bound.
class DirectoryObject : public dispatch::TableObject {
 public:
  // A null snapshot marks a created object. The handlers below capture this, so the object has to
  // stay at one address.
  DirectoryObject(std::string computer, std::vector<std::string> segments, Snapshot snapshot,
                  std::string createdClass = {})
      : TableObject("IADs"),
        computer_(std::move(computer)),
        segments_(std::move(segments)),
        snapshot_(std::move(snapshot)),
        created_(snapshot_ == nullptr),
        createdClass_(std::move(createdClass)) {
    property("Name", [this](Args&) { return Variant(name()); });
    property("Class", [this](Args&) { return Variant(key_type()); });
    property("ADsPath", [this](Args&) { return Variant(ads_path(segments_.size())); });
    property("Parent", [this](Args&) {
      return Variant(segments_.empty() ? std::string("IIS:") : ads_path(segments_.size() - 1));
    });
    method("Get", [this](Args& args) { return get_property(dispatch::CStr(dispatch::arg(args, 0))); });
    method("Put", [this](Args& args) {
      put_property(dispatch::CStr(dispatch::arg(args, 0)), dispatch::arg(args, 1));
      return Variant();
    });
    method("GetInfo", [this](Args&) {
      // reload comes first: if it raises, the unsaved puts are still there.
      reload();
      dirty_.clear();
      return Variant();
    });
    method("SetInfo", [this](Args&) {
      set_info();
      return Variant();
    });
    method("Create", [this](Args& args) {
      return create(dispatch::CStr(dispatch::arg(args, 0)), dispatch::CStr(dispatch::arg(args, 1)));
    });
    method("Delete", [this](Args& args) {
      delete_child(dispatch::CStr(dispatch::arg(args, 0)), dispatch::CStr(dispatch::arg(args, 1)));
      return Variant();
    });
    method("_NewEnum", [this](Args&) { return children(); });
  }

  // Interface members go to the table; every other name is a property.
  dispatch::DispatchError Invoke(std::string_view member, dispatch::CallKind kind, Args& args,
                                 Variant& result) noexcept override {
    // Must list the same names as the constructor registers; one left out here would be treated as
    // a property and never reach its handler.
    static constexpr std::array<const char*, 11> MEMBERS = {"Name",   "Class",  "ADsPath", "Parent",
                                                            "Get",    "Put",    "GetInfo", "SetInfo",
                                                            "Create", "Delete", "_NewEnum"};
    if (std::any_of(MEMBERS.begin(), MEMBERS.end(), [&](const char* m) { return same(member, m); }))
      return TableObject::Invoke(member, kind, args, result);
    // Invoke is noexcept, so raised errors are turned into the returned value here.
    return dispatch::attempt([&] {
      if (kind == dispatch::CallKind::Put) {
        put_property(std::string(member), dispatch::arg(args, 0));
        result = Variant();
      } else {
        result = get_property(std::string(member));
      }
    });
  }

 private:
  // The key in the current snapshot, found once per snapshot (the snapshot never changes).
  platform::MetabaseKey key() {
    // Searches again only when the snapshot is not the one key_ came from. An object without a
    // snapshot gets an empty key, on which property reads find nothing.
    if (snapshot_ && keyOf_ != snapshot_.get()) {
      key_ = snapshot_->find(key_path(segments_));
      keyOf_ = snapshot_.get();
    }
    return snapshot_ ? key_ : platform::MetabaseKey();
  }
  std::string name() const { return segments_.empty() ? std::string("LM") : segments_.back(); }
  std::string key_type() { return created_ ? createdClass_ : key().key_type(); }
  // Joins the first depth segments: with "W3SVC" and "1", depth 1 stops after "W3SVC". depth must
  // not exceed the number of segments.
  std::string ads_path(size_t depth) const {
    std::string path = "IIS://" + computer_;
    for (size_t i = 0; i < depth; ++i) path += "/" + segments_[i];
    return path;
  }

  Variant get_property(const std::string& property) {
    if (same(property, "Name")) return Variant(name());
    if (same(property, "KeyType")) return Variant(key_type());
    // Unsaved puts hide the snapshot's value, so a caller reads back what it has just put.
    for (auto it = dirty_.rbegin(); it != dirty_.rend(); ++it) {
      if (same(it->first, property)) return from_stored(property, it->second);
    }
    platform::MetabaseKey current = key();
    // Asking has first tells a property stored as "" from one that is not set, which must raise
    // below.
    if (current.has(property)) return from_stored(property, current.get(property));
    if (has_default(property)) return Variant("");
    dispatch::raise(error(E_PROPERTY_NOT_FOUND, property));
  }

  void put_property(const std::string& property, const Variant& value) {
    // Refusing these at the put reports the error to the caller; Metabase's set would only return
    // false during SetInfo.
    if (property.empty() || same(property, "Name") || same(property, "KeyType"))
      dispatch::raise(error(E_PROPERTY_NOT_SUPPORTED, property));
    // Converted before dirty_ is touched, so a value that fails to convert leaves the earlier puts
    // as they were.
    std::string stored = to_stored(property, value);
    auto known =
        std::find_if(dirty_.begin(), dirty_.end(), [&](const auto& p) { return same(p.first, property); });
    if (known != dirty_.end()) {
      // Replacing in place keeps one entry per property whatever its case; the first spelling put
      // is the one a new attribute gets.
      known->second = stored;
    } else {
      dirty_.emplace_back(property, stored);
    }
  }

  // Reads the key again; unsaved puts stay.
  void reload() {
    Snapshot fresh = load_snapshot();
    // Checked before any member changes, so an object whose key is gone keeps its old snapshot and
    // state.
    if (!fresh->find(key_path(segments_)))
      dispatch::raise(error(E_PATH_NOT_FOUND, ads_path(segments_.size())));
    snapshot_ = std::move(fresh);
    // Comparing addresses alone is not enough: after several reloads a new snapshot may lie where
    // a freed one was, and key() would then return a stale handle.
    keyOf_ = nullptr;
    created_ = false;
  }

  // One locked read-modify-write; `change` raises its own HRESULT.
  template <typename Change>
  void commit(Change change) {
    // The callback can pass out only a bool and a text, so the full error, with its HRESULT, is
    // kept here.
    dispatch::DispatchError refused;
    std::string fileError;
    bool written = platform::update_metabase(
        platform::metabase_file(),
        [&](platform::Metabase& metabase, std::string& reason) {
          refused = dispatch::attempt([&] { change(metabase); });
          reason = refused.description;
          return !refused.failed();
        },
        fileError);
    // Tested before written, because a refusal also makes the update fail, and file_error would
    // then replace the real reason with a guess about the file.
    if (refused.failed()) dispatch::raise(refused);
    if (!written) dispatch::raise(error(file_error(), fileError));
  }

  void set_info() {
    commit([&](platform::Metabase& metabase) {
      platform::MetabaseKey target = metabase.find(key_path(segments_));
      // Create does not look at the file, so both checks happen here, under the lock: the parent
      // must already be saved, and nobody may have added the same name since. create always
      // appends a name, so segments_ is not empty and dropping its last entry is valid.
      if (created_) {
        std::vector<std::string> parentSegments(segments_.begin(), segments_.end() - 1);
        platform::MetabaseKey parent = metabase.find(key_path(parentSegments));
        if (!parent) dispatch::raise(error(E_PATH_NOT_FOUND, ads_path(segments_.size() - 1)));
        if (target) dispatch::raise(error(E_ALREADY_EXISTS, ads_path(segments_.size())));
        target = parent.add(segments_.back(), createdClass_);
      } else if (!target) {
        dispatch::raise(error(E_PATH_NOT_FOUND, ads_path(segments_.size())));
      }
      // Only this object's puts are written, so properties changed by others since the snapshot
      // keep their new values.
      for (const auto& [property, value] : dirty_) target.set(property, value);
    });
    // Reached only when the file was written; after a failure the puts remain for another SetInfo.
    // The reload then turns a created object into a bound one.
    dirty_.clear();
    reload();
  }

  Variant create(const std::string& keyClass, const std::string& childName) {
    // The only check made at this point; a missing parent or a duplicate name shows up at the
    // child's SetInfo.
    if (!is_valid_name(childName)) dispatch::raise(error(E_BAD_PATHNAME, childName));
    std::vector<std::string> childSegments = segments_;
    childSegments.push_back(childName);
    return Variant(std::make_shared<DirectoryObject>(computer_, std::move(childSegments), nullptr, keyClass));
  }

  void delete_child(const std::string& keyClass, const std::string& childName) {
    commit([&](platform::Metabase& metabase) {
      platform::MetabaseKey target = metabase.find(key_path(segments_));
      if (!target) dispatch::raise(error(E_PATH_NOT_FOUND, ads_path(segments_.size())));
      // The name is checked first because find would take "a/b" as a path to a grandchild and ""
      // as the target itself.
      platform::MetabaseKey child =
          is_valid_name(childName) ? target.find(childName) : platform::MetabaseKey();
      // An empty class matches any child; a different class is reported as not found, and nothing
      // is removed.
      if (!child || (!keyClass.empty() && !same(child.key_type(), keyClass)))
        dispatch::raise(error(E_PATH_NOT_FOUND, ads_path(segments_.size()) + "/" + childName));
      target.remove(childName);
    });
    // Keeps the unsaved puts and refreshes the snapshot. An object not yet saved is skipped, since
    // reload would mark it as bound and its SetInfo would no longer create it.
    if (!created_) reload();
  }

  Variant children() {
    // Lists what the file holds now, so created but unsaved children are absent. This object's own
    // snapshot is left alone, and its reads do not change.
    Snapshot fresh = load_snapshot();
    platform::MetabaseKey current = fresh->find(key_path(segments_));
    if (!current) dispatch::raise(error(E_PATH_NOT_FOUND, ads_path(segments_.size())));
    std::vector<Variant> items;
    for (const platform::MetabaseKey& child : current.children()) {
      std::vector<std::string> childSegments = segments_;
      childSegments.push_back(child.name());
      // All children share the one fresh snapshot, so the list is consistent even if the file
      // changes meanwhile.
      items.emplace_back(std::make_shared<DirectoryObject>(computer_, std::move(childSegments), fresh));
    }
    return Variant::array(std::move(items));
  }

  // Spelled as the caller wrote it, and repeated that way in each ADsPath.
  std::string computer_;
  std::vector<std::string> segments_;        // key names below LM, as the file spells them
  Snapshot snapshot_;                        // null until a created object is saved
  const MetabaseSnapshot* keyOf_ = nullptr;  // the snapshot key_ was found in
  // Points into the snapshot's tree, so it may be used only while keyOf_ equals the held snapshot.
  platform::MetabaseKey key_;
  bool created_;
  // Serves as the class until the first save; after that the type is read from the snapshot.
  std::string createdClass_;
  std::vector<std::pair<std::string, std::string>> dirty_;  // puts since the last SetInfo, in order
};

}  // namespace

dispatch::DispatchError GetObject(std::string_view path, dispatch::ObjectRef& object) noexcept {
  return dispatch::attempt([&] {
    AdsPath parsed;
    if (int32_t refused = parse_path(path, parsed)) dispatch::raise(error(refused, std::string(path)));
    std::string computerName;
    platform::read_registry_string(COMPUTER_NAME_KEY, "ComputerName", computerName);
    // When the registry gives no name, computerName stays empty and only "localhost" binds.
    if (!same(parsed.computer, "localhost") &&
        !(computerName.size() > 0 && same(parsed.computer, computerName)))
      dispatch::raise(error(E_BAD_NETPATH, parsed.computer));
    Snapshot snapshot = load_snapshot();
    // The names as the file spells them, found without regard to case.
    std::string keyPath = "LM";
    platform::MetabaseKey key = snapshot->find(keyPath);
    std::vector<std::string> stored;
    for (const std::string& segment : parsed.segments) {
      keyPath += "/" + segment;
      key = snapshot->find(keyPath);
      if (!key) dispatch::raise(error(E_PATH_NOT_FOUND, std::string(path)));
      stored.push_back(key.name());
    }
    // Matters for a path without segments, where the loop has tested nothing and LM itself may be
    // missing.
    if (!key) dispatch::raise(error(E_PATH_NOT_FOUND, std::string(path)));
    // Assigned last, so a failed bind leaves the caller's reference as it was.
    object = std::make_shared<DirectoryObject>(parsed.computer, std::move(stored), std::move(snapshot));
  });
}

}  // namespace adsi
