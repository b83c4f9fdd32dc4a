// The service's side of the event model: the bus lock, the collector's list
// of released envelopes and the count of envelopes alive.
#pragma once
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "eventbus/plugin_abi.h"

namespace eventbus {

// The one process-wide lock over reference counts and the collector's list.
std::mutex& bus_lock();

class CBusLock {
 public:
  CBusLock() : guard_(bus_lock()) {}

 private:
  std::lock_guard<std::mutex> guard_;
};

// Envelopes are made and freed only through these, so that tests can see
// how many are alive.
CEnvelope* new_envelope();
void free_envelope(CEnvelope* envelope);
long live_envelopes();

// An envelope for a received record, with the message and address it owns.
struct RecordEnvelope {
  CEnvelope* envelope;
  CEventRecordMessage* message;
  CAddress* address;
};
// The thread's envelope posted last when it was let go, else a new one. A
// reused one still holds its old texts: the poster sets every line and field
// it had set before, so it reads as a new one.
RecordEnvelope new_record_envelope();
// After delivery, for an envelope no one holds any more: kept for the
// thread's next record, or freed when it cannot be.
void recycle_record_envelope(const RecordEnvelope& made);

}  // namespace eventbus

// Envelopes waiting for their last release; a collector thread frees those
// whose count is 0 or less every two seconds.
class CEnvelopeList {
 public:
  CEnvelopeList() = default;
  CEnvelopeList(const CEnvelopeList&) = delete;
  CEnvelopeList& operator=(const CEnvelopeList&) = delete;
  // Joins the collector and frees what is left: nothing outlives the list.
  ~CEnvelopeList();

  bool Add(CEnvelope* envelope);
  bool StartCollector();
  // One pass of the collector; the number of envelopes freed.
  int Collect();
  size_t GetCount();

  static constexpr int COLLECT_INTERVAL_MS = 2000;

 private:
  void RunCollector();

  std::list<CEnvelope*> envelopes_;  // under the bus lock
  std::mutex stopLock_;
  std::condition_variable stopSignal_;
  bool stopping_ = false;
  std::thread collector_;
};
