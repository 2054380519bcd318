// Writes of a file stream that the system refuses while the stream flushes them on its own (before
// a read or a size) are still reported by the owner's Flush, as a save checks only that.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "core/stream.h"
#include "tests/support/test_support.h"

namespace {

// The file may grow to its size at first (a full disk), so writes past it fail with EFBIG; then
// the room comes back before the owner flushes.
TEST(CKLStreamFileFlush, WritesLostBeforeAReadAreReported) {
  const std::string path = kltest::TempDir() + "/full.bin";
  const std::string content(1000, 'a');
  ASSERT_TRUE(kltest::WriteFile(path, content));
  struct Case {
    const char* label;
    bool sizeFlushes;  // GetSize flushes instead of Read
  } cases[] = {{"read", false}, {"size", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(kltest::WriteFile(path, content));
    const kltest::ChildResult child = kltest::RunInChild(
        [&](FILE* out) {
          signal(SIGXFSZ, SIG_IGN);
          struct rlimit limit = {};
          getrlimit(RLIMIT_FSIZE, &limit);
          const rlim_t room = limit.rlim_cur;
          limit.rlim_cur = content.size();
          CKLStreamFile f;
          f.file = std::fopen(path.c_str(), "rb+");
          if (!f.file || setrlimit(RLIMIT_FSIZE, &limit) != 0) return;
          f.Seek(&f, CKLStream::kSeekSet, 1000);
          const uint32_t wrote = f.Write(&f, "lost", 4);  // taken by the C runtime's buffer
          uint8_t byte = 0;
          f.Seek(&f, CKLStream::kSeekSet, 0);
          if (c.sizeFlushes) {
            f.GetSize(&f);
          } else {
            f.Read(&f, &byte, 1);
          }
          limit.rlim_cur = room;
          setrlimit(RLIMIT_FSIZE, &limit);
          f.Seek(&f, CKLStream::kSeekSet, 1004);
          f.Write(&f, "kept", 4);
          std::fprintf(out, "%u %d", wrote, f.Flush(&f) != 0);
        },
        10);
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.out, "4 1");
    // What came after went where it was asked to go, not where the lost bytes would have ended.
    const std::vector<uint8_t> after = kltest::ReadFile(path).value_or(std::vector<uint8_t>{});
    ASSERT_EQ(after.size(), 1008u);
    EXPECT_EQ(std::string(after.begin() + 1004, after.end()), "kept");
  }
}

}  // namespace
