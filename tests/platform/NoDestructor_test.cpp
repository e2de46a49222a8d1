#include "platform/NoDestructor.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

// The holder registers nothing to run at exit and leaves its object alive when it goes.
TEST(NoDestructor, MakesTheObjectFromItsArgumentsAndNeverDestroysIt) {
  static int destroyed = 0;
  struct Counted {
    Counted(std::string name, int number) : name(std::move(name)), number(number) {}
    ~Counted() { ++destroyed; }
    std::string name;
    int number;
  };
  static_assert(std::is_trivially_destructible_v<platform::NoDestructor<Counted>>);
  {
    platform::NoDestructor<Counted> held(std::string("kept"), 7);
    EXPECT_EQ(held->name, "kept");
    EXPECT_EQ((*held).number, 7);
    EXPECT_EQ(held.get(), &*held);
  }
  EXPECT_EQ(destroyed, 0);
}
