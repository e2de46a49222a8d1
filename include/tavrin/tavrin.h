/*
 * Tavrin: keeps the shared background updater scheduled from inside a host application.
 *
 * A host loads Tavrin.dll (or libtavrin.so) and calls these five functions, one call at a
 * time, from one thread at a time. Any function may come first; the first call starts the
 * library session and its log. The usual life of a host:
 *
 *   TavrinGetLibVersion      any time, for the host's about box or diagnostics
 *   TavrinIsUpdaterEnabled   whether to show the host's update options
 *   TavrinGetLEIDList        at start-up: make sure the updater's tasks are scheduled
 *   TavrinLaunchKRONotifierOnQuitIfReqd   when the host quits
 *   TavrinRelease            last: ends the session; a later call starts a new one
 *
 * Every pointer parameter may be NULL, meaning the caller does not want that value, except
 * outUpdaterEnabled (see TavrinIsUpdaterEnabled). Results are 0 or 1.
 */
#ifndef TAVRIN_TAVRIN_H
#define TAVRIN_TAVRIN_H

#include <stdint.h>

#ifdef _WIN32
#  define TAVRIN_CALL __stdcall
#  ifdef TAVRIN_BUILDING_LIBRARY
#    define TAVRIN_API __declspec(dllexport)
#  else
#    define TAVRIN_API __declspec(dllimport)
#  endif
#else
#  define TAVRIN_CALL
#  define TAVRIN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes handed back through the optional status parameter. */
#define TAVRIN_STATUS_OK 0u                 /* nothing to report */
#define TAVRIN_STATUS_EXCEPTION 1u          /* the operation did not complete */
#define TAVRIN_STATUS_NULL_OUT_ENABLED 26u  /* TavrinIsUpdaterEnabled got a NULL outUpdaterEnabled */
#define TAVRIN_STATUS_SUPPRESSED 27u        /* the machine's administrator suppressed the updater */
#define TAVRIN_STATUS_NOT_ADMIN_UAC_OFF 28u /* non-administrator while User Account Control is off */

/*
 * Makes sure the current user's daily updater task exists, and adds the one-time fallback
 * task when the last automatic check is overdue. Returns 1. status: 0, 1, 27 or 28.
 */
TAVRIN_API int32_t TAVRIN_CALL TavrinGetLEIDList(uint32_t* status);

/*
 * Reports the library version 10.0.0.1: major, minor and micro as numbers, the fourth
 * component as text copied into the caller's buffer *buildText (room for at least two
 * characters: the digit and its terminator). Nothing is allocated for the caller.
 * status: 0, or 1 when the report failed.
 */
TAVRIN_API void TAVRIN_CALL TavrinGetLibVersion(uint32_t* status, uint32_t* major, uint32_t* minor,
                                                uint32_t* micro, char** buildText);

/*
 * Whether the updater may run for the current user: 1 in *outUpdaterEnabled when enabled,
 * 0 when not. outUpdaterEnabled must not be NULL (status 26). Returns 1 when the question
 * was answered. status: 0, 1, 26, 27 or 28.
 */
TAVRIN_API int32_t TAVRIN_CALL TavrinIsUpdaterEnabled(uint32_t* status, uint32_t* outUpdaterEnabled);

/*
 * Called when the host quits: starts the update notifier when the last check is overdue,
 * after removing a pending fallback task. Returns 1 when the notifier was started.
 * status: 0, 1, 27 or 28.
 */
TAVRIN_API int32_t TAVRIN_CALL TavrinLaunchKRONotifierOnQuitIfReqd(uint32_t* status);

/* Ends the library session and its log. Returns 1. */
TAVRIN_API int32_t TAVRIN_CALL TavrinRelease(void);

#ifdef __cplusplus
}
#endif

#endif /* TAVRIN_TAVRIN_H */
