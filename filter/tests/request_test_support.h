// Test helpers for the request path: a policy tree built by hand and a fake
// filter context whose server variables and site number a test sets.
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
#include "platform/isapi.h"

namespace testpolicy {

// A tree with the sites a test adds; published on request and always freed.
class PolicyTree {
 public:
  PolicyTree() : root_(static_cast<PolicyRoot*>(smalloc(sizeof(PolicyRoot)))) {}
  ~PolicyTree() {
    // Send threads may still hold the tree for their event numbers.
    terminate_thread_ll();
    if (published_) {
      free_policy_root(publish_policy_root(nullptr));
    } else {
      free_policy_root(root_);
    }
  }
  PolicyTree(const PolicyTree&) = delete;
  PolicyTree& operator=(const PolicyTree&) = delete;

  PolicyRoot* root() const { return root_; }

  // A site with one URL policy for "/" per prefix given.
  WebPolicy* add_site(uint32_t site, int rfcCheck = 1, int rfcLog = 1,
                      std::vector<std::string> prefixes = {"/"}) {
    auto* web = static_cast<WebPolicy*>(pool_alloc(sizeof(WebPolicy), &root_->pool));
    web->entryCount = static_cast<int32_t>(prefixes.size());
    web->entries = static_cast<UrlPolicy*>(pool_alloc(sizeof(UrlPolicy) * prefixes.size(), &root_->pool));
    for (size_t i = 0; i < prefixes.size(); ++i) {
      std::strncpy(web->entries[i].urlPrefix, prefixes[i].c_str(), POLICY_TEXT_SIZE - 1);
    }
    web->rfcCheck = rfcCheck;
    web->rfcLog = rfcLog;
    root_->webs[site] = web;
    return web;
  }

  void publish() {
    free_policy_root(publish_policy_root(root_));
    published_ = true;
  }

 private:
  PolicyRoot* root_;
  bool published_ = false;
};

// The web server side of one request, for calling the filter's functions
// directly. Variables not in `variables` fail to read.
class FakeServer {
 public:
  FakeServer() {
    std::memset(&context_, 0, sizeof context_);
    context_.cbSize = sizeof context_;
    context_.ServerContext = this;
    context_.GetServerVariable = &FakeServer::get_variable;
    context_.AllocMem = &FakeServer::alloc_mem;
    context_.ServerSupportFunction = &FakeServer::support;
    record_ = static_cast<RequestInfo*>(alloc_mem(&context_, sizeof(RequestInfo), 0));
    context_.pFilterContext = record_;
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  HTTP_FILTER_CONTEXT* pfc() { return &context_; }
  RequestInfo* record() { return record_; }

  std::map<std::string, std::string> variables;
  DWORD siteId = 1;

 private:
  static FakeServer& of(HTTP_FILTER_CONTEXT* pfc) { return *static_cast<FakeServer*>(pfc->ServerContext); }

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
  static void* alloc_mem(HTTP_FILTER_CONTEXT* pfc, DWORD size, DWORD) {
    auto& blocks = of(pfc).blocks_;
    blocks.push_back(std::make_unique<char[]>(size));
    return blocks.back().get();
  }
  static BOOL support(HTTP_FILTER_CONTEXT* pfc, DWORD request, void* data, ULONG_PTR ul1, ULONG_PTR) {
    if (request != SF_REQ_GET_PROPERTY || ul1 != SF_PROPERTY_INSTANCE_NUM_ID) return FALSE;
    *static_cast<DWORD*>(data) = of(pfc).siteId;
    return TRUE;
  }

  HTTP_FILTER_CONTEXT context_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  RequestInfo* record_;
};

}  // namespace testpolicy
