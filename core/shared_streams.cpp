// Streams shared by a save: equal streams under several numbers are written once.
#include <cstring>
#include <new>

#include "core/memory.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"

CPDFStreamObj* CPDFParser::FindSharedStream(const CPDFStreamObj* stream) {
  if (!stream) return nullptr;
  CPDFStreamObj* found =
      KLFindEqualStream(sharedStreams.Data(), static_cast<int32_t>(sharedStreams.Count()), stream);
  if (!found) {
    CPDFStreamObj* copy = new (std::nothrow) CPDFStreamObj;
    if (!copy) return nullptr;
    copy->CopyFrom(stream);
    if (!sharedStreams.Append(copy)) delete copy;
    return nullptr;
  }
  if (found->objNum == stream->objNum) return nullptr;
  // Equal dictionaries may still hold different data: the encoded bytes decide.
  int32_t foundLength = 0, length = 0;
  uint8_t* foundData = ReadRawStream(found, &foundLength);
  uint8_t* data = foundData ? ReadRawStream(stream, &length) : nullptr;
  const bool equal = data && foundLength == length && std::memcmp(foundData, data, static_cast<size_t>(length)) == 0;
  KLFree(foundData);
  KLFree(data);
  return equal ? found : nullptr;
}
