// The console object's members, as the hosted controls call them.
#include "platform/console/host_object.h"

#include <cstdio>
#include <system_error>

#include "platform/console/node_dictionary.h"
#include "platform/dispatch/client.h"

namespace console {

using dispatch::Args;
using dispatch::Variant;

namespace {

constexpr size_t kLogTail = 200;

// A small object from a table, for the host's sub-objects.
class HostPart : public dispatch::TableObject {
 public:
  explicit HostPart(std::string name) : TableObject(std::move(name)) {}
  using TableObject::method;
  using TableObject::property;
};

const char* const kWrittenProperties[] = {"StringResources",
                                          "OEMResources",
                                          "FontName",
                                          "FontSize",
                                          "ComponentVersion",
                                          "ComponentVersionLevel",
                                          "ComponentVersionLevelNumber",
                                          "ParentProduct",
                                          "ProductName"};

}  // namespace

std::string escape_log_entry(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

ConsoleHost::ConsoleHost(HostSettings settings) : TableObject("ConsoleHost"), settings_(std::move(settings)) {
  images_ = std::make_shared<ui::ImageList>();
  images_->add_drawn(kHostImages);
  define_members();
}

void ConsoleHost::log(std::string_view text) {
  std::string line = escape_log_entry(text);
  if (!settings_.debug_log.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(settings_.debug_log.parent_path(), ec);
    if (FILE* f = std::fopen(settings_.debug_log.c_str(), "a")) {
      std::fwrite(line.data(), 1, line.size(), f);
      std::fputc('\n', f);
      std::fclose(f);
    }
  }
  log_tail_.push_back(std::move(line));
  if (log_tail_.size() > kLogTail) log_tail_.erase(log_tail_.begin());
  touch();
}

ToolState& ConsoleHost::tool(const std::string& id) {
  for (auto& t : tools_)
    if (t.id == id) return t;
  tools_.push_back(ToolState{id, 0, 0, true, false, true});
  touch();
  return tools_.back();
}

const ToolState* ConsoleHost::find_tool(const std::string& id) const {
  for (const auto& t : tools_)
    if (t.id == id) return &t;
  return nullptr;
}

void ConsoleHost::define_members() {
  method("WriteDebugInfo", [this](Args& a) {
    log(dispatch::CStr(dispatch::arg(a, 0)));
    return Variant();
  });
  property("LocalID", [this](Args&) { return Variant(settings_.local_id); });
  property("QuietMode", [this](Args&) { return Variant(settings_.quiet); });
  property("UpdateRequest", [this](Args&) { return Variant(settings_.update_request); });
  property("ConsoleFileName", [this](Args&) { return Variant(settings_.console_file); });
  property("FolderNames", [this](Args&) {
    auto names = std::make_shared<Dictionary>();
    names->set("Root", settings_.root);
    names->set("docpath", settings_.docpath);
    // The folder the filter reads; any other name would split the policy file set.
    names->set("policypath", "Policies");
    return Variant(names);
  });
  for (const char* name : kWrittenProperties) {
    std::string key = name;
    property(
        key, [this, key](Args&) { return written_.count(key) ? written_[key] : Variant(); },
        [this, key](Args&, const Variant& v) {
          written_[key] = v;
          touch();
        });
  }
  method("UseOutline", [this](Args& a) {
    use_outline_ = dispatch::CLng(dispatch::arg(a, 0));
    touch();
    return Variant();
  });
  method("UseDetail", [this](Args& a) {
    use_detail_ = dispatch::CLng(dispatch::arg(a, 0));
    touch();
    return Variant();
  });
  method("SetToolsImageID", [this](Args& a) {
    ToolState& t = tool(dispatch::CStr(dispatch::arg(a, 0)));
    t.image = dispatch::CLng(dispatch::arg(a, 1));
    t.image2 = dispatch::CLng(dispatch::optional_arg(a, 3, 0));
    t.text_only = false;
    touch();
    return Variant();
  });
  method("EnableTool", [this](Args& a) {
    ToolState& t = tool(dispatch::CStr(dispatch::arg(a, 0)));
    t.enabled = dispatch::CBool(dispatch::arg(a, 1));
    touch();
    return Variant();
  });

  auto outline = std::make_shared<HostPart>("Outline");
  outline->method("AddNode", [this](Args& a) {
    OutlineNode node = node_from_dictionary(dispatch::object_of(dispatch::arg(a, 1)));
    std::string error;
    if (node.key.empty()) dispatch::raise(dispatch::err::InvalidCall, "a node needs a KEY");
    if (!tree_.add(std::move(node), error)) {
      bool duplicate = error.find("already") != std::string::npos;
      dispatch::raise(duplicate ? dispatch::err::DuplicateKey : dispatch::err::InvalidCall, error);
    }
    touch();
    return Variant();
  });
  outline->method("MakeNodeSelected", [this](Args& a) {
    std::string key = dispatch::CStr(dispatch::arg(a, 1));
    if (!tree_.select(key)) dispatch::raise(dispatch::err::InvalidCall, "no node with the key " + key);
    touch();
    return Variant();
  });
  outline->method("RemoveNode", [this](Args& a) {
    std::string key = dispatch::CStr(dispatch::arg(a, 1));
    if (!tree_.remove(key)) dispatch::raise(dispatch::err::InvalidCall, "no node with the key " + key);
    touch();
    return Variant();
  });
  outline->method("SetImage", [this](Args& a) {
    std::string key = dispatch::CStr(dispatch::arg(a, 1));
    OutlineNode* node = tree_.find(key);
    if (!node) dispatch::raise(dispatch::err::InvalidCall, "no node with the key " + key);
    node->image = dispatch::CLng(dispatch::arg(a, 2));
    node->selected_image = node->image;
    touch();
    return Variant();
  });
  outline->method("ExpandAll", [this](Args&) {
    tree_.expand_all();
    touch();
    return Variant();
  });
  outline->method("HitTest", [this](Args& a) {
    std::string key = tree_.hit(dispatch::CLng(dispatch::arg(a, 1)), dispatch::CLng(dispatch::arg(a, 2)));
    if (key.empty()) return Variant(nullptr);
    auto rows = tree_.visible_rows();
    auto d = node_dictionary(*tree_.find(key));
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].node->key == key) d->set("INDEX", std::to_string(i + 1));
    return Variant(d);
  });
  outline_ = outline;
  property("Outline", [this](Args&) { return Variant(outline_); });

  auto detail = std::make_shared<HostPart>("Detail");
  detail->method("DisplayFile", [this](Args& a) {
    detail_file_ = dispatch::CStr(dispatch::arg(a, 1));
    touch();
    return Variant();
  });
  detail_ = detail;
  property("Detail", [this](Args&) { return Variant(detail_); });

  auto screen = std::make_shared<HostPart>("Screen");
  screen->property(
      "MousePointer", [this](Args&) { return Variant(screen_pointer_); },
      [this](Args&, const Variant& v) {
        screen_pointer_ = dispatch::CLng(v);
        touch();
      });
  screen->property("TwipsPerPixelX", [](Args&) { return Variant(kTwipsPerPixel); });
  screen->property("TwipsPerPixelY", [](Args&) { return Variant(kTwipsPerPixel); });
  screen_ = screen;
  property("Screen", [this](Args&) { return Variant(screen_); });

  auto form = std::make_shared<HostPart>("ConsoleForm");
  form->property(
      "MousePointer", [this](Args&) { return Variant(form_pointer_); },
      [this](Args&, const Variant& v) {
        form_pointer_ = dispatch::CLng(v);
        touch();
      });
  // The folder picker's owner window: any non-zero id.
  form->property("hWnd", [](Args&) { return Variant(int32_t{0x10010}); });
  form_ = form;

  auto label = std::make_shared<HostPart>("Label");
  label->property(
      "Caption", [this](Args&) { return Variant(status_); },
      [this](Args&, const Variant& v) {
        status_ = dispatch::CStr(v);
        ++repaints_;  // the console repaints the label at once
        touch();
      });
  status_label_ = label;
}

}  // namespace console
