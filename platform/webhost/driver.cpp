/*
 * Runs an HttpSession against a transport that only collects what is written. send feeds raw bytes
 * to the session piece by piece, then moves the trace and the collected bytes into a DriverResult,
 * so each result covers just its own call. The result's methods search that trace and response
 * afterwards. drive_request wraps the whole course, from connection to close, for a single
 * request.
 */
#include "platform/webhost/driver.h"

#include <cstdlib>

namespace webhost {

class DriverConnection::CaptureTransport : public Transport {
 public:
  bool send(std::string_view bytes) override {
    written.append(bytes);
    return true;
  }
  std::string written;
};

DWORD DriverResult::first_result(DWORD notification) const {
  for (const NotificationTrace& call : trace) {
    if (call.notification == notification) return call.result;
  }
  // A filter's own result may also be 0; calls() tells the two apart.
  return 0;
}

DWORD DriverResult::last_result(DWORD notification) const {
  DWORD result = 0;
  for (const NotificationTrace& call : trace) {
    if (call.notification == notification) result = call.result;
  }
  return result;
}

size_t DriverResult::calls(DWORD notification) const {
  size_t count = 0;
  for (const NotificationTrace& call : trace) count += call.notification == notification ? 1 : 0;
  return count;
}

bool DriverResult::finished() const {
  for (const NotificationTrace& call : trace) {
    if (call.result == SF_STATUS_REQ_FINISHED) return true;
  }
  return false;
}

int DriverResult::status_code() const {
  // The prefix is nine characters long and atoi stops at the first non-digit, so "HTTP/1.1 403
  // Forbidden" gives 403.
  if (response.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
  return std::atoi(response.c_str() + 9);
}

// Takes everything after the first blank line, including any further responses in the same result.
std::string DriverResult::body() const {
  size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

DriverConnection::DriverConnection(const SiteConfig& site, std::vector<LoadedFilter*> filters,
                                   SessionInfo info)
    : transport_(std::make_unique<CaptureTransport>()),
      session_(std::make_unique<HttpSession>(site, std::move(filters), *transport_, std::move(info))) {}

// The session holds a reference to the transport, so it goes first.
DriverConnection::~DriverConnection() { session_.reset(); }

// Ten bytes with pieces {4, 3} arrive as 4, 3 and 3. A piece longer than the rest is cut to it,
// and empty pieces are skipped.
DriverResult DriverConnection::send(std::string_view raw, const std::vector<size_t>& pieces) {
  size_t offset = 0;
  auto feed = [&](size_t length) {
    if (!open_ || length == 0) return;
    // Once the session returns false, the remaining bytes and later sends no longer reach it.
    if (!session_->on_bytes(raw.substr(offset, length))) open_ = false;
    offset += length;
  };
  for (size_t piece : pieces) {
    if (offset >= raw.size()) break;
    feed(piece < raw.size() - offset ? piece : raw.size() - offset);
  }
  feed(raw.size() - offset);
  DriverResult result;
  result.trace = session_->trace();
  session_->clear_trace();
  result.response.swap(transport_->written);
  result.closed = !open_;
  return result;
}

DriverResult DriverConnection::close() {
  session_->on_client_closed();
  open_ = false;
  DriverResult result;
  result.trace = session_->trace();
  session_->clear_trace();
  result.response.swap(transport_->written);
  result.closed = true;
  return result;
}

DriverResult drive_request(const SiteConfig& site, std::vector<LoadedFilter*> filters, std::string_view raw,
                           const std::vector<size_t>& pieces) {
  DriverConnection connection(site, std::move(filters));
  DriverResult result = connection.send(raw, pieces);
  // Closing adds its notifications to the trace, but `closed` keeps the value from send and so
  // still tells whether the session itself ended the connection.
  if (connection.open()) {
    DriverResult closing = connection.close();
    result.trace.insert(result.trace.end(), closing.trace.begin(), closing.trace.end());
  }
  return result;
}

}  // namespace webhost
