// The three log sinks: exact bytes written, truncation, the list window's
// items and picture, and the modes that write nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/logwindow.h"
#include "platform/window.h"

namespace {

// Flushes pending writes and rewinds before reading, so each call returns everything written to
// the stream so far, not just what came since the last call. Tests that want only later output cut
// off a size measured earlier.
std::string ReadAll(FILE* f) {
  fflush(f);
  rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// Returns "<missing>" when the file cannot be opened, so an expectation of empty text passes only
// for a file that exists and is empty.
std::string ReadFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string s = ReadAll(f);
  fclose(f);
  return s;
}

// Adds the process id so that separate test processes, such as death-test children, do not share
// one file. The name is appended straight onto testing::TempDir(), which ends in a separator.
std::string TempPath(const char* name) {
  return std::string(testing::TempDir()) + "tarn_log_" + std::to_string(getpid()) + "_" + name;
}

// Redirects LOG_DEBUG into a temporary file for one test.
class DebugCapture {
 public:
  // tmpfile() gives an anonymous file that disappears when closed. It stays the debug stream for
  // as long as this object lives.
  DebugCapture() : file_(tmpfile()) { LogSetDebugStream(file_); }
  // Detaches the stream before closing it, so the log never writes into a closed FILE.
  ~DebugCapture() {
    LogSetDebugStream(nullptr);
    fclose(file_);
  }
  // Everything the debug sink wrote since construction, banners included.
  std::string Text() { return ReadAll(file_); }

 private:
  FILE* file_;
};

// 39 dashes and a line feed, as checked at the end of the next test.
const char kDashes[] = "---------------------------------------\n";

}  // namespace

// The start banner's text ends in a space and the end banner's does not. Each banner sits between
// two dash lines, so open and close write six lines in all.
TEST(LogDebug, OpenAndCloseAloneGiveTheTwoBannersExactly) {
  DebugCapture capture;
  LogOpen(LOG_DEBUG, nullptr);
  LogClose();
  const std::string expected = std::string(kDashes) + " Start Application \n" + kDashes + kDashes +
                               " End Application\n" + kDashes;
  EXPECT_EQ(capture.Text(), expected);
  EXPECT_EQ(std::string(kDashes).size(), 40u);  // 39 dashes and the line feed
}

// In debug mode, messages are printf-formatted ("%d%%" gives "50%") and written as given, with no
// line feed added. They are still written after LogClose.
TEST(LogDebug, MessagesPassThroughUnchangedAndStillAfterClose) {
  DebugCapture capture;
  LogOpen(LOG_DEBUG, nullptr);
  LogClose();
  // Marks where the banners end, so only the two messages are compared.
  const size_t banners = capture.Text().size();
  LogPrintf("INF: %d%% of %s\n", 50, "x");
  LogPrintf("no line break");
  EXPECT_EQ(capture.Text().substr(banners), "INF: 50% of x\nno line break");
}

// The file sink writes no banners, flushes after each message and ignores messages once closed.
TEST(LogFile, WritesExactTextFlushedAndNothingAfterClose) {
  const std::string path = TempPath("Log.txt");
  LogOpen(LOG_FILE, path.c_str());
  // The '%' in the argument appears literally, because only the format string is interpreted.
  LogPrintf("ERR: Can't load FX %s\n", "100%.xml");
  // Flushed after every message: readable before the log is closed.
  EXPECT_EQ(ReadFile(path), "ERR: Can't load FX 100%.xml\n");
  LogPrintf("WAR: second\n");
  LogClose();
  LogPrintf("ERR: after close\n");  // a closed file accepts nothing
  EXPECT_EQ(ReadFile(path), "ERR: Can't load FX 100%.xml\nWAR: second\n");

  // Opening again truncates; no banner in the file sink.
  LogOpen(LOG_FILE, path.c_str());
  LogClose();
  EXPECT_EQ(ReadFile(path), "");
  remove(path.c_str());
}

// The formatted text is 5 + 3000 + 1 = 3006 characters. It is cut to 1023: "INF: " and 1018 x's,
// with the line feed lost.
TEST(LogFile, LongMessageIsCutAt1023Characters) {
  const std::string path = TempPath("long.txt");
  LogOpen(LOG_FILE, path.c_str());
  const std::string longArg(3000, 'x');
  LogPrintf("INF: %s\n", longArg.c_str());
  LogClose();
  const std::string text = ReadFile(path);
  ASSERT_EQ(text.size(), 1023u);
  EXPECT_EQ(text.substr(0, 5), "INF: ");
  EXPECT_EQ(text.back(), 'x');  // the line feed was past the cut
  remove(path.c_str());
}

// A path in a directory that does not exist, and a null path, both leave no file open. The
// messages are dropped and nothing fails.
TEST(LogFile, UncreatableFileDropsMessagesWithoutCrashing) {
  LogOpen(LOG_FILE, "/nonexistent-dir/for/sure/Log.txt");
  LogPrintf("ERR: dropped\n");
  LogClose();
  LogOpen(LOG_FILE, nullptr);
  LogPrintf("ERR: dropped\n");
  LogClose();
}

// Modes 3, -1 and 99 write to no sink. The debug capture stays empty, the window list keeps its
// count, and the named file is never created in the working directory.
TEST(LogOther, ModeOutsideTheThreeSinksDoesNothing) {
  DebugCapture capture;
  LogOpen(LOG_WINDOW, nullptr);
  LogPrintf("before\n");
  // Counted after a window-mode message, so any later change would come from the ignored modes.
  const size_t items = LogWindowContent().items.size();
  for (int mode : {3, -1, 99}) {
    LogOpen(mode, "should-not-exist.txt");
    LogPrintf("ERR: ignored %d\n", mode);
    LogClose();
  }
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(LogWindowContent().items.size(), items);
  EXPECT_NE(access("should-not-exist.txt", F_OK), 0);
}

// Needs a fresh process: the log has not been opened there yet.
TEST(LogOtherDeathTest, MessagesBeforeTheFirstOpenAreDropped) {
  // The "threadsafe" style runs the child by re-executing the test binary, so the child starts
  // with the log never opened, whatever earlier tests did.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FILE* f = tmpfile();
        LogSetDebugStream(f);
        LogPrintf("ERR: too early\n");
        const bool empty = ReadAll(f).empty() && LogWindowContent().items.empty();
        std::exit(empty ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Each message becomes one item, cut at its first CR or LF. A message that starts with a line feed
// gives an empty item. lineCount equals the item count (5), and selected is the index of the last
// item (4).
TEST(LogWindow, OnlyTheFirstLineOfEachMessageBecomesAnItem) {
  LogOpen(LOG_WINDOW, nullptr);
  struct Case {
    const char* message;
    const char* item;
  } cases[] = {
      {"ERR: ends with a line feed\n", "ERR: ends with a line feed"},
      {"first line\nsecond line\n", "first line"},
      {"windows\r\nline", "windows"},
      {"\nleading break", ""},
      {"no break", "no break"},
  };
  // Passed through "%s" so the message text is not read as a format.
  for (const Case& c : cases) LogPrintf("%s", c.message);
  const LogWindowState& s = LogWindowContent();
  ASSERT_EQ(s.items.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(s.items[i], cases[i].item) << i;
  EXPECT_EQ(s.lineCount, 5);
  EXPECT_EQ(s.selected, 4);
}

TEST(LogWindow, FiveHundredMessagesKeepAllAndShowTheLastSelected) {
  LogOpen(LOG_WINDOW, nullptr);  // opened again: the list starts empty
  for (int i = 0; i < 500; i++) LogPrintf("INF: message %d\n", i);
  const LogWindowState& s = LogWindowContent();
  ASSERT_EQ(s.items.size(), 500u);
  EXPECT_EQ(s.lineCount, 500);
  EXPECT_EQ(s.selected, 499);
  EXPECT_EQ(s.items.back(), "INF: message 499");

  LogWindowRefresh();  // as the message pump does; makes the window if video can start
  if (!LogWindowIsReal()) GTEST_SKIP() << "no video driver for the Log window";
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(LogWindowSnapshot(&px, &w, &h));
  EXPECT_EQ(w, 600);
  EXPECT_EQ(h, 300);
  const int rows = LogWindowVisibleRows();
  // Integer division: a partial row at the bottom does not count as a visible row.
  EXPECT_EQ(rows, 300 / kLogRowHeight);
  // The newest line is scrolled into view as the last whole row.
  EXPECT_EQ(LogWindowTopIndex(), 500 - rows);
  // Since the top index is 500 - rows, this is rows - 1, the bottom whole row.
  const int selectedRow = 499 - LogWindowTopIndex();
  for (int row = 0; row < rows; row++) {
    // Samples x = 1 at the vertical middle of each row. Only the selected row has the highlight
    // colour.
    const uint32_t left = px[(row * kLogRowHeight + kLogRowHeight / 2) * w + 1];
    EXPECT_EQ(left, row == selectedRow ? kLogHighlight : kLogBackground) << "row " << row;
  }
  // Text was drawn: some dark pixels in an unselected row.
  int dark = 0;
  // Scans row 0, the top row, across its left 300 pixels. A pixel counts as dark when its lowest
  // byte is under 0x80.
  for (int y = 0; y < kLogRowHeight; y++)
    for (int x = 0; x < 300; x++) dark += (px[y * w + x] & 0xFF) < 0x80;
  EXPECT_GT(dark, 20);
}

// Needs a fresh process: video not started, no window yet. The display set-up
// opens the log before it knows (and says) whether the run is headless.
TEST(LogWindowDeathTest, HeadlessFallsBackToStandardErrorAndSaysSoOnce) {
  // A window-mode log opened before video holds its messages. Nothing reaches the stream until the
  // headless window is made. Then the notice comes once, followed by the held message's first line
  // only ("more" is dropped), and later messages follow directly.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FILE* f = tmpfile();
        LogSetDebugStream(f);
        LogOpen(LOG_WINDOW, nullptr);
        LogPrintf("ERR: one\nmore\n");
        const bool waited = ReadAll(f).empty();
        SetHeadless(true);
        const bool created = CreateAppWindow(-1, -1, 64, 48, false, true);
        LogPrintf("INF: two\n");
        const std::string text = ReadAll(f);
        const bool ok = waited && created && !LogWindowIsReal() &&
                        text ==
                            "Log window: headless run; log lines go to standard error\n"
                            "ERR: one\nINF: two\n";
        if (!ok) fprintf(stderr, "waited %d created %d got: [%s]\n", waited, created, text.c_str());
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// setenv with overwrite 0 keeps a video driver already chosen in the environment. The message
// logged before video stays as the window's one item once CreateAppWindow makes the window.
TEST(LogWindowDeathTest, OpenedBeforeVideoTheWindowAppearsWithTheShowWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        LogOpen(LOG_WINDOW, nullptr);
        LogPrintf("INF: early\n");
        const bool waited = !LogWindowIsReal();
        const bool created = CreateAppWindow(-1, -1, 64, 48, false, false);
        const LogWindowState& s = LogWindowContent();
        const bool ok = waited && created && LogWindowIsReal() && s.items.size() == 1 &&
                        s.items[0] == "INF: early" && LogWindowSnapshot(nullptr, nullptr, nullptr);
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
