// The bus's frame decoder: a small state machine fed bytes as they arrive.
// It never takes more than the current frame needs, so the caller's buffer
// holds exactly one frame and nothing is sized from a wire number.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/event_bus_frame.h"

namespace eventbus {

class FrameReader {
 public:
  enum class State { Header, Record, Complete, Bad };
  static constexpr size_t FRAME_SIZE = sizeof(FrameHeader) + BUS_RECORD_SIZE;

  // Takes bytes up to the end of the current frame; returns how many it took.
  // Stops taking at Complete (until Next) and at Bad.
  size_t Feed(const void* data, size_t size);
  // How many bytes the current frame still needs (0 at Complete or Bad).
  size_t Wanted() const;
  // How many bytes a reader that receives into place may take at once: up to
  // the end of a frame of the one valid length, header included. Should the
  // header prove bad, the bytes after it are never looked at.
  size_t Room() const;
  // Where the next bytes go, for a reader that receives into place.
  unsigned char* WritePosition() { return buffer_ + filled_; }
  // Accounts for `size` bytes (at most Room()) received at WritePosition().
  void Commit(size_t size);

  State GetState() const { return state_; }
  bool InFrame() const { return filled_ > 0 && state_ != State::Complete; }
  // Valid at Complete.
  const BusEventRecord& Record() const {
    return *reinterpret_cast<const BusEventRecord*>(buffer_ + sizeof(FrameHeader));
  }
  // Back to waiting for a header.
  void Next();

 private:
  void CheckHeader();

  alignas(8) unsigned char buffer_[FRAME_SIZE];
  size_t filled_ = 0;
  State state_ = State::Header;
};

}  // namespace eventbus
