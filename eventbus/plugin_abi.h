// The plug-in ABI of the event bus: the objects a subscriber plug-in receives
// (envelope, six-line address, message, the received record) and its exports.
// Plug-ins read through the inline accessors; the service alone builds,
// counts and frees these objects.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/event_bus_frame.h"

// One pointer to NUL-terminated text; never null once constructed.
class CString {
 public:
  CString() : m_pchData(dup("", 0)) {}
  CString(const char* text) : m_pchData(dup(text, text ? std::strlen(text) : 0)) {}
  CString(const char* text, size_t length) : m_pchData(dup(text, length)) {}
  CString(const CString& other) : CString(other.m_pchData) {}
  CString& operator=(const CString& other) {
    if (this != &other) assign(other.m_pchData, std::strlen(other.m_pchData));
    return *this;
  }
  CString& operator=(CString&& other) noexcept {
    std::swap(m_pchData, other.m_pchData);
    return *this;
  }
  ~CString() { delete[] m_pchData; }

  const char* c_str() const { return m_pchData; }
  size_t GetLength() const { return std::strlen(m_pchData); }
  bool IsEmpty() const { return m_pchData[0] == '\0'; }
  // Into the buffer it has when the text fits: a reused envelope is filled
  // with much the same texts at every event.
  void assign(const char* text, size_t length) {
    if (length <= std::strlen(m_pchData)) {
      if (length > 0) std::memmove(m_pchData, text, length);
      m_pchData[length] = '\0';
      return;
    }
    char* copy = dup(text, length);
    delete[] m_pchData;
    m_pchData = copy;
  }
  bool operator==(const char* text) const { return std::strcmp(m_pchData, text) == 0; }

 private:
  static char* dup(const char* text, size_t length) {
    char* copy = new char[length + 1];
    if (length > 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
  }
  char* m_pchData;
};

// A counted array of texts; grows as lines are set.
class CStringArray {
 public:
  CStringArray() = default;
  CStringArray(const CStringArray&) = delete;
  CStringArray& operator=(const CStringArray&) = delete;
  ~CStringArray() { delete[] m_pData; }

  int GetSize() const { return m_nSize; }
  const CString& GetAt(int index) const { return m_pData[index]; }
  void SetAtGrow(int index, const char* text) {
    if (index >= m_nSize) {
      auto* grown = new CString[index + 1];
      for (int i = 0; i < m_nSize; ++i) grown[i] = std::move(m_pData[i]);
      delete[] m_pData;
      m_pData = grown;
      m_nSize = index + 1;
    }
    m_pData[index].assign(text, std::strlen(text));
  }

 private:
  CString* m_pData = nullptr;
  int m_nSize = 0;
};

// The message's name/value map; the bus never fills it.
class CMapStringToString {
 public:
  int GetCount() const { return 0; }

 private:
  [[maybe_unused]] void* m_reserved = nullptr;  // keeps the layout plug-ins were built against
};

// Six lines: 0 workgroup, 1 host, 2 application, 3 subsystem, 4 category, 5 event id.
class CAddress {
 public:
  static constexpr int LINES = 6;
  virtual ~CAddress() = default;

  bool SetWorkgroup(const char* text) { return SetLine(0, text); }
  bool SetHost(const char* text) { return SetLine(1, text); }
  bool SetApplication(const char* text) { return SetLine(2, text); }
  bool SetSubsystem(const char* text) { return SetLine(3, text); }
  bool SetCategory(const char* text) { return SetLine(4, text); }
  bool SetEventId(const char* text) { return SetLine(5, text); }

  // Out of range reads as "".
  const char* GetLine(int index) const {
    return index < 0 || index >= m_lines.GetSize() ? "" : m_lines.GetAt(index).c_str();
  }
  int GetLastLevel() const { return m_lines.GetSize() - 1; }
  const char* GetAt(int index) const { return m_lines.GetAt(index).c_str(); }

 private:
  // Shorter addresses grow with empty lines up to the index.
  bool SetLine(int index, const char* text) {
    for (int i = m_lines.GetSize(); i < index; ++i) m_lines.SetAtGrow(i, "");
    m_lines.SetAtGrow(index, text);
    return true;
  }
  CStringArray m_lines;
};

class CEventMessage {
 public:
  static constexpr int FIELD_HOST = 2;
  static constexpr int FIELD_WORKGROUP = 5;
  static constexpr int FIELD_EVENT_ID = 14;
  static constexpr int FIELD_CATEGORY = 16;
  virtual ~CEventMessage() = default;

  // Text fields are numbered 1 to 20; any other number reads as "".
  const char* GetField(int number) const {
    return number < 1 || number > 20 ? "" : m_fields[number - 1].c_str();
  }

 protected:
  CString m_fields[20];
  CMapStringToString m_values;
};

class CEventRecordMessage : public CEventMessage {
 public:
  const char* GetHost() const { return GetField(FIELD_HOST); }
  const char* GetWorkgroup() const { return GetField(FIELD_WORKGROUP); }
  const char* GetEventId() const { return GetField(FIELD_EVENT_ID); }
  const char* GetCategory() const { return GetField(FIELD_CATEGORY); }
  const char* GetSubsystem() const { return m_subsystem.c_str(); }
  const char* GetApplication() const { return m_application.c_str(); }
  // The received record: valid only during the call that delivers it.
  const eventbus::BusEventRecord* GetRecord() const { return m_record; }

  // Filling, by the service.
  bool SetFromRecord(const eventbus::BusEventRecord* record);
  static CString ParseEventId(const char* name, size_t length);
  static CString ParseApplication(const char* name, size_t length);
  static CString ParseSubsystem(const char* name, size_t length);

 private:
  CString m_subsystem;
  CString m_application;
  const eventbus::BusEventRecord* m_record = nullptr;
};

class CEnvelopeList;

class CEnvelope {
 public:
  virtual ~CEnvelope() {
    delete m_address;
    delete m_message;
  }
  const CAddress* GetAddress() const { return m_address; }
  const CEventMessage* GetMessage() const { return m_message; }
  // Every message the bus delivers is made from a received record.
  const CEventRecordMessage* GetRecordMessage() const {
    return static_cast<const CEventRecordMessage*>(m_message);
  }

  // Owned by the service: a plug-in never calls these.
  bool SetMessage(CEventMessage* message) { return m_message = message, true; }
  bool SetAddress(CAddress* address) { return m_address = address, true; }
  bool SetCollector(CEnvelopeList* list) { return m_collector = list, true; }
  int32_t AddRef();
  int32_t Release();
  int32_t GetCount() const { return m_count; }

 private:
  int32_t m_count = 0;
  CAddress* m_address = nullptr;
  CEventMessage* m_message = nullptr;
  CEnvelopeList* m_collector = nullptr;
};

// The text of a record field: up to its first zero byte, and a field without
// one at its full width, never beyond. A copy that adds its own ending zero
// needs a buffer one byte larger than the field.
inline size_t BusFieldLength(const char* field, size_t width) { return strnlen(field, width); }

// The pairs a plug-in may read: the record's count clamped to 0..16.
inline int BusPairCount(const eventbus::BusEventRecord& record) {
  return record.pairCount < 0                          ? 0
         : record.pairCount > eventbus::BUS_PAIR_COUNT ? eventbus::BUS_PAIR_COUNT
                                                       : record.pairCount;
}

// The exports a plug-in offers, looked up by these names.
extern "C" {
using BusPluginLifecycleProc = int (*)(void);
using BusPluginMessageProc = int (*)(CEnvelope* envelope, const CString* subscription, void* systemManager);
}
