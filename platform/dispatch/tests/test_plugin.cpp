// A class library for the tests: factories that succeed, fail in each way a
// factory can, and an object whose members raise errors inside this library.
#include <stdexcept>

#include "platform/dispatch/create_object.h"
#include "platform/dispatch/member_table.h"

namespace {

using dispatch::Args;
using dispatch::Variant;

class Probe : public dispatch::TableObject {
 public:
  explicit Probe(const dispatch::CreateRequest& request)
      : TableObject("CProbe"), progId_(request.progId), data_(request.data) {
    field("Name", name_);
    read_only("Data", data_);
    read_only("ProgID", progId_);
    method("Twice", [](Args& a) {
      Variant& n = dispatch::arg(a, 0);
      n = dispatch::CLng(n) * 2;  // by reference: the caller sees the new value
      return Variant(true);
    });
    method("Fail", [](Args&) -> Variant { dispatch::raise(1234, "probe failed"); });
    method("Throw", [](Args&) -> Variant { throw std::runtime_error("plain fault"); });
    method("Convert", [](Args& a) { return Variant(dispatch::CInt(dispatch::arg(a, 0))); });
    property("_NewEnum", [](Args&) { return Variant::array({"a", "b"}); });
    property("Item", [](Args& a) { return Variant("item " + dispatch::CStr(dispatch::arg(a, 0))); });
    default_member("Item");
  }

 private:
  std::string progId_;
  std::string data_;
  std::string name_ = "probe";
};

}  // namespace

extern "C" {

void VG_CreateProbe(const dispatch::CreateRequest& request, dispatch::CreateResult& result) noexcept {
  result.object = std::make_shared<Probe>(request);
}

void VG_CreateFails(const dispatch::CreateRequest&, dispatch::CreateResult& result) noexcept {
  result.error = dispatch::make_error(dispatch::err::InvalidCall, "no table");
}

void VG_CreateNothing(const dispatch::CreateRequest&, dispatch::CreateResult&) noexcept {}

void VG_CreateThrows(const dispatch::CreateRequest&, dispatch::CreateResult&) {
  throw std::runtime_error("factory fault");
}
}
