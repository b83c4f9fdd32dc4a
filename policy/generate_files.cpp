// Policy file generation from the settings template.
#include "policy/generate_files.h"

#include <limits>
#include <set>

#include "policy/folders.h"
#include "policy/policy_file_io.h"

namespace policy::webs {
namespace {

// Policy files are put together as text in memory from template sections, then written in one go.
// BuildWeb and BuildAllSections each create one Builder, pass it the sections that belong to their
// file in template order, and hand the text to finish. For a section the Builder writes the static
// lines, then the action lines, then the companion section that BuildDynamicSection derives from
// the static ones. The order matters, because the next-key placeholder and the folder action read
// the keys written so far. The first failing section ends the build, and its message travels
// through the Builder's error to the log.
constexpr const char* CRLF = "\r\n";

// A generated INI file in memory: its lines, and the keys written so far
// under each section (the next-key placeholder and the folder action read them).
class GeneratedIni {
 public:
  void header(const std::string& section) {
    lines_.push_back("[" + section + "]");
    current_ = section;
  }
  // The key is the text before the first "=", so "3=a=b" is recorded as "3". Text without "=" is
  // still written but records no key.
  void line(const std::string& text) {
    lines_.push_back(text);
    size_t equals = text.find('=');
    if (equals != std::string::npos) keys_[lower_case(current_)].push_back(text.substr(0, equals));
  }
  void raw(const std::string& text) { lines_.push_back(text); }
  // Indexing creates an empty list for a section not written yet, so callers get a valid reference
  // and test it for emptiness.
  const std::vector<std::string>& keys_of(const std::string& section) { return keys_[lower_case(section)]; }
  std::string text() const {
    std::string out;
    for (const std::string& line : lines_) out += line + CRLF;
    return out;
  }

 private:
  std::vector<std::string> lines_;
  std::string current_;
  std::unordered_map<std::string, std::vector<std::string>> keys_;
};

struct HighBitLanguage {
  const char* id;
  std::set<int> accented;
};

// The ids are in upper case because HighBitNumbers upper-cases its argument before it compares
// them.
const HighBitLanguage HIGH_BIT_LANGUAGES[] = {
    {"40C", {194, 196, 202, 203, 206, 207, 212, 214, 219, 220, 224, 226,
             228, 231, 232, 233, 234, 235, 238, 239, 244, 246, 251, 252}},
    {"407", {196, 203, 214, 220, 223, 228, 235, 246, 252}},
    {"410",
     {192, 193, 200, 201, 204, 205, 210, 211, 217, 218, 224, 225, 232, 233, 236, 237, 242, 243, 249, 250}},
    {"C0A", {161, 191, 193, 209, 225, 233, 237, 241, 243, 250, 252}},
};

// The contribution of each sub-field of a "+" group summed as a 16-bit number.
bool sum_group(pugi::xml_node fields, pugi::xml_node item, const std::string& group,
               const OrderedMap<std::string>* baseLines, int& sum, std::string& error) {
  sum = 0;
  for (const std::string& sub : split(group, '+')) {
    pugi::xml_node child = item.child(sub.c_str());
    if (!child) {
      error = "item " + text_of(item, "key") + " has no field " + sub;
      return false;
    }
    // With base lines given, a text that equals one of their keys is replaced by that line's
    // value; a text with no match counts as it stands.
    std::string text = child.text().get();
    if (baseLines != nullptr) {
      if (const std::string* resolved = baseLines->find(text)) text = *resolved;
    }
    pugi::xml_node field = find_field(fields, sub);
    // A BITVAL field adds its whole bit value for any text but "0", an empty one included. Bit
    // values 1 and 8 with the texts "1" and "0" therefore add 1 and 0.
    int64_t part = text_of(field, "type") == "BITVAL"
                       ? (text == "0" ? 0 : leading_integer(text_of(field, "Bitval")))
                       : leading_integer(text);
    // The addition is done in 64 bits and checked after each part, so 32767 followed by 1 fails
    // even if a later negative part would bring the sum back into range.
    int64_t total = static_cast<int64_t>(sum) + part;
    if (total < std::numeric_limits<int16_t>::min() || total > std::numeric_limits<int16_t>::max()) {
      error = "the sum of " + group + " of item " + text_of(item, "key") + " exceeds 16 bits";
      return false;
    }
    sum = static_cast<int>(total);
  }
  return true;
}

// A missing element is an error, while an element that is present but empty succeeds with "".
bool field_text(pugi::xml_node item, const std::string& name, std::string& text, std::string& error) {
  pugi::xml_node child = item.child(name.c_str());
  if (!child) {
    error = "item " + text_of(item, "key") + " has no field " + name;
    return false;
  }
  text = child.text().get();
  return true;
}

// The highest numeric key among `keys`, or nothing.
std::optional<int64_t> highest_key(const std::vector<std::string>& keys) {
  std::optional<int64_t> highest;
  for (const std::string& key : keys) {
    // Keys that are not whole numbers are passed over, and the rest compare as numbers, so "10"
    // ranks above "9".
    if (!is_integer_text(key)) continue;
    int64_t value = leading_integer(key);
    if (!highest || value > *highest) highest = value;
  }
  return highest;
}

// Builds the text of one file. Output and error build up over the section calls, so each file
// needs a new Builder. The store, template and options are held by reference and must outlive it.
class Builder {
 public:
  Builder(PolicyStore& store, const Template& tmpl, const BuildOptions& options)
      : store_(store), tmpl_(tmpl), options_(options) {}

  // One section: its header, its static lines, its actions and its companion.
  bool section(pugi::xml_node section, const WebSite* site, const std::filesystem::path& path,
               bool runActions) {
    std::string name = text_of(section, "sectionname");
    out_.header(name);
    std::string companion = text_of(section, "dynamicsection");
    OrderedMap<std::string> baseLines;
    ReadWriteFormat rw;
    // The header is already out at this point, so a section without a usable format leaves just
    // its header in the file and the build goes on.
    if (!parse_read_write_format(text_of(section, "readwriteformat"), rw)) return true;
    for (pugi::xml_node item : section.child("staticitems").children("item")) {
      std::string line;
      if (!item_line(section, item, rw, line)) return false;
      // The companion section looks values up by base key: the line "5=1" is stored as 5 -> "1",
      // and a companion field holding "5" then counts as 1. A repeated key would make that lookup
      // ambiguous, so it fails the build.
      if (!companion.empty()) {
        std::vector<std::string> parts = split(line, '=');
        if (!baseLines.insert(parts[0], parts.size() > 1 ? parts[1] : std::string())) {
          error_ = "the key " + parts[0] + " of section " + name + " occurs twice";
          return false;
        }
      }
      out_.line(line);
    }
    // The site is dereferenced only here, which is why a caller without a site must pass false for
    // runActions.
    if (runActions) {
      for (pugi::xml_node action : section.child("dynamicitems").children("action")) {
        if (!run_action(action.text().get(), *site, path)) return false;
      }
    }
    if (!companion.empty()) {
      out_.header(companion);
      std::string lines = BuildDynamicSection(store_, tmpl_, companion, baseLines);
      // Lines end in CR LF, so cutting at LF leaves the CR on each piece and can leave an empty
      // last piece. Skipping empty pieces also keeps size() - 1 from wrapping around.
      for (const std::string& line : split(lines, '\n')) {
        if (!line.empty()) out_.line(line.substr(0, line.size() - 1));  // without its CR
      }
      out_.raw("");
    }
    return true;
  }

  GeneratedIni& out() { return out_; }
  const std::string& error() const { return error_; }

 private:
  bool item_line(pugi::xml_node section, pugi::xml_node item, const ReadWriteFormat& rw, std::string& line) {
    std::string key;
    if (!field_text(item, rw.keyField, key, error_)) return false;
    line = key + "=";
    for (size_t i = 0; i < rw.valueFields.size(); ++i) {
      if (i > 0) line += ",";
      const std::string& field = rw.valueFields[i];
      if (field.find('+') != std::string::npos) {
        int sum = 0;
        // No base lines are passed, so the fields of a static item count by their own text.
        if (!sum_group(section, item, field, nullptr, sum, error_)) return false;
        line += std::to_string(sum);
      } else {
        std::string text;
        if (!field_text(item, field, text, error_)) return false;
        line += text;
      }
    }
    // Placeholders are replaced in the assembled line, so they work in the key as well as in the
    // values.
    line = replace_all(line, "%%ROOT_PATH%%", store_.rootPath.string());
    if (line.find("%%HIGHBIT_NUMBERS%%") != std::string::npos) {
      line = replace_all(line, "%%HIGHBIT_NUMBERS%%",
                         HighBitNumbers(options_.fullHighBitList ? "" : store_.localId));
    }
    if (line.find("%%NEXTKEY%%") != std::string::npos) {
      // This takes the last [Folders] key written, not the highest: after the keys 0 and 7 the
      // placeholder becomes 8. The [Folders] lines must come earlier in the template, or the build
      // fails.
      const std::vector<std::string>& folders = out_.keys_of("Folders");
      if (folders.empty() || !is_integer_text(folders.back())) {
        error_ = "%%NEXTKEY%% needs a numeric last [Folders] key";
        return false;
      }
      line = replace_all(line, "%%NEXTKEY%%", std::to_string(leading_integer(folders.back()) + 1));
    }
    return true;
  }

  bool run_action(const std::string& action, const WebSite& site, const std::filesystem::path& path) {
    if (action == "GETVIRTUALFOLDERS") {
      // The source adds to this table, so folders left from an earlier build would otherwise end
      // up in this file. The current site file stays set to this path after the build.
      store_.newFolders.clear();
      store_.currentWebIni = path;
      VirtualFolderSource source = options_.virtualFolders != nullptr ? options_.virtualFolders : &GetVirtual;
      source(store_, store_.metabasePath + "/" + trim_blanks(site.name) + "/Root", true);
      // Keys run on after the highest one, so a folder line never hides another.
      std::optional<int64_t> highest = highest_key(out_.keys_of("Folders"));
      // With the keys 0, 2 and 5 present the first folder gets 6; with no numeric key it gets 0.
      int64_t n = highest ? *highest + 1 : 0;
      for (const auto& [index, folder] : store_.newFolders) {
        out_.line(std::to_string(n++) + "=" + folder.state + "," + folder.path);
      }
    } else if (action == "GETROOTURL") {
      // Site "3" gives the line "1=web3-0,0,/".
      out_.line("1=web" + site.name + "-0,0,/");
    }
    // An action name that matches neither branch adds nothing and counts as success.
    return true;
  }

  PolicyStore& store_;
  const Template& tmpl_;
  const BuildOptions& options_;
  GeneratedIni out_;
  std::string error_;
};

// Writes the built text, or on failure makes sure no file is left at `path`.
bool finish(const std::filesystem::path& path, bool built, const std::string& text, bool newFileOnly,
            std::string& error) {
  if (built && (newFileOnly ? create_policy_file(path, text) : write_policy_file(path, text))) return true;
  // After a failed build the error already holds the Builder's message, so only a failed write
  // sets one here.
  if (built) error = path.string() + " could not be written";
  remove_policy_file(path);
  return false;
}

// Sections marked AllSection belong to BuildAllSections alone. For the others, Global 0 means site
// files only, 1 the global policy only, and another value such as 2 means both.
bool selected_for(pugi::xml_node section, bool global) {
  if (number_of(section, "AllSection") != 0) return false;
  int16_t where = number_of(section, "Global");
  return global ? where != 0 : where != 1;
}

}  // namespace

// An id that matches no language, the empty one included, leaves nothing out and gives all 128
// numbers. For "407" nine numbers are skipped and 119 remain.
std::string HighBitNumbers(const std::string& localId) {
  std::string id = upper_case(localId);
  const std::set<int>* skip = nullptr;
  for (const HighBitLanguage& language : HIGH_BIT_LANGUAGES) {
    if (id == language.id) skip = &language.accented;
  }
  std::string list;
  for (int n = 128; n <= 255; ++n) {
    if (skip != nullptr && skip->count(n) != 0) continue;
    if (!list.empty()) list += ",";
    list += std::to_string(n);
  }
  return list;
}

bool CreateOption(PolicyStore& store, const std::filesystem::path& path) {
  store.host.log("CreateOption:enter");
  std::string text = std::string("[General]") + CRLF + "Refresh=60" + CRLF + "[EventTypes]" + CRLF;
  for (const char* line : {"VHB=1,9", "VKW=1,9", "VLD=1,9", "VFE=1,6", "VBS=1,9", "VME=1,9"}) {
    text += std::string(line) + CRLF;
  }
  if (!write_policy_file(path, text)) {
    store.host.log("CreateOption:err:" + path.string() + " could not be written");
    store.host.log("CreateOption:exit:failed");
    return false;
  }
  store.host.log("CreateOption:exit:ok");
  return true;
}

bool BuildWeb(PolicyStore& store, const std::filesystem::path& path, const WebSite& site,
              const Template& tmpl, const BuildOptions& options) {
  // The importer builds only web0.ini and names its lines after that.
  const std::string tag = options.importerLog ? "BuildWeb0INI" : "BuildWeb";
  const std::string name = options.importerLog ? "" : site.name;
  store.host.log(options.importerLog ? tag + ":enter" : tag + ":enter:web:" + name);
  // The site name alone decides which opening block is written and which template sections are
  // selected.
  bool global = site.name == GLOBAL_SITE_NAME;
  Builder builder(store, tmpl, options);
  if (global) {
    builder.out().header("IfFileExist");
    builder.out().line("Check=1");
  } else {
    // A line break in the server comment would start new lines in the file.
    std::string description = replace_all(replace_all(site.description, "\r", " "), "\n", " ");
    builder.out().header("web");
    builder.out().line("Name=" + description);
  }
  bool built = true;
  for (pugi::xml_node section : sections_of(tmpl)) {
    if (!selected_for(section, global)) continue;
    if (!builder.section(section, &site, path, true)) {
      built = false;
      break;
    }
  }
  // This is a copy because finish may replace the message when the write fails.
  std::string error = builder.error();
  if (!finish(path, built, builder.out().text(), options.newFileOnly, error)) {
    store.host.log(tag + ":err:" + error);
    store.host.log(tag + ":exit:failed:" + name);
    return false;
  }
  store.host.log("BuildWeb:exit:ok:" + name);
  return true;
}

bool BuildAllSections(PolicyStore& store, const Template& tmpl, const BuildOptions& options) {
  store.host.log("BuildAllSections:enter:");
  Builder builder(store, tmpl, options);
  bool built = true;
  for (pugi::xml_node section : sections_of(tmpl)) {
    if (number_of(section, "AllSection") == 0) continue;
    // These sections belong to no site, so their actions are not run and the null site is never
    // read.
    if (!builder.section(section, nullptr, store.allSectionsIni, false)) {
      built = false;
      break;
    }
  }
  std::string error = builder.error();
  if (!finish(store.allSectionsIni, built, builder.out().text(), options.newFileOnly, error)) {
    store.host.log("BuildAllSections:err:" + error);
    return false;
  }
  store.host.log("BuildAllSections:exit:ok:");
  return true;
}

std::string BuildDynamicSection(PolicyStore& store, const Template& tmpl, const std::string& name,
                                const OrderedMap<std::string>& baseLines) {
  pugi::xml_node section = find_dynamic_section(tmpl, name);
  if (!section) return {};
  ReadWriteFormat rw;
  if (!parse_read_write_format(text_of(section, "readwriteformat"), rw)) return {};
  std::string result;
  for (pugi::xml_node item : section.child("staticitems").children("item")) {
    std::string error;
    std::string line;
    // Once a field fails, ok stops the loop and the partly built line is dropped below.
    bool ok = field_text(item, rw.keyField, line, error);
    line += "=";
    for (size_t i = 0; ok && i < rw.valueFields.size(); ++i) {
      if (i > 0) line += ",";
      const std::string& field = rw.valueFields[i];
      if (field.find('+') != std::string::npos) {
        int sum = 0;
        ok = sum_group(section, item, field, &baseLines, sum, error);
        // Each "state" written so far stands for "is any of the group's bits on".
        line = replace_all(line, "state", sum > 0 ? "1" : "0") + std::to_string(sum);
      } else if (field == "state") {
        // The word is a placeholder until a later "+" group in the same item supplies its sum.
        // With the fields state and a+b under key 5, a sum of 9 turns "5=state," into "5=1,9", and
        // a sum of 0 gives "5=0,0".
        line += "state";
      } else {
        std::string text;
        ok = field_text(item, field, text, error);
        line += text;
      }
    }
    // A bad companion item is logged and left out while the others still go in; the caller is not
    // told, unlike with a static item, which fails the build.
    if (!ok) {
      store.host.log("BuildWeb:err:" + error);
      continue;
    }
    result += line + CRLF;
  }
  return result;
}

}  // namespace policy::webs
