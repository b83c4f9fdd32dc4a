// The importer's start procedure: folders from the command line, the
// registry or the dialog, each step on its own so a failed one leaves its
// fields as they were.
#include "importer/start.h"

#include <strings.h>

#include "common/registry_helpers.h"
#include "common/system_api.h"
#include "importer/command_line.h"
#include "importer/frm_main.h"
#include "platform/dispatch/raise.h"
#include "platform/files.h"

namespace importer {
namespace {

struct Folder {
  const char* role;  // "source" or "destination"
  std::string& root;
  std::string& policies;
  std::string origin;  // where the folder in use came from
};

void step(const std::function<void()>& body) { dispatch::attempt(body); }

// Tells one line in the log and on `stream`.
void tell(UpgradeContext& ctx, std::ostream* stream, const std::string& logLine, const std::string& text) {
  ctx.g.log(logLine);
  if (stream != nullptr) *stream << "vg-import: " << text << std::endl;
}

// A command-line root counts only when it and its policies folder exist; one
// passed over is told with the reason, as the run then looks elsewhere.
void from_command_line(UpgradeContext& ctx, const StartOptions& options, const char* name, Folder& folder) {
  bool given = false;
  for (const std::string& arg : options.args) given = given || arg.starts_with(name);
  folder.root = GetArgValue(options.args, name);
  std::string reason;
  if (folder.root.empty()) {
    reason = std::string("no folder after ") + name + "= (write " + name + "=<install folder>)";
  } else if (!ctx.g.gFSO->FolderExists(folder.root)) {
    reason = "no such folder";
  } else {
    folder.policies = policies_folder_of(folder.root);
    if (ctx.g.gFSO->FolderExists(folder.policies)) {
      folder.origin = "command line";
      return;
    }
    reason = "it has no Policies folder";
  }
  folder.root.clear();
  folder.policies.clear();
  if (!given) return;
  std::string value = GetArgValue(options.args, name);
  tell(ctx, options.err, std::string("Main:") + name + ":" + value + ":passed over:" + reason,
       std::string(name) + "=" + value + " passed over: " + reason + "; the " + folder.role +
           " is looked up in the registry");
}

// An install root from the registry, cut at its first NUL; an empty one
// counts as missing.
void from_registry(UpgradeContext& ctx, const char* key, Folder& folder) {
  common::ImporterRegistry registry(ctx.g.gHost);
  dispatch::Variant value = registry.ReadRegValue(HKEY_LOCAL_MACHINE, key, "Path");
  std::string root = value.is_text() ? value.text() : "";
  root = root.substr(0, root.find('\0'));
  if (root.empty()) {
    folder.root.clear();
    folder.policies.clear();
    ctx.run = false;
    return;
  }
  folder.root = root;
  folder.policies = policies_folder_of(root);
  folder.origin = std::string("registry, HKLM\\") + key + " Path";
}

// The text of a dialog box, when changed, names the policies folder; the
// root is what stands before "/Policies" (any case).
void from_dialog(const std::string& text, Folder& folder) {
  if (text == folder.policies) return;
  folder.origin = "dialog";
  folder.policies = text.empty() || text.ends_with('/') ? text : text + "/";
  for (size_t at = 0; at + 9 <= text.size(); ++at)
    if (strncasecmp(text.c_str() + at, "/Policies", 9) == 0) {
      folder.root = text.substr(0, at);
      break;
    }
}

}  // namespace

std::string policies_folder_of(const std::string& root) {
  std::string base = root.ends_with('/') ? root : root + "/";
  return platform::resolve_ignoring_case(base + "Policies").string() + "/";
}

int Main(UpgradeContext& ctx, const StartOptions& options) {
  Folder source{"source", ctx.sourceRoot, ctx.sourcePolicies, ""};
  Folder destination{"destination", ctx.destRoot, ctx.destPolicies, ""};
  step([&] {
    ctx.g.gFSO = std::make_shared<common::FileSystemObject>();
    ctx.g.gWebSites->clear();
    ctx.sourceRoot.clear();
    ctx.sourcePolicies.clear();
    ctx.destRoot.clear();
    ctx.destPolicies.clear();
  });
  if (!options.args.empty()) {
    step([&] { from_command_line(ctx, options, "/src", source); });
    step([&] { from_command_line(ctx, options, "/dest", destination); });
  }
  step([&] {
    ctx.g.gComputerName = common::GCN(ctx.g);
    ctx.g.gMetabasePath = "IIS://" + ctx.g.gComputerName + "/W3Svc";
  });
  ctx.run = true;
  if (ctx.sourcePolicies.empty()) step([&] { from_registry(ctx, OLD_INSTALL_KEY, source); });
  if (ctx.destPolicies.empty()) step([&] { from_registry(ctx, NEW_INSTALL_KEY, destination); });
  if (ctx.sourcePolicies.empty() || ctx.destPolicies.empty()) {
    step([&] {
      if (!options.dialogAvailable) {
        ctx.g.log("Dialog could not be shown.");
        ctx.run = false;
        return;
      }
      frmMain dialog(ctx.g, ctx.sourcePolicies, ctx.destPolicies);
      dialog.Show();
      ctx.run = dialog.m_bOk;
      if (ctx.run) {
        from_dialog(dialog.source(), source);
        from_dialog(dialog.destination(), destination);
      }
      dialog.form().Unload();
    });
  }
  if (!ctx.run) return EXIT_NOT_RUN;
  for (const Folder* folder : {&source, &destination})
    step([&] {
      tell(ctx, options.out,
           std::string("Main:") + folder->role + ":" + folder->policies + ":" + folder->origin,
           std::string(folder->role) + " " + folder->policies + " (install folder " +
               (folder->root.empty() ? "unknown" : folder->root) + ", from the " + folder->origin + ")");
    });
  bool upgraded = false;
  step([&] { upgraded = options.performUpgrade && options.performUpgrade(ctx); });
  return upgraded ? EXIT_CLEAN : EXIT_FAILED;
}

}  // namespace importer
