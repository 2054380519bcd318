// The object writer's context and the text form of real numbers. Values are written by
// CPDFObj::Write and the Write operations of the containers (obj_writer.cpp).
#pragma once

#include <cstdint>

class CPDFEncrypt;

// What an indirect object is written as: its number and generation select the encryption key of
// every string and stream inside it.
struct CPDFWriteCtx {
  int32_t objNum;
  int32_t gen;
  int32_t header;         // not 0: framed as "N G obj" ... "endobj"
  CPDFEncrypt* encrypt;   // or null
};

// The text of a real number: "%f" below 0.01 in magnitude, "%.5f" below 0.1, "%.4f" below 1,
// "%.3f" below 10, else "%.2f", always with '.'. `buffer` must hold the "%.2f" text of the
// largest value passed and a NUL; returns the length written.
int32_t KLFormatNumber(char* buffer, float value);

// The "%.Nf" text of a real number with N = `decimals` (0 to 9), always with '.'. `buffer` must
// hold the text and a NUL: 64 bytes hold that of any float. Returns the length written.
int32_t KLFormatDecimals(char* buffer, float value, int32_t decimals);
