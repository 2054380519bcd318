// The byte stream over a host's IStream: one IStream call per operation, positions relative to
// the base offset, and exactly one reference held.
#include <gtest/gtest.h>

#include <string>

#include "com/stream_win.h"
#include "tests/support/mem_stream.h"

namespace kltest {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(StreamWinTest, HoldsOneReferenceAndReleasesItOnce) {
  MemStream host(Bytes("abc"));
  {
    CKLStreamWin s(&host);
    EXPECT_EQ(host.refs, 2);
    s.Attach(&host);  // the old reference goes first
    EXPECT_EQ(host.refs, 2);
  }
  EXPECT_EQ(host.refs, 1);

  CKLStreamWin closed(&host);
  closed.baseOffset = 7;
  EXPECT_EQ(closed.Close(&closed), 0);
  EXPECT_EQ(host.refs, 1);
  EXPECT_EQ(closed.stream, nullptr);
  EXPECT_EQ(closed.baseOffset, 0);
  // Destroying a closed stream releases nothing more.
}

TEST(StreamWinTest, AbsolutePositionsCountFromTheBaseOffset) {
  std::string junk(100, 'x');
  MemStream host(Bytes(junk + "%PDF-1.4\nbody"));
  CKLStreamWin s(&host);
  s.baseOffset = 100;
  EXPECT_EQ(s.GetSize(&s), 13);
  EXPECT_EQ(host.lastStatFlag, STATFLAG_NONAME);

  EXPECT_EQ(s.Seek(&s, CKLStream::kSeekSet, 5), 1);
  EXPECT_EQ(host.position, 105u);
  EXPECT_EQ(s.Tell(&s), 5);
  char buf[4] = {};
  EXPECT_EQ(s.Read(&s, buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "1.4");

  // Relative and end-relative offsets pass unchanged.
  s.Seek(&s, CKLStream::kSeekCur, -2);
  EXPECT_EQ(host.position, 106u);
  s.Seek(&s, CKLStream::kSeekEnd, -4);
  EXPECT_EQ(host.position, 109u);
  EXPECT_EQ(s.Read(&s, buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "body");
  EXPECT_EQ(s.Read(&s, buf, 4), 0u);

  // An unknown origin reaches nothing.
  int before = host.calls;
  EXPECT_EQ(s.Seek(&s, 3, 0), 1);
  EXPECT_EQ(host.calls, before);
  EXPECT_EQ(host.position, 113u);
}

TEST(StreamWinTest, WritesFlushesAndFailedCalls) {
  MemStream host;
  CKLStreamWin s(&host);
  EXPECT_EQ(s.Write(&s, "12345", 5), 5u);
  EXPECT_EQ(host.data, Bytes("12345"));
  EXPECT_EQ(s.Flush(&s), S_OK);
  EXPECT_EQ(host.commits, 1);

  // A refused write or a failed Stat reports 0, never a value the stream did not write.
  host.refuseWrites = true;
  EXPECT_EQ(s.Write(&s, "x", 1), 0u);
  host.failStat = true;
  EXPECT_EQ(s.GetSize(&s), 0);
}

}  // namespace
}  // namespace kltest
