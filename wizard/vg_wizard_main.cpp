// vg-wizard: shows the numbered pages of a folder as a wizard. Usage:
//   vg-wizard [--root FOLDER] [--open] <folder word> [show flag]
#include <unistd.h>

#include <climits>
#include <cstring>
#include <iostream>

#include "wizard/wizard_server.h"

int main(int argc, char** argv) {
  wizard::RunOptions options;
  char self[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) options.program_folder = std::filesystem::path(std::string(self, n)).parent_path();
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout
          << "usage: vg-wizard [--root FOLDER] [--open] <folder word> [show flag]\n"
             "Shows the pages of FOLDER/<folder word>/ as a wizard with Back, Next (Finish on the last\n"
             "page) and Cancel, served on loopback: prints the page's address (--open hands it to\n"
             "xdg-open). FOLDER defaults to the program's own folder. The folder holds wizard.ini\n"
             "[Main] Title, NumPages, Display (1: show; the wizard writes 0 at every start) and Type\n"
             "(BITMAP for step01.bmp, ...; otherwise step01.html, step02.html, ...). A show flag of 1\n"
             "(or true) shows the wizard even when Display is 0.\n";
      return 0;
    }
    if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      options.program_folder = argv[++i];
    } else if (std::strcmp(argv[i], "--open") == 0) {
      options.open = true;
    } else {
      break;
    }
  }
  for (; i < argc; ++i)
    options.command_line += std::string(options.command_line.empty() ? "" : " ") + argv[i];
  return wizard::run_wizard(options, std::cout, std::cerr);
}
