// The report of "tavrin-host diagnose": what the library sees on this machine, for a person
// supporting a user. It is made from the library's own code, linked into the host, and only
// reads: no preference is written, no task added, no folder made, no log started.
#pragma once

#include <string>
#include <vector>

namespace host {

// What the host found of the shipped library before the report.
struct LibraryProbe {
  std::string path;
  bool loaded = false;
  std::string version;        // what the loaded file carries; empty when it tells none
  std::string error;          // why it did not load
  std::string missingExport;  // the first of the exports it lacks
};

// "name: value" lines under "[Heading]" lines, UTF-8, one entry a line.
std::vector<std::string> DiagnoseReport(const LibraryProbe& library);

}  // namespace host
