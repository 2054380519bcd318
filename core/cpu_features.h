// What the processor offers beyond the instructions the module is compiled for. Each CPUID is a
// trip to the hypervisor on a virtual machine (tens of microseconds): the answers the C library
// keeps are read where it offers them, else CPUID is asked once when first needed; the
// compiler's own feature check would run its whole detection in every process.
#pragma once

// The AES round instructions.
bool KLCpuHasAES();
// The 256-bit integer vector instructions, with the system saving their registers.
bool KLCpuHasAVX2();
// The population count instruction.
bool KLCpuHasPOPCNT();

// Marks a function compiled for the 256-bit integer vector instructions; it runs only after
// KLCpuHasAVX2 said yes.
#define KL_TARGET_AVX2 __attribute__((target("avx2")))
// Marks a function compiled for the population count instruction; it runs only after
// KLCpuHasPOPCNT said yes.
#define KL_TARGET_POPCNT __attribute__((target("popcnt")))
