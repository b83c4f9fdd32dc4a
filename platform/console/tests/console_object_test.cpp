// The full console object as a control calls it: the log kept for the front-end, recorded
// writes, the outline's members, tool bar order, pointers and the objects handed over at
// start-up.
#include "platform/console/console_object.h"

#include <gtest/gtest.h>

#include "platform/console/node_dictionary.h"
#include "platform/dispatch/client.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

using dispatch::Variant;

// Drives a console object through late-bound calls by member name, as a control would, then checks
// the result through the C++ accessors of the same object. Each test holds the host twice: as
// `host` for those accessors and as an ObjectRef for the calls, both sharing one instance. The
// TempSysroot is created before the host and outlives it, and the debug log is expected under its
// path. Errors are read either as numbers returned by Invoke or through the state left behind.
std::shared_ptr<console::Console> make_host(const testsupport::TempSysroot&) {
  console::HostConfig s;
  s.root = "/srv/veyrguard";
  s.docpath = "Docs";
  s.quiet = true;
  s.localId = "c0a";
  s.consoleFileName = "/usr/bin/vg-console";
  return std::make_shared<console::Console>(s);
}

// Builds the dictionary AddNode takes. Without a parent both relation entries are left out, which
// makes a root node; the image numbers are given as text.
std::shared_ptr<dispatch::Dictionary> node(const char* key, const char* parent = nullptr) {
  auto d = std::make_shared<dispatch::Dictionary>();
  if (parent) d->set("RELATIVE", parent), d->set("RELATION", "CHILD");
  d->set("KEY", key);
  d->set("IMAGE", "2");
  d->set("SELECTED_IMAGE", "3");
  return d;
}

TEST(ConsoleHostLog, EntriesGoToTheLogAndTheFrontEnd) {
  testsupport::TempSysroot root;
  auto host = make_host(root);
  dispatch::ObjectRef console = host;
  dispatch::call(console, "WriteDebugInfo", {"first\nline"});
  dispatch::call(console, "writedebuginfo", {"second"});
  // The line break inside the first entry is stored as a backslash and an n, so one call stays one
  // line in the file. The second call, in lower case, shows that member names ignore case.
  EXPECT_EQ(testsupport::read_text(root.path() / "console" / "debug.log"), "first\\nline\nsecond\n");
  EXPECT_EQ(host->log_tail(), (std::vector<std::string>{"first\\nline", "second"}));
}

TEST(ConsoleHostMembers, SettingsWritesAndToolBar) {
  testsupport::TempSysroot root;
  auto host = make_host(root);
  dispatch::ObjectRef console = host;
  EXPECT_EQ(dispatch::get(console, "LocalID").text(), "c0a");
  EXPECT_EQ(dispatch::get(console, "QuietMode"), Variant(true));
  EXPECT_EQ(dispatch::get(console, "UpdateRequest"), Variant(false));
  EXPECT_EQ(dispatch::get(console, "ConsoleFileName").text(), "/usr/bin/vg-console");
  auto folders = dispatch::get(console, "FolderNames").object();
  EXPECT_EQ(dispatch::get(folders, "Item", {"Root"}).text(), "/srv/veyrguard");
  EXPECT_EQ(dispatch::get(folders, "Item", {"docpath"}).text(), "Docs");
  // make_host sets no policy path, so this is the default; the two values above come from the
  // config.
  EXPECT_EQ(dispatch::get(folders, "Item", {"policypath"}).text(), "Policies");

  dispatch::put(console, "ProductName", "Veyrguard");
  dispatch::put(console, "ComponentVersionLevel", "");
  EXPECT_EQ(host->written_properties().at("ProductName").text(), "Veyrguard");
  EXPECT_EQ(host->calls().back().member, "ComponentVersionLevel");  // the core records writes
  EXPECT_EQ(dispatch::get(console, "ProductName").text(), "Veyrguard");
  Variant result;
  dispatch::Args args;
  // Invoke returns the error as a value, so the number can be compared directly; 438 is the code
  // for an unknown member.
  EXPECT_EQ(console->Invoke("NoSuchThing", dispatch::CallKind::Method, args, result).number, 438);

  dispatch::call(console, "SetToolsImageID", {"ID_VGRD_AddNewItem", 5, 0, 0, 0});
  dispatch::call(console, "EnableTool", {"ID_VGRD_ExportPolicy", false});  // no picture: text only
  dispatch::call(console, "SetToolsImageID", {"ID_STAT_MIN", 30, 0, 31, 0});
  // This id is already on the bar, so the call changes that tool and adds none: four calls leave
  // three tools, in the order their ids first appeared.
  dispatch::call(console, "EnableTool", {"ID_VGRD_AddNewItem", false});
  ASSERT_EQ(host->tools().size(), 3u);
  EXPECT_EQ(host->tools()[0].id, "ID_VGRD_AddNewItem");
  EXPECT_FALSE(host->tools()[0].enabled);
  EXPECT_TRUE(host->tools()[1].text_only);
  EXPECT_EQ(host->tools()[2].image2, 31);
  EXPECT_EQ(host->find_tool("id_stat_min"), nullptr);  // ids match exactly
}

TEST(ConsoleHostMembers, OutlineMembers) {
  testsupport::TempSysroot root;
  auto host = make_host(root);
  dispatch::ObjectRef console = host;
  auto outline = dispatch::get(console, "Outline").object();
  // Any first argument is accepted.
  dispatch::call(outline, "AddNode", {0, Variant(node("pc"))});
  dispatch::call(outline, "AddNode", {7, Variant(node("s", "pc"))});
  // Keys differ by case, so "S" is a second child beside "s" and not a duplicate.
  dispatch::call(outline, "AddNode", {0, Variant(node("S", "pc"))});
  Variant ignored;
  dispatch::Args dup{0, Variant(node("s", "pc"))};
  // 457 is the error for a key already in use; the missing parent below gives 5, an invalid
  // argument.
  EXPECT_EQ(outline->Invoke("AddNode", dispatch::CallKind::Method, dup, ignored).number, 457);
  dispatch::Args orphan{0, Variant(node("x", "none"))};
  EXPECT_EQ(outline->Invoke("AddNode", dispatch::CallKind::Method, orphan, ignored).number, 5);
  // The two refused nodes leave no trace: pc, s and S remain.
  EXPECT_EQ(host->tree().size(), 3u);
  EXPECT_EQ(host->outline()->added.size(), 3u);  // and the core's record of them

  dispatch::call(outline, "MakeNodeSelected", {0, "S"});
  EXPECT_EQ(host->tree().selected(), "S");
  dispatch::call(outline, "SetImage", {0, "S", 9});
  EXPECT_EQ(host->tree().find("S")->image, 9);
  // Needed before point_of: a node under a collapsed parent is not shown and has no point.
  dispatch::call(outline, "ExpandAll", {0});
  int x = 0, y = 0;
  ASSERT_TRUE(host->tree().point_of("S", x, y));
  Variant hit = dispatch::call(outline, "HitTest", {0, x, y});
  ASSERT_TRUE(hit.is_object());
  EXPECT_EQ(dispatch::get(hit.object(), "Item", {"KEY"}).text(), "S");
  EXPECT_EQ(dispatch::get(hit.object(), "Item", {"RELATION"}).text(), "CHILD");
  // S was the third node added, and INDEX counts from 1. The image is 9 and no longer the 2 it was
  // added with, so HitTest reports the current state.
  EXPECT_EQ(dispatch::get(hit.object(), "Item", {"INDEX"}).text(), "3");
  EXPECT_EQ(dispatch::get(hit.object(), "Item", {"IMAGE"}).text(), "9");
  dispatch::call(outline, "SetImage", {0, 3, 6});  // by the INDEX HitTest gave
  EXPECT_EQ(host->tree().find("S")->image, 6);
  // Only three nodes exist, so index 4 is refused with error 5.
  dispatch::Args beyond{0, 4, 6};
  EXPECT_EQ(outline->Invoke("SetImage", dispatch::CallKind::Method, beyond, ignored).number, 5);
  EXPECT_FALSE(dispatch::call(dispatch::object_of(hit), "Exists", {"TEXT"}).integer());  // empty text: absent
  // A point far below the last row gives Nothing and not an error.
  EXPECT_TRUE(dispatch::call(outline, "HitTest", {0, 10, 5000}).is_nothing());
  // S is the selected node, so removing it must clear the selection too.
  dispatch::call(outline, "RemoveNode", {0, "S"});
  EXPECT_EQ(host->tree().selected(), "");

  auto detail = dispatch::get(console, "Detail").object();
  dispatch::call(detail, "DisplayFile", {0, "/srv/veyrguard/Docs/keywords.htm"});
  EXPECT_EQ(host->detail_file(), "/srv/veyrguard/Docs/keywords.htm");
}

TEST(ConsoleHostMembers, PointersFormAndStatusLabel) {
  testsupport::TempSysroot root;
  auto host = make_host(root);
  dispatch::ObjectRef console = host;
  auto screen = dispatch::get(console, "Screen").object();
  EXPECT_EQ(dispatch::get(screen, "TwipsPerPixelX").integer(), 15);
  EXPECT_EQ(dispatch::get(screen, "TwipsPerPixelY").integer(), 15);
  EXPECT_FALSE(host->busy());
  dispatch::put(screen, "MousePointer", 11);
  EXPECT_TRUE(host->busy());
  // Resetting the screen's pointer first means the next busy() can be true only because of the
  // form's own pointer.
  dispatch::put(screen, "MousePointer", 0);
  dispatch::put(host->form(), "MousePointer", 11);
  EXPECT_TRUE(host->busy());
  EXPECT_NE(dispatch::get(host->form(), "hWnd").integer(), 0);
  dispatch::put(host->status_label(), "Caption", "Loading sites");
  EXPECT_EQ(host->status(), "Loading sites");
  // The single caption write counts as one repaint.
  EXPECT_EQ(host->repaints(), 1);
  auto images = dispatch::get(host->image_list(), "ListImages").object();
  EXPECT_GE(dispatch::get(images, "Count").integer(), 31);
  // Item takes a position from 1. The picture is borrowed from the list to give Add a valid one.
  auto picture = dispatch::get(dispatch::get(images, "Item", {1}).object(), "Picture");
  dispatch::call(images, "Add", {0, "mine", picture});
  // One more than the 31 images the list starts with.
  EXPECT_EQ(host->image_list()->count(), 32);
  dispatch::Args bad{0, "x", "not a picture"};
  Variant ignored;
  // Text in place of a picture must be refused; the exact error number is left open.
  EXPECT_NE(images->Invoke("Add", dispatch::CallKind::Method, bad, ignored).number, 0);
}

}  // namespace
