// The hold rules on a UUID's value: readers are refused during the exclusive
// hold, the writer is refused while any hold is active, and a refused hold
// leaves the flag as it was.
#include <gtest/gtest.h>

#include "uuid_type/object.hpp"

namespace kestrand {
namespace {

constexpr UuidValue kValue = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

UuidObject object_with(const UuidValue& value) {
  UuidObject object{};
  object.value = value;
  object.hold = 0;
  return object;
}

TEST(Holds, ReadersCopyTheValueAndLeaveTheFlagAlone) {
  UuidObject object = object_with(kValue);
  UuidValue copy{};
  ASSERT_TRUE(copy_value(&object, copy));
  EXPECT_EQ(copy, kValue);
  EXPECT_EQ(object.hold, 0);
}

TEST(Holds, ReadersAndWritersAreRefusedDuringAnExclusiveHold) {
  UuidObject object = object_with(kValue);
  {
    Result<ExclusiveHold> writer = ExclusiveHold::take(&object);
    ASSERT_TRUE(writer.ok());
    EXPECT_EQ(object.hold, -1);
    UuidValue copy{};
    EXPECT_FALSE(copy_value(&object, copy));
    EXPECT_EQ(copy, UuidValue{});
    Result<ExclusiveHold> second = ExclusiveHold::take(&object);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().type(), PyExc_RuntimeError);
    EXPECT_EQ(second.error().message(), "Already borrowed");
    EXPECT_EQ(object.hold, -1);
    EXPECT_EQ(already_mutably_borrowed().message(), "Already mutably borrowed");
  }
  // Leaving the scope releases the exclusive hold, also on a failure path.
  EXPECT_EQ(object.hold, 0);
  UuidValue copy{};
  EXPECT_TRUE(copy_value(&object, copy));
}

// The in-place reads: hash() and the other slots read their own instance
// where it lies unless it is held exclusively; a foreign object (the
// namespace of uuid3) only when it is a UUID of the exact type as well.
TEST(Holds, InPlaceReadsOnlyForAnExactUuidNotHeldExclusively) {
  PyTypeObject uuid{};
  PyTypeObject other{};
  UuidObject object = object_with(kValue);
  object.ob_base.ob_type = &uuid;
  auto* as_object = reinterpret_cast<PyObject*>(&object);
  ASSERT_EQ(readable_exact(as_object, &uuid), &object.value);
  ASSERT_EQ(readable(as_object), &object.value);
  {
    Result<ExclusiveHold> writer = ExclusiveHold::take(&object);
    ASSERT_TRUE(writer.ok());
    EXPECT_EQ(readable_exact(as_object, &uuid), nullptr);
    EXPECT_EQ(readable(as_object), nullptr);
    Result<UuidValue> refused = read_value(as_object);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "Already mutably borrowed");
  }
  EXPECT_EQ(readable_exact(as_object, &uuid), &object.value);
  object.ob_base.ob_type = &other;  // a subclass, or not a UUID at all
  EXPECT_EQ(readable_exact(as_object, &uuid), nullptr);
  EXPECT_EQ(readable(as_object), &object.value);  // a slot's own instance: any subclass
}

TEST(Holds, WriterIsRefusedWhileAReaderHolds) {
  UuidObject object = object_with(kValue);
  object.hold = 1;  // a reader in the middle of its copy
  Result<ExclusiveHold> refused = ExclusiveHold::take(&object);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Already borrowed");
  EXPECT_EQ(object.hold, 1);
}

}  // namespace
}  // namespace kestrand
