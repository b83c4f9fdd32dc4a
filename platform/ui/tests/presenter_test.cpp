// Scripted answers to message boxes, and the host's pump handler.
#include <gtest/gtest.h>

#include "platform/ui/current_presenter.h"
#include "platform/ui/pump.h"
#include "platform/ui/scripted_presenter.h"

namespace ui {
namespace {

// Answers are used up in the order they were queued, and only by boxes that need one.
TEST(ScriptedPresenter, RecordsBoxesAndPlaysAnswersInOrder) {
  ScriptedPresenter presenter;
  presenter.answer(Answer::No);
  presenter.answer(Answer::Yes);
  // The OK box must not take the queued No, or the first question below would get Yes and the
  // second nothing.
  EXPECT_EQ(presenter.show({"Saved.", "Title", Buttons::OK}), Answer::OK);  // needs no answer
  EXPECT_EQ(presenter.show({"Apply?", "Title", Buttons::YesNo}), Answer::No);
  EXPECT_EQ(presenter.show({"Really?", "Title", Buttons::YesNo}), Answer::Yes);
  ASSERT_EQ(presenter.shown().size(), 3u);
  EXPECT_EQ(presenter.shown()[1].text, "Apply?");
  EXPECT_EQ(presenter.missed(), 0u);
}

TEST(ScriptedPresenter, AQuestionWithoutAnAnswerFailsAtOnce) {
  ScriptedPresenter presenter;
  EXPECT_THROW(presenter.show({"Apply?", "Title", Buttons::YesNo}), NoScriptedAnswer);
  EXPECT_EQ(presenter.missed(), 1u);
  // From here an OK box needs a scripted answer as well, so a box that passed by default now
  // throws.
  presenter.expect_ok_answers(true);
  EXPECT_THROW(presenter.show({"Saved.", "Title", Buttons::OK}), NoScriptedAnswer);
  // A box is recorded even when show() throws, so both failed ones count.
  EXPECT_EQ(presenter.shown().size(), 2u);
}

TEST(Pump, RunsTheHostHandlerWhenOneIsInstalled) {
  pump();  // no handler: nothing happens
  int runs = 0;
  // The handler refers to the local runs, so the earlier one has to be put back before the test
  // ends.
  auto previous = set_pump_handler([&] { ++runs; });
  pump();
  pump();
  set_pump_handler(previous);
  // Must not count: runs stays at 2 once the handler is replaced.
  pump();
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

TEST(CurrentPresenter, TheInstalledOneAnswersAndWithoutOneABoxFails) {
  EXPECT_THROW(current_presenter().show({"Saved.", "T", Buttons::OK}), NoPresenter);
  ScriptedPresenter scripted;
  scripted.answer(Answer::No);
  ModalPresenter* previous = set_current_presenter(&scripted);
  EXPECT_EQ(current_presenter().show({"Go?", "T", Buttons::YesNo}), Answer::No);
  // scripted is a local installed by address; leaving it installed would give later tests a
  // dangling presenter.
  set_current_presenter(previous);
  EXPECT_EQ(scripted.shown().size(), 1u);
}

}  // namespace
}  // namespace ui
