// Writes that the system refuses: from the call on, every positioned write of the calling
// process (pwrite, the call that puts a save's update into its file) fails with one error, as a
// disk, a quota or a file opened without blocking may answer. For a child process: it cannot be
// undone.
#pragma once

namespace kltest {

// False when the refusal could not be put in place.
bool FailPositionedWrites(int error);

}  // namespace kltest
