#include "core/cpu_features.h"

#include <gtest/gtest.h>

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The features read from the C library's record are those the compiler's own detection (CPUID
// asked in this process) finds usable.
TEST(CpuFeatures, AgreeWithTheProcessorsOwnAnswers) {
  __builtin_cpu_init();
  EXPECT_EQ(KLCpuHasAVX2(), __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(KLCpuHasPOPCNT(), __builtin_cpu_supports("popcnt") != 0);
  EXPECT_EQ(KLCpuHasAES(), __builtin_cpu_supports("aes") != 0);
  // Asked again, the answers stay.
  EXPECT_EQ(KLCpuHasAVX2(), __builtin_cpu_supports("avx2") != 0);
}
#endif

}  // namespace
