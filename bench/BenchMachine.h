// A machine of a benchmark's own: every folder the stand-in reads lies below one new
// temporary folder, whose common program files folder exists; removed with the object.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class BenchMachine {
 public:
  BenchMachine() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/common");
    setenv("TAVRIN_LOCAL_APPDATA", (root_ + "/local").c_str(), 1);
    setenv("TAVRIN_TEMP", (root_ + "/tmp").c_str(), 1);
    setenv("TAVRIN_COMMON_FILES_X86", (root_ + "/common").c_str(), 1);
    setenv("TAVRIN_TASK_FOLDER", (root_ + "/tasks").c_str(), 1);
  }
  ~BenchMachine() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  BenchMachine(const BenchMachine&) = delete;
  BenchMachine& operator=(const BenchMachine&) = delete;

  // The POSIX path of the common program files folder.
  std::string CommonFiles() const { return root_ + "/common"; }

 private:
  std::string root_;
};
