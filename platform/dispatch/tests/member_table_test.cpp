// Objects built from a member table: names without case, 438, by-reference
// arguments, properties, the default member and enumeration.
#include "platform/dispatch/member_table.h"

#include <gtest/gtest.h>

#include "platform/dispatch/client.h"

namespace dispatch {
namespace {

// The fixture whose members the tests below call by name. Its lambdas capture this, so they act on
// the very object that registered them and must not outlive it.
class Counter : public TableObject {
 public:
  Counter() : TableObject("CCounter") {
    field("Count", count);
    field("Label", label);
    method("Add", [this](Args& a) {
      // The conversion runs before the addition, so an argument that cannot be converted raises
      // its error and leaves count as it was.
      count += CInt(arg(a, 0));
      return Variant(count);
    });
    method("Swap", [](Args& a) {
      // arg gives a reference into the caller's argument list, so the swap needs no separate
      // copying back.
      std::swap(arg(a, 0), arg(a, 1));
      return Variant();
    });
    property("_NewEnum", [this](Args&) { return Variant::array({count, label}); });
    default_member("Count");
  }
  int16_t count = 0;
  std::string label;
};

TEST(MemberTable, NamesCompareWithoutCase) {
  auto counter = std::make_shared<Counter>();
  call(counter, "ADD", {2});
  call(counter, "add", {3});
  // Adding 2 and then 3 under two spellings gives 5 only if both reach the same method.
  EXPECT_EQ(get(counter, "count"), Variant(int16_t{5}));
  put(counter, "LABEL", "x");
  EXPECT_EQ(counter->label, "x");
  EXPECT_EQ(get(counter, ""), Variant(int16_t{5}));  // the default member
}

TEST(MemberTable, MissingMemberIs438NamingMemberAndClass) {
  auto counter = std::make_shared<Counter>();
  Args args;
  Variant result;
  // Invoke hands the error back as a value, whereas call, used further down, throws it as
  // RaisedError.
  DispatchError e = counter->Invoke("Frobnicate", CallKind::Method, args, result);
  EXPECT_EQ(e.number, 438);
  EXPECT_NE(e.description.find("CCounter.Frobnicate"), std::string::npos) << e.description;
  // A method cannot be assigned to.
  Args value{1};
  EXPECT_EQ(counter->Invoke("Add", CallKind::Put, value, result).number, 438);
  try {
    call(counter, "Nope");
    FAIL() << "no error raised";
  } catch (const RaisedError& raised) {
    EXPECT_EQ(raised.error().number, 438);
  }
}

TEST(MemberTable, ByReferenceArgumentsAreWrittenBack) {
  auto counter = std::make_shared<Counter>();
  Args args{"left", 7};
  call(counter, "Swap", args);
  EXPECT_EQ(args[0], Variant(7));
  EXPECT_EQ(args[1], Variant("left"));
}

TEST(MemberTable, ErrorsInsideMembersComeBackAsValues) {
  auto counter = std::make_shared<Counter>();
  Args args{"not a number"};
  Variant result;
  EXPECT_EQ(counter->Invoke("Add", CallKind::Method, args, result).number, err::TypeMismatch);
  Args none;
  EXPECT_EQ(counter->Invoke("Add", CallKind::Method, none, result).number, err::ArgumentNotOptional);
  // 40000 is above 32767, the largest int16_t, so the put must fail rather than wrap round.
  Args big{40000};
  EXPECT_EQ(counter->Invoke("Count", CallKind::Put, big, result).number, err::Overflow);
  // Still 0 after three failed calls: neither a refused argument nor a refused put may change the
  // field.
  EXPECT_EQ(counter->count, 0);
}

TEST(MemberTable, NewEnumGivesAnArray) {
  auto counter = std::make_shared<Counter>();
  counter->label = "l";
  // The array is built when asked for, so it holds the label set just above: {0, "l"}.
  auto items = enumerate(counter);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1], Variant("l"));
}

TEST(Client, NothingRaises91) {
  EXPECT_EQ(attempt([] { call(nullptr, "Any"); }).number, err::ObjectNotSet);
  // A Variant made from nullptr has kind Object with no object in it, hence 91; the integer 3
  // below is not an object at all, hence a type mismatch.
  EXPECT_EQ(attempt([] { object_of(Variant(nullptr)); }).number, err::ObjectNotSet);
  EXPECT_EQ(attempt([] { object_of(Variant(3)); }).number, err::TypeMismatch);
}

}  // namespace
}  // namespace dispatch
