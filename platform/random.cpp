/*
 * Fills a buffer from getrandom, looping because one call may return fewer bytes than asked.
 */
#include "platform/random.h"

#include <errno.h>
#include <sys/random.h>

BOOLEAN RtlGenRandom(LPVOID buffer, ULONG length) {
  if (buffer == nullptr && length != 0) return 0;
  unsigned char* p = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    const ssize_t got = getrandom(p, length, 0);
    if (got < 0) {
      // A signal interrupted the call before it returned bytes; ask again.
      if (errno == EINTR) continue;
      return 0;
    }
    p += got;
    length -= static_cast<ULONG>(got);
  }
  return 1;
}
