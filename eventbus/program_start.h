// Starting the program a central policy names: detached, in its own
// session, with clean signals and no inherited descriptors; its standard
// error goes to a memory file (never a pipe: a program still writing when
// the service has ended must not meet a closed one). Ended programs are
// reaped without waiting, each with its wait status and its last words.
#pragma once
#include <poll.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace eventbus {

// A started program: its pid, a descriptor that poll(2) reports readable
// once it has ended (-1 when the system has none), and the memory file of
// its standard error (-1 when none could be made: its output is then lost).
struct StartedProgram {
  pid_t pid = -1;
  int endFd = -1;
  int errorOutput = -1;
};

// False when the program cannot be started (as when it does not exist),
// with the reason in `why`.
bool start_detached(const std::vector<std::string>& argv, StartedProgram& started, std::string& why);

// The programs started and not yet reaped.
class StartedPrograms {
 public:
  // `label` names the program in the report of its end.
  using Ended = std::function<void(const std::string& label, int waitStatus, const std::string& errorOutput)>;

  StartedPrograms() = default;
  ~StartedPrograms();
  StartedPrograms(const StartedPrograms&) = delete;
  StartedPrograms& operator=(const StartedPrograms&) = delete;

  void Add(const StartedProgram& program, std::string label);
  // One entry per program whose end can be waited on.
  void AppendPollFds(std::vector<pollfd>& fds) const;
  // Reaps the programs that ended, calling `ended` for each with the last
  // bytes of its standard error. A program still running is kept.
  void Collect(const Ended& ended);
  size_t Count() const { return programs_.size(); }

 private:
  struct Program {
    StartedProgram started;
    std::string label;
  };
  std::vector<Program> programs_;
};

// The text as one line: each line end (LF or CR LF) becomes " | ", a
// backslash "\\", a carriage return nothing and every other control byte
// "\xHH"; blank lines and trailing blanks are dropped.
std::string output_as_one_line(const std::string& text);

}  // namespace eventbus
