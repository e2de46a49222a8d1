// What the test suite leaves in shared memory: the stand-in's mutex objects of the users that
// tests run as, counted by a step before the suite and looked at by a step after it.
//   tavrin_shm_census before FILE  write the objects that are there to FILE
//   tavrin_shm_census after FILE   let each user's next process open a mutex, which removes the
//                                  objects that no process has open; print the counts, and exit
//                                  1, naming them, when objects that FILE does not hold are
//                                  still there with no process having them open
//   tavrin_shm_census open         open a mutex and close it again
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "platform/NamedMutex.h"
#include "support/TestSupport.h"

namespace {

// Whether tests run programs as another user: as nobody, when they run as root.
bool RunsAsNobodyToo() { return getuid() == 0 && testsupport::BoundUser().Available(); }

std::vector<uid_t> Users() {
  std::vector<uid_t> users = {getuid()};
  const passwd* nobody = RunsAsNobodyToo() ? getpwnam("nobody") : nullptr;
  if (nobody != nullptr) users.push_back(nobody->pw_uid);
  return users;
}

// An object as its name and its inode, so that one made anew under an old name is new.
using Object = std::pair<std::string, ino_t>;

std::set<Object> Objects() {
  std::vector<std::string> prefixes;
  for (uid_t user : Users()) prefixes.push_back("tavrin-lock-" + std::to_string(user) + "-");
  std::set<Object> objects;
  DIR* folder = opendir("/dev/shm");
  if (folder == nullptr) return objects;
  while (const dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    for (const std::string& prefix : prefixes) {
      if (name.compare(0, prefix.size(), prefix) == 0) objects.emplace(name, entry->d_ino);
    }
  }
  closedir(folder);
  return objects;
}

// Whether the object is still there and no process has it open: each process that has it open
// holds a lock on a byte of its own, past the lock word.
bool LeftWithNoneHavingItOpen(const Object& object) {
  int fd = open(("/dev/shm/" + object.first).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  struct flock range = {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = sizeof(uint32_t);
  range.l_len = 0;
  bool left = fstat(fd, &info) == 0 && info.st_ino == object.second &&
              fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type == F_UNLCK;
  close(fd);
  return left;
}

// Runs a process of each user that opens a mutex, as the next process of that user would.
bool OpenAsEachUser() {
  const std::string self = testsupport::ProgramPath("tavrin_shm_census");
  if (testsupport::ChildProcess(self, {"open"}).Wait() != 0) return false;
  return !RunsAsNobodyToo() || testsupport::BoundUser().Run(self, {"open"}) == 0;
}

std::set<Object> LeftOfThose(const std::set<Object>& objects) {
  std::set<Object> left;
  for (const Object& object : objects) {
    if (LeftWithNoneHavingItOpen(object)) left.insert(object);
  }
  return left;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc >= 2 ? argv[1] : "";
  if (mode == "open") {
    platform::NamedMutex mutex;
    return mutex.Create("tavrin-shm-census") ? 0 : 2;
  }
  if (argc < 3 || (mode != "before" && mode != "after")) return 64;
  if (mode == "before") {
    std::ofstream out(argv[2], std::ios::trunc);
    for (const Object& object : Objects()) out << object.second << ' ' << object.first << '\n';
    return out ? 0 : 2;
  }
  std::set<Object> before;
  std::ifstream in(argv[2]);
  Object read;
  while (in >> read.second >> read.first) before.insert(read);
  const size_t ended = Objects().size();
  if (!OpenAsEachUser()) return 2;
  std::set<Object> after = Objects();
  std::set<Object> made;
  for (const Object& object : after) {
    if (before.count(object) == 0) made.insert(object);
  }
  // A process may end between those opens and this look, and one process removes a bounded
  // number of objects: what is left goes with the next opens, as long as they remove any.
  // What is still left then, no process removes.
  std::set<Object> left = LeftOfThose(made);
  for (size_t lastCount = SIZE_MAX; !left.empty() && left.size() < lastCount;) {
    lastCount = left.size();
    if (!OpenAsEachUser()) return 2;
    left = LeftOfThose(left);
  }
  std::cout << "stand-in mutex objects: " << before.size() << " before the tests, " << ended
            << " when they ended, " << after.size() << " once the next process of each user "
            << "opened a mutex (" << made.size() << " not there before)\n";
  for (const Object& object : left) {
    std::cout << "left with no process having it open: " << object.first << '\n';
  }
  return left.empty() ? 0 : 1;
}
