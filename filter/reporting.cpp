// Violation reports: the reference id, the suppression rules, and the
// hand-off of each event record to the sender thread's queue; the armed and
// disarmed events.
#include "filter/reporting.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "filter/event_record.h"
#include "filter/event_sender.h"
#include "filter/guarded_heap.h"
#include "filter/policy_model.h"
#include "filter/request_info.h"

namespace {

// One generator for the whole filter; request threads draw from it at once.
std::mutex randomLock;
uint64_t randomState = 0x5DEECE66DULL;

int next_random() {
  std::lock_guard lock(randomLock);
  randomState = randomState * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<int>(randomState >> 33);
}

void make_reference_id(char* referenceId) {
  char digits[7];
  for (int i = 0; i < 6; ++i) digits[i] = static_cast<char>('0' + next_random() % 10);
  digits[6] = '\0';
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::snprintf(referenceId, REFERENCE_ID_SIZE, "%04d%02d%02d%s", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, digits);
}

bool suppressed(const RequestInfo* record, int type) {
  // A missing-file block is reported only where the URL policy asks for it.
  if (record->status == 404 && (record->urlPolicy == nullptr || record->urlPolicy->report404 == 0))
    return true;
  return type == VIOLATION_RFC && record->webPolicy != nullptr && record->webPolicy->rfcLog == 0;
}

// Hands the event to the sender thread's queue; the request does not wait
// for the bus. Without memory, or with the queue full, the event is dropped.
void send_event(ViolationEvent violation) {
  auto* event = static_cast<FilterEventRecord*>(smalloc(sizeof(FilterEventRecord)));
  if (event == nullptr) return;
  if (PolicyRoot* root = acquire_policy_root()) {
    violation.a = root->eventTypes[violation.type].a;
    violation.b = root->eventTypes[violation.type].b;
    release_policy_root(root);
  }
  fill_violation_record(event, violation);
  queue_event(event);
}

}  // namespace

void seed_filter_random(unsigned seed) {
  std::lock_guard lock(randomLock);
  randomState = seed;
}

void ReportViolation(HTTP_FILTER_CONTEXT* pfc, char* message, uint32_t, int type, int location,
                     uint32_t actualSize, uint32_t allowedSize, const char* source, const char* virtualPath,
                     const char* physicalPath, const char* detail) {
  RequestInfo* record = pfc != nullptr ? request_of(pfc) : nullptr;
  if (record != nullptr && type >= 0 && type < VIOLATION_TYPE_COUNT) {
    make_reference_id(record->referenceId);
    if (!suppressed(record, type)) {
      send_event({type, location, actualSize, allowedSize, source, virtualPath, physicalPath, detail,
                  record->referenceId, record->remoteHost, record->siteId, 0, 0});
    }
  }
  if (message != nullptr) message[0] = '\0';
}

void SendArmedEvent() {
  FilterEventRecord record{};
  fill_system_record(&record, true);
  WriteBusA(&record);
}

void SendDisarmedEvent() {
  FilterEventRecord record{};
  fill_system_record(&record, false);
  WriteBusA(&record);
}
