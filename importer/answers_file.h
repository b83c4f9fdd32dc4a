// Scripted answers to the importer's dialogs, read from a file: one answer a
// line, a verb and its argument ("click cmdBrowse1", "set dirList=/old/Policies",
// "ok", "cancel"); blank lines and lines starting with "#" are skipped. A
// dialog left without answers is closed as by Cancel or Close.
#pragma once
#include <filesystem>
#include <string>

#include "platform/ui/scripted_presenter.h"

namespace importer {

// Queues the file's answers on `presenter`; false with `error` when it cannot be read.
bool load_answers(const std::filesystem::path& file, ui::ScriptedPresenter& presenter, std::string& error);

}  // namespace importer
