/* A host's life: the five exports in the order a host calls them, each result printed as
 * one line of name=value fields, as tavrin-host prints them. */
#include <stdio.h>
#include <tavrin/tavrin.h>

/* The library writes every status it is given; this value shows one it did not write. */
#define UNWRITTEN 0xFFFFFFFFu

int main(void) {
  uint32_t status = UNWRITTEN, major = 0, minor = 0, micro = 0, enabled = 0;
  char build[16] = "";
  char* buildText = build;
  int32_t result;

  TavrinGetLibVersion(&status, &major, &minor, &micro, &buildText);
  printf("call=TavrinGetLibVersion status=%u major=%u minor=%u micro=%u build=%s\n",
         (unsigned)status, (unsigned)major, (unsigned)minor, (unsigned)micro, build);

  status = UNWRITTEN;
  result = TavrinIsUpdaterEnabled(&status, &enabled);
  printf("call=TavrinIsUpdaterEnabled result=%d status=%u enabled=%u\n", (int)result,
         (unsigned)status, (unsigned)enabled);

  status = UNWRITTEN;
  result = TavrinGetLEIDList(&status);
  printf("call=TavrinGetLEIDList result=%d status=%u\n", (int)result, (unsigned)status);

  status = UNWRITTEN;
  result = TavrinLaunchKRONotifierOnQuitIfReqd(&status);
  printf("call=TavrinLaunchKRONotifierOnQuitIfReqd result=%d status=%u\n", (int)result,
         (unsigned)status);

  result = TavrinRelease();
  printf("call=TavrinRelease result=%d\n", (int)result);
  return 0;
}
