// vg-wizard: shows the numbered pages of a folder as a wizard. Usage:
//   vg-wizard [--root FOLDER] [--open] [--port N] <folder word> [show flag]
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <iostream>

#include "wizard/wizard_server.h"

// Turns the argument list into RunOptions and hands them to run_wizard, whose return value becomes
// the exit code. Options are read only up to the first word that is none of them; that word and
// those after it are joined into one string, which run_wizard splits again. The program folder
// starts as that of the running executable, and --root replaces it.
int main(int argc, char** argv) {
  wizard::RunOptions options;
  // readlink adds no terminating null, so the string is built from the returned length.
  char self[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) options.program_folder = std::filesystem::path(std::string(self, n)).parent_path();
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout
          << "usage: vg-wizard [--root FOLDER] [--open] [--port N] <folder word> [show flag]\n"
             "Shows the pages of FOLDER/<folder word>/ as a wizard with Back, Next (Finish on the last\n"
             "page) and Cancel, served on 127.0.0.1:N (N 0 or no --port: any free port): prints the\n"
             "page's address (--open hands it to xdg-open) and ends once Finish or Cancel is pressed or\n"
             "the tab is closed. FOLDER defaults to the program's own folder. The folder holds wizard.ini\n"
             "[Main] Title, NumPages, Display (1: show; the wizard writes 0 at every start) and Type\n"
             "(BITMAP for step01.bmp, ...; otherwise step01.html, step02.html, ...). A show flag of 1\n"
             "(or true) shows the wizard even when Display is 0.\n";
      return 0;
    }
    if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      options.program_folder = argv[++i];
    } else if (std::strcmp(argv[i], "--open") == 0) {
      options.open = true;
    } else if (std::strcmp(argv[i], "--port") == 0) {
      const char* given = i + 1 < argc ? argv[++i] : "";
      const char* end = given + std::strlen(given);
      auto [at, error] = std::from_chars(given, end, options.port);
      // The whole word must be consumed: "80x" stops at the x, so at differs from end, while
      // "70000" parses but is out of range.
      if (*given == '\0' || error != std::errc() || at != end || options.port < 0 || options.port > 65535) {
        std::cerr << "vg-wizard: --port takes a port number from 0 to 65535, not \"" << given << "\"\n";
        return 1;
      }
    } else {
      break;
    }
  }
  // With no words left the string stays empty, which run_wizard answers with exit code 1.
  for (; i < argc; ++i)
    options.command_line += std::string(options.command_line.empty() ? "" : " ") + argv[i];
  return wizard::run_wizard(options, std::cout, std::cerr);
}
