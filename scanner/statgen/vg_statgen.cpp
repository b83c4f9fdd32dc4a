// vg-statgen: a stand-in for the outside statistics writer. It keeps one site's statistics
// file (<root>/Stats/web<site>.sts): 24 sections "<series>-MINUTE|HOUR|DAY", keys "1"
// (newest) to "91", values "<id>:<slot start>:<count>". Series follow a ramp, a constant
// or a seeded random walk, so a test knows every value it will chart.
//
//   vg-statgen --root DIR --site N [--seed S]        write the file when missing (newest slot 1000)
//   vg-statgen --root DIR --site N --advance K [--frame MINUTE] [--series 0,3]
//                                                   K new slots: old values move K keys older
//   vg-statgen --root DIR --site N --set 0-MINUTE 1 "a:b"   plant one value
//   vg-statgen --root DIR --site N --follow SECONDS  advance every minute series each period
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/profile.h"

namespace {

constexpr int kSeries = 8, kKeys = 91, kFirstSlot = 1000;
const char* const kWords[3] = {"MINUTE", "HOUR", "DAY"};
const int64_t kSlotSeconds[3] = {60, 3600, 86400};

struct Options {
  std::string root, site, frame = "MINUTE", setSection, setKey, setValue;
  uint64_t seed = 1;
  int advance = 0, follow = 0;
  std::set<int> series;
  bool set = false;
};

int frame_of(const std::string& word) {
  for (int f = 0; f < 3; ++f)
    if (word == kWords[f]) return f;
  return -1;
}

// The count of series n in a frame at a slot: ramp, constant or seeded random.
int64_t count_at(const Options& o, int n, int frame, int64_t slot) {
  switch (n % 3) {
    case 0:
      return slot % 100;
    case 1:
      return 7 * (n + 1);
    default: {
      uint64_t x =
          o.seed * 0x9E3779B97F4A7C15ull ^ (uint64_t(n) << 40) ^ (uint64_t(frame) << 32) ^ uint64_t(slot);
      x ^= x >> 33;
      x *= 0xff51afd7ed558ccdull;
      x ^= x >> 33;
      return static_cast<int64_t>(x % 100);
    }
  }
}

std::string value_at(const Options& o, int n, int frame, int64_t slot) {
  return std::string(1, kWords[frame][0]) + std::to_string(slot) + ":" +
         std::to_string(slot * kSlotSeconds[frame]) + ":" + std::to_string(count_at(o, n, frame, slot));
}

using Sections = std::map<std::string, std::vector<std::string>>;  // section -> values of keys 1..91

std::string section_name(int n, int frame) { return std::to_string(n) + "-" + kWords[frame]; }

Sections fresh(const Options& o) {
  Sections s;
  for (int n = 0; n < kSeries; ++n)
    for (int f = 0; f < 3; ++f)
      for (int k = 1; k <= kKeys; ++k)
        s[section_name(n, f)].push_back(value_at(o, n, f, kFirstSlot - (k - 1)));
  return s;
}

Sections read(const std::filesystem::path& file) {
  Sections s;
  for (int n = 0; n < kSeries; ++n)
    for (int f = 0; f < 3; ++f)
      for (int k = 1; k <= kKeys; ++k)
        s[section_name(n, f)].push_back(
            platform::profile_read(file, section_name(n, f), std::to_string(k), ""));
  return s;
}

bool write(const std::filesystem::path& file, const Sections& s) {
  std::ostringstream out;
  for (int n = 0; n < kSeries; ++n)
    for (int f = 0; f < 3; ++f) {
      out << "[" << section_name(n, f) << "]\r\n";
      const auto& values = s.at(section_name(n, f));
      for (int k = 1; k <= kKeys; ++k) out << k << "=" << values[k - 1] << "\r\n";
    }
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  return platform::write_file_atomically(file, out.str());
}

// The slot of the newest value: the number after the id's frame letter.
int64_t newest_slot(const std::string& value) {
  size_t colon = value.find(':');
  std::string id = value.substr(0, colon);
  if (id.size() < 2) return kFirstSlot;
  try {
    return std::stoll(id.substr(1));
  } catch (...) {
    return kFirstSlot;
  }
}

void advance(const Options& o, Sections& s, int frame, int by) {
  for (int n = 0; n < kSeries; ++n) {
    if (!o.series.empty() && !o.series.count(n)) continue;
    auto& values = s[section_name(n, frame)];
    int64_t slot = newest_slot(values[0]);
    for (int i = 0; i < by; ++i) {
      values.insert(values.begin(), value_at(o, n, frame, ++slot));
      values.pop_back();
    }
  }
}

constexpr const char* USAGE =
    "usage: vg-statgen --root DIR --site N [--seed S] [--advance K [--frame WORD] [--series LIST]]\n"
    "                  [--set SECTION KEY VALUE] [--follow SECONDS]\n"
    "Writes the statistics file DIR/Stats/web<N>.sts that the activity scanner charts (DIR: the\n"
    "install root): 8 series by MINUTE, HOUR and DAY, 91 slots each. --advance adds K slots,\n"
    "--set plants one value, --follow adds a minute slot every SECONDS until stopped.\n";

int usage(const std::string& why) {
  std::cerr << "vg-statgen: " << why << "\n" << USAGE;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<std::string> a(argv + 1, argv + argc);
  for (size_t i = 0; i < a.size(); ++i) {
    auto need = [&](size_t n) { return i + n < a.size(); };
    try {
      if (a[i] == "--help" || a[i] == "-h") {
        std::cout << USAGE;
        return 0;
      }
      if (a[i] == "--root" && need(1)) {
        o.root = a[++i];
      } else if (a[i] == "--site" && need(1)) {
        o.site = a[++i];
      } else if (a[i] == "--seed" && need(1)) {
        o.seed = std::stoull(a[++i]);
      } else if (a[i] == "--advance" && need(1)) {
        o.advance = std::stoi(a[++i]);
      } else if (a[i] == "--frame" && need(1)) {
        o.frame = a[++i];
      } else if (a[i] == "--follow" && need(1)) {
        o.follow = std::stoi(a[++i]);
      } else if (a[i] == "--series" && need(1)) {
        std::stringstream list(a[++i]);
        for (std::string n; std::getline(list, n, ',');) o.series.insert(std::stoi(n));
      } else if (a[i] == "--set" && need(3)) {
        o.set = true;
        o.setSection = a[i + 1];
        o.setKey = a[i + 2];
        o.setValue = a[i + 3];
        i += 3;
      } else {
        return usage("unknown or incomplete option " + a[i]);
      }
    } catch (...) {
      return usage("not a number after " + a[i]);
    }
  }
  if (o.root.empty() || o.site.empty()) return usage("--root and --site are needed");
  int frame = frame_of(o.frame);
  if (frame < 0) return usage("no time frame " + o.frame);
  if (o.advance < 0 || o.advance > kKeys || o.follow < 0) return usage("a count out of range");
  std::filesystem::path file = std::filesystem::path(o.root) / "Stats" / ("web" + o.site + ".sts");
  bool exists = std::filesystem::exists(file);
  Sections s = exists ? read(file) : fresh(o);
  if (o.set) {
    int k = 0;
    try {
      k = std::stoi(o.setKey);
    } catch (...) {
    }
    if (!s.count(o.setSection) || k < 1 || k > kKeys)
      return usage("no section or key " + o.setSection + " " + o.setKey);
    s[o.setSection][k - 1] = o.setValue;
  }
  if (o.advance > 0) advance(o, s, frame, o.advance);
  if (!write(file, s)) {
    std::cerr << "vg-statgen: cannot write " << file << "\n";
    return 1;
  }
  while (o.follow > 0) {
    sleep(static_cast<unsigned>(o.follow));
    advance(o, s, 0, 1);
    if (!write(file, s)) {
      std::cerr << "vg-statgen: cannot write " << file << "\n";
      return 1;
    }
  }
  return 0;
}
