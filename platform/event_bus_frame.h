// The event bus's record and the frame that carries one record over its
// local socket "<system root>/eventbus/isam". Shared by the event client
// library and the event bus service.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/sysroot.h"

namespace eventbus {

constexpr int BUS_PAIR_COUNT = 16;
constexpr size_t BUS_RECORD_SIZE = 5676;

struct BusEventPair {
  char name[32];
  char value[254];
};

// Texts end with a zero byte inside their field; a reader never reads past
// a field's width. Integers are in the host's (little-endian) order.
struct BusEventRecord {
  char name[128];  // Application-Subsystem-EventID
  char title[128];
  char description[254];
  char padding1[2];
  int32_t a;  // the sender's first event-type number
  char category[128];
  int32_t b;  // the sender's second event-type number
  char source[254];
  char product[32];
  char version[16];
  char text2[16];
  char referenceId[128];
  BusEventPair pairs[BUS_PAIR_COUNT];
  char padding2[2];
  int32_t pairCount;
};
static_assert(sizeof(BusEventRecord) == BUS_RECORD_SIZE);
static_assert(offsetof(BusEventRecord, a) == 512);
static_assert(offsetof(BusEventRecord, category) == 516);
static_assert(offsetof(BusEventRecord, b) == 644);
static_assert(offsetof(BusEventRecord, source) == 648);
static_assert(offsetof(BusEventRecord, product) == 902);
static_assert(offsetof(BusEventRecord, version) == 934);
static_assert(offsetof(BusEventRecord, text2) == 950);
static_assert(offsetof(BusEventRecord, referenceId) == 966);
static_assert(offsetof(BusEventRecord, pairs) == 1094);
static_assert(offsetof(BusEventRecord, pairCount) == 5672);

// One frame: this header, then `length` bytes of record. A connection may
// carry several frames one after the other.
constexpr char FRAME_MAGIC[4] = {'V', 'G', 'E', 'B'};
constexpr uint16_t FRAME_VERSION = 1;

struct FrameHeader {
  char magic[4];
  uint16_t version;
  uint16_t reserved;  // zero
  uint32_t length;    // BUS_RECORD_SIZE for version 1
};
static_assert(sizeof(FrameHeader) == 12);

// The service's answer to one frame: a header with length 8, then this body.
// Status 0 (delivered), 5 (caller refused) or 1783 (bad frame); the result
// byte is 1 with status 0, otherwise 0. Senders may hang up without reading it.
constexpr uint32_t REPLY_LENGTH = 8;
constexpr int32_t REPLY_OK = 0;
constexpr int32_t REPLY_ACCESS_DENIED = 5;
constexpr int32_t REPLY_BAD_STUB_DATA = 1783;

struct ReplyBody {
  int32_t status;
  uint8_t result;
  uint8_t reserved[3];  // zero
};
static_assert(sizeof(ReplyBody) == REPLY_LENGTH);

struct ReplyFrame {
  FrameHeader header;
  ReplyBody body;
};
static_assert(sizeof(ReplyFrame) == 20);

inline ReplyFrame make_reply(int32_t status) {
  ReplyFrame reply{};
  for (int i = 0; i < 4; ++i) reply.header.magic[i] = FRAME_MAGIC[i];
  reply.header.version = FRAME_VERSION;
  reply.header.length = REPLY_LENGTH;
  reply.body.status = status;
  reply.body.result = status == REPLY_OK ? 1 : 0;
  return reply;
}

inline std::filesystem::path bus_socket_path() { return platform::system_root() / "eventbus" / "isam"; }

}  // namespace eventbus
