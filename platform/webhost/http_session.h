// One client connection as the web host sees it: it reads requests off the
// byte stream, drives every subscribed filter through its notifications as
// the web server does, answers the filters' callbacks and serves what passes.
// Transport-agnostic: the server feeds it socket reads, the in-process
// driver feeds it test bytes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/isapi.h"
#include "platform/webhost/chunked_body.h"
#include "platform/webhost/filter_host.h"
#include "platform/webhost/filter_memory.h"
#include "platform/webhost/http_head.h"
#include "platform/webhost/site.h"

namespace webhost {

class Transport {
 public:
  virtual ~Transport() = default;
  virtual bool send(std::string_view bytes) = 0;
};

struct SessionInfo {
  std::string remoteAddr = "127.0.0.1";
  uint16_t remotePort = 0;
  std::string localAddr = "127.0.0.1";
  uint16_t localPort = 80;
  bool secure = false;
  // Record every filter call for trace(); a long-lived server connection
  // turns it off so the record cannot grow without bound.
  bool keepTrace = true;
  // Where the filters' AllocMem memory comes from; null: the shared pool.
  FilterMemoryPool* memoryPool = nullptr;
};

struct NotificationTrace {
  DWORD notification;
  DWORD result;
};

// Heads larger than this are refused, whether or not their blank line came.
constexpr size_t MAX_HEAD_BYTES = 64 * 1024;
constexpr DWORD PHYSICAL_PATH_BUFFER = 4096;

class HttpSession {
 public:
  HttpSession(const SiteConfig& site, std::vector<LoadedFilter*> filters, Transport& transport,
              SessionInfo info);
  ~HttpSession();  // ends a request still in progress, then frees the filters' memory
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Feeds bytes read from the client; false when the connection must close.
  bool on_bytes(std::string_view data);
  // The client went away: a request in progress ends.
  void on_client_closed();

  const std::vector<NotificationTrace>& trace() const { return trace_; }
  void clear_trace() { trace_.clear(); }
  uint64_t requests_completed() const { return requestsCompleted_; }
  // Between requests or within a head (the server times heads as a whole).
  bool awaiting_head() const { return phase_ == Phase::Head; }
  // Some bytes of the next head have come.
  bool head_begun() const { return phase_ == Phase::Head && !buffer_.empty(); }

  // Callbacks the filter context points at; public for the C trampolines.
  struct FilterSlot;
  // A server variable's value without a copy: a view of the session's own
  // text, or of `scratch` for a value made on the spot; valid until the
  // session or `scratch` changes. False for a name it does not know.
  bool server_variable(const char* name, std::string_view& value, std::string& scratch) const;
  uint32_t instance_id() const { return site_.instanceId; }
  void* alloc_mem(DWORD size);
  bool send_response_header(FilterSlot& slot, const char* status, const char* extraHeaders);
  bool write_client(const void* data, DWORD size);

 private:
  enum class Phase { Head, Body };

  bool process();
  DWORD notify(DWORD notification, void* data);
  DWORD notify_raw(size_t from, size_t to);
  bool start_request();
  bool body_complete() const;
  void end_request();
  void serve();
  void send_simple(int status, const char* reason, bool closeAfter);

  const SiteConfig& site_;
  Transport& transport_;
  SessionInfo info_;
  std::vector<std::unique_ptr<FilterSlot>> slots_;
  // Filter memory lives until its request ends, then serves the next one (the budgets in filter_memory.h).
  ConnectionArena filterMemory_;
  std::vector<NotificationTrace> trace_;

  std::string buffer_;   // unconsumed bytes; in the head phase, the head so far
  size_t notified_ = 0;  // bytes of buffer_ already handed to the filters
  HeadScan headScan_;    // where the search for the end of the head resumes
  Phase phase_ = Phase::Head;
  RequestHead head_;
  uint64_t bodyRemaining_ = 0;
  ChunkedBodyScanner chunked_;
  std::string physicalPath_;
  bool requestActive_ = false;
  bool finished_ = false;      // a filter answered and ended the request
  bool responseSent_ = false;  // some response bytes went to the client
  bool mustClose_ = false;
  uint64_t requestsCompleted_ = 0;
};

}  // namespace webhost
