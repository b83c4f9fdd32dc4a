// Test helper: collects every violation the request checks hand over, with
// copies of their texts, while it lives.
#pragma once
#include <string>
#include <vector>

#include "filter/check_violation.h"
#include "filter/request_info.h"

namespace testpolicy {

// Records violations through the check observer into one static list that all logs share, copying
// the texts so they outlast the caller's buffers. Creating a log empties the list and destroying
// one removes the observer, so two must not be alive at once.
struct SeenViolation {
  int status;
  int type;
  int location;
  uint32_t actualSize;
  uint32_t allowedSize;
  std::string source;
  std::string physicalPath;
  std::string detail;
};

class ViolationLog {
 public:
  ViolationLog() {
    seen().clear();
    set_check_violation_observer(&ViolationLog::observe);
  }
  ~ViolationLog() { set_check_violation_observer(nullptr); }
  ViolationLog(const ViolationLog&) = delete;
  ViolationLog& operator=(const ViolationLog&) = delete;

  const std::vector<SeenViolation>& all() const { return seen(); }
  size_t size() const { return seen().size(); }
  // Needs at least one violation; check size() first.
  const SeenViolation& last() const { return seen().back(); }

 private:
  static std::vector<SeenViolation>& seen() {
    static std::vector<SeenViolation> list;
    return list;
  }
  // A null text and an empty one look the same in the log.
  static std::string text(const char* p) { return p != nullptr ? p : ""; }
  static void observe(const RequestInfo& record, const CheckViolation& v) {
    seen().push_back({record.status, v.type, v.location, v.actualSize, v.allowedSize, text(v.source),
                      text(v.physicalPath), text(v.detail)});
  }
};

}  // namespace testpolicy
