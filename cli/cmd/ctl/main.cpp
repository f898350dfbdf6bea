#include <cstdio>
#include <string>
#include <vector>

#include "base/command/output.h"
#include "cli/cmd/ctl/version.h"
#include "cli/ctl/cli.h"
#include "message/controller/controller.pb.h"
#include "message/pelorin/pelorin.pb.h"

int main(int argc, char** argv) {
  using namespace ombrix::version;
  // From the start: the completion script is written before any command runs.
  ombrix::command::CatchWriteSignals();
  // The schema packages register before anything runs: common, controller,
  // then pelorin (each registers what it imports first).
  ombrix::controller::InitController();
  ombrix::pelorin::InitPelorin();
  ombrix::ctl::InitPackages();
  // Values are arguments, never part of the format: a "%" in one stays.
  std::string text;
  for (std::string_view line : {std::string_view("Name: ombrix-ctl corvale edition"),
                                std::string_view("Branch: ") , std::string_view("CommitID: "),
                                std::string_view("RevCount: "), std::string_view("Compiler: "),
                                std::string_view("CompileTime: ")}) {
    text += line;
    if (line.starts_with("Branch")) text += Branch;
    else if (line.starts_with("CommitID")) text += Revision;
    else if (line.starts_with("RevCount")) text += RevCount;
    else if (line.starts_with("Compiler")) text += goVersion;
    else if (line.starts_with("CompileTime")) text += CompileTime;
    text += '\n';
  }
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return ombrix::command::FinishOut(ombrix::ctl::Execute(text, args));
}
