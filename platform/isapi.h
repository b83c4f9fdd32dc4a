// The web server's filter interface: notification records, the filter
// context with its callbacks, flags, status codes and server-support
// requests, with the numeric values the filter and the web host agree on.
#pragma once
#include "platform/windows_types.h"

constexpr DWORD HTTP_FILTER_REVISION = 0x40000;
constexpr DWORD SF_MAX_FILTER_DESC_LEN = 257;

// Notification types and flags.
constexpr DWORD SF_NOTIFY_SECURE_PORT = 0x1;
constexpr DWORD SF_NOTIFY_NONSECURE_PORT = 0x2;
constexpr DWORD SF_NOTIFY_READ_RAW_DATA = 0x8000;
constexpr DWORD SF_NOTIFY_PREPROC_HEADERS = 0x4000;
constexpr DWORD SF_NOTIFY_AUTHENTICATION = 0x2000;
constexpr DWORD SF_NOTIFY_URL_MAP = 0x1000;
constexpr DWORD SF_NOTIFY_ACCESS_DENIED = 0x800;
constexpr DWORD SF_NOTIFY_SEND_RESPONSE = 0x40;
constexpr DWORD SF_NOTIFY_SEND_RAW_DATA = 0x400;
constexpr DWORD SF_NOTIFY_LOG = 0x200;
constexpr DWORD SF_NOTIFY_END_OF_REQUEST = 0x80;
constexpr DWORD SF_NOTIFY_END_OF_NET_SESSION = 0x100;
constexpr DWORD SF_NOTIFY_ORDER_DEFAULT = 0x20000;
constexpr DWORD SF_NOTIFY_ORDER_LOW = 0x20000;
constexpr DWORD SF_NOTIFY_ORDER_MEDIUM = 0x40000;
constexpr DWORD SF_NOTIFY_ORDER_HIGH = 0x80000;

// Results of HttpFilterProc.
constexpr DWORD SF_STATUS_REQ_FINISHED = 0x8000000;
constexpr DWORD SF_STATUS_REQ_FINISHED_KEEP_CONN = 0x8000001;
constexpr DWORD SF_STATUS_REQ_NEXT_NOTIFICATION = 0x8000002;
constexpr DWORD SF_STATUS_REQ_HANDLED_NOTIFICATION = 0x8000003;
constexpr DWORD SF_STATUS_REQ_ERROR = 0x8000004;
constexpr DWORD SF_STATUS_REQ_READ_NEXT = 0x8000005;

// Server-support requests.
constexpr DWORD SF_REQ_SEND_RESPONSE_HEADER = 0;
constexpr DWORD SF_REQ_ADD_HEADERS_ON_DENIAL = 1;
constexpr DWORD SF_REQ_SET_NEXT_READ_SIZE = 2;
constexpr DWORD SF_REQ_SET_PROXY_INFO = 3;
constexpr DWORD SF_REQ_GET_CONNID = 4;
constexpr DWORD SF_REQ_SET_CERTIFICATE_INFO = 5;
constexpr DWORD SF_REQ_GET_PROPERTY = 6;
constexpr DWORD SF_REQ_NORMALIZE_URL = 7;
constexpr DWORD SF_REQ_DISABLE_NOTIFICATIONS = 8;

constexpr DWORD SF_PROPERTY_INSTANCE_NUM_ID = 1;

struct HTTP_FILTER_VERSION {
  DWORD dwServerFilterVersion;
  DWORD dwFilterVersion;
  char lpszFilterDesc[SF_MAX_FILTER_DESC_LEN];
  DWORD dwFlags;
};

struct HTTP_FILTER_CONTEXT {
  DWORD cbSize;
  DWORD Revision;
  void* ServerContext;
  DWORD ulReserved;
  BOOL fIsSecurePort;
  void* pFilterContext;
  // On success *size counts the terminating zero; when the buffer is too
  // small the call fails with ERROR_INSUFFICIENT_BUFFER and *size is the size needed.
  BOOL (*GetServerVariable)(HTTP_FILTER_CONTEXT* pfc, const char* name, void* buffer, DWORD* size);
  BOOL (*AddResponseHeaders)(HTTP_FILTER_CONTEXT* pfc, const char* headers, DWORD reserved);
  BOOL (*WriteClient)(HTTP_FILTER_CONTEXT* pfc, const void* buffer, DWORD* bytes, DWORD reserved);
  // Memory that lives until the client connection closes.
  void* (*AllocMem)(HTTP_FILTER_CONTEXT* pfc, DWORD size, DWORD reserved);
  BOOL (*ServerSupportFunction)(HTTP_FILTER_CONTEXT* pfc, DWORD request, void* data, ULONG_PTR ul1,
                                ULONG_PTR ul2);
};

struct HTTP_FILTER_RAW_DATA {
  void* pvInData;
  DWORD cbInData;
  DWORD cbInBuffer;
  DWORD dwReserved;
};

struct HTTP_FILTER_PREPROC_HEADERS {
  BOOL (*GetHeader)(HTTP_FILTER_CONTEXT* pfc, const char* name, void* buffer, DWORD* size);
  BOOL (*SetHeader)(HTTP_FILTER_CONTEXT* pfc, const char* name, const char* value);
  BOOL (*AddHeader)(HTTP_FILTER_CONTEXT* pfc, const char* name, const char* value);
  DWORD HttpStatus;
  DWORD dwReserved;
};

struct HTTP_FILTER_URL_MAP {
  const char* pszURL;
  char* pszPhysicalPath;
  DWORD cbPathBuff;
};

// The library's process attach and detach, which the web host calls right
// after loading a filter and right before unloading it.
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

using GetFilterVersionFn = BOOL (*)(HTTP_FILTER_VERSION*);
using HttpFilterProcFn = DWORD (*)(HTTP_FILTER_CONTEXT*, DWORD, void*);
using DllMainFn = BOOL (*)(void*, DWORD, void*);
