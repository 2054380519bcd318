#include "core/cpu_features.h"

#if (defined(__x86_64__) || defined(__i386__)) && __has_include(<sys/platform/x86.h>)
// The header's readers return C's _Bool, which only GCC takes in C++.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool

// The C library asked the processor when the process started and keeps the answers, usable ones
// (with the system saving the registers) apart from present ones: reading them costs no CPUID.
bool KLCpuHasAES() { return CPU_FEATURE_ACTIVE(AES); }
bool KLCpuHasAVX2() { return CPU_FEATURE_ACTIVE(AVX2); }
bool KLCpuHasPOPCNT() { return CPU_FEATURE_ACTIVE(POPCNT); }

#elif defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

namespace {

bool AskAVX2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
  // The system saves the vector registers the instructions use (XMM and YMM state).
  unsigned low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 6u) != 6u) return false;
  return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_AVX2) != 0;
}

}  // namespace

bool KLCpuHasAES() {
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_AES) != 0;
  }();
  return has;
}

bool KLCpuHasAVX2() {
  static const bool has = AskAVX2();
  return has;
}

bool KLCpuHasPOPCNT() {
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_POPCNT) != 0;
  }();
  return has;
}

#else

bool KLCpuHasAES() { return false; }
bool KLCpuHasAVX2() { return false; }
bool KLCpuHasPOPCNT() { return false; }

#endif
