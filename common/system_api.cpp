// OS and computer name, error texts, reports and message boxes, the
// install-root registry values and folder trees.
#include "common/system_api.h"

#include "common/registry_helpers.h"
#include "common/resources.h"
#include "platform/dispatch/conversions.h"
#include "platform/version.h"

namespace common {
namespace {

// Gives the shared modules OS and machine facts, error texts, messages, install-root registry
// values and folder trees, with g supplying the host, the titles, the root path and the
// file-system object. The report and message procedures fetch the host inside dispatch::attempt,
// so the error raised for a null host ends there and the caller goes on. CreateAllRK sends its
// failures through ReportError, which takes its system texts from GetErrorMsg. CreateFolderTree
// and SavePolicyExportPath have no such guard, so errors raised in them reach the caller.
HostContext& host_of(Globals& g) {
  if (g.gHost == nullptr) dispatch::raise(dispatch::err::ObjectNotSet, "no console host");
  return *g.gHost;
}

// Text values are used as they are and others are converted first. Text holding "AB", a NUL and
// "CD" gives "AB"; without a NUL the whole text is returned.
std::string cut_at_nul(const dispatch::Variant& value) {
  std::string text = value.is_text() ? value.text() : dispatch::CStr(value);
  size_t nul = text.find('\0');
  return nul == std::string::npos ? text : text.substr(0, nul);
}

// The texts of the system error codes the stand-ins set, in this project's words.
const char* system_text(uint32_t code) {
  // The texts carry no line ending, since GetErrorMsg adds it. A code without a case gives null,
  // which GetErrorMsg turns into the numeric form, so adding a case here changes the message for
  // that code everywhere.
  switch (code) {
    case 2:
      return "The system cannot find the file specified.";
    case 3:
      return "The system cannot find the path specified.";
    case 5:
      return "Access is denied.";
    case 6:
      return "The handle is invalid.";
    case 8:
      return "Not enough storage is available to process this command.";
    case 19:
      return "The media is write protected.";
    case 53:
      return "The network path was not found.";
    case 87:
      return "The parameter is incorrect.";
    case 112:
      return "There is not enough space on the disk.";
    case 122:
      return "The data area passed to a system call is too small.";
    case 123:
      return "The file name, directory name, or volume label syntax is incorrect.";
    case 183:
      return "Cannot create a file when that file already exists.";
    case 234:
      return "More data is available.";
    case 259:
      return "No more data is available.";
    case 1018:
      return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case 1051:
      return "A stop control has been sent to a service that other running services depend on.";
    case 1052:
      return "The requested control is not valid for this service.";
    case 1053:
      return "The service did not respond to the start or control request in a timely fashion.";
    case 1054:
      return "A thread could not be created for the service.";
    case 1055:
      return "The service database is locked.";
    case 1056:
      return "An instance of the service is already running.";
    case 1057:
      return "The account name is invalid or does not exist.";
    case 1058:
      return "The service cannot be started because it is disabled.";
    case 1059:
      return "Circular service dependency was specified.";
    case 1060:
      return "The specified service does not exist as an installed service.";
    case 1061:
      return "The service cannot accept control messages at this time.";
    case 1062:
      return "The service has not been started.";
    case 1063:
      return "The service process could not connect to the service controller.";
    case 1064:
      return "An exception occurred in the service when handling the control request.";
    case 1065:
      return "The database specified does not exist.";
    case 1066:
      return "The service has returned a service-specific error code.";
    case 1067:
      return "The process terminated unexpectedly.";
    case 1068:
      return "The dependency service or group failed to start.";
    case 1069:
      return "The service did not start due to a logon failure.";
    case 1070:
      return "After starting, the service hung in a start-pending state.";
    case 1071:
      return "The specified service database lock is invalid.";
    case 1072:
      return "The specified service has been marked for deletion.";
    case 1073:
      return "The specified service already exists.";
    case 1413:
      return "Invalid index.";
    default:
      return nullptr;
  }
}

// The platform id must be tested first, because the two branches read different fields: the minor
// version for the Windows 95 line, the major version alone for NT. NT with major 5 is thus
// "Windows 2000" whatever its minor version, and an unlisted combination gives an empty name.
const char* os_name(const OSVERSIONINFOA& info) {
  if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    if (info.dwMinorVersion == 0) return "Windows 95";
    if (info.dwMinorVersion == 10) return "Windows 98";
    return "";
  }
  if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    switch (info.dwMajorVersion) {
      case 3:
        return "Windows NT 3.51";
      case 4:
        return "Windows NT 4.0";
      case 5:
        return "Windows 2000";
      default:
        return "";
    }
  }
  return "";
}

}  // namespace

std::string GOS(Globals& g) {
  g.log("GOS:enter");
  OSVERSIONINFOA info{};
  // GetVersionExA tells the structure's layout by this size and fails when it is not set before
  // the call.
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) {
    g.log("GOS:exit:failed:" + GetErrorMsg(g, GetLastError()));
    return "";
  }
  std::string name = os_name(info);
  g.log("GOS:exit:ok");
  return name;
}

std::string GCN(Globals& g) {
  g.log("GCN:enter");
  std::string name;
  // An error raised by the read is caught with name still empty, so a failure costs a log line and
  // an empty result, not an exception.
  dispatch::DispatchError error = dispatch::attempt([&] {
    Registry reg(g.gHost);
    name = cut_at_nul(reg.ReadRegValue(HKEY_LOCAL_MACHINE, COMPUTER_NAME_KEY, "ComputerName"));
  });
  if (error) g.log("GCN:err:" + error.description);
  g.log("GCN:exit:ok");
  return name;
}

std::string GetErrorMsg(Globals&, uint32_t code) {
  if (code == 0) return "";
  if (const char* text = system_text(code)) return std::string(text) + "\r\n";
  // This form has no CR LF, unlike the table texts, so code that joins or trims messages must cope
  // with both endings.
  return "System Error Code: " + std::to_string(code);
}

void ReportError(Globals& g, const dispatch::DispatchError& error, std::string_view context) {
  dispatch::attempt([&] {
    std::string text(context);
    // Each part is tested on its own, so an error may carry either or both. Number 0 with
    // lastDllError 5 and the context "SWS:OSCM" gives "SWS:OSCM", CR LF, "Sys Err: Access is
    // denied." and a final CR LF, with no "App Err" part.
    if (error.number != 0) {
      if (!text.empty()) text += "\r\n";
      text += "App Err: " + error.description;
    }
    if (error.lastDllError != 0) {
      if (!text.empty()) text += "\r\n";
      text += "Sys Err: " + GetErrorMsg(g, error.lastDllError);
    }
    HostContext& host = host_of(g);
    // Logging before the box keeps the line even when showing the box raises an error.
    host.log(text);
    if (!host.quiet()) host.presenter().show({text, GetResourceString(g, STR_APP_TITLE), ui::Buttons::OK});
  });
}

void ShowMessage(Globals& g, std::string_view text) {
  dispatch::attempt([&] {
    HostContext& host = host_of(g);
    // The order is the reverse of ReportError: the log line follows the box, so an error raised
    // while showing it also skips the line.
    if (!host.quiet()) host.presenter().show({std::string(text), g.gAppTitle, ui::Buttons::OK});
    host.log(text);
  });
}

bool AskYesNo(Globals& g, std::string_view text) {
  // Stays false when the host is null or asking raises an error, so callers see a failure as the
  // answer No.
  bool yes = false;
  dispatch::attempt([&] {
    yes =
        host_of(g).presenter().show({std::string(text), g.gAppTitle, ui::Buttons::YesNo}) == ui::Answer::Yes;
  });
  return yes;
}

std::string GetPolicyExportPath(Globals& g) {
  std::string path;
  // A raised error is dropped without a log line, so an empty result can mean a failed read as
  // well as an empty value.
  dispatch::attempt([&] {
    Registry reg(g.gHost);
    path = cut_at_nul(reg.ReadRegValue(HKEY_LOCAL_MACHINE, INSTALL_ROOT_KEY, "PolicyExportPath"));
  });
  return path;
}

void SavePolicyExportPath(Globals& g, std::string_view path) {
  Registry reg(g.gHost);
  reg.CreateRegKey(HKEY_LOCAL_MACHINE, INSTALL_ROOT_KEY);
  LONG status = reg.SetRegKeyValue(HKEY_LOCAL_MACHINE, INSTALL_ROOT_KEY, "PolicyExportPath", path, REG_SZ);
  // A failure status from the write is only logged; the caller gets no sign of it.
  if (status != ERROR_SUCCESS) g.log("SavePolicyExportPath:err:" + std::to_string(status));
}

std::string CreateAllRK(Globals& g) {
  g.log("CreateAllRK:enter");
  Registry reg(g.gHost);
  std::string failure;
  // Without `Path` the filter finds no policy: every failed step is reported, not just logged.
  auto report = [&](LONG status) {
    if (status == ERROR_SUCCESS) return;
    // The error number is 0 because only a Win32 status exists, which makes ReportError leave out
    // its "App Err" part.
    ReportError(g, {0, "", static_cast<uint32_t>(status)}, "CreateRK:err:");
    // Only the first failure is kept for the caller, though each later one is still reported.
    if (failure.empty()) failure = GetErrorMsg(g, static_cast<uint32_t>(status));
  };
  // The steps go from the outer key to the inner one and then to the value inside it. None depends
  // on the status of the step before, so one call can give up to three reports.
  report(reg.CreateRegKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvane"));
  report(reg.CreateRegKey(HKEY_LOCAL_MACHINE, INSTALL_ROOT_KEY));
  report(reg.SetRegKeyValue(HKEY_LOCAL_MACHINE, INSTALL_ROOT_KEY, "Path", g.gRootPath, REG_SZ));
  while (!failure.empty() && (failure.back() == '\n' || failure.back() == '\r')) failure.pop_back();
  // The table texts end in CR LF, which the loop has taken off: "Access is denied." comes back
  // without a line break.
  return failure;
}

void CreateFolderTree(Globals& g, std::string_view path) {
  // All trailing separators go: "a/b//" is the folder "a/b", created once.
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (!g.gFSO) dispatch::raise(dispatch::err::ObjectNotSet, "no file-system object");
  // An existing folder ends the call at once, so asking for the same tree twice does no harm.
  if (g.gFSO->FolderExists(path)) return;
  size_t slash = path.rfind('/');
  // A name without a separator has no parent to build from. A relative "a/b" therefore works when
  // "a" exists, and otherwise raises this error from the inner call for "a".
  if (slash == std::string_view::npos) dispatch::raise(dispatch::err::InvalidCall, std::string(path));
  // The parent of "/a/b" is "/a". For "/a" the slash is at 0, where cutting would leave an empty
  // path, so the root is named outright.
  std::string_view parent = slash == 0 ? std::string_view("/") : path.substr(0, slash);
  if (!g.gFSO->FolderExists(parent)) CreateFolderTree(g, parent);
  // By now the parent exists. With only "/a" present, "/a/b/c" first recurses to create "/a/b" and
  // then creates "/a/b/c" here.
  g.gFSO->CreateFolder(path);
}

}  // namespace common
