// The in-process driver: one client connection without a socket. Tests and
// benchmarks push raw request bytes through the same session code the server
// runs and read back the notifications' results and the bytes written.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webhost/http_session.h"

namespace webhost {

struct DriverResult {
  std::vector<NotificationTrace> trace;  // every filter call, in order
  std::string response;                  // bytes written to the client
  bool closed = false;                   // the session asked to close the connection

  // The result the filter gave for the first (or last) call of a kind; 0 when none.
  DWORD first_result(DWORD notification) const;
  DWORD last_result(DWORD notification) const;
  size_t calls(DWORD notification) const;
  bool finished() const;    // some call returned SF_STATUS_REQ_FINISHED
  int status_code() const;  // from the response's status line; 0 when none
  std::string body() const;
};

class DriverConnection {
 public:
  DriverConnection(const SiteConfig& site, std::vector<LoadedFilter*> filters, SessionInfo info = {});
  ~DriverConnection();
  // Sends `raw` in pieces of the given sizes (the remainder as one more
  // piece) and returns what happened since the previous send.
  DriverResult send(std::string_view raw, const std::vector<size_t>& pieces = {});
  // Ends the connection (a request in progress gets its end notification).
  DriverResult close();
  bool open() const { return open_; }

 private:
  class CaptureTransport;
  std::unique_ptr<CaptureTransport> transport_;
  std::unique_ptr<HttpSession> session_;
  bool open_ = true;
};

// One request on a fresh connection.
DriverResult drive_request(const SiteConfig& site, std::vector<LoadedFilter*> filters, std::string_view raw,
                           const std::vector<size_t>& pieces = {});

}  // namespace webhost
