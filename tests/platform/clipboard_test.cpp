/*
 * Checks the global memory calls and the clipboard calls built on them, from both the calling side
 * and a second thread. Blocks come from GlobalAlloc, are filled through a lock and pass to the
 * clipboard once SetClipboardData accepts them; until then the test must free them. The clipboard
 * is state shared by the whole process, so the fixture resets it after each of its tests. Worker
 * supplies the second thread and blocks its caller until the work is done, so calls from the two
 * threads run in a fixed order.
 */
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/test_support.h"

namespace {

// Two distinct non-null values are enough here: the tests create no windows and only pass these
// handles in and compare what comes back.
const HWND kWindowA = reinterpret_cast<HWND>(uintptr_t{0x1001});
const HWND kWindowB = reinterpret_cast<HWND>(uintptr_t{0x1002});

// A thread of its own that runs what it is given, one call at a time, and waits for it.
class Worker {
 public:
  Worker() : thread_([this] { Loop(); }) {}
  ~Worker() {
    // An empty function is the stop signal. Run returns once Loop has taken it, and the join then
    // waits for the thread to end.
    Run(nullptr);
    thread_.join();
  }
  void Run(std::function<void()> work) {
    std::unique_lock<std::mutex> hold(lock_);
    work_ = std::move(work);
    pending_ = true;
    changed_.notify_all();
    // Waiting releases lock_, which Loop needs before it can take the work. Both directions share
    // changed_, so each side tests pending_ to tell its own wake-up from the other's.
    changed_.wait(hold, [this] { return !pending_; });
  }

 private:
  void Loop() {
    for (bool more = true; more;) {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [this] { return pending_; });
      more = work_ != nullptr;
      // The work runs with lock_ held, so it must not call Run on the same Worker: that would
      // block on a mutex its own thread already holds.
      if (more) work_();
      // Cleared for the stop signal too, otherwise the Run call in the destructor would never
      // return.
      pending_ = false;
      changed_.notify_all();
    }
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::function<void()> work_;
  bool pending_ = false;
  // Declared last because members are constructed in order: Loop starts at once and uses the
  // mutex, condition variable and flag above.
  std::thread thread_;
};

// A block holding the text and its terminating zero.
HGLOBAL TextBlock(const std::u16string& text) {
  // Size in bytes, with one extra unit for the zero: u"second" gives (6 + 1) * 2 = 14.
  const SIZE_T bytes = (text.size() + 1) * sizeof(char16_t);
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, bytes);
  if (block == nullptr) return nullptr;
  std::memcpy(GlobalLock(block), text.c_str(), bytes);
  GlobalUnlock(block);
  return block;
}

class Clipboard : public testing::Test {
 protected:
  // Every test leaves the clipboard closed, empty and free.
  void TearDown() override {
    // TearDown also runs when an ASSERT ends a test early, so a clipboard left open there does not
    // leak into the next test.
    kltest::ResetClipboard();
    EXPECT_EQ(GetOpenClipboardWindow(), nullptr);
  }
};

TEST(GlobalMemory, BlocksAreCheckedByHandle) {
  EXPECT_EQ(GlobalAlloc(GMEM_FIXED, 0), nullptr);
  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 6);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(GlobalSize(fixed), 6u);
  auto* bytes = static_cast<BYTE*>(GlobalLock(fixed));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(bytes[i], 0);
  // A fixed block keeps no lock count, so unlocking reports FALSE even after a single lock.
  EXPECT_FALSE(GlobalUnlock(fixed));

  // A moveable block counts its locks.
  HGLOBAL moveable = GlobalAlloc(GHND, 3);
  ASSERT_NE(moveable, nullptr);
  EXPECT_NE(GlobalLock(moveable), nullptr);
  EXPECT_NE(GlobalLock(moveable), nullptr);
  EXPECT_TRUE(GlobalUnlock(moveable)) << "still locked once";
  EXPECT_FALSE(GlobalUnlock(moveable));

  // The address of a local was never returned by GlobalAlloc. Each call has to reject it by its
  // own failure value: null, 0, FALSE, or for GlobalFree the handle itself.
  int local = 0;
  EXPECT_EQ(GlobalLock(&local), nullptr);
  EXPECT_EQ(GlobalSize(&local), 0u);
  EXPECT_FALSE(GlobalUnlock(&local));
  EXPECT_EQ(GlobalFree(&local), &local) << "a bad handle comes back";
  EXPECT_EQ(GlobalFree(fixed), nullptr);
  EXPECT_EQ(GlobalFree(fixed), fixed) << "freed already";
  EXPECT_EQ(GlobalSize(fixed), 0u);
  EXPECT_EQ(GlobalFree(moveable), nullptr);
}

TEST_F(Clipboard, OneThreadAndWindowHaveItOpenAtATime) {
  Worker other;
  struct Step {
    const char* name;
    bool onOther;  // run on the second thread
    enum { kOpen, kClose, kEmpty } op;
    HWND window;
    BOOL expected;
  };
  // The steps share one clipboard, so their order matters: each expected value depends on the
  // opens and closes before it. Opening with no window still holds the clipboard for that thread,
  // which is why the first thread is then refused even when it also passes null.
  const Step steps[] = {
      {"close while closed", false, Step::kClose, nullptr, FALSE},
      {"empty while closed", false, Step::kEmpty, nullptr, FALSE},
      {"open with A", false, Step::kOpen, kWindowA, TRUE},
      {"open with A again", false, Step::kOpen, kWindowA, TRUE},
      {"open with B, same thread", false, Step::kOpen, kWindowB, FALSE},
      {"open with no window, same thread", false, Step::kOpen, nullptr, FALSE},
      {"open with A from another thread", true, Step::kOpen, kWindowA, FALSE},
      {"empty from another thread", true, Step::kEmpty, nullptr, FALSE},
      {"close from another thread", true, Step::kClose, nullptr, FALSE},
      {"close by the opener", false, Step::kClose, nullptr, TRUE},
      {"close again", false, Step::kClose, nullptr, FALSE},
      {"open with no window, other thread", true, Step::kOpen, nullptr, TRUE},
      {"open with no window, first thread", false, Step::kOpen, nullptr, FALSE},
      {"open with B, first thread", false, Step::kOpen, kWindowB, FALSE},
      {"close from the first thread", false, Step::kClose, nullptr, FALSE},
      {"close by the other thread", true, Step::kClose, nullptr, TRUE},
      {"open with B", false, Step::kOpen, kWindowB, TRUE},
      {"close", false, Step::kClose, nullptr, TRUE},
  };
  for (const Step& s : steps) {
    // Neither TRUE nor FALSE, so a step that failed to set it could not match any expected value.
    BOOL result = -1;
    auto run = [&] {
      switch (s.op) {
        case Step::kOpen:
          result = OpenClipboard(s.window);
          break;
        case Step::kClose:
          result = CloseClipboard();
          break;
        case Step::kEmpty:
          result = EmptyClipboard();
          break;
      }
    };
    if (s.onOther) {
      other.Run(run);
    } else {
      run();
    }
    EXPECT_EQ(result, s.expected) << s.name;
  }
  EXPECT_EQ(GetOpenClipboardWindow(), nullptr);
}

TEST_F(Clipboard, BusyClipboardCannotBeOpened) {
  KLSetClipboardBusy(true);
  EXPECT_FALSE(OpenClipboard(kWindowA));
  EXPECT_EQ(GetOpenClipboardWindow(), nullptr);
  KLSetClipboardBusy(false);
  EXPECT_TRUE(OpenClipboard(kWindowA));
  EXPECT_EQ(GetOpenClipboardWindow(), kWindowA);
  EXPECT_TRUE(CloseClipboard());
}

TEST_F(Clipboard, DataCallsNeedTheClipboardOpen) {
  HGLOBAL block = TextBlock(u"x");
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), nullptr);
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_EQ(GlobalFree(block), nullptr) << "a refused block stays the caller's";

  // Open on another thread: this one still may not put data.
  Worker other;
  // Opened on the worker, so it must be closed there as well: a close from this thread would be
  // refused.
  other.Run([] { EXPECT_TRUE(OpenClipboard(kWindowB)); });
  block = TextBlock(u"y");
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), nullptr);
  EXPECT_EQ(GlobalFree(block), nullptr);
  other.Run([] { EXPECT_TRUE(CloseClipboard()); });
}

TEST_F(Clipboard, EmptyMakesTheOpenerOwnerAndSetDataTakesTheBlock) {
  ASSERT_TRUE(OpenClipboard(kWindowA));
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_EQ(GetClipboardOwner(), kWindowA);
  HGLOBAL first = TextBlock(u"first");
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, first), first);
  EXPECT_EQ(GlobalFree(first), first) << "the clipboard's now";
  EXPECT_EQ(SetClipboardData(CF_TEXT, first), nullptr) << "one block under two formats";
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, nullptr), nullptr) << "no delayed rendering";
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, reinterpret_cast<HANDLE>(uintptr_t{0x40})), nullptr);
  // The refused calls above, including the null and the unknown handle, must leave the stored
  // block in place.
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), first);

  // Replacing the data frees the block held before (the leak check would see it otherwise).
  HGLOBAL second = TextBlock(u"second");
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, second), second);
  EXPECT_EQ(GlobalSize(first), 0u) << "freed";
  // Setting the block already held must not free it as a replaced one; its size stays (6 + 1) * 2
  // = 14.
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, second), second) << "the same block again";
  EXPECT_EQ(GlobalSize(second), 14u);
  EXPECT_TRUE(CloseClipboard());

  std::u16string text;
  EXPECT_TRUE(KLClipboardText(&text));
  EXPECT_EQ(text, u"second");
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_EQ(GetClipboardOwner(), kWindowA) << "closing keeps the owner";

  // Another window empties it: its data goes, it owns the clipboard.
  ASSERT_TRUE(OpenClipboard(kWindowB));
  EXPECT_EQ(GetClipboardOwner(), kWindowA) << "opening alone changes nothing";
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_EQ(GetClipboardOwner(), kWindowB);
  EXPECT_EQ(GlobalSize(second), 0u);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_FALSE(KLClipboardText(&text));
  // The string still held "second" from the earlier read, so this shows that a failed read clears
  // it.
  EXPECT_EQ(text, u"");
  EXPECT_TRUE(CloseClipboard());

  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_EQ(GetClipboardOwner(), nullptr) << "opened without a window";
  EXPECT_TRUE(CloseClipboard());
}

TEST_F(Clipboard, TextIsReadUpToItsZeroOrTheBlockEnd) {
  ASSERT_TRUE(OpenClipboard(kWindowA));
  ASSERT_TRUE(EmptyClipboard());
  // A zero in the middle ends the text.
  const char16_t units[] = {u'H', u'i', 0, u'!', 0};
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof units);
  std::memcpy(GlobalLock(block), units, sizeof units);
  GlobalUnlock(block);
  ASSERT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
  std::u16string text;
  EXPECT_TRUE(KLClipboardText(&text));
  EXPECT_EQ(text, u"Hi");
  // Without a zero the block's end is the text's end; an odd last byte is no unit.
  HGLOBAL open = GlobalAlloc(GMEM_FIXED, 5);
  // Five bytes cover 'a', 'b' and half of 'c'. 5 / 2 leaves two whole units, so the text is "ab".
  std::memcpy(GlobalLock(open), u"abc", 5);
  ASSERT_EQ(SetClipboardData(CF_UNICODETEXT, open), open);
  EXPECT_TRUE(KLClipboardText(&text));
  EXPECT_EQ(text, u"ab");
  EXPECT_TRUE(CloseClipboard());
}

TEST_F(Clipboard, TheViewersCopySequence) {
  // Open, empty, a fixed block of (length + 1) * 2 bytes filled through a lock, set, close.
  const std::u16string selected = u"Caf\u00e9 \u4e2d\u6587";
  ASSERT_TRUE(OpenClipboard(kWindowA));
  ASSERT_TRUE(EmptyClipboard());
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, (selected.size() + 1) * 2);
  ASSERT_NE(block, nullptr);
  auto* out = static_cast<char16_t*>(GlobalLock(block));
  std::memcpy(out, selected.c_str(), (selected.size() + 1) * 2);
  GlobalUnlock(block);
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
  EXPECT_TRUE(CloseClipboard());
  EXPECT_EQ(GetOpenClipboardWindow(), nullptr);
  std::u16string text;
  EXPECT_TRUE(KLClipboardText(&text));
  EXPECT_EQ(text, selected);

  // Another thread reads it through the API.
  Worker other;
  other.Run([&] {
    // A failed ASSERT leaves only this lambda, not the test around it.
    ASSERT_TRUE(OpenClipboard(nullptr));
    const auto* units = static_cast<const char16_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
    ASSERT_NE(units, nullptr);
    // Building the string from a bare pointer reads up to the zero, so it relies on the extra unit
    // copied above.
    EXPECT_EQ(std::u16string(units), selected);
    // The block still belongs to the clipboard, so the reader unlocks it but does not free it.
    GlobalUnlock(GetClipboardData(CF_UNICODETEXT));
    EXPECT_TRUE(CloseClipboard());
  });
}

}  // namespace
