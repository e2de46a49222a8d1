/*
 * Tavrin: keeps the shared background updater scheduled from inside a host application.
 *
 * A host loads Tavrin.dll (or libtavrin.so) and calls these five functions. Any function may
 * come first; the first call starts the library session and its log (no log when no updater
 * data folder can be made). The usual life of a host:
 *
 *   TavrinGetLibVersion      for the host's about box or diagnostics (starts the session too)
 *   TavrinIsUpdaterEnabled   whether to show the host's update options
 *   TavrinGetLEIDList        at start-up: make sure the updater's tasks are scheduled
 *   TavrinLaunchKRONotifierOnQuitIfReqd   when the host quits
 *   TavrinRelease            last: ends the session; a later call starts a new one
 *
 * Exports, by name and by ordinal: 1 TavrinGetLEIDList, 2 TavrinGetLibVersion,
 * 3 TavrinIsUpdaterEnabled, 4 TavrinLaunchKRONotifierOnQuitIfReqd, 5 TavrinRelease. An export
 * keeps its ordinal for good; a new one takes the next free number.
 *
 * Every pointer parameter may be NULL, meaning the caller does not want that value, except
 * outUpdaterEnabled (see TavrinIsUpdaterEnabled). Results are 0 or 1. No exception leaves
 * the library: a call that meets one inside returns 0 with status 1.
 *
 * Threads: the functions may be called from any thread. One process-wide lock runs them one
 * at a time, so a call made while another thread is inside one waits for it to return; the
 * Task Scheduler's worker threads of the library never take that lock. A host that calls
 * from one thread sees no difference, and a call made on the same thread from inside a call
 * (a window message handled while a call waits) runs rather than waiting on itself, in the
 * same session and with its usual result, except that TavrinRelease made so ends nothing and
 * returns 0, and that TavrinGetLEIDList and TavrinLaunchKRONotifierOnQuitIfReqd made while the
 * first call of a session still reads the user preferences return 0 with status 1. The
 * library's state is never destroyed, so a call from an exit handler or a global destructor,
 * or one still running on another thread while the process ends, is safe.
 *
 * Cost: a call blocks its thread. The first call of a session builds the user preferences and
 * asks the Task Scheduler whether the daily task exists (about 2 to 3 s in a Wine prefix whose
 * services were not yet running; milliseconds once they run). A call may also wait up to 3 s
 * for a preference file's lock held by another program, and up to 10 s for each Task Scheduler
 * operation (TavrinGetLEIDList makes up to four, TavrinLaunchKRONotifierOnQuitIfReqd two); a
 * scheduler that does not answer within 10 s ends the call's scheduling. A host with a user
 * interface calls from a thread other than its UI thread.
 */
#ifndef TAVRIN_TAVRIN_H
#define TAVRIN_TAVRIN_H

/*
 * The version of the library this header belongs to, for a host's compile-time checks
 * (#if TAVRIN_VERSION_MAJOR >= 10). TavrinGetLibVersion reports the same numbers at run time,
 * and Tavrin.dll's version resource carries them. The build reads its version from here.
 */
#define TAVRIN_VERSION_MAJOR 10
#define TAVRIN_VERSION_MINOR 0
#define TAVRIN_VERSION_MICRO 0
#define TAVRIN_VERSION_BUILD 1
#define TAVRIN_VERSION_STRING "10.0.0.1"

/* The resource compiler reads the version above and nothing below. */
#ifndef RC_INVOKED

#include <stdint.h>

/* The nesting of the calling convention's blocks is kept visible. */
/* clang-format off */
#ifdef _WIN32
#  define TAVRIN_CALL __stdcall
#  ifdef TAVRIN_BUILDING_LIBRARY
/* The module definition file alone exports the functions, with their ordinals. */
#    define TAVRIN_API
#  else
#    define TAVRIN_API __declspec(dllimport)
#  endif
#else
#  define TAVRIN_CALL
#  define TAVRIN_API __attribute__((visibility("default")))
#endif
/* clang-format on */

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes handed back through the optional status parameter. */
/* One line a code, its meaning beside it. */
/* clang-format off */
#define TAVRIN_STATUS_OK 0u                 /* nothing to report */
#define TAVRIN_STATUS_EXCEPTION 1u          /* the operation did not complete */
#define TAVRIN_STATUS_NULL_OUT_ENABLED 26u  /* TavrinIsUpdaterEnabled got a NULL outUpdaterEnabled */
#define TAVRIN_STATUS_SUPPRESSED 27u        /* the machine's administrator suppressed the updater */
#define TAVRIN_STATUS_NOT_ADMIN_UAC_OFF 28u /* non-administrator while User Account Control is off */
/* clang-format on */

/*
 * Makes sure the current user's daily updater task exists, and adds the one-time fallback
 * task when the last automatic check is overdue and nothing else starts the updater within
 * 30 minutes. Does nothing of that when the updater is not enabled.
 * Returns 1 (0 only with status 1, when an exception stopped the call, or when no updater
 * data folder can be made and the updater is not known to be disabled: the user preferences,
 * which say whether the user removed the daily task, cannot be read, so no task is added).
 * The result and the status tell the enablement decision, not the scheduling: status is the
 * decision's 0, 1, 27 or 28 (see TavrinIsUpdaterEnabled), and a task that could not be added
 * or a scheduler that did not answer still gives 1 with status 0. What the scheduling did is
 * in the log; what the Task Scheduler holds now, "tavrin-host tasks" and "tavrin-host
 * diagnose" tell.
 */
TAVRIN_API int32_t TAVRIN_CALL TavrinGetLEIDList(uint32_t* status);

/*
 * Reports the library version 10.0.0.1 (TAVRIN_VERSION_STRING): 10, 0 and 0 in *major, *minor
 * and *micro, and the fourth component as text: the library writes the 2 bytes "1" and its NUL
 * terminator into the buffer that *buildText points to, and writes nothing when buildText or
 * *buildText is NULL. The buffer belongs to the caller and must hold at least 2 bytes (16
 * leaves room for any later build number); nothing is allocated for the caller, and
 * *buildText is not changed. status: 0, or 1 when the report failed.
 * Not a free look-up: like the other calls but TavrinRelease, it starts the library session
 * when none runs (reading, and when needed writing, the user preference file, and beginning
 * the log), and it takes the process-wide lock, so it waits behind another thread's call. The
 * first call of a session can take seconds (see Cost above): a host with a user interface
 * does not make it on its UI thread, and one that needs only the version reads the
 * TAVRIN_VERSION_ macros above.
 */
TAVRIN_API void TAVRIN_CALL TavrinGetLibVersion(uint32_t* status, uint32_t* major, uint32_t* minor,
                                                uint32_t* micro, char** buildText);

/*
 * Whether the updater may run for the current user: 1 in *outUpdaterEnabled when enabled,
 * 0 when not.
 *   result 1, status 0,  enabled 1: enabled
 *   result 1, status 27, enabled 0: the machine's administrator suppressed the updater
 *   result 0, status 28, enabled 0: a non-administrator on Windows Vista or later with User
 *                                   Account Control off (an EnableLUA value that cannot be
 *                                   read counts as off)
 *   result 0, status 26, not written: outUpdaterEnabled is NULL
 *   result 0, status 1,  enabled 1: the decision did not complete (the admin preference file
 *                                   could not be read or locked within 3 s, or no common
 *                                   program files folder)
 */
TAVRIN_API int32_t TAVRIN_CALL TavrinIsUpdaterEnabled(uint32_t* status,
                                                      uint32_t* outUpdaterEnabled);

/*
 * Called when the host quits: when the updater is enabled, its last automatic check is
 * overdue and the date of a last check is recorded (LastDateCheck; a user whose daily task
 * was never added gets no notifier here, only from a fallback task), removes a pending
 * fallback task, ends the log and starts the update notifier.
 * Returns 1 whether or not the notifier was started: also when no check was missed, when the
 * updater is not enabled, and when the notifier is not installed or cannot start. Returns 0
 * only when the notifier's path cannot be had, or with status 1 when an exception stopped
 * the call or, for an enabled updater, no updater data folder can be made (LastDateCheck
 * cannot be read: nothing is started or removed). status: the enablement decision's 0, 1, 27
 * or 28 (see TavrinIsUpdaterEnabled).
 * Whether the library went to start the notifier shows in the log: its last lines are
 * "Tavrin : KRO Update Notifier executable path is  = PATH" and the end banner, and the log
 * stays closed for the rest of the session; "tavrin-host diagnose" tells whether the notifier
 * is installed at that path.
 */
TAVRIN_API int32_t TAVRIN_CALL TavrinLaunchKRONotifierOnQuitIfReqd(uint32_t* status);

/* Ends the library session and its log. Returns 1. */
TAVRIN_API int32_t TAVRIN_CALL TavrinRelease(void);

#ifdef __cplusplus
}
#endif

#endif /* RC_INVOKED */

#endif /* TAVRIN_TAVRIN_H */
