// Test helpers: a policy tree built by hand (as the loader would build it)
// and a request record with its filter context, without a web server.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "filter/guarded_heap.h"
#include "filter/keyword_matcher.h"
#include "filter/policy_model.h"
#include "filter/request_info.h"
#include "filter/thread_registry.h"

namespace testpolicy {

// Owns one tree until it is published; a published tree is taken back and
// freed when the builder goes. Call finish() once the lists are filled.
class PolicyBuilder {
 public:
  PolicyBuilder() : root_(static_cast<PolicyRoot*>(smalloc(sizeof(PolicyRoot)))) {}
  ~PolicyBuilder() {
    // Send threads of reported violations may still read the tree.
    terminate_thread_ll();
    if (published_) {
      free_policy_root(publish_policy_root(nullptr));
    } else {
      free_policy_root(root_);
    }
  }
  PolicyBuilder(const PolicyBuilder&) = delete;
  PolicyBuilder& operator=(const PolicyBuilder&) = delete;

  PolicyRoot* root() const { return root_; }
  PolicyPool* pool() const { return &root_->pool; }

  // A site with `urlCount` URL policies (slot 0 first).
  WebPolicy* site(uint32_t siteId, int urlCount = 1) {
    auto* web = static_cast<WebPolicy*>(pool_alloc(sizeof(WebPolicy), pool()));
    web->entries = static_cast<UrlPolicy*>(pool_alloc(sizeof(UrlPolicy) * urlCount, pool()));
    web->entryCount = urlCount;
    root_->webs[siteId] = web;
    return web;
  }

  // A site with one URL policy per prefix, in slot order, and its switches.
  WebPolicy* add_site(uint32_t siteId, int rfcCheck = 1, int rfcLog = 1,
                      const std::vector<std::string>& prefixes = {"/"}) {
    WebPolicy* web = site(siteId, static_cast<int>(prefixes.size()));
    for (size_t i = 0; i < prefixes.size(); ++i) {
      std::strncpy(web->entries[i].urlPrefix, prefixes[i].c_str(), POLICY_TEXT_SIZE - 1);
    }
    web->rfcCheck = rfcCheck;
    web->rfcLog = rfcLog;
    return web;
  }

  void limit(UrlPolicy* url, int index, uint32_t value) { url->limits[index] = value; }
  void keyword(UrlPolicy* url, const char* text, uint8_t mask) {
    keyword_add(text, mask, &url->keywordList, pool());
  }
  void method(UrlPolicy* url, const char* text) { list_add_unique(text, &url->methodList, pool()); }
  void folder(WebPolicy* web, const char* text) { list_add_unique(text, &web->folderList, pool()); }
  void variable(UrlPolicy* url, const char* name, const char* value) {
    variable_add(name, value, &url->variables, pool());
  }
  void flag_byte(UrlPolicy* url, int table, unsigned char byte) {
    url->highBitEnabled[table] = 1;
    url->highBitFlags[table][byte] = 1;
  }

  // Arrays and keyword automatons of every site, as the loader ends a load.
  void finish() {
    for (WebPolicy* web : root_->webs) {
      if (web == nullptr) continue;
      list_to_array(&web->folderList, &web->folders, pool());
      for (int i = 0; i < web->entryCount; ++i) {
        UrlPolicy* url = &web->entries[i];
        list_to_array(&url->keywordList, &url->keywords, pool());
        list_to_array(&url->methodList, &url->methods, pool());
        url->keywordMatcher = build_keyword_matcher(url->keywords, pool());
      }
    }
  }

  void publish() {
    free_policy_root(publish_policy_root(root_));
    published_ = true;
  }

 private:
  PolicyRoot* root_;
  bool published_ = false;
};

// A request record as BuildRI leaves it, with texts copied (one extra zero
// byte each, as the server's copies have) and a filter context pointing at it.
// Callbacks of the context are left NULL: the checks do not call them.
class RequestFixture {
 public:
  RequestFixture(WebPolicy* web, UrlPolicy* url, uint32_t siteId = 1) {
    std::memset(&record, 0, sizeof record);
    std::memset(&context, 0, sizeof context);
    context.pFilterContext = &record;
    record.siteId = siteId;
    record.webPolicy = web;
    record.urlPolicy = url;
    set_url("/");
  }

  void set_url(const std::string& url) { record.url = keep(url, &record.urlSize, 1); }
  void set_query(const std::string& query) { record.query = keep(query, &record.querySize, 1); }
  void set_decoded_query(const std::string& text) {
    record.decodedQuery = keep(text, &record.decodedQueryLength, 0);
  }
  void set_method(const std::string& method) { record.method = keep(method, &record.methodSize, 1); }
  // Header lines joined with CR LF; the block ends with the extra line feed.
  void set_headers(const std::vector<std::string>& lines) {
    std::string block;
    for (const std::string& line : lines) block += line + "\r\n";
    block += "\n";
    uint32_t size = 0;
    record.headers = keep(block, &size, 0);
    record.headersSize = size;
  }
  void set_physical_path(const std::string& upper, const std::string& mapped) {
    record.physicalPath = keep(upper, &record.physicalPathLength, 0);
    uint32_t ignored = 0;
    record.mappedPath = keep(mapped, &ignored, 0);
  }

  RequestInfo record;
  HTTP_FILTER_CONTEXT context;

 private:
  // `extra` 1: the stored size counts the terminator, as the server reports it.
  char* keep(const std::string& text, uint32_t* size, uint32_t extra) {
    texts_.emplace_back(text.size() + 2, '\0');
    std::memcpy(texts_.back().data(), text.data(), text.size());
    *size = static_cast<uint32_t>(text.size()) + extra;
    return texts_.back().data();
  }
  std::vector<std::vector<char>> texts_;
};

}  // namespace testpolicy
