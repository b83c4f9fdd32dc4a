// The importer's upgrade log: Upgrade.log in the program's own folder, one
// line "<YYYY-MM-DD HH:MM:SS>:<message>" per call, the file opened and closed
// each time so that lines survive an abrupt end. A failed write is dropped.
// UpgradeLogHost is the HostContext through which the shared modules log
// into it and show the importer's message boxes.
//
//   importer::UpgradeLog log(importer::program_folder());
//   log.WriteLog("PerformUpgrade:exit:ok");
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "common/host_context.h"
#include "platform/regular_file.h"

namespace importer {

// The folder that holds the running program.
std::filesystem::path program_folder();

class UpgradeLog {
 public:
  explicit UpgradeLog(const std::filesystem::path& folder) : file_(folder / "Upgrade.log") {}
  void WriteLog(std::string_view message) const;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

class UpgradeLogHost : public common::HostContext {
 public:
  UpgradeLogHost(const UpgradeLog& log, ui::ModalPresenter& presenter, std::string title)
      : log_(log), presenter_(presenter), title_(std::move(title)) {}
  void log(std::string_view text) override {
    log_.WriteLog(text);
    last_ = text;
  }
  // The last line given to the log: a run that failed ends with its reason.
  const std::string& last_logged() const { return last_; }
  bool quiet() const override { return false; }
  std::string locale_id() const override { return "409"; }
  std::string app_title() const override { return title_; }
  ui::ModalPresenter& presenter() override { return presenter_; }
  void add_outline_node(const dispatch::ObjectRef&) override {}
  void set_status(std::string_view) override {}

 private:
  const UpgradeLog& log_;
  ui::ModalPresenter& presenter_;
  std::string title_;
  std::string last_;
  // A previous-version file that is no file is named in the upgrade log.
  platform::ScopedRefusalReporter refusals_{[this](const std::string& path, const std::string& kind) {
    log("ReadFile:err:" + platform::refusal_text(path, kind));
  }};
};

}  // namespace importer
