// Directory objects over the metabase: GetObject("IIS://<computer>/W3Svc/...")
// binds to a key of metabase.xml ("IIS://<computer>" is the key LM), and the
// object answers by member name (dispatch::Object):
//
//   Name, Class (= KeyType), ADsPath, Parent (the parent's ADsPath)   read only
//   Get(name) / Put(name, value), and any other member as a property
//   GetInfo        drops unsaved changes and reads the key again
//   SetInfo        under metabase.xml.lock: re-reads the file, applies only this
//                  object's own changes (its puts, or its creation), saves
//                  atomically; a writer of other keys or properties is never lost
//   Create(class, name)   a child object, written by its own SetInfo
//   Delete(class, name)   removes a child and its subtree at once
//   _NewEnum       the children, in file order
//
// An unset property raises E_PROPERTY_NOT_FOUND, except FilterLoadOrder and
// ServerComment, which read "". FilterState (and ServerState) read as
// integers; NotifyOrderHigh is stored as TRUE or FALSE and reads as a Boolean.
// Errors are HRESULTs carried as the error number (a negative 32-bit value).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/client.h"
#include "platform/dispatch/object.h"
#include "platform/windows_types.h"

namespace adsi {

constexpr int32_t hresult(uint32_t value) { return static_cast<int32_t>(value); }
constexpr int32_t E_BAD_PATHNAME = hresult(0x80005000u);
constexpr int32_t E_PROPERTY_NOT_SUPPORTED = hresult(0x80005006u);
constexpr int32_t E_PROPERTY_NOT_FOUND = hresult(0x8000500Du);
constexpr int32_t E_PATH_NOT_FOUND = hresult(0x80070003u);
constexpr int32_t E_BAD_NETPATH = hresult(0x80070035u);
constexpr int32_t E_ALREADY_EXISTS = hresult(0x800700B7u);

// The HRESULT of a Win32 code (0x8007xxxx).
int32_t hresult_from_win32(DWORD code);
// The error value for an HRESULT, with this layer's description.
dispatch::DispatchError error(int32_t hresultValue, const std::string& detail = {});

// A parsed ADsPath: the computer as written and the key names below LM.
struct AdsPath {
  std::string computer;
  std::vector<std::string> segments;
};
// "IIS://computer/seg/seg"; E_BAD_PATHNAME for another scheme, a missing
// computer, or a segment that is empty, ".", "..", or holds '\'. 0 when good.
int32_t parse_path(std::string_view path, AdsPath& parsed);

// Binds: E_BAD_NETPATH for a computer that is neither the registry's
// ComputerName nor "localhost", E_PATH_NOT_FOUND for a missing key, the
// Win32 HRESULT of a file that cannot be read.
dispatch::DispatchError GetObject(std::string_view path, dispatch::ObjectRef& object) noexcept;

// The raising form, for code inside one library.
inline dispatch::ObjectRef get_object(std::string_view path) {
  dispatch::ObjectRef object;
  dispatch::check(GetObject(path, object));
  return object;
}

}  // namespace adsi
