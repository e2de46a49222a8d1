/* A host built as with Microsoft's tool set that delay-loads Tavrin.dll: linked with
 * /DELAYLOAD:Tavrin.dll against the shipped Tavrin.lib, it starts without the DLL and loads it
 * at its first call. It needs nothing but kernel32 (no C run time), so that lld-link builds it
 * from MinGW-w64's import library and delay-load helper alone.
 *   delayload_host.exe          prints "started", the header's version and the five calls'
 *                               results as tests/consumer/consumer.c prints them
 *   delayload_host.exe nocall   prints "started" and calls nothing */
#include <tavrin/tavrin.h>

/* The few kernel32 functions it calls, declared here: the MSVC target has no Windows headers. */
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, unsigned long count,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) const char* __stdcall GetCommandLineA(void);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

#define STD_OUTPUT_HANDLE ((unsigned long)-11)
/* The library writes every status it is given; this value shows one it did not write. */
#define UNWRITTEN 0xFFFFFFFFu

static void Put(const char* text) {
  unsigned long length = 0, written = 0;
  while (text[length]) ++length;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

static void PutNumber(const char* name, uint32_t value) {
  char digits[12];
  int at = 11;
  digits[at] = 0;
  do {
    digits[--at] = (char)('0' + value % 10);
    value /= 10;
  } while (value);
  Put(" ");
  Put(name);
  Put("=");
  Put(digits + at);
}

/* Whether the command line's last word is word. */
static int LastWordIs(const char* line, const char* word) {
  const char* end = line;
  const char* w = word;
  while (*end) ++end;
  while (end > line && end[-1] == ' ') --end;
  while (*w) ++w;
  while (w > word) {
    if (end == line || *--end != *--w) return 0;
  }
  return end > line && end[-1] == ' ';
}

void HostStart(void) {
  uint32_t status, major = 0, minor = 0, micro = 0, enabled = 0;
  char build[16];
  char* buildText = build;
  build[0] = 0;

  Put("started\n");
  if (LastWordIs(GetCommandLineA(), "nocall")) ExitProcess(0);

  Put("header=" TAVRIN_VERSION_STRING "\n");
  status = UNWRITTEN;
  TavrinGetLibVersion(&status, &major, &minor, &micro, &buildText);
  Put("call=TavrinGetLibVersion");
  PutNumber("status", status);
  PutNumber("major", major);
  PutNumber("minor", minor);
  PutNumber("micro", micro);
  Put(" build=");
  Put(build);
  Put("\n");

  status = UNWRITTEN;
  Put("call=TavrinIsUpdaterEnabled");
  PutNumber("result", (uint32_t)TavrinIsUpdaterEnabled(&status, &enabled));
  PutNumber("status", status);
  PutNumber("enabled", enabled);
  Put("\n");

  status = UNWRITTEN;
  Put("call=TavrinGetLEIDList");
  PutNumber("result", (uint32_t)TavrinGetLEIDList(&status));
  PutNumber("status", status);
  Put("\n");

  status = UNWRITTEN;
  Put("call=TavrinLaunchKRONotifierOnQuitIfReqd");
  PutNumber("result", (uint32_t)TavrinLaunchKRONotifierOnQuitIfReqd(&status));
  PutNumber("status", status);
  Put("\n");

  Put("call=TavrinRelease");
  PutNumber("result", (uint32_t)TavrinRelease());
  Put("\n");
  ExitProcess(0);
}
