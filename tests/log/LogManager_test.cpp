/*
 * Drives the one process-wide log manager with targets that record what reaches them, covering
 * registration, start and stop results, and the passing on of lines. Because all tests share
 * Instance(), each uses module names of its own and unregisters the targets it managed to
 * register. A test sends a line with Send, then reads the target's lines, starts, stops and
 * registration count.
 */
#include "log/LogManager.h"

#include <gtest/gtest.h>

#include "log/LogTestSupport.h"
#include "log/RecordingTarget.h"

namespace {

using logtest::Narrow;
using logtest::RecordingTarget;

// The six column texts all differ, so a recorded line shows which one landed where: fields[5] must
// hold "6".
void Send(const char16_t* module, const char16_t* message) {
  hask::LogManager::Instance().Write(module, 30, u"1", u"2", u"3", u"4", u"5", u"6", message, 0);
}

TEST(LogManager, RegistersOnceAndStopsOnLastUnregister) {
  hask::LogManager& manager = hask::LogManager::Instance();
  RecordingTarget target(u"ManagerCount");
  ASSERT_TRUE(manager.Register(&target));
  ASSERT_TRUE(manager.Register(&target));  // already listed: started again, counted once
  EXPECT_EQ(target.starts, 2);
  EXPECT_EQ(target.RegistrationCount(), 1);

  // Unregister can return false for two reasons. The stop count tells them apart: it rises to 1
  // when Stop itself fails and stays at 1 when the target is no longer listed.
  target.stopResult = false;
  EXPECT_FALSE(manager.Unregister(&target));  // the last registration returns Stop's result
  EXPECT_EQ(target.stops, 1);
  EXPECT_EQ(target.RegistrationCount(), 0);
  EXPECT_FALSE(manager.Unregister(&target));  // no longer listed
  EXPECT_EQ(target.stops, 1);

  Send(u"ManagerCount", u"after unregistering");
  EXPECT_TRUE(target.lines.empty());
}

TEST(LogManager, RefusesNullAndTargetsThatDoNotStart) {
  hask::LogManager& manager = hask::LogManager::Instance();
  EXPECT_FALSE(manager.Register(nullptr));
  EXPECT_FALSE(manager.Unregister(nullptr));

  // A target whose Start fails must not stay listed, so its count is 0 and the next line does not
  // reach it.
  RecordingTarget failing(u"ManagerFailing", /*startSucceeds=*/false);
  EXPECT_FALSE(manager.Register(&failing));
  EXPECT_EQ(failing.RegistrationCount(), 0);
  Send(u"ManagerFailing", u"nobody listens");
  EXPECT_TRUE(failing.lines.empty());

  RecordingTarget unknown(u"ManagerNeverRegistered");
  EXPECT_TRUE(manager.Unregister(&unknown));  // no entry under that name
  EXPECT_EQ(unknown.stops, 0);
}

TEST(LogManager, WritesToEveryTargetOfTheModuleInRegistrationOrder) {
  hask::LogManager& manager = hask::LogManager::Instance();
  std::vector<std::string> order;
  // The targets' own lines cannot show which one was called first, so both push a tag into one
  // shared vector. That vector is held by reference and must outlive them.
  class OrderedTarget : public RecordingTarget {
   public:
    OrderedTarget(const char16_t* name, std::vector<std::string>& order, std::string tag)
        : RecordingTarget(name), order_(order), tag_(std::move(tag)) {}
    bool Write(int level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
               const char16_t* c4, const char16_t* c5, const char16_t* c6, const char16_t* message,
               va_list* args, uint64_t time) override {
      order_.push_back(tag_);
      return RecordingTarget::Write(level, c1, c2, c3, c4, c5, c6, message, args, time);
    }

   private:
    std::vector<std::string>& order_;
    std::string tag_;
  };
  OrderedTarget first(u"ManagerFanOut", order, "first");
  OrderedTarget second(u"ManagerFanOut", order, "second");
  RecordingTarget other(u"managerfanout");  // names compare case by case
  ASSERT_TRUE(manager.Register(&first));
  ASSERT_TRUE(manager.Register(&second));
  ASSERT_TRUE(manager.Register(&other));
  EXPECT_EQ(first.RegistrationCount(), 1);
  EXPECT_EQ(second.RegistrationCount(), 1);

  Send(u"ManagerFanOut", u"to both");
  // Neither a null module nor a name without an entry may add a tag, so order still holds exactly
  // two.
  Send(nullptr, u"no module");
  Send(u"NoSuchModule", u"no entry");
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  ASSERT_EQ(second.lines.size(), 1u);
  EXPECT_EQ(Narrow(second.lines[0].message), "to both");
  EXPECT_EQ(Narrow(second.lines[0].fields[5]), "6");
  EXPECT_EQ(second.lines[0].level, 30);
  EXPECT_TRUE(other.lines.empty());

  EXPECT_TRUE(manager.Unregister(&first));
  Send(u"ManagerFanOut", u"second only");
  EXPECT_EQ(first.lines.size(), 1u);
  EXPECT_EQ(second.lines.size(), 2u);
  EXPECT_TRUE(manager.Unregister(&second));
  EXPECT_TRUE(manager.Unregister(&other));
}

}  // namespace
