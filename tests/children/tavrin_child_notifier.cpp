// Plays the update notifier: installed at the notifier's path, it writes what it was started
// with to the file that TAVRIN_NOTIFIER_RECORD names, one item a line, then "end", and exits.
// Exit codes: 0 recorded, 1 no record file named.
#include <cstdlib>
#include <string>

#include "support/TestSupport.h"

int main(int argc, char** argv) {
  const char* record = std::getenv("TAVRIN_NOTIFIER_RECORD");
  if (record == nullptr || *record == '\0') return 1;
  std::string text;
  for (const std::string& item : testsupport::StartedWith(argc, argv)) text += item + "\n";
  // One write, its last line telling the reader that the record is whole.
  testsupport::WriteFileBytes(record, text + "end\n");
  return 0;
}
