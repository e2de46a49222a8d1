/*
 * Keeps tasks as small text files in one folder and works out when a task would run. Saving writes
 * a temporary file and renames it over the task's own file; loading parses the lines back into a
 * StoredTask. File names are escaped task names, so listing the folder gives the names back. No
 * task stays in memory between calls: the folder is the state that processes share. The run-time
 * functions touch no file and work from the StoredTask they are given.
 */
#include "scheduler/posix/TaskStore.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/posix/Posix.h"

namespace scheduler::standin {

namespace {

namespace pt = boost::posix_time;

constexpr char kSuffix[] = ".task";

// A task name may hold any character but the path separator; '%' escapes it.
std::string EncodeName(const std::string& name) {
  std::string encoded;
  for (char c : name) {
    // '%' is escaped along with '/' so that decoding is unambiguous: the name "a%2F" is stored as
    // "a%252F" and comes back unchanged.
    if (c == '/' || c == '%') {
      char escape[4];
      std::snprintf(escape, sizeof(escape), "%%%02X", static_cast<unsigned char>(c));
      encoded += escape;
    } else {
      encoded += c;
    }
  }
  return encoded;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A file that someone else named keeps its text where it is no escape of ours.
std::string DecodeName(const std::string& encoded) {
  std::string name;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // The length test comes first and keeps both digit reads inside the string. "%2F" gives 2 * 16
    // + 15 = 47, which is '/', while "50%" has no digits to read and stays as it is.
    int high = i + 2 < encoded.size() && encoded[i] == '%' ? HexDigit(encoded[i + 1]) : -1;
    int low = high >= 0 ? HexDigit(encoded[i + 2]) : -1;
    if (low >= 0) {
      name += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      name += encoded[i];
    }
  }
  return name;
}

std::string TaskPath(const std::string& name) {
  return TaskFolder() + "/" + EncodeName(name) + kSuffix;
}

std::string OneLine(const std::string& value) {
  std::string line = value;
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

}  // namespace

std::string TaskFolder() {
  std::string home = platform::EnvironmentOr("HOME", "/tmp");
  return platform::EnvironmentOr("TAVRIN_TASK_FOLDER", home + "/.local/share/tavrin/Tasks");
}

bool EnsureTaskFolder() {
  std::string folder = TaskFolder();
  // Makes the parents one by one, as mkdir creates a single level. The search starts at 1 to pass
  // over the leading slash: "/a/b" tries "/a", then "/a/b" when no slash is left.
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat info;
  // EEXIST is also what mkdir reports for a plain file of that name, so the final path is checked
  // to be a directory.
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsTaskFolderUsable() {
  struct stat info;
  if (stat(TaskFolder().c_str(), &info) != 0) return errno == ENOENT;
  return S_ISDIR(info.st_mode);
}

bool TaskExists(const std::string& name) { return access(TaskPath(name).c_str(), F_OK) == 0; }

bool SaveTask(const std::string& name, const StoredTask& task) {
  if (!EnsureTaskFolder()) return false;
  std::string path = TaskPath(name);
  // Unique per process and save, so that two savers never share a temporary file.
  static std::atomic<unsigned> saves{0};
  // The temporary file lies in the task folder, so the rename stays within one file system, and
  // its name ends in a number, so ListTaskNames passes over it.
  std::string temporary = path + ".new." + std::to_string(getpid()) + "." + std::to_string(saves++);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << "program=" << OneLine(task.program) << "\n"
        << "arguments=" << OneLine(task.arguments) << "\n"
        << "trigger=" << task.trigger << "\n"
        << "start="
        << (task.start.is_not_a_date_time() ? std::string()
                                            : pt::to_iso_extended_string(task.start))
        << "\n"
        << "end=" << OneLine(task.endBoundary) << "\n"
        << "interval=" << task.daysInterval << "\n"
        << "author=" << OneLine(task.author) << "\n"
        << "account=" << OneLine(task.account) << "\n"
        << "flags=" << task.flags << "\n"
        << "startWhenAvailable=" << (task.startWhenAvailable ? 1 : 0) << "\n"
        << "deleteExpiredTaskAfter=" << OneLine(task.deleteExpiredTaskAfter) << "\n"
        << "idleWaitTimeout=" << OneLine(task.idleWaitTimeout) << "\n";
    // Flushing brings out write errors, such as a full disk, while the old task file is still
    // untouched.
    out.flush();
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  // rename replaces the target atomically: a reader opens either the old definition or the new
  // one, not a half-written file.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

bool LoadTask(const std::string& name, StoredTask& task) {
  std::ifstream in(TaskPath(name), std::ios::binary);
  if (!in) return false;
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    std::size_t equals = line.find('=');
    // Splits at the first '=', so a value may itself contain that character. When a key occurs
    // twice, the later line wins.
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  // Clears what the caller passed in. A missing key reads as an empty string below, which leaves
  // the text empty and the numbers at 0.
  task = StoredTask();
  task.program = values["program"];
  task.arguments = values["arguments"];
  task.trigger = values["trigger"];
  try {
    if (!values["start"].empty()) {
      std::string start = values["start"];
      // SaveTask writes the ISO form with a 'T', but time_from_string expects a space between date
      // and time.
      std::replace(start.begin(), start.end(), 'T', ' ');
      task.start = pt::time_from_string(start);
    }
    task.daysInterval = values["interval"].empty() ? 0 : std::stoi(values["interval"]);
    task.flags = values["flags"].empty() ? 0 : static_cast<unsigned>(std::stoul(values["flags"]));
  } catch (const std::exception&) {
    return false;
  }
  task.endBoundary = values["end"];
  task.author = values["author"];
  task.account = values["account"];
  task.startWhenAvailable = values["startWhenAvailable"] == "1";
  task.deleteExpiredTaskAfter = values["deleteExpiredTaskAfter"];
  task.idleWaitTimeout = values["idleWaitTimeout"];
  return true;
}

bool RemoveTask(const std::string& name) { return unlink(TaskPath(name).c_str()) == 0; }

std::vector<std::string> ListTaskNames() {
  std::vector<std::string> names;
  DIR* folder = opendir(TaskFolder().c_str());
  if (!folder) return names;
  const std::string suffix = kSuffix;
  while (dirent* entry = readdir(folder)) {
    std::string file = entry->d_name;
    // The strict comparison leaves out a file called just ".task", which would have an empty name.
    if (file.size() > suffix.size() &&
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(DecodeName(file.substr(0, file.size() - suffix.size())));
    }
  }
  closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<pt::ptime> RunTimes(const StoredTask& task, pt::ptime from, pt::ptime to) {
  std::vector<pt::ptime> runs;
  if (task.start.is_not_a_date_time()) return runs;
  if (task.trigger == "once") {
    if (task.start >= from && task.start <= to) runs.push_back(task.start);
  } else if (task.trigger == "daily" && task.daysInterval > 0) {
    // Starts from the first run inside the period, so a task begun years ago costs no extra steps.
    pt::ptime run = NextRunTime(task, from);
    const pt::time_duration step = pt::hours(24 * task.daysInterval);
    for (; !run.is_not_a_date_time() && run <= to; run += step) runs.push_back(run);
  }
  return runs;
}

pt::ptime NextRunTime(const StoredTask& task, pt::ptime from) {
  if (task.start.is_not_a_date_time()) return pt::not_a_date_time;
  if (task.trigger == "once")
    return task.start >= from ? task.start : pt::ptime(pt::not_a_date_time);
  // Also keeps the divisor below above zero.
  if (task.trigger != "daily" || task.daysInterval <= 0) return pt::not_a_date_time;
  if (task.start >= from) return task.start;
  const long stepSeconds = 24L * 3600 * task.daysInterval;
  long elapsed = (from - task.start).total_seconds();
  // Rounds up to whole intervals. With a start on 1 January at 09:00, an interval of 2 days and
  // from on 4 January at 10:00, elapsed is 262800 and stepSeconds 172800, so steps is 2 and the
  // run falls on 5 January at 09:00.
  long steps = (elapsed + stepSeconds - 1) / stepSeconds;
  return task.start + pt::seconds(steps * stepSeconds);
}

}  // namespace scheduler::standin
