// What the processor offers beyond the instructions the module is compiled for, asked once with
// CPUID when first needed: the compiler's own feature check would run its whole detection (a
// long run of CPUID, each a trip to the hypervisor on a virtual machine) in every process.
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
