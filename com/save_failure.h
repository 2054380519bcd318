// Why a save failed, in words a user reads after "was not saved: ", handed to the host as the
// calling thread's error object (IErrorInfo) by Save and SaveAs, which still answer S_OK with
// their result.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

namespace kl_save {

inline constexpr const char16_t* kNoDocument = u"no document is open";
inline constexpr const char16_t* kBadName = u"the file name is empty or not valid";
inline constexpr const char16_t* kOwnFile = u"that is the open document's own file";
inline constexpr const char16_t* kReadOnly = u"the file was opened read-only: you have no right to change it";
inline constexpr const char16_t* kNoRight = u"you have no right to change the file";
inline constexpr const char16_t* kPermissions =
    u"the document's permissions do not allow changes without the owner password";
inline constexpr const char16_t* kAnnotationsOnly =
    u"the document's permissions allow only changes to annotations and form fields without the owner password";
inline constexpr const char16_t* kCopyPermissions =
    u"the document's permissions do not allow an unencrypted copy without the owner password";
inline constexpr const char16_t* kEncryption = u"the document's encryption cannot be written";
inline constexpr const char16_t* kChanged =
    u"the file was changed or replaced on disk since it was opened; open it again to save";
inline constexpr const char16_t* kBusy = u"another program kept the file locked while saving it";
inline constexpr const char16_t* kDiskFull = u"the disk is full";
inline constexpr const char16_t* kTooLarge = u"the file would grow past the size limit";
inline constexpr const char16_t* kNoFolder = u"the folder does not exist";
inline constexpr const char16_t* kNotAFile = u"a folder or device of that name is in the way";
inline constexpr const char16_t* kNoMemory = u"there is not enough memory";
inline constexpr const char16_t* kWriteError = u"the file could not be written (a write error)";
inline constexpr const char16_t* kFolderReadOnly = u"the folder is read-only";
inline constexpr const char16_t* kFolderReplaced =
    u"the folder was moved or replaced while the copy was written";
inline constexpr const char16_t* kSourceChanged =
    u"the open document's file was changed on disk while it was copied; open it again to save a copy";

// The reason for a system error number (errno) of a file operation.
const char16_t* ReasonOfErrno(int32_t error);
// The reason why a file could not be taken for a save (opened and locked): EWOULDBLOCK there
// means that another program held it for longer than a save waits. A write that answers the
// same number failed for another cause, which ReasonOfErrno gives.
const char16_t* ReasonOfLock(int32_t error);
// The reason for a failed HRESULT of a host's stream.
const char16_t* ReasonOfHResult(HRESULT hr);
// The reason for what the engine's writer could not write (CPDFParser::saveProblem) about
// `object`; empty for none.
std::u16string ReasonOfProblem(int32_t problem, int64_t object);

// Sets the thread's error object to `reason` with KelvoDoc as its source; null clears it, as a
// call that succeeds leaves no error behind.
void Report(const char16_t* reason);

}  // namespace kl_save
