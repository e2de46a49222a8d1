/*
 * Builds a diagnostic report as a list of text lines, one section after another. DiagnoseReport
 * fixes the order and owns what the sections share: a Report passed by reference, the admin
 * preferences, which serve the enablement section and their own, and the user preferences, which
 * serve their own section, the missed check and the log. The small text functions turn verdicts,
 * keys and times into words, and the Add functions put those words under a heading. A fact that
 * cannot be had is, as a rule, written as the value of its line, so that a broken machine still
 * yields a report.
 */
#include "Diagnose.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <variant>

#include "HostExports.h"
#include "api/LibrarySession.h"
#include "enablement/EnablementFacts.h"
#include "enablement/UpdaterEnablement.h"
#include "platform/FileSystem.h"
#include "platform/Locations.h"
#include "platform/LogFile.h"
#include "platform/SystemFacts.h"
#include "platform/Text.h"
#include "prefs/ConvertValue.h"
#include "prefs/NovraUpdaterAdminPrefs.h"
#include "prefs/NovraUpdaterPrefs.h"
#include "scheduler/LocalNow.h"
#include "scheduler/MissedCheck.h"
#include "scheduler/TaskListing.h"

namespace host {
namespace {

namespace pt = boost::posix_time;

// LastLogLines drops its oldest line as soon as it holds more than this.
constexpr std::size_t kLogLinesShown = 10;
// Enough of the log's end for its last lines, however large the file has grown.
constexpr std::size_t kLogTailBytes = 64 * 1024;

// Holds the lines in the order they were added. Nothing ties a value to a heading but that order,
// so a section has to call Heading before its first Add.
class Report {
 public:
  void Heading(const std::string& name) { lines_.push_back("[" + name + "]"); }
  // A value keeps to its line: line breaks inside it are shown as \r and \n.
  void Add(const std::string& name, const std::string& value) {
    // A backslash already in the value is copied as it is, so a Windows path stays readable, and
    // the shown text cannot always be turned back into the original.
    std::string shown;
    for (char c : value) {
      if (c == '\n') {
        shown += "\\n";
      } else if (c == '\r') {
        shown += "\\r";
      } else {
        shown += c;
      }
    }
    lines_.push_back(name + ": " + shown);
  }
  // A bare string literal would pick this overload, because a pointer converts to bool before it
  // converts to std::string, and the line would read "yes". That is why callers wrap literal
  // values in std::string.
  void Add(const std::string& name, bool value) { Add(name, std::string(value ? "yes" : "no")); }
  // Can be called on an expiring Report alone, since it moves the lines out and leaves the object
  // without them.
  std::vector<std::string> Lines() && { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
};

// The Text overloads let the AddKey templates format a value by its type. A bool goes through the
// preference code's own conversion here, not through the yes and no of Report::Add.
std::string Text(bool value) {
  std::string text;
  vex::ConvertValue(value, text);
  return text;
}
std::string Text(int value) { return std::to_string(value); }
std::string Text(unsigned long value) { return std::to_string(value); }
// Hands back its argument without a copy, so the result must not outlive the string passed in.
const std::string& Text(const std::string& value) { return value; }

// A control character is shown as \xNN, so that the line shows what the text holds.
std::string Escaped(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  for (char c : text) {
    // Where char is signed, a byte of a multi-byte UTF-8 character is negative and would pass the
    // test for being below 0x20. The cast keeps such bytes out of the escaping.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      // The high four bits give the first digit and the low four the second: 0x1B has 1 and 11,
      // which makes \x1B.
      shown += kDigits[byte >> 4];
      shown += kDigits[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

// A time without a value is caught first, as the library would otherwise print its own word for
// it. A usable one reads like 2024-01-05T09:30:00.
std::string Moment(const pt::ptime& moment) {
  return moment.is_not_a_date_time() ? std::string("none") : pt::to_iso_extended_string(moment);
}

void AddPath(Report& report, const std::string& name, const std::string& path) {
  report.Add(name, path);
  // An empty path means that no path was found; it counts as not existing without asking the file
  // system.
  report.Add(name + " exists", !path.empty() && PathExists(path));
}

// A preference file's path, where a folder may stand instead of the file.
void AddFilePath(Report& report, const std::string& name, const std::string& path) {
  report.Add(name, path);
  // The folder test comes first because PathExists is also used for folders, so a folder in the
  // file's place could otherwise be shown as "yes".
  report.Add(name + " exists", platform::IsExistingFolder(path)
                                   ? std::string("no: a folder is there")
                                   : std::string(!path.empty() && PathExists(path) ? "yes" : "no"));
}

// "parses" of a preference document loaded without its lock: a file that does not parse
// leaves the document without a root.
std::string ParseState(const vex::PrefsWriter& document) {
  // The order matters: the plain "no" at the end is reached only by a path that is not a folder,
  // exists and was read, which leaves the content as the reason.
  if (platform::IsExistingFolder(document.GetPath())) return "no: a folder, not a file";
  if (!PathExists(document.GetPath())) return "no file";
  if (document.ReadFailed()) return "no: the file cannot be read";
  return document.GetRoot() != nullptr ? "yes" : "no";
}

// A key as the library reads it: the value, marked when the file does not set it; a text the
// library cannot read as the key's type is shown as it stands.
template <typename T>
void AddKey(Report& report, vex::PrefsWriter& document, vex::BasicPref<T>& item) {
  // The raw element is looked up beside the typed read, because the typed value alone does not
  // tell whether the file set it. An element with empty text is treated like one that is not
  // there.
  vex::XMLDocumentNode* element = nullptr;
  const std::string stored =
      document.LookupElement(item.GetName(), element) ? element->GetText() : std::string();
  T value{};
  // A stored text "abc" that the key's type refuses is shown as "abc (unreadable)", so the reader
  // sees what has to be corrected in the file.
  if (!item.Get(value)) {
    report.Add(item.GetName(),
               stored.empty() ? std::string("(unreadable)") : stored + " (unreadable)");
    return;
  }
  const std::string text = Text(value);
  if (!stored.empty()) {
    report.Add(item.GetName(), text);
  } else {
    // Reached when the file holds no text for the key. A value of 0 reads "0 (default)", while an
    // empty text gets a wording of its own, as the line would otherwise show only the mark.
    report.Add(item.GetName(),
               text.empty() ? std::string("(default: empty)") : text + " (default)");
  }
}

// A map as its entries in key order, "(empty)" when it has none.
template <typename V>
void AddKey(Report& report, vex::PrefsWriter&, vex::MapPref<std::string, V>& item) {
  std::map<std::string, V> map;
  // The map is read as a whole: when that fails, no single entry is shown.
  if (!item.Get(map)) {
    report.Add(item.GetName(), std::string("(unreadable)"));
    return;
  }
  std::string text;
  for (const auto& entry : map) {
    // Entries a with 1 and b with 2 come out as "a=1; b=2"; the separator is put in front of an
    // entry once there is text before it.
    text += (text.empty() ? "" : "; ") + entry.first + "=" + Text(entry.second);
  }
  report.Add(item.GetName(), text.empty() ? std::string("(empty)") : text);
}

// Every key the document declares, in the order of its declaration.
void AddKeys(Report& report, vex::PrefsWriter& document) {
  for (const vex::PrefItem& item : document.GetItems()) {
    // The items hold pointers to the document's keys, and the lambda is compiled for each type
    // they can have. A new key type therefore needs a matching AddKey, or a Text overload for its
    // value, before this builds.
    std::visit([&](auto* each) { AddKey(report, document, *each); }, item);
  }
}

void AddLibrary(Report& report, const LibraryProbe& library) {
  report.Heading("Library");
  // The library's own version, as its file carries it; this program's is not the library's.
  if (!library.loaded) {
    report.Add("version", std::string("none: the library did not load"));
  } else {
    report.Add("version",
               library.version.empty() ? std::string("(not in the file)") : library.version);
  }
  report.Add("file", library.path);
  report.Add("loads", library.loaded ? std::string("yes") : "no: " + library.error);
  // The export line has to be skipped for a library that did not load: its missingExport is empty
  // because nothing was looked up, and would read as "all" found.
  if (!library.loaded) return;
  report.Add("exports", library.missingExport.empty() ? "all " + std::to_string(kExportCount)
                                                      : "missing " + library.missingExport);
}

void AddMachine(Report& report) {
  report.Heading("Machine");
  const std::string version = GetOSVersionString();
  report.Add("OS version", version.empty() ? std::string("(unknown)") : version);
  // An exception from these queries becomes a line of the report, so that the UAC and user lines
  // below are still written.
  try {
    report.Add("Vista or later", IsVistaOrLater());
    report.Add("administrator", IsUserAdmin());
  } catch (const std::exception& error) {
    report.Add("Vista or later", std::string(error.what()));
  }
  report.Add("UAC", std::string(IsUACEnabled() ? "on" : "off"));
  platform::WorkstationUser user;
  // Zero means that user was filled in; with another code its fields are not read and the number
  // is shown instead.
  const uint32_t code = platform::QueryWorkstationUser(user);
  report.Add("user", code == 0 ? user.logonDomain + "\\" + user.userName
                               : "(unknown: error " + std::to_string(code) + ")");
}

// The switch has no default, so a compiler that checks enumerations can point out a step added
// later. The return after it covers a value outside the enumeration.
std::string StepName(EnablementStep step) {
  switch (step) {
    case EnablementStep::Suppressed:
      return "the admin preference Suppressed";
    case EnablementStep::OSVersion:
      return "the OS version";
    case EnablementStep::Administrator:
      return "the administrator membership";
    case EnablementStep::UAC:
      return "the UAC value";
  }
  return "an unknown step";
}

// The verdict's step is read for Incomplete alone, where it names the question at which the
// decision stopped.
std::string DecidingRule(const EnablementVerdict& verdict) {
  switch (verdict.rule) {
    case EnablementRule::NoneApplies:
      return "none: not suppressed, and not a non-administrator on Vista or later with UAC off";
    case EnablementRule::Suppressed:
      return "Suppressed: the machine's administrator suppressed the updater";
    case EnablementRule::NotAdminUacOff:
      return "UAC: a non-administrator on Vista or later with UAC off";
    case EnablementRule::NullOutEnabled:
      return "none: no place for the answer";
    case EnablementRule::Incomplete:
      return "the decision did not complete at " + StepName(verdict.step);
  }
  return "an unknown rule";
}

// The answers the decision went by, in the order it asked them.
std::string FactsUsed(const EnablementVerdict& verdict) {
  std::string text;
  // A fact the verdict does not hold is left out, not shown as "no", so the line also tells how
  // far the decision went. With only Suppressed false and administrator true it reads "Suppressed
  // no, administrator yes".
  auto add = [&text](const std::string& fact) { text += (text.empty() ? "" : ", ") + fact; };
  if (verdict.suppressed) add(std::string("Suppressed ") + (*verdict.suppressed ? "yes" : "no"));
  if (verdict.osVersion) {
    add("OS version " +
        (verdict.osVersion->empty() ? std::string("(empty)") : Escaped(*verdict.osVersion)));
  }
  if (verdict.administrator) {
    add(std::string("administrator ") + (*verdict.administrator ? "yes" : "no"));
  }
  if (verdict.uacEnabled) add(std::string("UAC ") + (*verdict.uacEnabled ? "on" : "off"));
  return text.empty() ? std::string("(none)") : text;
}

void AddEnablement(Report& report, NovraUpdaterAdminPrefs* adminPrefs) {
  report.Heading("Enablement");
  // adminPrefs is null when the admin preferences could not be opened, and goes on to the facts as
  // it is.
  SystemEnablementFacts facts(adminPrefs);
  const EnablementVerdict verdict = DecideEnablement(facts, /*haveOut=*/true);
  // Only the value 1 counts as enabled; another number is shown as "no".
  report.Add("enabled", verdict.enabled == 1);
  report.Add("result", std::to_string(verdict.result ? 1 : 0));
  report.Add("status", std::to_string(verdict.status));
  report.Add("rule", DecidingRule(verdict));
  report.Add("facts", FactsUsed(verdict));
}

void AddLocations(Report& report, const std::string& dataFolder, const std::string& inventory) {
  report.Heading("Locations");
  AddPath(report, "data folder", dataFolder);
  AddPath(report, "inventory folder", inventory);
  std::string program;
  GetStartupAgentPath(program);
  AddPath(report, "StartupAgent", program);
  GetNotifierPath(program);
  AddPath(report, "notifier", program);
}

void AddUserPrefs(Report& report, NovraUpdaterPrefs& prefs) {
  report.Heading("User preferences");
  AddFilePath(report, "file", prefs.GetPath());
  report.Add("parses", ParseState(prefs));
  AddKeys(report, prefs);

  // A token other than the one remembered makes the next session discard the file.
  std::string marker;
  NovraUpdaterPrefs::GetUninstallMarkerPath(marker);
  AddPath(report, "uninstall marker", marker);
  std::string token;
  bool storable = false;
  // Without a usable token there is nothing to compare. A marker that is not there ends the
  // section silently, while one that exists but was not read gets a line that says so.
  if (!NovraUpdaterPrefs::ReadUninstallToken(marker, token, storable)) {
    if (FileExists(marker)) {
      report.Add("reset due", std::string("no: the marker cannot be read, so it is not acted on"));
    }
    return;
  }
  // Report::Add deals with line breaks alone, so the other control characters of a token are made
  // visible here first.
  report.Add("uninstall token", Escaped(token));
  std::string stored;
  // A token that cannot be stored is ruled out before the comparison below, where it could differ
  // from uninstallts and be shown as a reset that is not due.
  if (!storable) {
    report.Add("reset due",
               std::string("no: the file cannot store the token, so it is not acted on"));
  } else if (!prefs.uninstallts.Get(stored)) {
    report.Add("reset due",
               std::string("no: uninstallts cannot be read, so the token is not acted on"));
  } else {
    report.Add("reset due", token != stored ? std::string("yes: the next session discards the file")
                                            : std::string("no"));
  }
}

void AddAdminPrefs(Report& report, NovraUpdaterAdminPrefs* adminPrefs,
                   const std::string& adminError) {
  report.Heading("Admin preferences");
  // The constructor failed in this case, and adminError holds the text of its exception.
  if (adminPrefs == nullptr) {
    report.Add("file", "(none: " + adminError + ")");
    return;
  }
  AddFilePath(report, "file", adminPrefs->GetPath());
  report.Add("parses", ParseState(*adminPrefs));
  AddKeys(report, *adminPrefs);
}

void AddTasks(Report& report) {
  report.Heading("Tasks");
  // With no tasks the heading stands alone.
  for (const std::string& line : scheduler::DescribeLibraryTasks()) report.Add("task", line);
}

// Any number other than 0, 1 and 3 is told as a month, so 2 and 7 both are. The number is added in
// brackets so that an odd setting can be seen.
std::string Period(int frequency) {
  switch (frequency) {
    case 0:
      return "a day (0)";
    case 1:
      return "a week (1)";
    case 3:
      return "never (3)";
    default:
      return "a calendar month (" + std::to_string(frequency) + ")";
  }
}

// timePart is used for InvalidTime only, to show the text that could not be taken as a time.
std::string RuleText(const MissedCheckVerdict& verdict) {
  switch (verdict.rule) {
    case MissedCheckRule::PrefsUnreadable:
      return "LastDateCheck or UpdaterPrefSchedCheckFreq cannot be read";
    case MissedCheckRule::InvalidTime:
      return "the time after the T is not hours:minutes:seconds: " + verdict.timePart;
    case MissedCheckRule::NoDate:
      return "LastDateCheck holds no date and time";
    case MissedCheckRule::UnusableDate:
      return "LastDateCheck holds no usable date";
    case MissedCheckRule::Never:
      return "the check period is never";
    case MissedCheckRule::PeriodNotOver:
      return "less than one period since the last check";
    case MissedCheckRule::PeriodOver:
      return "one period or more since the last check";
  }
  return std::string();
}

void AddMissedCheck(Report& report, NovraUpdaterPrefs& prefs) {
  report.Heading("Missed check");
  report.Add("local time", Moment(scheduler::LocalNow()));
  const MissedCheckVerdict verdict = EvaluateScheduledCheck(prefs);
  // When the preferences could not be read, the frequency in the verdict tells nothing about the
  // user's setting, so the line is left out.
  if (verdict.rule != MissedCheckRule::PrefsUnreadable)
    report.Add("period", Period(verdict.frequency));
  report.Add("missed", verdict.missed);
  report.Add("rule", RuleText(verdict));
  // A check that counts as missed for want of a usable date is due at once.
  report.Add("due", verdict.missed && verdict.due.is_not_a_date_time() ? std::string("now")
                                                                       : Moment(verdict.due));
  report.Add("repair", verdict.repairedDate.empty()
                           ? std::string("none")
                           : "LastDateCheck lies after today; the library's next check makes it " +
                                 verdict.repairedDate + " (not made here)");
}

// The log's end: its last kLogTailBytes, or the whole file when smaller.
bool ReadLogTail(const std::string& path, int64_t& size, std::string& tail, bool& wide) {
  // Write sharing is allowed so that the log can be opened while another process has it open for
  // writing.
  platform::LogFile file;
  if (!file.Open(path, platform::FileAccess::Read, platform::FileSharing::ReadWrite,
                 platform::FileCreation::OpenExisting) ||
      !file.GetSize(size)) {
    return false;
  }
  // The first two bytes are kept apart, because the cuts below remove the front of tail and with
  // it the mark that tells the encoding.
  std::string head;
  char buffer[16 * 1024];
  // A failed read ends the loop just as the end of the file does; what was read until then is
  // kept.
  for (std::size_t read = 0; file.Read(buffer, sizeof buffer, read) && read > 0;) {
    // A read may return a single byte, so bytes are added until there are two.
    if (head.size() < 2) head.append(buffer, std::min<std::size_t>(read, 2 - head.size()));
    // The tail may grow to twice its limit before it is cut, which spares a move of the kept bytes
    // on every read. With full 16 KB reads, eight make 128 KB and stay; the ninth makes 144 KB,
    // which is cut to the last 64 KB.
    tail.append(buffer, read);
    // Keeps an even count, so that the tail starts on a UTF-16 unit as the file does.
    if (tail.size() > 2 * kLogTailBytes) tail.erase(0, tail.size() - kLogTailBytes);
  }
  // The loop can end with up to 128 KB in hand, so the limit is applied once more.
  if (tail.size() > kLogTailBytes) tail.erase(0, tail.size() - kLogTailBytes);
  // FF FE is the byte order mark of little-endian UTF-16. A file of fewer than two bytes does not
  // match and counts as not wide.
  wide = head == "\xFF\xFE";
  return true;
}

std::vector<std::string> LastLogLines(const std::string& tail, bool wholeFile) {
  WideString text;
  // A whole file starts with the two-byte mark, which is no part of the text. The bound i + 1
  // leaves out an odd last byte.
  for (std::size_t i = wholeFile ? 2 : 0; i + 1 < tail.size(); i += 2) {
    // The low byte comes first: 41 00 gives 0x0041, the letter A. The unsigned casts keep a byte
    // of 0x80 or more from spreading its sign into the high half.
    text += static_cast<char16_t>(static_cast<unsigned char>(tail[i]) |
                                  static_cast<unsigned char>(tail[i + 1]) << 8);
  }
  // The lines as a person reads the file: a line feed inside a message starts a line, as
  // after the end banner ("<<< Novra Updater Log End <<<\n\n"), which leaves two empty lines.
  std::deque<std::string> lines;
  std::size_t start = 0;
  // The first line of a tail that begins mid-file is likely a piece of one.
  if (!wholeFile) {
    std::size_t end = text.find(u'\n');
    // A tail without any line feed is one piece of a line; start then equals the size and no line
    // is returned.
    start = end == WideString::npos ? text.size() : end + 1;
  }
  // Traced for "a\r\nb": the feed is at 2 and the return before it is dropped, giving "a"; start
  // becomes 3 and the rest gives "b". A line feed at the very end adds no empty line after it.
  while (start < text.size()) {
    std::size_t end = text.find(u'\n', start);
    if (end == WideString::npos) end = text.size();
    // The test end > start keeps an empty line from looking at the character before it, which
    // belongs to the line above or, at position 0, does not exist.
    const std::size_t stop = end > start && text[end - 1] == u'\r' ? end - 1 : end;
    lines.push_back(WideToUtf8(text.substr(start, stop - start)));
    // Keeps the queue at ten lines at most, whatever the length of the tail.
    if (lines.size() > kLogLinesShown) lines.pop_front();
    start = end + 1;
  }
  return std::vector<std::string>(lines.begin(), lines.end());
}

void AddLog(Report& report, NovraUpdaterPrefs& prefs) {
  report.Heading("Log");
  std::string path;
  prefs.NotificationLogFile.Get(path);
  int level = 0;
  // A level that was never set becomes 2 at the next session start.
  const bool levelRead = prefs.LogLevel.Get(level);
  report.Add("file", path);
  if (!levelRead) {
    report.Add("level", std::string("unreadable: no log"));
  } else {
    report.Add("level", std::to_string(level) + (level <= 0 ? " (no log)" : ""));
  }
  int64_t size = 0;
  std::string tail;
  bool wide = false;
  // The existence is asked separately on this path, so a log that is there but cannot be opened
  // still shows "yes", without a size.
  if (path.empty() || !ReadLogTail(path, size, tail, wide)) {
    report.Add("exists", PathExists(path));
    return;
  }
  report.Add("exists", true);
  report.Add("size", std::to_string(size));
  if (!wide) {
    report.Add("encoding", std::string("not UTF-16: the next session sets the file aside"));
    return;
  }
  // Equal sizes mean that nothing was cut from the front, so the tail begins with the byte order
  // mark and its first line is complete.
  for (const std::string& line : LastLogLines(tail, static_cast<int64_t>(tail.size()) == size)) {
    report.Add("line", line);
  }
}

}  // namespace

std::vector<std::string> DiagnoseReport(const LibraryProbe& library) {
  Report report;
  AddLibrary(report, library);
  AddMachine(report);

  std::string inventory;
  if (GetKnownFolderPath(KnownFolder::CommonFilesX86, inventory, /*create=*/false)) {
    AppendInventoryFolder(inventory);
  } else {
    // Makes sure that a failed lookup shows as an empty path that does not exist, not as a
    // leftover of the call.
    inventory.clear();
  }
  // Declared outside the try so that it lives for both sections that use it. It stays null when
  // the constructor throws, and the message is kept for AddAdminPrefs.
  std::unique_ptr<NovraUpdaterAdminPrefs> adminPrefs;
  std::string adminError;
  try {
    adminPrefs = std::make_unique<NovraUpdaterAdminPrefs>();
  } catch (const std::exception& error) {
    adminError = error.what();
  }
  AddEnablement(report, adminPrefs.get());

  std::string dataFolder;
  FindUpdaterDataFolder(dataFolder);
  AddLocations(report, dataFolder, inventory);
  // One object serves the user preferences, the missed check and the log, and has to stay alive
  // until the last of them is written.
  std::unique_ptr<NovraUpdaterPrefs> prefs = NovraUpdaterPrefs::OpenReadOnly(dataFolder);
  AddUserPrefs(report, *prefs);
  AddAdminPrefs(report, adminPrefs.get(), adminError);
  AddTasks(report);
  AddMissedCheck(report, *prefs);
  AddLog(report, *prefs);
  // Lines accepts only an expiring object, hence the move; report is not used after it.
  return std::move(report).Lines();
}

}  // namespace host
