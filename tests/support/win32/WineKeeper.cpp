// Stays alive for the length of a Wine test run, so that Wine's services stay up between
// the many short test processes.
#include <windows.h>

int main() {
  Sleep(INFINITE);
  return 0;
}
