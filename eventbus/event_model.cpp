// Name parsing of received records, envelope reference counts under the bus
// lock, and the collector that frees released envelopes.
#include "eventbus/event_model.h"

#include <atomic>
#include <utility>

namespace eventbus {

std::mutex& bus_lock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: threads may outlive static teardown
  return *lock;
}

namespace {
std::atomic<long> liveEnvelopes{0};
}

CEnvelope* new_envelope() {
  ++liveEnvelopes;
  return new CEnvelope;
}

void free_envelope(CEnvelope* envelope) {
  --liveEnvelopes;
  delete envelope;
}

long live_envelopes() { return liveEnvelopes.load(); }

namespace {

// One kept envelope per delivery thread saves the fifty-odd allocations of a
// new envelope, message and address at every event.
struct SpareEnvelope {
  RecordEnvelope made{};
  ~SpareEnvelope() { delete made.envelope; }
};
thread_local SpareEnvelope spare;

}  // namespace

RecordEnvelope new_record_envelope() {
  ++liveEnvelopes;
  if (spare.made.envelope != nullptr) return std::exchange(spare.made, RecordEnvelope{});
  RecordEnvelope made{new CEnvelope, new CEventRecordMessage, new CAddress};
  made.envelope->SetMessage(made.message);
  made.envelope->SetAddress(made.address);
  return made;
}

void recycle_record_envelope(const RecordEnvelope& made) {
  // A count below zero (a plug-in released once too often) would carry over.
  if (spare.made.envelope != nullptr || made.envelope->GetCount() != 0) return free_envelope(made.envelope);
  --liveEnvelopes;
  spare.made = made;
}

}  // namespace eventbus

namespace {

// The name is the record's first field: up to its first zero, at most its width.
size_t first_dash(const char* name, size_t length) {
  const void* at = std::memchr(name, '-', length);
  return at ? static_cast<size_t>(static_cast<const char*>(at) - name) : length;
}

size_t last_dash(const char* name, size_t length) {
  for (size_t i = length; i > 0; --i) {
    if (name[i - 1] == '-') return i - 1;
  }
  return length;
}

}  // namespace

CString CEventRecordMessage::ParseEventId(const char* name, size_t length) {
  size_t dash = last_dash(name, length);
  if (dash == length) return CString(name, length);
  return CString(name + dash + 1, length - dash - 1);
}

CString CEventRecordMessage::ParseApplication(const char* name, size_t length) {
  size_t dash = first_dash(name, length);
  if (dash == length) return CString();
  return CString(name, dash);
}

CString CEventRecordMessage::ParseSubsystem(const char* name, size_t length) {
  long application = static_cast<long>(ParseApplication(name, length).GetLength());
  long eventId = static_cast<long>(ParseEventId(name, length).GetLength());
  long size = static_cast<long>(length) - eventId - application - 2;
  if (size <= 0) return CString();
  return CString(name + application + 1, static_cast<size_t>(size));
}

bool CEventRecordMessage::SetFromRecord(const eventbus::BusEventRecord* record) {
  size_t length = BusFieldLength(record->name, sizeof record->name);
  m_fields[FIELD_EVENT_ID - 1] = ParseEventId(record->name, length);
  m_application = ParseApplication(record->name, length);
  m_fields[FIELD_CATEGORY - 1] =
      CString(record->category, BusFieldLength(record->category, sizeof record->category));
  m_subsystem = ParseSubsystem(record->name, length);
  m_record = record;
  return true;
}

int32_t CEnvelope::AddRef() {
  eventbus::CBusLock lock;
  return ++m_count;
}

int32_t CEnvelope::Release() {
  eventbus::CBusLock lock;
  return --m_count;
}

CEnvelopeList::~CEnvelopeList() {
  {
    std::lock_guard guard(stopLock_);
    stopping_ = true;
  }
  stopSignal_.notify_all();
  if (collector_.joinable()) collector_.join();
  eventbus::CBusLock lock;
  for (CEnvelope* envelope : envelopes_) eventbus::free_envelope(envelope);
  envelopes_.clear();
}

bool CEnvelopeList::Add(CEnvelope* envelope) {
  eventbus::CBusLock lock;
  envelopes_.push_back(envelope);
  return true;
}

bool CEnvelopeList::StartCollector() {
  if (collector_.joinable()) return true;
  collector_ = std::thread([this] { RunCollector(); });
  return true;
}

int CEnvelopeList::Collect() {
  eventbus::CBusLock lock;
  int freed = 0;
  for (auto it = envelopes_.begin(); it != envelopes_.end();) {
    if ((*it)->GetCount() <= 0) {
      eventbus::free_envelope(*it);
      it = envelopes_.erase(it);
      ++freed;
    } else {
      ++it;
    }
  }
  return freed;
}

size_t CEnvelopeList::GetCount() {
  eventbus::CBusLock lock;
  return envelopes_.size();
}

void CEnvelopeList::RunCollector() {
  std::unique_lock guard(stopLock_);
  while (!stopping_) {
    guard.unlock();
    Collect();
    guard.lock();
    stopSignal_.wait_for(guard, std::chrono::milliseconds(COLLECT_INTERVAL_MS), [this] { return stopping_; });
  }
}
