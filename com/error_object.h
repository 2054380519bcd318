// The calling thread's error object (IErrorInfo): how a method that still answers S_OK tells its
// host, in words a user reads, why it did not do what was asked.
#pragma once

#include "platform/guid.h"

// Sets the error object to `reason`, from the interface `iid` of the object `source`; a null
// reason clears it, as a call that succeeds leaves no error behind.
void KLReportError(REFIID iid, const char16_t* source, const char16_t* reason);
