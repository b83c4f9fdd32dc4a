// Test helper for the request path: a fake filter context whose server
// variables and site number a test sets (policy trees: policy_builder.h).
#pragma once
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filter/guarded_heap.h"
#include "filter/policy_model.h"
#include "filter/request_info.h"
#include "filter/thread_registry.h"
#include "filter/tests/policy_builder.h"
#include "platform/isapi.h"

namespace testpolicy {

// The web server side of one request, for calling the filter's functions
// directly. Variables not in `variables` fail to read.
class FakeServer {
 public:
  // The context is zeroed first, so a callback not set below is null and calling it would crash
  // the test. ServerContext must be set before alloc_mem runs, because of() finds the server
  // through it.
  FakeServer() {
    std::memset(&context_, 0, sizeof context_);
    context_.cbSize = sizeof context_;
    context_.ServerContext = this;
    context_.GetServerVariable = &FakeServer::get_variable;
    context_.AllocMem = &FakeServer::alloc_mem;
    context_.ServerSupportFunction = &FakeServer::support;
    context_.AddResponseHeaders = &FakeServer::add_headers;
    context_.WriteClient = &FakeServer::write_client;
    record_ = static_cast<RequestInfo*>(alloc_mem(&context_, sizeof(RequestInfo), 0));
    context_.pFilterContext = record_;
  }
  // The context holds this object's address, so a copy would go on using the variables and blocks
  // of the original.
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  HTTP_FILTER_CONTEXT* pfc() { return &context_; }
  RequestInfo* record() { return record_; }

  std::map<std::string, std::string> variables;
  DWORD siteId = 1;
  DWORD disabledNotifications = 0;  // from SF_REQ_DISABLE_NOTIFICATIONS
  std::string response;             // status line, headers and body the filter sent

 private:
  static FakeServer& of(HTTP_FILTER_CONTEXT* pfc) { return *static_cast<FakeServer*>(pfc->ServerContext); }

  // Size goes in as the room in the buffer and comes out as the bytes needed, terminator included:
  // "get" needs 4. A buffer that is too small is left unwritten; an unknown name also returns
  // FALSE but leaves *size alone.
  static BOOL get_variable(HTTP_FILTER_CONTEXT* pfc, const char* name, void* buffer, DWORD* size) {
    auto found = of(pfc).variables.find(name);
    if (found == of(pfc).variables.end()) return FALSE;
    DWORD needed = static_cast<DWORD>(found->second.size() + 1);
    if (*size < needed) {
      *size = needed;
      return FALSE;
    }
    std::memcpy(buffer, found->second.c_str(), needed);
    *size = needed;
    return TRUE;
  }
  // make_unique zeroes the block, which is what gives the tests a blank record. Blocks live as
  // long as the server, and growth of the vector moves only the owning pointers, so addresses
  // already handed out stay valid.
  static void* alloc_mem(HTTP_FILTER_CONTEXT* pfc, DWORD size, DWORD) {
    auto& blocks = of(pfc).blocks_;
    blocks.push_back(std::make_unique<char[]>(size));
    return blocks.back().get();
  }
  static BOOL support(HTTP_FILTER_CONTEXT* pfc, DWORD request, void* data, ULONG_PTR ul1, ULONG_PTR) {
    FakeServer& server = of(pfc);
    switch (request) {
      case SF_REQ_GET_PROPERTY:
        if (ul1 != SF_PROPERTY_INSTANCE_NUM_ID) return FALSE;
        *static_cast<DWORD*>(data) = server.siteId;
        return TRUE;
      case SF_REQ_DISABLE_NOTIFICATIONS:
        // Flags add up over several calls; none is taken back.
        server.disabledNotifications |= static_cast<DWORD>(ul1);
        return TRUE;
      case SF_REQ_SEND_RESPONSE_HEADER:
        // Headers are sent from what add_headers has gathered so far, so those added after this
        // call do not reach this response.
        server.response += std::string("HTTP/1.1 ") + static_cast<const char*>(data) + "\r\n" + server.headers_ + "\r\n";
        return TRUE;
      default:
        return FALSE;
    }
  }
  static BOOL add_headers(HTTP_FILTER_CONTEXT* pfc, const char* headers, DWORD) {
    of(pfc).headers_ += headers;
    return TRUE;
  }
  // Takes the whole body at once and leaves *size as it was, so the caller sees a complete write.
  static BOOL write_client(HTTP_FILTER_CONTEXT* pfc, const void* data, DWORD* size, DWORD) {
    of(pfc).response.append(static_cast<const char*>(data), *size);
    return TRUE;
  }

  HTTP_FILTER_CONTEXT context_;
  std::string headers_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  RequestInfo* record_;
};

}  // namespace testpolicy
