/*
 * Builds the text of one log line: timestamp, then a middle of level, six context fields and
 * thread id, then the message. Two parts are kept between lines because they seldom change: the
 * local time text for the current second, and the middle for as long as level, thread and fields
 * stay the same. FormatLine drives this, appending to the caller's string, and swaps out a message
 * that looks like a token before the rest is built.
 */
#include <chrono>
#include <string>
#include <string_view>

#include "log/LogTarget.h"

namespace hask {
namespace {

constexpr char16_t kTokenStart[] = u"eyJ";
constexpr char16_t kTokenPayload[] = u".eyJ";
constexpr char16_t kTokenReplacement[] = u"Found access/device token. Log skipped.";
constexpr std::size_t kStampCapacity = 256;

void AppendField(WideString& out, const char16_t* field) {
  if (field != nullptr) out += field;
}

// Widens char by char, which is right only for ASCII; the thread id's digits are.
WideString AsciiToWide(const std::string& text) { return WideString(text.begin(), text.end()); }

// The bracketed level of a line, "[INFO]", without a string of its own for every line.
std::u16string_view BracketedLevel(int level) {
  switch (level) {
    case kLevelTrace:
      return u"[TRACE]";
    case kLevelDebug:
      return u"[DEBUG]";
    case kLevelInfo:
      return u"[INFO]";
    case kLevelWarn:
      return u"[WARN]";
    case kLevelError:
      return u"[ERROR]";
    case kLevelFatal:
      return u"[FATAL]";
    case kLevelNone:
      return u"[NONE]";
    default:
      return u"[ALL]";
  }
}

// The decimal digits of value, written straight into the line.
void AppendDecimal(WideString& out, uint32_t value) {
  // Ten places are enough for the largest uint32_t, 4294967295.
  char16_t digits[10];
  std::size_t count = 0;
  do {
    // Digits fill the array from its end: 205 puts 5, 0 and 2 at indexes 9, 8 and 7, and the
    // append then starts at index 7. The do-while makes 0 come out as "0".
    digits[sizeof digits / sizeof digits[0] - ++count] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.append(digits + sizeof digits / sizeof digits[0] - count, count);
}

// The message's length and where the token's start "eyJ" first shows in it, in one pass.
std::u16string_view MessageText(const char16_t* message, std::size_t& tokenStart) {
  tokenStart = std::u16string_view::npos;
  if (message == nullptr) return std::u16string_view();
  const char16_t* end = message;
  for (; *end != u'\0'; ++end) {
    // The tests stop at the first mismatch, so a terminator at end[1] keeps end[2] from being read
    // past the string.
    if (end[0] == kTokenStart[0] && end[1] == kTokenStart[1] && end[2] == kTokenStart[2]) {
      tokenStart = static_cast<std::size_t>(end - message);
      // The scan ends early here, so this view measures the message again to cover its full
      // length.
      return std::u16string_view(message);
    }
  }
  return std::u16string_view(message, static_cast<std::size_t>(end - message));
}

}  // namespace

WideString LevelName(int level) {
  std::u16string_view bracketed = BracketedLevel(level);
  return WideString(bracketed.substr(1, bracketed.size() - 2));
}

WideString ThreadIdText() { return AsciiToWide(std::to_string(platform::CurrentThreadId())); }

void LogTargetDefault::FormatTimestamp(uint64_t time, WideString& out) {
  int64_t seconds;
  unsigned milliseconds;
  // A time of 0 stands for now; other values are milliseconds, so 5007 gives second 5 and 7
  // milliseconds.
  if (time == 0) {
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    seconds = now / 1000;
    milliseconds = static_cast<unsigned>(now % 1000);
  } else {
    seconds = static_cast<int64_t>(time / 1000);
    milliseconds = static_cast<unsigned>(time % 1000);
  }
  lastLineTime_ = seconds;
  // Lines come many to the second: the local time text is made once per second.
  if (seconds != stampSeconds_ || stampText_.empty()) {
    stampText_ = platform::FormatLocalTime(seconds);
    stampSeconds_ = seconds;
  }
  std::size_t start = out.size();
  out += stampText_;
  // Milliseconds are padded to three digits: 7 becomes ":007".
  const char16_t digits[4] = {u':', static_cast<char16_t>(u'0' + milliseconds / 100),
                              static_cast<char16_t>(u'0' + milliseconds / 10 % 10),
                              static_cast<char16_t>(u'0' + milliseconds % 10)};
  out.append(digits, 4);
  // Only the stamp is cut, to 255 characters at most; text already in out before start is kept.
  if (out.size() - start >= kStampCapacity) out.resize(start + kStampCapacity - 1);
}

void LogTargetDefault::FormatLine(uint64_t time, int level, const char16_t* context1,
                                  const char16_t* context2, const char16_t* context3,
                                  const char16_t* context4, const char16_t* context5,
                                  const char16_t* context6, const char16_t* message,
                                  WideString& out) {
  // Messages that look like they carry an access token never reach the file.
  std::size_t start;
  std::u16string_view text = MessageText(message, start);
  // Both marks are needed, the payload mark after the start mark, so a lone "eyJ" is logged as it
  // stands. The level changes before the middle is matched, so the replaced line shows [WARN].
  if (start != std::u16string_view::npos &&
      text.find(kTokenPayload, start) != std::u16string_view::npos) {
    level = kLevelWarn;
    text = kTokenReplacement;
  }
  FormatTimestamp(time, out);
  const char16_t* const fields[kLineFields] = {context1, context2, context3,
                                               context4, context5, context6};
  uint32_t threadId = platform::CurrentThreadId();
  if (!MiddleMatches(level, threadId, fields)) MakeMiddle(level, threadId, fields);
  out += middle_;
  out += text;
}

bool LogTargetDefault::MiddleMatches(int level, uint32_t threadId,
                                     const char16_t* const (&fields)[kLineFields]) const {
  // An empty middle_ means none has been made yet. separator_ is not compared, so a middle built
  // with a different one would still match unless middle_ is emptied.
  if (middle_.empty() || level != middleLevel_ || threadId != middleThread_) return false;
  for (std::size_t index = 0; index < kLineFields; ++index) {
    // A null field counts as empty, matching AppendField, which adds nothing for it.
    const char16_t* field = fields[index] != nullptr ? fields[index] : u"";
    const char16_t* kept = middle_.data() + middleFields_[index].start;
    std::size_t size = middleFields_[index].size;
    // A shorter field differs at its end, since a kept field holds no terminator.
    for (std::size_t at = 0; at < size; ++at) {
      if (field[at] != kept[at]) return false;
    }
    // The kept text may be only the start of a longer field: "ab" against a kept "a" is refused
    // here.
    if (field[size] != u'\0') return false;
  }
  return true;
}

// With separator "|", level info, a first field "a", five empty fields and thread 77, the middle
// is "|[INFO]|a||||||77|".
void LogTargetDefault::MakeMiddle(int level, uint32_t threadId,
                                  const char16_t* const (&fields)[kLineFields]) {
  middle_.clear();
  middle_ += separator_;
  middle_ += BracketedLevel(level);
  middle_ += separator_;
  for (std::size_t index = 0; index < kLineFields; ++index) {
    // Offsets are kept, not pointers, since middle_ may move its storage as it grows.
    middleFields_[index].start = middle_.size();
    AppendField(middle_, fields[index]);
    middleFields_[index].size = middle_.size() - middleFields_[index].start;
    middle_ += separator_;
  }
  AppendDecimal(middle_, threadId);
  middle_ += separator_;
  middleLevel_ = level;
  middleThread_ = threadId;
}

}  // namespace hask
