// The per-request record that travels in the filter context from the
// request's first notification to its end. It and its texts come from the
// web server's per-connection memory; only rawData is the filter's own.
#pragma once
#include <cstdint>

#include "filter/body_stream.h"
#include "filter/policy_model.h"
#include "platform/isapi.h"

constexpr uint32_t MESSAGE_SIZE = 1024;
constexpr uint32_t REFERENCE_ID_SIZE = 64;

struct RequestInfo {
  uint32_t siteId;
  char* rawData;       // guarded heap; the head's bytes, then the body's
  uint32_t rawLength;  // of the head, then of the body; either followed by one zero byte
  uint32_t rawTotal;   // post-data bytes received so far
  int32_t authRechecked;
  char* body;  // NULL until the header block was verified; then within rawData
  int32_t urlMapPending;
  char* remoteHost;
  char* method;
  uint32_t methodSize;
  char* physicalPath;
  uint32_t physicalPathLength;
  char* url;
  uint32_t urlSize;
  char* headers;
  uint32_t headersSize;
  char* query;
  uint32_t querySize;
  char* decodedQuery;
  uint32_t decodedQueryLength;
  int32_t status;
  char message[MESSAGE_SIZE];
  WebPolicy* webPolicy;
  UrlPolicy* urlPolicy;
  char referenceId[REFERENCE_ID_SIZE];
  // The tree webPolicy and urlPolicy belong to, held until the request ends,
  // and the shard its hold is counted in.
  PolicyRoot* policyRoot;
  uint32_t policyShard;
  // The physical path exactly as the server mapped it (file checks use it).
  char* mappedPath;
  // The body over its reads: chunk framing, overlap, decoding and variables.
  BodyStream stream;
  uint32_t rawCapacity;  // bytes allocated for rawData while the head grows
  int32_t rawIgnored;    // no more raw data is buffered for this request
};

inline RequestInfo* request_of(HTTP_FILTER_CONTEXT* pfc) {
  return static_cast<RequestInfo*>(pfc->pFilterContext);
}
