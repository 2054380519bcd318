/*
 * Maps failures from three sources, errno values, HRESULTs and the engine writer's problem codes,
 * to the wording a user reads. The errno and HRESULT mappers return the header's constant strings,
 * so nothing is allocated or freed for them; ReasonOfProblem builds its text because it names an
 * object number. Report then takes whichever text was chosen and sets it as the thread's error
 * object.
 */
#include "com/save_failure.h"

#include <errno.h>

#include "com/error_object.h"
#include "com/kelvo_idl.h"
#include "core/pdf_parser.h"

namespace kl_save {

namespace {

// Both disk-full codes end in 0x70 and differ only in facility, 3 for storage and 7 for Win32, so
// the switch below needs each of them.
constexpr HRESULT kMediumFull = static_cast<HRESULT>(0x80030070);      // STG_E_MEDIUMFULL
constexpr HRESULT kStorageDenied = static_cast<HRESULT>(0x80030005);  // STG_E_ACCESSDENIED
constexpr HRESULT kDiskFullWin32 = static_cast<HRESULT>(0x80070070);  // ERROR_DISK_FULL

}  // namespace

const char16_t* ReasonOfErrno(int32_t error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return kNoRight;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case EFBIG: return kTooLarge;
    case ENOENT:
    case ENOTDIR: return kNoFolder;
    case EISDIR:
    case ENODEV:
    case ENXIO: return kNotAFile;
    case ENOMEM: return kNoMemory;
    case EINVAL:
    case ENAMETOOLONG: return kBadName;
    // Zero lands here too, so the mapping only makes sense after a call that failed.
    default: return kWriteError;
  }
}

// ReasonOfErrno has no case for EWOULDBLOCK and would call it a write error.
const char16_t* ReasonOfLock(int32_t error) { return error == EWOULDBLOCK ? kBusy : ReasonOfErrno(error); }

const char16_t* ReasonOfHResult(HRESULT hr) {
  switch (hr) {
    case kMediumFull:
    case kDiskFullWin32: return kDiskFull;
    case kStorageDenied:
    case E_ACCESSDENIED: return kNoRight;
    case E_OUTOFMEMORY: return kNoMemory;
    default: return kWriteError;
  }
}

std::u16string ReasonOfProblem(int32_t problem, int64_t object) {
  std::u16string number;
  // Decimal digits and a minus sign are ASCII, so widening each char gives the same text in
  // UTF-16.
  for (const char c : std::to_string(object)) number += static_cast<char16_t>(c);
  switch (problem) {
    case CPDFParser::kSaveUnreadable: return u"object " + number + u" of the document cannot be read or decrypted";
    case CPDFParser::kSaveCut: return u"object " + number + u" holds more than can be read whole";
    case CPDFParser::kSaveBeyondLimit:
      return u"the document refers to object " + number + u", past the largest object number that can be kept";
    case CPDFParser::kSaveNoNumbers:
      return u"no object number is left for the changes: the document uses numbers up to " + number;
    case CPDFParser::kSaveNoMemory: return kNoMemory;
    default: return {};
  }
}

void Report(const char16_t* reason) { KLReportError(IID_IKelvoDoc, u"KelvoDoc", reason); }

}  // namespace kl_save
