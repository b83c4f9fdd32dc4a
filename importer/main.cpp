// vg-import: converts the previous version's policies into the current
// policy file set.
//   vg-import [--sysroot DIR] [--answers FILE] [/src=<old root>] [/dest=<new root>]
// The dialog, when needed, is answered from FILE, else served on loopback:
// its URL is printed (first on standard output), and opened with xdg-open
// when there is a display.
// Exit code 0 when the upgrade ran clean, 1 when it failed (its reason on
// standard error as in Upgrade.log), 2 when it did not run.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "importer/answers_file.h"
#include "importer/dialog_server.h"
#include "importer/start.h"
#include "importer/upgrade_log.h"
#include "importer/upgrade_run.h"
#include "platform/sysroot.h"
#include "platform/ui/current_presenter.h"
#include "platform/ui/scripted_presenter.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(
        "usage: vg-import [--sysroot DIR] [--answers FILE] [/src=<old root>] [/dest=<new root>]\n"
        "Converts the previous version's policies (one <site id>.ini per web site in <old root>/Policies)\n"
        "into the current policy file set in <new root>/Policies, rebuilding web0.ini and\n"
        "AllSections.ini from <new root>/veyrguard.settings. Each root needs its Policies subfolder;\n"
        "a missing one is taken from the registry of DIR (default $VEYRGUARD_SYSROOT) or asked in a\n"
        "dialog, answered from FILE or served on loopback. Logs to Upgrade.log beside the program.\n"
        "Exit status: 0 clean, 1 failed or stopped (the reason also on standard error), 2 not run.\n",
        stdout);
    return 0;
  }
  std::string answers;
  for (size_t i = 0; i + 1 < args.size();) {
    if (args[i] == "--sysroot") {
      platform::set_system_root(args[i + 1]);
      setenv("VEYRGUARD_SYSROOT", args[i + 1].c_str(), 1);
    } else if (args[i] == "--answers") {
      answers = args[i + 1];
    } else {
      ++i;
      continue;
    }
    args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
  }

  importer::StartOptions options;
  options.args = args;
  options.performUpgrade = importer::PerformUpgrade;
  options.out = &std::cout;
  options.err = &std::cerr;
  ui::ScriptedPresenter scripted;
  const bool display = std::getenv("DISPLAY") != nullptr && *std::getenv("DISPLAY") != '\0';
  importer::DialogServer served(std::cout, std::cerr, display);
  ui::ModalPresenter* presenter = &served;
  if (!answers.empty()) {
    std::string error;
    if (!importer::load_answers(answers, scripted, error)) {
      std::fprintf(stderr, "vg-import: %s\n", error.c_str());
      return importer::EXIT_FAILED;
    }
    presenter = &scripted;
  }

  importer::UpgradeLog log(importer::program_folder());
  importer::UpgradeLogHost host(log, *presenter, "vg-import");
  ui::set_current_presenter(presenter);
  importer::UpgradeContext ctx;
  ctx.g.gHost = &host;
  ctx.g.gAppTitle = host.app_title();
  int code = importer::Main(ctx, options);
  ui::set_current_presenter(nullptr);
  for (const std::string& refused : scripted.refused())
    std::fprintf(stderr, "vg-import: answer %s\n", refused.c_str());
  // The log may lie where no one looks, or be unwritable: the reason is said here too.
  if (code == importer::EXIT_FAILED)
    std::fprintf(stderr, "vg-import: the upgrade failed: %s (the run is logged in %s)\n",
                 host.last_logged().c_str(), log.file().c_str());
  return code;
}
