// INI profile files: parsing, a stat-validated parse cache, and writes that
// replace the whole file atomically under a per-file lock.
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "platform/atomic_file.h"
#include "platform/file_version.h"
#include "platform/files.h"
#include "platform/regular_file.h"
#include "platform/sysroot.h"

namespace platform {
namespace {

struct Line {
  std::string text;  // without its line end
  std::string eol;   // "\r\n", "\n" or "" for a last line without one
};

// A piece of the file's text.
struct Span {
  size_t at = 0;
  size_t length = 0;
};

struct Entry {
  Span key;
  Span value;
  size_t line;
  bool first = false;  // the first entry of its name in its section: the one reads see
};

struct Section {
  Span name;
  size_t line;
  size_t firstEntry;  // its entries: entries[firstEntry, firstEntry + entryCount)
  size_t entryCount;
  size_t firstKey;  // its keys by name: keyOrder[firstKey, firstKey + keyCount)
  size_t keyCount;
};

// The file's text and an index into it: sections and entries in file order,
// and per section the index of each key's first entry sorted by its name
// without regard to case (a binary search, no copy of any name). A file is
// a handful of blocks, however many lines it has. Writes edit the lines and
// index the new text afresh.
struct ParsedIni {
  std::string source;
  size_t lineCount = 0;
  std::vector<Section> sections;
  std::vector<Entry> entries;
  std::vector<size_t> keyOrder;      // entry indexes, per section
  std::vector<size_t> sectionOrder;  // section indexes, first of each name

  std::string_view text(Span span) const { return std::string_view(source).substr(span.at, span.length); }
  std::string_view key(const Entry& entry) const { return text(entry.key); }
  std::string_view value(const Entry& entry) const { return text(entry.value); }
  std::string_view name(const Section& section) const { return text(section.name); }
};

constexpr const char* CRLF = "\r\n";

std::string_view trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
  return text.substr(begin, end - begin);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Orders names by length, then by their lower-cased bytes: equal exactly
// when they are equal without regard to case, and most pairs differ in length.
int compare_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(lower(a[i]));
    auto y = static_cast<unsigned char>(lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::vector<Line> split_lines(std::string_view contents) {
  std::vector<Line> lines;
  lines.reserve(static_cast<size_t>(std::count(contents.begin(), contents.end(), '\n')) + 1);
  size_t start = 0;
  while (start < contents.size()) {
    size_t newline = contents.find('\n', start);
    Line line;
    if (newline == std::string_view::npos) {
      line.text = contents.substr(start);
      start = contents.size();
    } else {
      line.text = contents.substr(start, newline - start);
      line.eol.push_back('\n');
      start = newline + 1;
    }
    if (!line.eol.empty() && !line.text.empty() && line.text.back() == '\r') {
      line.text.pop_back();
      line.eol = CRLF;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Sorts `order` by name (ties in file order) and keeps the first of each name.
template <typename NameOf>
void keep_first_by_name(std::vector<size_t>& order, size_t from, NameOf nameOf) {
  auto begin = order.begin() + static_cast<long>(from);
  std::sort(begin, order.end(), [&](size_t a, size_t b) {
    int c = compare_nocase(nameOf(a), nameOf(b));
    return c != 0 ? c < 0 : a < b;
  });
  order.erase(std::unique(begin, order.end(),
                          [&](size_t a, size_t b) { return compare_nocase(nameOf(a), nameOf(b)) == 0; }),
              order.end());
}

// Indexes the sections and entries of `ini.source`. A line's text is as
// split_lines gives it; its trimmed text, which alone is indexed, is the same
// with or without the carriage return before its newline.
void index_source(ParsedIni& ini) {
  const std::string_view all = ini.source;
  auto span = [&](std::string_view piece) {
    return Span{static_cast<size_t>(piece.data() - all.data()), piece.size()};
  };
  size_t lineNumber = 0;
  size_t start = 0;
  while (start < all.size()) {
    size_t newline = all.find('\n', start);
    size_t end = newline == std::string_view::npos ? all.size() : newline;
    std::string_view text = trim(all.substr(start, end - start));
    const size_t i = lineNumber++;
    start = end + 1;
    if (text.empty() || text[0] == ';') continue;
    if (text[0] == '[') {
      size_t close = text.find(']');
      std::string_view name = text.substr(1, close == std::string_view::npos ? text.size() - 1 : close - 1);
      ini.sections.push_back(Section{span(trim(name)), i, ini.entries.size(), 0, 0, 0});
      continue;
    }
    if (ini.sections.empty()) continue;  // lines before the first section belong to none
    size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = trim(text.substr(0, equals));
    if (key.empty()) continue;
    ini.entries.push_back(Entry{span(key), span(trim(text.substr(equals + 1))), i});
    ++ini.sections.back().entryCount;
  }
  ini.lineCount = lineNumber;

  ini.keyOrder.reserve(ini.entries.size());
  for (Section& section : ini.sections) {
    section.firstKey = ini.keyOrder.size();
    for (size_t e = 0; e < section.entryCount; ++e) ini.keyOrder.push_back(section.firstEntry + e);
    keep_first_by_name(ini.keyOrder, section.firstKey, [&](size_t e) { return ini.key(ini.entries[e]); });
    section.keyCount = ini.keyOrder.size() - section.firstKey;
    for (size_t k = section.firstKey; k < ini.keyOrder.size(); ++k) ini.entries[ini.keyOrder[k]].first = true;
  }
  ini.sectionOrder.reserve(ini.sections.size());
  for (size_t s = 0; s < ini.sections.size(); ++s) ini.sectionOrder.push_back(s);
  keep_first_by_name(ini.sectionOrder, 0, [&](size_t s) { return ini.name(ini.sections[s]); });
}

ParsedIni parse(std::string contents) {
  ParsedIni ini;
  ini.source = std::move(contents);
  index_source(ini);
  return ini;
}

std::string serialize(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& line : lines) {
    out += line.text;
    out += line.eol;
  }
  return out;
}

const Section* find_section(const ParsedIni& ini, std::string_view name) {
  auto it = std::lower_bound(
      ini.sectionOrder.begin(), ini.sectionOrder.end(), name,
      [&](size_t s, std::string_view n) { return compare_nocase(ini.name(ini.sections[s]), n) < 0; });
  if (it == ini.sectionOrder.end() || compare_nocase(ini.name(ini.sections[*it]), name) != 0) return nullptr;
  return &ini.sections[*it];
}

const Entry* find_entry(const ParsedIni& ini, const Section& section, std::string_view key) {
  auto begin = ini.keyOrder.begin() + static_cast<long>(section.firstKey);
  auto end = begin + static_cast<long>(section.keyCount);
  auto it = std::lower_bound(begin, end, key, [&](size_t e, std::string_view k) {
    return compare_nocase(ini.key(ini.entries[e]), k) < 0;
  });
  if (it == end || compare_nocase(ini.key(ini.entries[*it]), key) != 0) return nullptr;
  return &ini.entries[*it];
}

// The entries of a section in file order.
std::span<const Entry> entries_of(const ParsedIni& ini, const Section& section) {
  return std::span<const Entry>(ini.entries).subspan(section.firstEntry, section.entryCount);
}

// ---- file names: case-insensitive as on the original system ---------------

bool path_exists(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// ---- parse cache ------------------------------------------------------------

struct CacheEntry {
  FileVersion version;
  std::shared_ptr<const ParsedIni> parsed;
};

std::mutex cacheLock;
std::unordered_map<std::string, CacheEntry> cache;
constexpr size_t CACHE_LIMIT = 4096;

// ---- gathered writes (ProfileWriteBatch) --------------------------------------

// One profile_write (key and value null when absent), profile_replace_section
// or profile_create_file (newFile).
struct GatheredWrite {
  std::string section;
  std::optional<std::string> key;
  std::optional<std::string> value;
  bool replacesSection = false;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::optional<std::string> newFile;
};

struct GatheredFile {
  std::filesystem::path path;       // as first written
  std::shared_ptr<ParsedIni> view;  // the file as this thread's reads see it
  bool present = false;             // whether the view is of a file that is there
  std::vector<GatheredWrite> writes;
};

// The thread's batch, null when none; by the lower-cased path, since a file
// not written yet cannot be resolved on disk to the spelling of a later call.
using GatheredFiles = std::map<std::string, GatheredFile>;
thread_local GatheredFiles* gatheredFiles = nullptr;
thread_local int batchDepth = 0;

bool gathering() { return gatheredFiles != nullptr; }

GatheredFiles::iterator find_gathered(const std::string& path) { return gatheredFiles->find(lowered(path)); }

// The files read under the innermost snapshot of this thread, by the name
// they were read with (null: the file could not be opened). A snapshot's
// reads are mostly of one folder's files: it keeps the last folder open, so
// each file is opened by its name in that folder without walking the whole
// path again.
struct Snapshot {
  std::unordered_map<std::string, std::shared_ptr<const ParsedIni>> files;
  std::string folder;  // the open folder's path as the names give it
  int folderFd = -1;
  // The file of the last read: a reader asks for one file many times in a row.
  bool lastKnown = false;
  std::string lastName;
  std::shared_ptr<const ParsedIni> lastParsed;
  std::string contents;  // a file's bytes before its parse, reused
  Snapshot() = default;
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  ~Snapshot() {
    if (folderFd >= 0) ::close(folderFd);
  }
};
thread_local Snapshot* snapshot = nullptr;

std::shared_ptr<const ParsedIni> load_checked(const std::string& file);

// The file by the name the caller gave (a std::string, so that the many reads
// of a load build no path objects).
std::shared_ptr<const ParsedIni> load(const std::string& file) {
  if (gathering()) {
    // Resolving only changes letter case, which the gathered files' keys drop.
    auto it = find_gathered(file);
    if (it != gatheredFiles->end()) return it->second.view;
  }
  if (snapshot == nullptr) return load_checked(file);
  if (snapshot->lastKnown && snapshot->lastName == file) return snapshot->lastParsed;
  auto found = snapshot->files.find(file);
  std::shared_ptr<const ParsedIni> parsed;
  if (found != snapshot->files.end()) {
    parsed = found->second;
  } else {
    parsed = load_checked(file);
    snapshot->files.emplace(file, parsed);
  }
  snapshot->lastName = file;
  snapshot->lastParsed = parsed;
  snapshot->lastKnown = true;
  return parsed;
}

// Under a snapshot, the folder of `file` opened once and kept while the
// reads stay in it; -1 without a snapshot, for a name without a folder, or
// when the folder cannot be opened. `name` is then the name in the folder.
int snapshot_folder(const std::string& file, const char** name) {
  const size_t slash = file.find_last_of('/');
  if (snapshot == nullptr || slash == std::string::npos || slash + 1 == file.size()) return -1;
  const std::string_view folder(file.data(), slash == 0 ? 1 : slash);
  if (snapshot->folderFd < 0 || snapshot->folder != folder) {
    if (snapshot->folderFd >= 0) ::close(snapshot->folderFd);
    snapshot->folder.assign(folder);
    snapshot->folderFd = ::open(snapshot->folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  *name = file.c_str() + slash + 1;
  return snapshot->folderFd;
}

// Opens `file` for reading, by its name in the snapshot's folder when there
// is one (no walk of the whole path for each file). A name not found there
// is opened by its path, so a missing file reads as before.
int open_for_read(const std::string& file) {
  const char* name = nullptr;
  const int folder = snapshot_folder(file, &name);
  if (folder >= 0) {
    int fd = open_regular_for_reading(file, folder, name);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  return open_regular_for_reading(file);
}

// stat(2) of `file`, through the snapshot's folder as open_for_read opens it.
int stat_for_read(const std::string& file, struct stat* info) {
  const char* name = nullptr;
  const int folder = snapshot_folder(file, &name);
  if (folder >= 0 && ::fstatat(folder, name, info, 0) == 0) return 0;
  if (folder >= 0 && errno != ENOENT) return -1;
  return ::stat(file.c_str(), info);
}

// The parsed file, or null when it cannot be opened. Stat and contents come
// from the same open file, so a rename in between cannot mix two versions.
// The name is resolved without regard to case only when it is not found as
// given (resolving first would cost a stat of every read file).
std::shared_ptr<const ParsedIni> load_checked(const std::string& file) {
  {
    // A kept parse is checked by one stat of the name it was read by.
    struct stat info;
    std::lock_guard lock(cacheLock);
    auto it = cache.find(file);
    if (it != cache.end() && stat_for_read(file, &info) == 0 && S_ISREG(info.st_mode) &&
        it->second.version == FileVersion(info))
      return it->second.parsed;
  }
  std::string resolved;
  int fd = open_for_read(file);
  if (fd < 0 && errno == ENOENT && !file.empty()) {
    resolved = resolve_ignoring_case(file).string();
    if (resolved != file) fd = open_regular_for_reading(resolved);
  }
  if (fd < 0) return nullptr;
  const std::string& key = resolved.empty() ? file : resolved;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  {
    std::lock_guard lock(cacheLock);
    auto it = cache.find(key);
    if (it != cache.end() && it->second.version == FileVersion(info)) {
      ::close(fd);
      return it->second.parsed;
    }
  }
  // Under a snapshot each file is read into the snapshot's buffer and then
  // copied to its exact size: a fresh block as the read's target costs the
  // kernel's copy far more than the copy here.
  std::string ownContents;
  std::string& contents = snapshot != nullptr ? snapshot->contents : ownContents;
  bool ok = read_whole_file(fd, contents, info.st_size);
  ::close(fd);
  if (!ok) return nullptr;
  auto parsed = std::make_shared<const ParsedIni>(parse(std::string(contents)));
  std::lock_guard lock(cacheLock);
  const FileVersion version(info);
  if (!version.too_recent_to_keep()) {
    if (cache.size() >= CACHE_LIMIT) cache.clear();
    cache[key] = CacheEntry{version, parsed};
  } else {
    cache.erase(key);
  }
  return parsed;
}

void forget(const std::filesystem::path& path) {
  // The name written may differ in case from the one read: drop the thread's copies.
  if (snapshot != nullptr) {
    snapshot->files.clear();
    snapshot->lastKnown = false;
    snapshot->lastParsed.reset();
  }
  std::lock_guard lock(cacheLock);
  cache.erase(path.string());
}

std::filesystem::path lock_path(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  size_t hash = std::hash<std::string>{}(absolute.lexically_normal().string());
  char name[64];
  std::snprintf(name, sizeof name, "profile-%016zx.lock", hash);
  return system_root() / "locks" / name;
}

// Inserts a line after `index`, making sure that line is ended first.
void insert_after(std::vector<Line>& lines, size_t index, std::string text) {
  if (lines[index].eol.empty()) lines[index].eol = CRLF;
  lines.insert(lines.begin() + static_cast<long>(index) + 1, Line{std::move(text), CRLF});
}

// The line after the section that starts at line `begin`: the next section's header, or the end.
size_t section_end(const ParsedIni& ini, size_t begin) {
  for (const Section& other : ini.sections) {
    if (other.line > begin) return other.line;
  }
  return ini.lineCount;
}

// Applies one write to the lines of `ini`; false when nothing changed.
bool write_lines(const ParsedIni& ini, std::vector<Line>& lines, std::string_view sectionName,
                 const char* key, const char* value) {
  const Section* section = find_section(ini, sectionName);
  if (key == nullptr) {
    if (section == nullptr) return false;
    size_t begin = section->line;
    size_t end = section_end(ini, begin);
    lines.erase(lines.begin() + static_cast<long>(begin), lines.begin() + static_cast<long>(end));
    return true;
  }
  const Entry* entry = section != nullptr ? find_entry(ini, *section, key) : nullptr;
  if (value == nullptr) {
    if (entry == nullptr) return false;
    lines.erase(lines.begin() + static_cast<long>(entry->line));
    return true;
  }
  if (entry != nullptr) {
    std::string text(ini.key(*entry));
    text.append("=").append(value);
    if (lines[entry->line].text == text) return false;
    lines[entry->line].text = std::move(text);
    return true;
  }
  std::string line = std::string(key) + "=" + value;
  if (section != nullptr) {
    size_t last = section->entryCount == 0 ? section->line
                                           : ini.entries[section->firstEntry + section->entryCount - 1].line;
    insert_after(lines, last, std::move(line));
    return true;
  }
  if (!lines.empty() && lines.back().eol.empty()) lines.back().eol = CRLF;
  std::string header(1, '[');
  header.append(sectionName).push_back(']');
  lines.push_back(Line{std::move(header), CRLF});
  lines.push_back(Line{std::move(line), CRLF});
  return true;
}

// Replaces the whole section by `pairs` (none: removes it); false when nothing changed.
bool replace_section_lines(const ParsedIni& ini, std::vector<Line>& lines, std::string_view section,
                           const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<Line> block;
  if (!pairs.empty()) {
    std::string header(1, '[');
    header.append(section).push_back(']');
    block.push_back(Line{std::move(header), CRLF});
    for (const auto& [key, value] : pairs) block.push_back(Line{key + "=" + value, CRLF});
  }
  size_t at = lines.size();
  if (const Section* found = find_section(ini, section)) {
    at = found->line;
    size_t end = section_end(ini, at);
    lines.erase(lines.begin() + static_cast<long>(at), lines.begin() + static_cast<long>(end));
  } else if (block.empty()) {
    return false;
  }
  if (at > 0 && at == lines.size() && lines.back().eol.empty()) lines.back().eol = CRLF;
  lines.insert(lines.begin() + static_cast<long>(at), block.begin(), block.end());
  return true;
}

// An edit of the lines of `ini`; when it changed anything, `ini` is the
// edited text indexed afresh (the next write and the thread's reads go by
// the index). False when nothing changed.
template <typename Edit>
bool edit(ParsedIni& ini, Edit change) {
  std::vector<Line> lines = split_lines(ini.source);
  if (!change(static_cast<const ParsedIni&>(ini), lines)) return false;
  ini = parse(serialize(lines));
  return true;
}

bool apply_write(ParsedIni& ini, std::string_view section, const char* key, const char* value) {
  return edit(ini, [&](const ParsedIni& before, std::vector<Line>& lines) {
    return write_lines(before, lines, section, key, value);
  });
}

bool apply_replace_section(ParsedIni& ini, std::string_view section,
                           const std::vector<std::pair<std::string, std::string>>& pairs) {
  return edit(ini, [&](const ParsedIni& before, std::vector<Line>& lines) {
    return replace_section_lines(before, lines, section, pairs);
  });
}

// `present` says whether the file is there before the write, and after it.
bool apply_gathered(ParsedIni& ini, bool& present, const GatheredWrite& write) {
  if (write.newFile) {
    if (present) return false;  // a file there stays as it is
    ini = parse(*write.newFile);
    present = true;
    return true;
  }
  bool changed = write.replacesSection
                     ? apply_replace_section(ini, write.section, write.pairs)
                     : apply_write(ini, write.section, write.key ? write.key->c_str() : nullptr,
                                   write.value ? write.value->c_str() : nullptr);
  present = present || changed;
  return changed;
}

bool gather(const std::filesystem::path& file, GatheredWrite write) {
  auto it = find_gathered(file.string());
  if (it == gatheredFiles->end()) {
    std::filesystem::path path = resolve_ignoring_case(file);
    std::string contents;
    bool present = read_whole_file(path, contents);
    if (!present && path_exists(path)) return false;
    it = gatheredFiles
             ->emplace(lowered(path.string()),
                       GatheredFile{path, std::make_shared<ParsedIni>(parse(std::move(contents))), present, {}})
             .first;
  }
  GatheredFile& gathered = it->second;
  if (gathered.view.use_count() > 1)
    gathered.view = std::make_shared<ParsedIni>(*gathered.view);  // a reader holds it
  apply_gathered(*gathered.view, gathered.present, write);
  gathered.writes.push_back(std::move(write));
  return true;
}

}  // namespace

namespace {

std::string value_in(const std::shared_ptr<const ParsedIni>& ini, std::string_view section,
                     std::string_view key, std::string_view defaultValue) {
  if (ini != nullptr) {
    if (const Section* found = find_section(*ini, section)) {
      if (const Entry* entry = find_entry(*ini, *found, key)) return std::string(ini->value(*entry));
    }
  }
  return std::string(trim(defaultValue));
}

std::vector<std::string> keys_in(const std::shared_ptr<const ParsedIni>& ini, std::string_view section) {
  std::vector<std::string> keys;
  if (ini == nullptr) return keys;
  const Section* found = find_section(*ini, section);
  if (found == nullptr) return keys;
  for (const Entry& entry : entries_of(*ini, *found)) {
    if (entry.first) keys.emplace_back(ini->key(entry));
  }
  return keys;
}

std::vector<std::string> sections_in(const std::shared_ptr<const ParsedIni>& ini) {
  std::vector<std::string> names;
  if (ini == nullptr) return names;
  for (const Section& section : ini->sections) {
    if (find_section(*ini, ini->name(section)) == &section) names.emplace_back(ini->name(section));
  }
  return names;
}

}  // namespace

std::string profile_read(const std::filesystem::path& file, std::string_view section, std::string_view key,
                         std::string_view defaultValue) {
  return value_in(load(file.string()), section, key, defaultValue);
}

bool profile_has_key(const std::filesystem::path& file, std::string_view section, std::string_view key) {
  auto ini = load(file.string());
  if (ini == nullptr) return false;
  const Section* found = find_section(*ini, section);
  return found != nullptr && find_entry(*ini, *found, key) != nullptr;
}

std::vector<std::string> profile_keys(const std::filesystem::path& file, std::string_view section) {
  return keys_in(load(file.string()), section);
}

std::vector<std::string> profile_shadowed_keys(const std::filesystem::path& file, std::string_view section) {
  std::vector<std::string> keys;
  auto ini = load(file.string());
  if (ini == nullptr) return keys;
  const Section* found = find_section(*ini, section);
  if (found == nullptr) return keys;
  for (const Entry& entry : entries_of(*ini, *found)) {
    if (!entry.first) keys.emplace_back(ini->key(entry));
  }
  return keys;
}

std::vector<std::string> profile_sections(const std::filesystem::path& file) {
  return sections_in(load(file.string()));
}

namespace {

// The Windows-like reads, by the name as given.
std::string profile_value_named(const std::string& file, std::string_view section, std::string_view key,
                                std::string_view defaultValue) {
  return value_in(load(file), section, key, defaultValue);
}
std::vector<std::string> profile_keys_named(const std::string& file, std::string_view section) {
  return keys_in(load(file), section);
}
std::vector<std::string> profile_sections_named(const std::string& file) { return sections_in(load(file)); }

}  // namespace

void profile_each_value(const std::string& file, std::string_view section,
                        const std::function<void(std::string_view key, std::string_view value)>& visit) {
  auto ini = load(file);
  if (ini == nullptr) return;
  const Section* found = find_section(*ini, section);
  if (found == nullptr) return;
  for (const Entry& entry : entries_of(*ini, *found)) {
    if (entry.first) visit(ini->key(entry), ini->value(entry));
  }
}

bool profile_write(const std::filesystem::path& file, std::string_view section, const char* key,
                   const char* value) {
  if (gathering()) {
    GatheredWrite write{std::string(section), {}, {}, false, {}, {}};
    if (key != nullptr) write.key = key;
    if (value != nullptr) write.value = value;
    return gather(file, std::move(write));
  }
  std::filesystem::path path = resolve_ignoring_case(file);
  FileLock lock(lock_path(path));
  if (!lock.held()) return false;
  std::string contents;
  if (!read_whole_file(path, contents) && path_exists(path)) return false;
  ParsedIni ini = parse(std::move(contents));
  if (!apply_write(ini, section, key, value)) return true;
  bool ok = write_file_atomically(path, ini.source);
  forget(path);
  return ok;
}

bool profile_replace_section(const std::filesystem::path& file, std::string_view section,
                             const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (gathering()) return gather(file, GatheredWrite{std::string(section), {}, {}, true, pairs, {}});
  std::filesystem::path path = resolve_ignoring_case(file);
  FileLock lock(lock_path(path));
  if (!lock.held()) return false;
  std::string contents;
  if (!read_whole_file(path, contents) && path_exists(path)) return false;
  ParsedIni ini = parse(contents);
  if (!apply_replace_section(ini, section, pairs)) return true;
  const std::string& text = ini.source;
  if (text == contents) return true;  // the same lines again: the file stays untouched
  bool ok = write_file_atomically(path, text);
  forget(path);
  return ok;
}

bool profile_create_file(const std::filesystem::path& file, std::string_view contents) {
  if (gathering()) return gather(file, GatheredWrite{{}, {}, {}, false, {}, std::string(contents)});
  std::filesystem::path path = resolve_ignoring_case(file);
  FileLock lock(lock_path(path));
  if (!lock.held()) return false;
  if (path_exists(path)) return true;
  bool ok = write_file_atomically(path, contents);
  forget(path);
  return ok;
}

bool exists_nocase(const std::filesystem::path& path) { return path_exists(resolve_ignoring_case(path)); }

bool remove_nocase(const std::filesystem::path& path) {
  std::filesystem::path resolved = resolve_ignoring_case(path);
  if (gathering()) {
    auto it = find_gathered(resolved.string());
    if (it != gatheredFiles->end()) gatheredFiles->erase(it);
  }
  std::error_code ec;
  std::filesystem::remove(resolved, ec);
  forget(resolved);
  if (!path_exists(resolved)) return true;
  errno = ec ? ec.value() : EEXIST;  // why it is still there
  return false;
}

void profile_cache_clear() {
  std::lock_guard lock(cacheLock);
  cache.clear();
}

namespace {
// Snapshots nest; each keeps its own files so an inner one ends cleanly.
std::vector<std::unique_ptr<Snapshot>>& snapshot_stack() {
  thread_local std::vector<std::unique_ptr<Snapshot>> stack;
  return stack;
}
}  // namespace

ProfileSnapshot::ProfileSnapshot() {
  snapshot_stack().push_back(std::make_unique<Snapshot>());
  snapshot = snapshot_stack().back().get();
}

ProfileSnapshot::~ProfileSnapshot() {
  snapshot_stack().pop_back();
  snapshot = snapshot_stack().empty() ? nullptr : snapshot_stack().back().get();
}

ProfileWriteBatch::ProfileWriteBatch() {
  // A batch inside another on the same thread joins it.
  if (batchDepth++ == 0) gatheredFiles = new GatheredFiles();
}

ProfileWriteBatch::~ProfileWriteBatch() {
  try {
    commit();
  } catch (...) {  // no memory: what was gathered is lost, as the header says
  }
  if (--batchDepth == 0) {
    delete gatheredFiles;
    gatheredFiles = nullptr;
  }
}

bool ProfileWriteBatch::commit(std::vector<std::filesystem::path>* failed) {
  GatheredFiles files;
  files.swap(*gatheredFiles);
  if (files.empty()) return true;
  // Every file's lock is held from its fresh read to its rename. Taken in one
  // order (by lock name), so two batches never wait on each other in a ring.
  // A file made meanwhile under another spelling of its name is the one written.
  std::map<std::filesystem::path, std::vector<GatheredFile*>> byLock;
  for (auto& entry : files) {
    entry.second.path = resolve_ignoring_case(entry.second.path);
    byLock[lock_path(entry.second.path)].push_back(&entry.second);
  }
  bool ok = true;
  int cause = 0;  // the first the system gave
  auto refuse = [&](const std::filesystem::path& path, int error) {
    if (ok) cause = error;
    ok = false;
    if (failed != nullptr) failed->push_back(path);
  };
  // A step's locks and temporary files are open together: a few hundred at
  // most, well within the usual limit of 1,024 open files.
  constexpr size_t LOCKS_PER_STEP = 256;
  for (auto next = byLock.begin(); next != byLock.end();) {
    std::vector<std::unique_ptr<FileLock>> locks;
    std::vector<FileWrite> writes;
    for (; next != byLock.end() && locks.size() < LOCKS_PER_STEP; ++next) {
      locks.push_back(std::make_unique<FileLock>(next->first));
      for (GatheredFile* file : next->second) {
        std::string contents;
        bool present = locks.back()->held() && read_whole_file(file->path, contents);
        if (!locks.back()->held() || (!present && path_exists(file->path))) {
          refuse(file->path, locks.back()->held() ? errno : EWOULDBLOCK);
          continue;
        }
        ParsedIni ini = parse(std::move(contents));
        bool changed = false;
        for (const GatheredWrite& write : file->writes)
          changed = apply_gathered(ini, present, write) || changed;
        if (changed) writes.push_back(FileWrite{file->path, std::move(ini.source), false, 0});
      }
    }
    write_files_atomically(writes);
    for (const FileWrite& write : writes) {
      forget(write.path);
      if (!write.written) refuse(write.path, write.error);
    }
  }
  if (!ok) errno = cause != 0 ? cause : EIO;
  return ok;
}

}  // namespace platform

namespace {
std::string as_list(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    list += name;
    list.push_back('\0');
  }
  list.push_back('\0');
  return list;
}
}  // namespace

std::string GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                     const char* fileName) {
  const char* fallback = defaultValue != nullptr ? defaultValue : "";
  if (fileName == nullptr) return std::string(platform::trim(fallback));
  const std::string file(fileName);
  if (section == nullptr) return as_list(platform::profile_sections_named(file));
  if (key == nullptr) return as_list(platform::profile_keys_named(file, section));
  return platform::profile_value_named(file, section, key, fallback);
}

BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName) {
  if (fileName == nullptr || section == nullptr) {
    // With everything null this only flushed a cache on the original system.
    if (section == nullptr && key == nullptr && value == nullptr) return TRUE;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!platform::profile_write(fileName, section, key, value)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}
