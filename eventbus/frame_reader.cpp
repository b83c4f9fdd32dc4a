// Frame decoding: magic, version 1 and a length of exactly one record, then
// the record's bytes.
#include "eventbus/frame_reader.h"

#include <algorithm>
#include <cstring>

namespace eventbus {

// Header and record gather in one buffer, with filled_ counted from the frame's start. Feed copies
// chunks bounded by Wanted, while a caller receiving in place uses Room and WritePosition; both go
// through Commit, which checks the header and completes the frame. Next must be called before
// another frame.
size_t FrameReader::Wanted() const {
  switch (state_) {
    case State::Header:
      return sizeof(FrameHeader) - filled_;
    case State::Record:
      return FRAME_SIZE - filled_;
    default:
      return 0;
  }
}

size_t FrameReader::Room() const {
  return state_ == State::Header || state_ == State::Record ? FRAME_SIZE - filled_ : 0;
}

void FrameReader::Commit(size_t size) {
  filled_ += std::min(size, Room());
  // One commit may bring header and record together, so the header check comes first and the
  // completion test sees the state it set.
  if (state_ == State::Header && filled_ >= sizeof(FrameHeader)) CheckHeader();
  if (state_ == State::Record && filled_ == FRAME_SIZE) state_ = State::Complete;
}

size_t FrameReader::Feed(const void* data, size_t size) {
  size_t taken = 0;
  while (taken < size && Wanted() > 0) {
    size_t chunk = std::min(size - taken, Wanted());
    std::memcpy(WritePosition(), static_cast<const unsigned char*>(data) + taken, chunk);
    Commit(chunk);
    taken += chunk;
  }
  return taken;
}

void FrameReader::CheckHeader() {
  FrameHeader header;
  std::memcpy(&header, buffer_, sizeof header);
  bool good = std::memcmp(header.magic, FRAME_MAGIC, sizeof header.magic) == 0 &&
              header.version == FRAME_VERSION && header.length == BUS_RECORD_SIZE;
  state_ = good ? State::Record : State::Bad;
}

void FrameReader::Next() {
  filled_ = 0;
  state_ = State::Header;
}

}  // namespace eventbus
