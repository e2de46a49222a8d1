/*
 * Gives the updater a single log session on top of the log manager. Begin creates and registers a
 * target, the write functions compose a message and send it under the module name, and End
 * unregisters and destroys the target. Lines are filtered twice: first against the session's
 * threshold, where a higher number means more detail, then by the target, where a higher number
 * means more severe. MapLevel translates between the two scales.
 */
#include "log/UpdaterLog.h"

#include <memory>

#include "log/LogManager.h"
#include "log/LogTarget.h"
#include "platform/FileSystem.h"
#include "platform/NoDestructor.h"

namespace UpdaterLog {
namespace {

// Both the target's name and the module of each line. The two must be equal, since the manager
// finds targets by that name and drops a line that matches none.
constexpr char16_t kModuleName[] = u"UPDATER";

// Process-wide and never destroyed. Used only from the exports, which run one at a time
// under their lock; the scheduler's workers hand their lines to the calling thread.
struct FacadeState {
  // Zero until the first Begin, which makes Passes refuse everything.
  int threshold = 0;
  std::unique_ptr<hask::LogTargetDefault> target;
  WideString context1;
  WideString context2;
  WideString context3;
  WideString context4;
};

FacadeState& State() {
  static platform::NoDestructor<FacadeState> state;
  return *state;
}

// Whether a line of this level reaches the target; checked before a message is composed,
// since most lines of a session lie above the threshold.
bool Passes(int level) {
  // The threshold separates levels that MapLevel merges: after Begin with 3, a line of level 4
  // stops here, although both map to 20 and the target would accept it. The target is tested too,
  // because End leaves the threshold as it was.
  const FacadeState& state = State();
  return state.threshold > 0 && level <= state.threshold && state.target;
}

}  // namespace

// The result tells whether a file name and folder were passed to the target, not whether the log
// could be opened. With an empty path it is false, yet the target is still registered and falls
// back to its default file in the temporary folder. A level of zero or less changes nothing, so an
// earlier session goes on.
bool Begin(const std::string& path, int level, const WideString& context1,
           const WideString& context2, const WideString& context3) {
  if (level <= 0) return false;
  FacadeState& state = State();
  // A second Begin without End: the earlier target leaves the manager before it goes, so that
  // the manager never holds a destroyed target.
  if (state.target) hask::LogManager::Instance().Unregister(state.target.get());
  state.target = std::make_unique<hask::LogTargetDefault>(kModuleName);
  state.target->SetLevel(MapLevel(level));
  bool handedOver = false;
  if (!path.empty()) {
    std::string folder = GetParentFolder(path);
    if (!folder.empty()) {
      std::string::size_type slash = path.find_last_of("/\\");
      std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
      state.target->SetLogFile(Utf8ToWide(fileName).c_str(), Utf8ToWide(folder).c_str());
      handedOver = true;
    }
  }
  // Comes after the file is chosen, because registering starts the target, and starting without a
  // path picks the default one.
  hask::LogManager::Instance().Register(state.target.get());
  state.threshold = level;
  state.context1 = context1;
  state.context2 = context2;
  state.context3 = context3;
  // Needs the threshold and contexts set above; level 1 passes any threshold Begin accepts.
  Write(1, ">>> Novra Updater Log Begin >>>");
  return handedOver;
}

void End() {
  FacadeState& state = State();
  if (!state.target) return;
  // Written while the target is still registered. Unregistering must then come before the reset,
  // as the manager holds only a plain pointer.
  Write(1, "<<< Novra Updater Log End <<<\n\n");
  hask::LogManager::Instance().Unregister(state.target.get());
  state.target.reset();
}

void Write(int level, std::string message) {
  if (!Passes(level)) return;
  FacadeState& state = State();
  int targetLevel = MapLevel(level);
  WideString wide = Utf8ToWide(message);
  hask::LogManager::Instance().Write(kModuleName, targetLevel, state.context1.c_str(),
                                     state.context2.c_str(), state.context3.c_str(),
                                     state.context4.c_str(), u"", u"", wide.c_str(),
                                     /*time=*/0);
}

void Write(int level, const char* message) {
  // The std::string is built only for a line that passes, and it selects the other overload, so
  // this does not call itself.
  if (Passes(level)) Write(level, std::string(message != nullptr ? message : ""));
}

void WriteValue(int level, std::string name, std::string value) {
  if (!Passes(level)) return;
  Write(level, name + " = " + value);
}

void WriteNumber(int level, std::string_view name, uint32_t number) {
  if (!Passes(level)) return;
  std::string message;
  // The name goes in as an argument rather than as part of the format, so a percent sign in it
  // stays as it is. Name "size" and number 42 give "size = 42".
  FormatPlaceholders("%0 = %1", std::string(name), number, "", "", "", "", "", "", "", "", message);
  Write(level, message);
}

void WriteText(int level, std::string_view prefix, const char* text) {
  if (!Passes(level)) return;
  Write(level, std::string(prefix) + (text != nullptr ? text : "<NULL>"));
}

// Levels 3 and 4 become 20, level 10 becomes 0, and the rest, 1 and 2 among them, become 30.
int MapLevel(int level) {
  switch (level) {
    case 3:
    case 4:
      return hask::kLevelDebug;
    case 10:
      return hask::kLevelAll;
    default:
      return hask::kLevelInfo;
  }
}

// Replaces %0 to %9 by the arguments, %1 being the numeric one. An index of 10 or more ends the
// work with false, leaving in out the text before it. Since out is cleared first, it must not be
// the same string as the format or an argument.
bool FormatPlaceholders(const std::string& format, const std::string& arg0, uint32_t arg1,
                        const std::string& arg2, const std::string& arg3, const std::string& arg4,
                        const std::string& arg5, const std::string& arg6, const std::string& arg7,
                        const std::string& arg8, const std::string& arg9, std::string& out) {
  // Slot 1 is null because that argument is a number; index 1 is handled before this table is
  // read.
  const std::string* strings[10] = {&arg0, nullptr, &arg2, &arg3, &arg4,
                                    &arg5, &arg6,   &arg7, &arg8, &arg9};
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  out.clear();
  bool error = false;
  std::size_t i = 0;
  while (i < format.size() && !error) {
    char c = format[i];
    // A percent sign at the very end has nothing to introduce and is copied as text.
    if (c != '%' || i + 1 == format.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    char next = format[i + 1];
    if (!isDigit(next)) {
      // "%%" gives one percent sign, while "%x" stays "%x".
      if (next != '%') out.push_back('%');
      out.push_back(next);
      i += 2;
      continue;
    }
    std::size_t end = i + 1;
    uint64_t index = 0;
    // Takes the whole run of digits, so "%12" is index 12 and an error, not %1 followed by a 2.
    while (end < format.size() && isDigit(format[end])) {
      // Growth stops once the index reaches 100, so it peaks at 999 and a long run of digits
      // cannot overflow.
      if (index < 100) index = index * 10 + static_cast<unsigned>(format[end] - '0');
      ++end;
    }
    i = end;
    if (index == 1) {
      out += std::to_string(arg1);
    } else if (index < 10) {
      out += *strings[index];
    } else {
      error = true;
    }
  }
  return !error;
}

}  // namespace UpdaterLog
