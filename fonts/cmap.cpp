#include "fonts/cmap.h"

#include <cstdlib>

void CPDFCMap::Clear() {
  std::free(codespaces);
  std::free(ranges);
  std::free(singles);
  codespaces = nullptr;
  ranges = nullptr;
  singles = nullptr;
  codespaceCount = rangeCount = rangeCapacity = singleCount = singleCapacity = 0;
}

void CPDFUMap::Clear() {
  std::free(codespaces);
  std::free(ranges);
  std::free(singles);
  codespaces = nullptr;
  ranges = nullptr;
  singles = nullptr;
  codespaceCount = rangeCount = rangeCapacity = singleCount = singleCapacity = 0;
}
