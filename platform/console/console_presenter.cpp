// Open dialogs of the console, and script-mode answers.
#include "platform/console/console_presenter.h"

#include "platform/console/page_text.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/form.h"
#include "platform/ui/popup_menu.h"

namespace console {

using nlohmann::json;

// Turns open dialogs into JSON for the state and answers them in script mode from a queue of
// replies. answer_step only queues, so replies must be there before the action that opens a
// dialog. show and run_modal then take them from the front in order; a modal's reply first passes
// through taken and stored_answer, which fit it to the bytes the dialog holds. The first problem
// stays in failure_ until take_failure collects it, while the dialogs themselves still get a
// result so that the caller can carry on.
json modal_json(ui::Modal& modal) {
  json j{{"kind", modal.kind()}};
  if (auto* menu = dynamic_cast<ui::PopupMenu*>(&modal)) {
    j["name"] = menu->name();
    j["items"] = json::array();
    for (const auto& i : menu->items())
      if (i.visible) j["items"].push_back({{"name", i.name}, {"caption", i.caption}, {"enabled", i.enabled}});
  } else if (auto* form = dynamic_cast<ui::Form*>(&modal)) {
    j["name"] = form->name;
    j["caption"] = form->Caption;
    j["controls"] = json::array();
    for (const auto& c : form->controls()) {
      if (!c->Visible) continue;
      j["controls"].push_back({{"type", ui::control_kind_name(c->kind)},
                               {"name", c->name},
                               {"caption", c->Caption},
                               {"text", c->Text},
                               {"value", c->Value},
                               {"enabled", c->Enabled},
                               {"default", c->Default},
                               {"cancel", c->Cancel},
                               {"container", c->container}});
    }
  } else if (auto* open = dynamic_cast<ui::OpenFileDialog*>(&modal)) {
    j["title"] = open->DialogTitle;
    j["init_dir"] = open->InitDir;
    j["filter"] = open->Filter;
  } else if (auto* folder = dynamic_cast<ui::FolderPicker*>(&modal)) {
    j["title"] = folder->title;
    j["start"] = folder->start;
  }
  return j;
}

ui::Reply stored_answer(ui::Modal& modal, ui::Reply reply) {
  const std::string* shown = nullptr;
  if (auto* open = dynamic_cast<ui::OpenFileDialog*>(&modal))
    shown = &open->InitDir;
  else if (auto* folder = dynamic_cast<ui::FolderPicker*>(&modal))
    shown = &folder->start;
  // Only a "file" reply that matches the folder as the page showed it is replaced by the stored
  // bytes; any other path goes on as typed.
  if (shown && reply.verb == "file" && shown_as(*shown, reply.arg)) reply.arg = *shown;
  return reply;
}

ui::Reply ConsolePresenter::taken(ui::Modal& modal, ui::Reply reply) {
  auto* form = dynamic_cast<ui::Form*>(&modal);
  // A "set" reply reads name=text and splits at the first equals sign: "Path=a=b" sets the control
  // Path to "a=b".
  const auto eq = reply.arg.find('=');
  const ui::FormControl* box = form && reply.verb == "set" && eq != std::string::npos
                                   ? form->control(reply.arg.substr(0, eq))
                                   : nullptr;
  std::string foreign;
  const std::string before = box ? page_text(box->Text, &foreign) : "";
  // foreign can be filled only when a box was found, so box is not null here. Sending back exactly
  // the stored text changes nothing and leaves no note.
  if (!foreign.empty() && box->Text != reply.arg.substr(eq + 1))
    notes_.push_back(box->name + ": \"" + before + "\" was stored in bytes that are not UTF-8 (" + foreign +
                     "); it now holds what was typed, in UTF-8");
  return stored_answer(modal, std::move(reply));
}

json ConsolePresenter::dialogs_json() const {
  json out = json::array();
  for (const auto& o : open_) {
    if (o.box)
      out.push_back({{"kind", "message"},
                     {"title", o.box->title},
                     {"text", o.box->text},
                     {"buttons", o.box->buttons == ui::Buttons::YesNo ? "yesno" : "ok"}});
    else
      out.push_back(modal_json(*o.modal));
  }
  return out;
}

std::optional<std::string> ConsolePresenter::take_failure() {
  auto f = std::move(failure_);
  // Moving from an optional leaves it engaged, so without the reset the next call would report a
  // failure again.
  failure_.reset();
  return f;
}

// Cancel counts as OK on a box with one button and as No on a yes/no box. An empty result tells
// the caller that the verb does not fit.
std::optional<ui::Answer> ConsolePresenter::box_answer(const ui::MessageBox& box, const ui::Reply& reply) {
  if (box.buttons == ui::Buttons::OK) {
    if (reply.verb == "ok" || reply.verb == "cancel") return ui::Answer::OK;
    return std::nullopt;
  }
  if (reply.verb == "yes") return ui::Answer::Yes;
  if (reply.verb == "no" || reply.verb == "cancel") return ui::Answer::No;
  return std::nullopt;
}

std::string ConsolePresenter::describe(const Open& open) {
  if (open.box) return "the message box \"" + open.box->title + "\": " + open.box->text;
  return std::string("the ") + open.modal->kind() + " dialog";
}

ui::Answer ScriptPresenter::show(const ui::MessageBox& box) {
  Open open{&box, nullptr};
  for (;;) {
    if (replies_.empty()) {
      if (!failure_) failure_ = "no answer for " + describe(open);
      // The control still needs an answer when the queue is empty, so a yes/no box gets No and any
      // other box OK.
      return box.buttons == ui::Buttons::YesNo ? ui::Answer::No : ui::Answer::OK;
    }
    ui::Reply next = std::move(replies_.front());
    replies_.pop_front();
    if (auto answer = box_answer(box, next)) return *answer;
    // The reply that did not fit is already used up; the loop goes on with the next one, and a
    // later fitting reply does not clear the failure.
    if (!failure_) failure_ = "\"answer " + next.verb + "\" does not fit " + describe(open);
  }
}

bool ScriptPresenter::run_modal(ui::Modal& modal) {
  // The pointer stays on open_ only while this call runs. A dialog opened in the meantime goes on
  // top and is popped before control returns, so back() is this dialog again.
  open_.push_back({nullptr, &modal});
  bool answered = true;
  while (modal.waiting()) {
    if (replies_.empty()) {
      if (!failure_) failure_ = "no answer for " + describe(open_.back());
      // Dismissing ends a dialog that nobody will answer. The result is then false even if earlier
      // replies were already applied to it.
      modal.dismiss();
      answered = false;
      break;
    }
    ui::Reply next = std::move(replies_.front());
    replies_.pop_front();
    std::string error;
    // A refused reply does not end the loop: the dialog goes on waiting and takes the next reply.
    // Only the first error is kept.
    if (!modal.answer(taken(modal, next), error) && !failure_) failure_ = error;
  }
  open_.pop_back();
  return answered;
}

// Queueing cannot fail, so error stays untouched; a reply that does not fit shows up later through
// take_failure.
bool ScriptPresenter::answer_step(const ui::Reply& reply, std::string&) {
  replies_.push_back(reply);
  return true;
}

}  // namespace console
