// A child process stopped at each of its system calls that write into a watched file, so that a
// test can act between two of them: kill the child there (a crash at that very moment), or change
// files while it stands still (another program's work at that moment); or stopped at each call
// that syncs such a file, to have it fail (a disk that lost the data).
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/test_support.h"

namespace kltest {

// Runs `body` as RunInChild does, traced: before each system call of the child that writes
// into a file whose absolute name begins with `watched` (write, pwrite and their vector forms),
// the child stops and `atWrite(n)` runs in this process, n counting such calls from 1. When it
// answers false the child is killed (SIGKILL) before that call does anything; otherwise the call
// goes ahead. `*calls` (when given) becomes the number of calls met. Only the thread that runs
// `body` is watched, and it reports no more than a pipe holds (64 KiB).
ChildResult RunWatchingWrites(const std::function<void(FILE* out)>& body, int seconds, const std::string& watched,
                              const std::function<bool(int n)>& atWrite, int* calls = nullptr);

// Runs `body` traced as RunWatchingWrites does, stopping instead at the child's system calls that
// wait until a watched file is on the disk (fsync, fdatasync), counted from 1: when
// `syncError(n)` answers an error number, call n does nothing and answers that error, as a disk
// that failed to take the data does; at 0 it goes ahead. x86-64 only (CanFailSyncs).
ChildResult RunFailingSyncs(const std::function<void(FILE* out)>& body, int seconds, const std::string& watched,
                            const std::function<int(int n)>& syncError, int* calls = nullptr);
// True where RunFailingSyncs can make a call fail.
bool CanFailSyncs();

}  // namespace kltest
