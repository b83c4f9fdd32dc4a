// The previous version's per-site policy file, read into the current names
// and value forms.
#include "importer/legacy_policy.h"

#include <charconv>
#include <vector>

#include "importer/ini_file.h"
#include "platform/dispatch/raise.h"
#include "platform/profile.h"
#include "policy/text_rules.h"

namespace importer {
namespace {

// Converts one old site file into a policy of nested dictionaries. LoadIF adds the section
// dictionaries one after another and fills each before starting the next: sections with fixed keys
// go through the Rename tables, while methods, keywords and folders are walked by their key lists.
// An error raised on the way ends the load with false and leaves in the policy what was added so
// far. After a successful load, section() and entry() read the result.
struct Rename {
  const char* from;
  const char* to;
};

// The left names are looked up in the old file, so their spelling, "Querey" included, must match
// what it holds. "Querey=1,4096" becomes "Query" with "1,4096".
constexpr Rename BUFFERS[] = {
    {"URL", "URL"},
    {"Querey", "Query"},
    {"PostQuery", "PostQuery"},
    {"QueryVariableLength", "QueryVariable"},
    {"QueryDataLength", "QueryData"},
    {"Header", "Header"},
    {"Accept", "Accept"},
    {"Referer", "Referer"},
    {"Accept-Language", "Accept-Language"},
    {"Accept-Encoding", "Accept-Encoding"},
    {"User-Agent", "User-Agent"},
    {"Host", "Host"},
    {"Connection", "Connection"},
    {"Cookie", "Cookie"},
    {"If-Modified-Since", "If-Modified-Since"},
    {"If-None-Match", "If-None-Match"},
    {"Authorization", "Authorization"},
    {"Transfer-Coding", "TransferCoding"},
};

constexpr Rename SHELLCODE[] = {
    {"High Bit Shellcode Protection in URL", "URL"},
    {"High Bit Shellcode Protection in Query", "Query"},
    {"High Bit Shellcode Protection in Header", "Header"},
    {"High Bit Shellcode Protection in Post Data", "Post"},
};

constexpr Rename WEB_APPS[] = {
    {"Allow FrontPage Server Extensions", "FrontpageServerExtensions"},
    {"Enable Outlook Web Access 2000", "OutlookWebAccess"},
};

constexpr Rename PROTECT[] = {
    {"Protect against Directory Traversal Exploits in URL", "DTE_URL"},
    {"Protect against Directory Traversal Exploits in Headers", "DTE_Header"},
    {"Protect against Directory Traversal Exploits in Query String", "DTE_QueryString"},
    {"Protect against Directory Traversal Exploits in Post Data", "DTE_PostData"},
    {"Protect against Encoding Abuse Exploits in URL", "EAE_URL"},
    {"Protect against Encoding Abuse Exploits in Headers", "EAE_Header"},
    {"Protect against Encoding Abuse Exploits in Query String", "EAE_QueryString"},
    {"Protect against Encoding Abuse Exploits in Post Data", "EAE_PostData"},
};

// Used when a keyword's value has no comma: "cmd=1" becomes "1,15,cmd".
constexpr int DEFAULT_KEYWORD_MASK = 15;

bool same_text(std::string_view a, std::string_view b) { return policy::equal_ignoring_case(a, b); }

// The old file: only keys it holds are carried over.
class OldFile : public IniFile {
 public:
  using IniFile::IniFile;
  // A key with an empty value counts as present, so it is carried over rather than left to
  // inherit.
  bool has(std::string_view section, std::string_view key) const { return find(section, key).has_value(); }
  std::vector<std::string> shadowed(std::string_view section) const {
    return platform::profile_shadowed_keys(path(), section);
  }
};

// The policy shares ownership of the returned dictionary, so entries added after this call appear
// in the policy.
std::shared_ptr<dispatch::Dictionary> add_section(dispatch::Dictionary& policy, const char* name) {
  auto dictionary = std::make_shared<dispatch::Dictionary>();
  policy.add(name, dispatch::Variant(dictionary));
  return dictionary;
}

void skip(common::Globals& g, const char* section, const std::string& key) {
  g.log(std::string("LoadIF:skip:") + section + ":" + key);
}

// Keys that repeat an earlier one in another case never reach the key list;
// they are dropped all the same, so they are told like any other skip.
void skip_shadowed(common::Globals& g, const OldFile& old, const char* section) {
  for (const std::string& key : old.shadowed(section)) skip(g, section, key);
}

// A 16-bit integer, blanks around it allowed, as the runtime converts text.
bool parse_mask(std::string_view text, int& mask) {
  size_t first = text.find_first_not_of(' ');
  size_t last = text.find_last_not_of(' ');
  // Blank text is no number, so a value such as "1," is refused and does not fall back to the
  // default mask.
  if (first == std::string_view::npos) return false;
  text = text.substr(first, last - first + 1);
  // from_chars takes no leading plus sign, so it is removed first: " +8 " gives 8.
  if (text.starts_with('+')) text.remove_prefix(1);
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mask);
  // The whole text must be used up and fit 16 bits: "8x" and "40000" both fail.
  return error == std::errc() && end == text.data() + text.size() && mask >= -32768 && mask <= 32767;
}

// Adds under the upper-cased name, or logs and skips when it cannot stand in
// the comma-separated value or its upper-cased name is taken already.
bool add_named(common::Globals& g, dispatch::Dictionary& to, const char* section, const std::string& name,
               const std::string& item) {
  // The key is upper-cased so that names differing only in case collide, but the item keeps the
  // name as written: "Get=1" is stored under "GET" as "1,Get".
  std::string key = policy::upper_case(name);
  if (name.find(',') != std::string::npos || to.exists(key)) {
    skip(g, section, name);
    return false;
  }
  to.add(key, item);
  return true;
}

// Presence is tested first because ReadBufferEntry answers "0," for a missing key, which would be
// stored as a real setting instead of letting the site inherit.
void read_buffers(common::Globals& g, const OldFile& old, const std::string& path, dispatch::Dictionary& to) {
  for (const Rename& r : BUFFERS)
    if (old.has("Buffers", r.from)) to.add(r.to, ReadBufferEntry(g, path, r.from));
}

void read_methods(common::Globals& g, const OldFile& old, dispatch::Dictionary& to) {
  for (const std::string& name : old.keys("Methods")) {
    // TRACE is passed over without a skip line, unlike the entries that add_named refuses.
    if (same_text(name, "TRACE")) continue;
    add_named(g, to, "Methods", name, std::to_string(flag_of(old.value("Methods", name))) + "," + name);
  }
  skip_shadowed(g, old, "Methods");
}

void read_keywords(common::Globals& g, const OldFile& old, dispatch::Dictionary& to) {
  for (const std::string& name : old.keys("Keywords")) {
    if (same_text(name, "WINNT")) continue;
    std::string value = old.value("Keywords", name);
    int mask = DEFAULT_KEYWORD_MASK;
    size_t comma = value.find(',');
    // Everything after the first comma must be the mask: "1,7" gives 7, while "1,7,x" is skipped
    // and logged.
    if (comma != std::string::npos && !parse_mask(std::string_view(value).substr(comma + 1), mask)) {
      skip(g, "Keywords", name);
      continue;
    }
    add_named(g, to, "Keywords", name,
              std::to_string(flag_of(value)) + "," + std::to_string(mask) + "," + name);
  }
  skip_shadowed(g, old, "Keywords");
}

// Values are copied unchanged here, with no reduction to a flag digit as for shellcode entries.
void copy_renamed(const OldFile& old, const char* section, const Rename* table, size_t count,
                  dispatch::Dictionary& to) {
  for (size_t i = 0; i < count; ++i)
    if (old.has(section, table[i].from)) to.add(table[i].to, old.value(section, table[i].from));
}

void read_errors(const OldFile& old, dispatch::Dictionary& to) {
  // Both keys are needed, or no 404 entry is made. "1" and "/e.htm" give "1,1,/e.htm".
  if (old.has("Files", "Enable404Log") && old.has("Files", "ErrorFile"))
    to.add("404file", old.value("Files", "Enable404Log") + ",1," + old.value("Files", "ErrorFile"));
  if (old.has("Files", "ErrorFile406")) to.add("406file", "1,1," + old.value("Files", "ErrorFile406"));
}

void read_folders(common::Globals& g, const OldFile& old, dispatch::Dictionary& to) {
  int counter = 0;
  for (const std::string& folder : old.keys("Paths")) {
    // The filter reads a folder entry up to its first comma: a shorter
    // prefix would allow more than the old version did.
    if (folder.find(',') != std::string::npos) {
      skip(g, "Paths", folder);
      continue;
    }
    std::string item = std::to_string(flag_of(old.value("Paths", folder)));
    // Appended as a character, since the string literal "\0" would add nothing. Flag 1 and folder
    // "/a" are stored as "1", a NUL, then "/a".
    item += '\0';
    // The counter moves only for folders that are kept, so the keys run "1", "2", "3" without gaps
    // after a skip.
    to.add(std::to_string(++counter), item + folder);
  }
  skip_shadowed(g, old, "Paths");
}

}  // namespace

// Looks at one character only: "12" gives 1, while " 1", "yes" and an empty value give 0.
int flag_of(std::string_view value) {
  return !value.empty() && value[0] >= '0' && value[0] <= '9' ? value[0] - '0' : 0;
}

std::string ReadBufferEntry(common::Globals& g, const std::string& path, const std::string& key) {
  std::string value;
  // An error raised by this read is caught here and does not stop LoadIF; the value stays empty
  // and the result is "0,".
  dispatch::attempt([&] { value = OldFile(g, path).value("Buffers", key); });
  std::string size;
  size_t first = value.find(',');
  if (first != std::string::npos) {
    size_t second = value.find(',', first + 1);
    // Without a second comma the size runs to the end: "1,4096" keeps its limit.
    size = value.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  }
  // The comma is written even when no size was found: "1" becomes "1,", and "1,100,x" becomes
  // "1,100".
  return std::to_string(flag_of(value)) + "," + size;
}

std::string ReadShellCodeEntry(common::Globals& g, const std::string& path, const std::string& key) {
  std::string value;
  dispatch::attempt([&] { value = OldFile(g, path).value("ShellCode", key); });
  // Text after the first digit is dropped, and a failed read gives "0".
  return std::to_string(flag_of(value));
}

// Each section is added even when the old file has nothing for it, so after success section()
// finds every one. After false the policy may be partly filled.
bool LoadIF(common::Globals& g, const std::string& path, dispatch::Dictionary& policy) {
  dispatch::DispatchError error = dispatch::attempt([&] {
    OldFile old(g, path);
    read_buffers(g, old, path, *add_section(policy, "Buffers"));
    read_methods(g, old, *add_section(policy, "Methods"));
    auto shellcode = add_section(policy, "ShellCode");
    for (const Rename& r : SHELLCODE)
      if (old.has("ShellCode", r.from)) shellcode->add(r.to, ReadShellCodeEntry(g, path, r.from));
    read_keywords(g, old, *add_section(policy, "Keywords"));
    copy_renamed(old, "WebApps", WEB_APPS, std::size(WEB_APPS), *add_section(policy, "Web Applications"));
    copy_renamed(old, "Misc", PROTECT, std::size(PROTECT), *add_section(policy, "Protect"));
    read_errors(old, *add_section(policy, "Error"));
    read_folders(g, old, *add_section(policy, "Folders"));
  });
  return !error;
}

dispatch::Dictionary& section(dispatch::Dictionary& policy, std::string_view name) {
  dispatch::Variant item = policy.item(std::string(name));
  if (!item.is_object() || !item.object()) dispatch::raise(dispatch::err::ElementNotFound, std::string(name));
  // The cast is unchecked and relies on the policy's objects being the dictionaries that
  // add_section stored. The reference stays valid while the policy holds that entry.
  return static_cast<dispatch::Dictionary&>(*item.object());
}

// A missing section raises an error through section(), whereas an item that is not text reads as
// "".
std::string entry(dispatch::Dictionary& policy, std::string_view name, std::string_view key) {
  dispatch::Variant item = section(policy, name).item(std::string(key));
  return item.is_text() ? item.text() : "";
}

}  // namespace importer
