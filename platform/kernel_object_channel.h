// How other accounts reach a named object: a socket beside its file that a
// thread of the creating process serves. That thread checks each caller's
// account against the object's access list and acts on the object itself, so
// no other account maps the object's memory or holds its lock, and no caller
// can hold the server up: it never waits on a client.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/kernel_object.h"

namespace platform::kernel {

// The channel's file name in the object folder for an object's file name.
std::string channel_file_name(const std::string& objectFileName);

// Serves the object in `objectFd` (the file `objectFileName` in `folder`) to
// every account whose access the object's list grants. Returns an id for
// stop_serving, or 0 when the channel could not be made.
uint64_t serve_object(const std::filesystem::path& folder, const std::string& objectFileName, int objectFd);
// Ends the channel; once it returns the serving thread no longer touches the object.
void stop_serving(uint64_t id);

enum class ChannelOp : uint32_t { Open = 1, Set, Reset, Pulse, Wait };

// One request through the channel of an object that `ownerUid` created.
// Open, Set, Reset and Pulse answer TRUE or FALSE, Wait a WAIT_ result; on
// failure the last error says why. For Wait, `entered` runs once the waiter
// is in place (a false result abandons the wait with WAIT_FAILED).
DWORD channel_request(const std::filesystem::path& folder, const std::string& objectFileName,
                      uint32_t ownerUid, uint32_t kind, ChannelOp op, DWORD desiredAccess, DWORD timeoutMs,
                      const std::function<bool()>& entered = {});

}  // namespace platform::kernel
