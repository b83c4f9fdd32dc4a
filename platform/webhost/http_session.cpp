/*
 * Takes the bytes of one client connection, shows them to the filters stage by stage and answers
 * each request. Incoming bytes collect in a buffer that process() works through, alternating
 * between a head phase and a body phase until it needs more bytes or returns false to end the
 * connection. Every stage reaches the filters through notify(), which sets finished_ when one of
 * them ends the request; the code that sent the notification must then check it and call
 * end_request(). Filters call back through the function pointers in their context, whose
 * ServerContext leads to their slot and from there to the session.
 */
#include "platform/webhost/http_session.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "platform/webhost/static_files.h"

namespace webhost {

// What the session keeps for one filter. The context handed to the filter points back at this
// object, so a slot must stay at one address as long as the filter may call; slots are therefore
// allocated singly and held by pointer.
struct HttpSession::FilterSlot {
  HTTP_FILTER_CONTEXT context;
  HttpSession* session;
  LoadedFilter* filter;
  bool portMatches = true;     // the filter asked for this kind of port
  DWORD disabled = 0;          // notifications switched off for this request
  std::string pendingHeaders;  // from AddResponseHeaders
  std::string scratch;         // a server variable made on the spot
};

namespace {

HttpSession::FilterSlot& slot_of(HTTP_FILTER_CONTEXT* pfc) {
  return *static_cast<HttpSession::FilterSlot*>(pfc->ServerContext);
}

// The size counts the terminating zero, on input and output alike. For the method "GET" a null
// buffer or one of 3 bytes fails with *size set to 4, and the filter can call again with that
// much.
BOOL get_server_variable(HTTP_FILTER_CONTEXT* pfc, const char* name, void* buffer, DWORD* size) {
  if (pfc == nullptr || name == nullptr || size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HttpSession::FilterSlot& slot = slot_of(pfc);
  std::string_view value;
  if (!slot.session->server_variable(name, value, slot.scratch)) {
    SetLastError(ERROR_INVALID_INDEX);
    return FALSE;
  }
  DWORD needed = static_cast<DWORD>(value.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, value.data(), value.size());
  static_cast<char*>(buffer)[value.size()] = '\0';
  *size = needed;
  return TRUE;
}

BOOL add_response_headers(HTTP_FILTER_CONTEXT* pfc, const char* headers, DWORD) {
  if (headers == nullptr) return FALSE;
  slot_of(pfc).pendingHeaders += headers;
  return TRUE;
}

BOOL write_client(HTTP_FILTER_CONTEXT* pfc, const void* buffer, DWORD* bytes, DWORD) {
  if (buffer == nullptr || bytes == nullptr) return FALSE;
  return slot_of(pfc).session->write_client(buffer, *bytes) ? TRUE : FALSE;
}

void* alloc_mem(HTTP_FILTER_CONTEXT* pfc, DWORD size, DWORD) { return slot_of(pfc).session->alloc_mem(size); }

BOOL server_support_function(HTTP_FILTER_CONTEXT* pfc, DWORD request, void* data, ULONG_PTR ul1, ULONG_PTR) {
  HttpSession::FilterSlot& slot = slot_of(pfc);
  switch (request) {
    case SF_REQ_SEND_RESPONSE_HEADER:
      return slot.session->send_response_header(slot, static_cast<const char*>(data),
                                                reinterpret_cast<const char*>(ul1))
                 ? TRUE
                 : FALSE;
    case SF_REQ_GET_PROPERTY:
      if (ul1 != SF_PROPERTY_INSTANCE_NUM_ID || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      *static_cast<DWORD*>(data) = static_cast<DWORD>(slot.session->instance_id());
      return TRUE;
    case SF_REQ_DISABLE_NOTIFICATIONS:
      // Bits add up over several calls and hold until end_request() clears them; notify() skips
      // this filter for them, other filters are unaffected.
      slot.disabled |= static_cast<DWORD>(ul1);
      return TRUE;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

// A code not listed gives an empty phrase, so a bare "418" becomes "418 " in the status line,
// still with the space that must follow the code.
std::string reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 503:
      return "Service Unavailable";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 406:
      return "Not Acceptable";
    case 500:
      return "Internal Server Error";
    default:
      return "";
  }
}

// All three results end the request alike: notify() sets finished_ and process() returns false,
// for the KEEP_CONN result too.
bool is_finished(DWORD result) {
  return result == SF_STATUS_REQ_FINISHED || result == SF_STATUS_REQ_FINISHED_KEEP_CONN ||
         result == SF_STATUS_REQ_ERROR;
}

}  // namespace

HttpSession::HttpSession(const SiteConfig& site, std::vector<LoadedFilter*> filters, Transport& transport,
                         SessionInfo info)
    : site_(site),
      transport_(transport),
      info_(std::move(info)),
      filterMemory_(info_.memoryPool != nullptr ? *info_.memoryPool : FilterMemoryPool::shared()) {
  for (LoadedFilter* filter : filters) {
    auto slot = std::make_unique<FilterSlot>();
    std::memset(&slot->context, 0, sizeof slot->context);
    slot->context.cbSize = sizeof(HTTP_FILTER_CONTEXT);
    slot->context.Revision = HTTP_FILTER_REVISION;
    // Set to the heap object, not to the unique_ptr, so it stays valid when the vector of slots
    // grows.
    slot->context.ServerContext = slot.get();
    slot->context.fIsSecurePort = info_.secure ? TRUE : FALSE;
    slot->context.GetServerVariable = get_server_variable;
    slot->context.AddResponseHeaders = add_response_headers;
    slot->context.WriteClient = webhost::write_client;
    slot->context.AllocMem = webhost::alloc_mem;
    slot->context.ServerSupportFunction = server_support_function;
    slot->session = this;
    slot->filter = filter;
    // A filter that names neither kind of port keeps portMatches true and is called on both.
    DWORD ports = filter->flags() & (SF_NOTIFY_SECURE_PORT | SF_NOTIFY_NONSECURE_PORT);
    if (ports != 0)
      slot->portMatches = (ports & (info_.secure ? SF_NOTIFY_SECURE_PORT : SF_NOTIFY_NONSECURE_PORT)) != 0;
    slots_.push_back(std::move(slot));
  }
}

// A session destroyed in the middle of a request still owes its filters the end notification;
// slots and filter memory are alive while this body runs.
HttpSession::~HttpSession() { on_client_closed(); }

void HttpSession::on_client_closed() {
  // end_request() clears the flag, so the destructor sends nothing more after an explicit call.
  if (requestActive_) end_request();
}

void* HttpSession::alloc_mem(DWORD size) { return filterMemory_.allocate(size); }

bool HttpSession::write_client(const void* data, DWORD size) {
  // Set before sending, whatever the result: once a filter has begun to answer, serve() must not
  // add a second response.
  responseSent_ = true;
  return transport_.send(std::string_view(static_cast<const char*>(data), size));
}

bool HttpSession::send_response_header(FilterSlot& slot, const char* status, const char* extraHeaders) {
  std::string response = "HTTP/1.1 ";
  std::string statusText = status != nullptr && *status != '\0' ? status : "200 OK";
  // A bare code ("302") still needs the space and a reason in the status line.
  if (statusText.find(' ') == std::string::npos)
    statusText.append(" ").append(reason_phrase(std::atoi(statusText.c_str())));
  response += statusText;
  response += "\r\nServer: webhost\r\n";
  response += slot.pendingHeaders;
  slot.pendingHeaders.clear();
  // Copied as given, like the pending headers. No line break is added between the pieces, so each
  // header line has to bring its own.
  if (extraHeaders != nullptr) response += extraHeaders;
  // The filter ends the request; the connection closes after it.
  response += "Connection: close\r\n\r\n";
  // Keeps process() in line with the close header just written; end_request() leaves this flag
  // set.
  mustClose_ = true;
  return write_client(response.data(), static_cast<DWORD>(response.size()));
}

// The view returned points into the session or, for values built on the spot, into scratch. It
// lasts until that scratch is used again or the request ends, so callers copy it at once.
bool HttpSession::server_variable(const char* name, std::string_view& value, std::string& scratch) const {
  using Read = std::string_view (*)(const HttpSession&, std::string&);
  struct Variable {
    std::string_view name;
    Read read;
  };
  // The filters' usual reads first; a name is compared only with names of its length.
  static const Variable variables[] = {
      {"URL", [](const HttpSession& s, std::string&) -> std::string_view { return s.head_.urlPath; }},
      {"REQUEST_METHOD",
       [](const HttpSession& s, std::string&) -> std::string_view { return s.head_.method; }},
      {"ALL_RAW", [](const HttpSession& s, std::string&) -> std::string_view { return s.head_.allRaw; }},
      {"QUERY_STRING", [](const HttpSession& s, std::string&) -> std::string_view { return s.head_.query; }},
      {"REMOTE_HOST",
       [](const HttpSession& s, std::string&) -> std::string_view { return s.info_.remoteAddr; }},
      {"REMOTE_ADDR",
       [](const HttpSession& s, std::string&) -> std::string_view { return s.info_.remoteAddr; }},
      {"REMOTE_PORT",
       [](const HttpSession& s, std::string& out) -> std::string_view {
         // Assigning to the caller's string first keeps the digits alive; a view of the
         // to_string() temporary would dangle on return.
         return out = std::to_string(s.info_.remotePort);
       }},
      {"SERVER_NAME",
       [](const HttpSession& s, std::string& out) -> std::string_view {
         out = s.head_.host.substr(0, s.head_.host.find(':'));
         // Without a name from the Host field, the address the client connected to stands in.
         if (out.empty()) out = s.info_.localAddr;
         return out;
       }},
      {"SERVER_PORT",
       [](const HttpSession& s, std::string& out) -> std::string_view {
         return out = std::to_string(s.info_.localPort);
       }},
      {"SERVER_PROTOCOL",
       [](const HttpSession& s, std::string&) -> std::string_view {
         return s.head_.version.empty() ? std::string_view("HTTP/1.0") : std::string_view(s.head_.version);
       }},
      {"PATH_TRANSLATED",
       [](const HttpSession& s, std::string&) -> std::string_view { return s.physicalPath_; }},
      {"INSTANCE_ID",
       [](const HttpSession& s, std::string& out) -> std::string_view {
         return out = std::to_string(s.site_.instanceId);
       }},
      {"HTTPS",
       [](const HttpSession& s, std::string&) -> std::string_view { return s.info_.secure ? "on" : "off"; }},
  };
  const size_t length = std::strlen(name);
  for (const Variable& variable : variables) {
    // Equal lengths are checked first, so the bounded comparison covers both names whole and no
    // prefix can match.
    if (variable.name.size() == length && strncasecmp(variable.name.data(), name, length) == 0) {
      value = variable.read(*this, scratch);
      return true;
    }
  }
  return false;
}

// Calls the filters in slot order, which is their precedence. A finishing result sets finished_
// and skips the rest; a handled notification also skips the rest, but the request goes on and the
// caller sees the same value as when nobody objected.
DWORD HttpSession::notify(DWORD notification, void* data) {
  for (auto& slot : slots_) {
    if (!slot->portMatches || !slot->filter->wants(notification) || (slot->disabled & notification) != 0)
      continue;
    DWORD result = slot->filter->call(&slot->context, notification, data);
    if (info_.keepTrace) trace_.push_back({notification, result});
    if (is_finished(result)) {
      finished_ = true;
      return result;
    }
    if (result == SF_STATUS_REQ_HANDLED_NOTIFICATION) break;
  }
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

DWORD HttpSession::notify_raw(size_t from, size_t to) {
  if (to <= from) return SF_STATUS_REQ_NEXT_NOTIFICATION;
  // Set before the call: a filter that has seen even part of a head must later get its
  // end-of-request notification.
  requestActive_ = true;
  HTTP_FILTER_RAW_DATA raw{};
  // Points straight into the session's buffer, so callers may erase those bytes only after this
  // returns. Counts a filter writes into the structure are not read back.
  raw.pvInData = buffer_.data() + from;
  raw.cbInData = static_cast<DWORD>(to - from);
  raw.cbInBuffer = raw.cbInData;
  return notify(SF_NOTIFY_READ_RAW_DATA, &raw);
}

bool HttpSession::on_bytes(std::string_view data) {
  buffer_.append(data);
  return process();
}

// A request with neither length nor chunks has bodyRemaining_ at 0 and is complete at once.
bool HttpSession::body_complete() const { return head_.chunked ? chunked_.complete() : bodyRemaining_ == 0; }

bool HttpSession::process() {
  for (;;) {
    if (phase_ == Phase::Head) {
      if (buffer_.empty()) return true;
      // The head is parsed only once its blank line is there, so a head that trickles in is not
      // parsed again for every piece.
      HeadStatus status =
          head_end_seen(buffer_, headScan_) ? parse_request_head(buffer_, head_) : HeadStatus::Incomplete;
      // A complete head is measured by its own length, since the buffer may already hold body
      // bytes or a further request; before that, everything buffered counts as head.
      bool tooLarge = status == HeadStatus::Complete ? head_.headLength > MAX_HEAD_BYTES
                                                     : buffer_.size() > MAX_HEAD_BYTES;
      // The refusals here return without end_request(). If filters have already seen some of the
      // bytes, on_client_closed() or the destructor notifies them.
      if (status == HeadStatus::Invalid || tooLarge) {
        send_simple(400, "Bad Request", true);
        return false;
      }
      if (status == HeadStatus::Unsupported) {
        send_simple(501, "Not Implemented", true);
        return false;
      }
      if (status == HeadStatus::Incomplete) {
        // Filters see head bytes as they arrive. With 100 bytes passed on here and a head of 150,
        // start_request() continues at byte 100, so none is shown twice.
        notify_raw(notified_, buffer_.size());
        notified_ = buffer_.size();
        if (finished_) {
          end_request();
          return false;
        }
        return true;
      }
      if (!start_request()) return false;
      continue;
    }
    // Body phase.
    if (!body_complete()) {
      if (buffer_.empty()) return true;
      size_t take;
      if (head_.chunked) {
        take = chunked_.consume(buffer_);
        if (chunked_.failed()) {
          send_simple(400, "Bad Request", true);
          return false;
        }
      } else {
        // With 10 body bytes outstanding and 25 in the buffer only 10 are taken; the other 15
        // begin the next request.
        take = buffer_.size() < bodyRemaining_ ? buffer_.size() : static_cast<size_t>(bodyRemaining_);
        bodyRemaining_ -= take;
      }
      notify_raw(0, take);
      buffer_.erase(0, take);
      if (finished_) {
        end_request();
        return false;
      }
      continue;
    }
    serve();
    // Worked out before end_request(), which resets both head_ and the arena's count for this
    // request.
    bool keepAlive = head_.keepAlive && !mustClose_ && filterMemory_.keep_alive_allowed();
    end_request();
    if (!keepAlive) return false;
    phase_ = Phase::Head;
  }
}

// Runs the notifications that precede the body, in order: raw data, headers, URL mapping. After
// each one finished_ decides whether to go on; false means the connection ends.
bool HttpSession::start_request() {
  // The bytes of this request in the buffer: its head plus as much of its
  // body as has arrived; anything after belongs to the next request.
  size_t bodyHere = buffer_.size() - head_.headLength;
  chunked_ = ChunkedBodyScanner{};
  bodyRemaining_ = 0;
  if (head_.chunked) {
    bodyHere = chunked_.consume(std::string_view(buffer_).substr(head_.headLength));
  } else {
    bodyRemaining_ = head_.hasContentLength ? head_.contentLength : 0;
    // With a 200-byte head, a length of 50 and 300 bytes buffered, the 100 bytes after the head
    // are cut to 50; requestEnd is 250 and the last 50 stay for the next request.
    if (bodyHere > bodyRemaining_) bodyHere = static_cast<size_t>(bodyRemaining_);
    bodyRemaining_ -= bodyHere;
  }
  size_t requestEnd = head_.headLength + bodyHere;
  notify_raw(notified_, requestEnd);
  requestActive_ = true;
  // Only now, after the filters have read from the buffer; head_ holds its own copies of the
  // fields.
  buffer_.erase(0, requestEnd);
  notified_ = 0;
  headScan_ = HeadScan{};
  phase_ = Phase::Body;
  if (finished_) {
    end_request();
    return false;
  }
  // Checked after the raw notification, so the filters have seen the bytes up to the bad chunk.
  if (head_.chunked && chunked_.failed()) {
    send_simple(400, "Bad Request", true);
    return false;
  }

  HTTP_FILTER_PREPROC_HEADERS preproc{};
  notify(SF_NOTIFY_PREPROC_HEADERS, &preproc);
  if (finished_) {
    end_request();
    return false;
  }

  std::string mapped = map_url_to_path(site_, head_.urlPath);
  // Zero-filled and copied one byte short, so the path is terminated however long the mapping is.
  std::vector<char> pathBuffer(PHYSICAL_PATH_BUFFER, '\0');
  std::strncpy(pathBuffer.data(), mapped.c_str(), PHYSICAL_PATH_BUFFER - 1);
  HTTP_FILTER_URL_MAP urlMap{};
  urlMap.pszURL = head_.urlPath.c_str();
  urlMap.pszPhysicalPath = pathBuffer.data();
  urlMap.cbPathBuff = PHYSICAL_PATH_BUFFER;
  // Set ahead of the notification so that a filter asking for PATH_TRANSLATED during it gets the
  // mapped path.
  physicalPath_ = mapped;
  notify(SF_NOTIFY_URL_MAP, &urlMap);
  // A filter may have filled the buffer to its end; the forced zero bounds the read below, which
  // takes over whatever path the filter left.
  pathBuffer.back() = '\0';
  physicalPath_ = pathBuffer.data();
  if (finished_) {
    end_request();
    return false;
  }
  // The filters let the head through: a client waiting for leave may send its body.
  if (head_.expectContinue && !body_complete() && !responseSent_ && head_.version == "HTTP/1.1") {
    // Sent directly rather than through write_client(), which would set responseSent_ and make
    // serve() skip the real response.
    transport_.send("HTTP/1.1 100 Continue\r\n\r\n");
  }
  return true;
}

// Closes the request towards the filters, then resets what belongs to it. The notification must
// come first, while the server variables still read this request's head_ and physicalPath_.
void HttpSession::end_request() {
  if (requestActive_) {
    notify(SF_NOTIFY_END_OF_REQUEST, nullptr);
    ++requestsCompleted_;
  }
  // What the filters took for this request is theirs until its last notification.
  filterMemory_.end_request();
  requestActive_ = false;
  // Cleared after the notification, whose result can set it again; left set, it would end the next
  // request.
  finished_ = false;
  responseSent_ = false;
  for (auto& slot : slots_) {
    slot->disabled = 0;
    slot->pendingHeaders.clear();
  }
  head_ = RequestHead{};
  physicalPath_.clear();
  phase_ = Phase::Head;
  notified_ = 0;
  headScan_ = HeadScan{};
}

void HttpSession::send_simple(int status, const char* reason, bool closeAfter) {
  // The length sent is that of this text: "400 Bad Request" and a newline make 16 bytes.
  std::string body = std::to_string(status) + " " + reason + "\n";
  std::string response =
      "HTTP/1.1 " + std::to_string(status) + " " + reason +
      "\r\nServer: webhost\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n" + (closeAfter ? "Connection: close\r\n" : "") + "\r\n" + body;
  transport_.send(response);
  if (closeAfter) mustClose_ = true;
}

void HttpSession::serve() {
  if (responseSent_) return;  // a filter already answered
  // Asked before the headers are built, so a connection over its memory budget announces the
  // close.
  if (!filterMemory_.keep_alive_allowed()) head_.keepAlive = false;
  StaticResponse file = load_static_file(head_.method, head_.urlPath, head_.query, physicalPath_);
  bool http10 = head_.version != "HTTP/1.1";
  std::string response =
      "HTTP/1.1 " + std::to_string(file.status) + " " + file.reason + "\r\nServer: webhost\r\n";
  if (!file.contentType.empty()) response += "Content-Type: " + file.contentType + "\r\n";
  response += file.extraHeaders;
  // Counts the body for HEAD as well, though it is left off below, so HEAD reports the size GET
  // would send.
  response += "Content-Length: " + std::to_string(file.body.size()) + "\r\n";
  // HTTP/1.1 connections persist by default, so only closing needs saying; an older client has to
  // be told that the connection stays open.
  if (!head_.keepAlive)
    response += "Connection: close\r\n";
  else if (http10)
    response += "Connection: keep-alive\r\n";
  response += "\r\n";
  if (head_.method != "HEAD") response += file.body;
  transport_.send(response);
}

}  // namespace webhost
