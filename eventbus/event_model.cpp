// Name parsing of received records, envelope reference counts under the bus
// lock, and the collector that frees released envelopes.
#include "eventbus/event_model.h"

#include <atomic>
#include <string_view>
#include <utility>

namespace eventbus {

namespace {
// Each taken by every delivery, so each on a cache line of its own: a write
// to one does not take the other from another processor's cache.
struct alignas(64) BusLock {
  std::mutex lock;
};
struct alignas(64) LiveCount {
  std::atomic<long> value{0};
};
LiveCount live;
}  // namespace

std::mutex& bus_lock() {
  static BusLock* lock = new BusLock;  // never destroyed: threads may outlive static teardown
  return lock->lock;
}

CEnvelope* new_envelope() {
  ++live.value;
  return new CEnvelope;
}

void free_envelope(CEnvelope* envelope) {
  --live.value;
  delete envelope;
}

long live_envelopes() { return live.value.load(); }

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
  ++live.value;
  if (spare.made.envelope != nullptr) return std::exchange(spare.made, RecordEnvelope{});
  RecordEnvelope made{new CEnvelope, new CEventRecordMessage, new CAddress};
  made.envelope->SetMessage(made.message);
  made.envelope->SetAddress(made.address);
  return made;
}

void recycle_record_envelope(const RecordEnvelope& made) {
  // A count below zero (a plug-in released once too often) would carry over.
  if (spare.made.envelope != nullptr || made.envelope->GetCount() != 0) return free_envelope(made.envelope);
  --live.value;
  spare.made = made;
}

}  // namespace eventbus

namespace {

// The three parts of a name (the record's first field, up to its first zero
// and at most its width) as spans of it.
struct NameParts {
  std::string_view application, subsystem, eventId;
};

NameParts split_name(const char* name, size_t length) {
  std::string_view text(name, length);
  size_t first = text.find('-');
  size_t last = text.rfind('-');
  NameParts parts;
  parts.application = first == text.npos ? std::string_view() : text.substr(0, first);
  parts.eventId = last == text.npos ? text : text.substr(last + 1);
  long size = static_cast<long>(length) - static_cast<long>(parts.eventId.size()) -
              static_cast<long>(parts.application.size()) - 2;
  if (size > 0) parts.subsystem = text.substr(parts.application.size() + 1, static_cast<size_t>(size));
  return parts;
}

void assign(CString& field, std::string_view text) { field.assign(text.data(), text.size()); }

}  // namespace

CString CEventRecordMessage::ParseEventId(const char* name, size_t length) {
  std::string_view part = split_name(name, length).eventId;
  return CString(part.data(), part.size());
}

CString CEventRecordMessage::ParseApplication(const char* name, size_t length) {
  std::string_view part = split_name(name, length).application;
  return CString(part.data(), part.size());
}

CString CEventRecordMessage::ParseSubsystem(const char* name, size_t length) {
  std::string_view part = split_name(name, length).subsystem;
  return CString(part.data(), part.size());
}

// Each part copied once, into the buffer its field already has when it fits.
bool CEventRecordMessage::SetFromRecord(const eventbus::BusEventRecord* record) {
  NameParts parts = split_name(record->name, BusFieldLength(record->name, sizeof record->name));
  assign(m_fields[FIELD_EVENT_ID - 1], parts.eventId);
  assign(m_application, parts.application);
  assign(m_fields[FIELD_CATEGORY - 1],
         std::string_view(record->category, BusFieldLength(record->category, sizeof record->category)));
  assign(m_subsystem, parts.subsystem);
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
