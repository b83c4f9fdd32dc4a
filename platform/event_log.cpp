/*
 * Appends events to a text log, one line per report, and reads that log back into entries. A
 * source handle is a heap object holding only the source name; it must be obtained before
 * reporting and released afterwards, and write_event_log does all three steps in one call. The
 * reader splits the file into lines and fields and undoes the encoding, so the field order in
 * ReportEventA and parse_entry must stay the same. No state is kept in memory between calls:
 * writer and reader meet only in the file.
 */
#include "platform/event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/atomic_file.h"
#include "platform/hex.h"
#include "platform/sysroot.h"

// One entry per line: source, type, category, id and each string and the data
// hex-encoded, separated by tabs, so any bytes survive and a line is one write.
namespace {

struct EventSource {
  std::string name;
};

// Writes two lower-case digits per byte, high half first: 0x4A becomes "4a". Tabs and newlines in
// the input therefore never reach the file as separators.
std::string hex(const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

// False for a field that is not whole pairs of hex digits.
bool unhex(const std::string& text, std::string& out) {
  // An empty field is valid and gives an empty string. After a failure out may hold the bytes
  // decoded so far.
  out.clear();
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = platform::hex_digit(text[i]);
    const int low = platform::hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

// False for a field that is not a decimal number within `limit`.
template <typename Number>
bool to_number(const std::string& text, Number limit, Number& out) {
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "12x" parses as 12 and is refused
  // only because end falls short of the text's end. A value such as 70000 is refused for a WORD
  // before the cast could cut it down.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > limit) return false;
  out = static_cast<Number>(value);
  return true;
}

// One line's fields as an entry; false for a damaged line, which the reader
// skips rather than failing the whole log.
bool parse_entry(const std::vector<std::string>& fields, platform::EventLogEntry& entry) {
  // Source, type, category, id and data are always written, even when empty; any fields after
  // these five are the event's strings.
  if (fields.size() < 5) return false;
  if (!unhex(fields[0], entry.source) || !to_number<WORD>(fields[1], 0xFFFF, entry.type) ||
      !to_number<WORD>(fields[2], 0xFFFF, entry.category) ||
      !to_number<DWORD>(fields[3], 0xFFFFFFFF, entry.id) || !unhex(fields[4], entry.data)) {
    return false;
  }
  for (size_t i = 5; i < fields.size(); ++i) {
    entry.strings.emplace_back();
    if (!unhex(fields[i], entry.strings.back())) return false;
  }
  return true;
}

std::filesystem::path log_path() { return platform::system_root() / "eventlog" / "Application.log"; }

}  // namespace

HANDLE RegisterEventSourceA(const char*, const char* source) {
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The caller owns the returned object until it passes the handle to DeregisterEventSource.
  return new EventSource{source};
}

BOOL DeregisterEventSource(HANDLE source) {
  delete static_cast<EventSource*>(source);
  return TRUE;
}

BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD eventId, const void*, WORD stringCount,
                  DWORD dataSize, const char** strings, const void* data) {
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const auto* eventSource = static_cast<const EventSource*>(source);
  // Null data still yields an empty fifth field, whatever dataSize says, which keeps the strings
  // starting at the sixth.
  std::string line = hex(eventSource->name.data(), eventSource->name.size()) + "\t" + std::to_string(type) +
                     "\t" + std::to_string(category) + "\t" + std::to_string(eventId) + "\t" +
                     hex(data, data ? dataSize : 0);
  for (WORD i = 0; i < stringCount; ++i) {
    // A null array or null element is written as an empty string, so the entry keeps stringCount
    // strings. Each string ends at its first zero byte, unlike the data, which is taken by length.
    const char* s = strings && strings[i] ? strings[i] : "";
    line.append("\t").append(hex(s, std::strlen(s)));
  }
  line += "\n";
  std::error_code ec;
  // The error code is not looked at here: if the folder could not be made, the open below fails
  // and reports it.
  std::filesystem::create_directories(log_path().parent_path(), ec);
  int fd = ::open(log_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // O_APPEND with a single write keeps concurrent writers' lines whole.
  ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
  // A partly written line counts as failure.
  return written == static_cast<ssize_t>(line.size()) ? TRUE : FALSE;
}

namespace platform {

std::vector<EventLogEntry> read_event_log() {
  std::vector<EventLogEntry> entries;
  std::string contents;
  // A log that cannot be read, such as one not yet created, gives an empty list.
  if (!read_whole_file(log_path(), contents)) return entries;
  size_t start = 0;
  while (start < contents.size()) {
    size_t end = contents.find('\n', start);
    // Text after the last newline is not a complete line and is left out.
    if (end == std::string::npos) break;
    std::vector<std::string> fields;
    size_t fieldStart = start;
    // The loop includes the newline itself so that it closes the last field: "61\t4\t0\t7\t\n"
    // gives "61", "4", "0", "7" and "", an entry from source "a" with no data.
    for (size_t i = start; i <= end; ++i) {
      if (i == end || contents[i] == '\t') {
        fields.push_back(contents.substr(fieldStart, i - fieldStart));
        fieldStart = i + 1;
      }
    }
    start = end + 1;
    EventLogEntry entry;
    if (parse_entry(fields, entry)) entries.push_back(std::move(entry));
  }
  return entries;
}

bool write_event_log(const std::string& source, WORD type, DWORD eventId, const std::string& text) {
  HANDLE handle = RegisterEventSourceA(nullptr, source.c_str());
  if (handle == nullptr) return false;
  // The text travels as the binary data, with its length, so it comes back in the entry's data
  // while strings stays empty.
  BOOL ok = ReportEventA(handle, type, 0, eventId, nullptr, 0, static_cast<DWORD>(text.size()), nullptr,
                         text.data());
  DeregisterEventSource(handle);
  return ok == TRUE;
}

}  // namespace platform
