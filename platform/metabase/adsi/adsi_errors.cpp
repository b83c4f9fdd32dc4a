// HRESULTs of the directory layer and their texts.
#include <cstdio>

#include "platform/metabase/adsi/adsi.h"

namespace adsi {

// Builds the error values of the directory layer: a Win32 code becomes an HRESULT, and an HRESULT
// is paired with a text and the caller's detail. The low 16 bits of the code are kept, so 5
// becomes 0x80070005, which error() then words as denied access, while 0 stays 0 for success.
int32_t hresult_from_win32(DWORD code) { return code == 0 ? 0 : hresult(0x80070000u | (code & 0xFFFFu)); }

dispatch::DispatchError error(int32_t hresultValue, const std::string& detail) {
  const char* text;
  switch (hresultValue) {
    case E_BAD_PATHNAME:
      text = "The directory path is not valid";
      break;
    case E_PROPERTY_NOT_SUPPORTED:
      text = "The property cannot be set";
      break;
    case E_PROPERTY_NOT_FOUND:
      text = "The property is not set on this object";
      break;
    case E_PATH_NOT_FOUND:
      text = "The directory path was not found";
      break;
    case E_BAD_NETPATH:
      text = "The computer was not found";
      break;
    case E_ALREADY_EXISTS:
      text = "The object already exists";
      break;
    case hresult(0x80070002u):
      text = "The metabase file was not found";
      break;
    case hresult(0x80070005u):
      text = "Access to the metabase file is denied";
      break;
    case hresult(0x8007000Du):
      text = "The metabase file cannot be read";
      break;
    default: {
      char number[16];
      // Printed as unsigned so that the negative number shows in its usual hex form; the ten
      // characters and the null fit the buffer.
      std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(hresultValue));
      return {hresultValue, std::string("Directory error ") + number + (detail.empty() ? "" : ": " + detail),
              0};
    }
  }
  return {hresultValue, detail.empty() ? std::string(text) : std::string(text) + ": " + detail, 0};
}

}  // namespace adsi
