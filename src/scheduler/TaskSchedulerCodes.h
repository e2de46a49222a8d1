// The failure codes that the Task Scheduler operations store in the caller's error cell.
#pragma once

#include <cstdint>

namespace scheduler {

constexpr uint32_t kNoFailure = 0;
constexpr uint32_t kRunTimesFailed = 5;
constexpr uint32_t kAddFailed = 51;  // also: a 2.0 worker that did not report success
constexpr uint32_t kSetApplicationNameFailed = 52;
constexpr uint32_t kSetAccountFailed = 53;
constexpr uint32_t kSettingsFailed = 54;
constexpr uint32_t kCreateTriggerFailed = 55;
constexpr uint32_t kSetTriggerFailed = 56;
constexpr uint32_t kSaveFailed = 58;
constexpr uint32_t kActivateFailed = 59;
constexpr uint32_t kNextRunTimeFailed = 60;
constexpr uint32_t kListTasksFailed = 61;
constexpr uint32_t kSchedulerUnavailable = 62;
constexpr uint32_t kDeleteFailed = 63;
constexpr uint32_t kUserNameFailed = 71;
constexpr uint32_t kLogonDomainFailed = 72;
constexpr uint32_t kSetParametersFailed = 94;

// How long a caller waits for a Task Scheduler 2.0 worker before it reports a time-out.
constexpr uint32_t kWorkerWaitMilliseconds = 10000;

}  // namespace scheduler
