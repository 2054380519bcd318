#include "annots/xfa_bindings.h"

#include <tinyxml.h>

#include <cctype>
#include <cstring>
#include <exception>

#include "annots/acroform.h"
#include "annots/form_field.h"
#include "annots/xfdf_export.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "filters/pdf_stream.h"

namespace {

// The template is read up to this many bytes.
constexpr int64_t kMaxTemplateBytes = 0x1000000;
// Field records one XFA step may visit while matching paths, over all its bindings.
constexpr int64_t kMaxMatchVisits = int64_t{1} << 22;
// Bytes of a field name's XML form that are compared with a path; a longer name cannot begin one.
constexpr int32_t kNameBytes = CPDFXFAEventList::kPathCapacity;

// Writes '.' and `name` at path[*length] with its NUL and advances *length; false (nothing
// written) when that would not fit the path buffer.
bool AppendName(char* path, int32_t* length, const char* name) {
  const size_t size = std::strlen(name);
  if (size + 2 > static_cast<size_t>(CPDFXFAEventList::kPathCapacity - *length)) return false;
  path[*length] = '.';
  std::memcpy(path + *length + 1, name, size + 1);
  *length += static_cast<int32_t>(size) + 1;
  return true;
}

bool HasTag(const TiXmlElement* element, const char* tag) { return std::strcmp(element->Value(), tag) == 0; }

// The attribute's value when it is present and not empty.
const char* NonEmptyAttribute(const TiXmlElement* element, const char* name) {
  const char* value = element->Attribute(name);
  return value && *value ? value : nullptr;
}

// A field's partial name as template paths spell it: XML-escaped UTF-8 without spaces and
// without a trailing "[index]". False when the name does not fit `out` (it then begins no path).
bool PathName(const CKLBytes& name, char (&out)[kNameBytes + 8]) {
  if (KLPDFTextToXML(&name, out, kNameBytes) >= kNameBytes - 1) return false;
  char* end = out;
  for (const char* p = out; *p; ++p) {
    if (*p != ' ') *end++ = *p;
  }
  *end = 0;
  if (end > out && end[-1] == ']') {
    char* open = std::strrchr(out, '[');
    *(open ? open : out) = 0;
  }
  return true;
}

// Where the search goes on after a field's own name met the path.
struct NameStep {
  enum { kChildren, kFound, kNowhere } next;
  const char* rest;  // the path the children are searched with
};

NameStep MatchName(const CPDFField* field, const char* path) {
  char name[kNameBytes + 8];
  if (!PathName(field->name, name) || name[0] == 0 || name[0] == '#') return {NameStep::kChildren, path};
  const size_t size = std::strlen(name);
  if (std::strncmp(path, name, size) != 0) return {NameStep::kChildren, path};
  if (path[size] == '.') return {NameStep::kChildren, path + size + 1};
  if (path[size] == 0) return {NameStep::kFound, path};
  return {NameStep::kNowhere, path};
}

// FindByPath within a budget of visited records; null once it is spent.
CPDFField* FindWithin(CPDFField* field, const char* path, int64_t* visits) {
  if (--*visits < 0) return nullptr;
  const NameStep step = MatchName(field, path);
  if (step.next == NameStep::kFound) return field;
  if (step.next == NameStep::kNowhere) return nullptr;
  for (CPDFField* child : field->children) {
    CPDFField* found = child ? FindWithin(child, step.rest, visits) : nullptr;
    if (found) return found;
  }
  return nullptr;
}

// Puts each binding on the record its path names under each top-level field; a later binding of
// the same record replaces an earlier one.
void Bind(const CKLArray<CPDFField*>& fields, const CKLArray<CPDFXFAEvent>& events) {
  int64_t visits = kMaxMatchVisits;
  for (CPDFField* top : fields) {
    if (!top) continue;
    for (const CPDFXFAEvent& event : events) {
      CPDFField* field = FindWithin(top, event.path + 1, &visits);
      if (!field) continue;
      KLFree(field->xfaText);
      field->xfaText = nullptr;
      const size_t size = std::strlen(event.text);
      if (size > 0 && (field->xfaText = static_cast<char*>(KLAlloc(size + 1))))
        std::memcpy(field->xfaText, event.text, size + 1);
      field->xfaKind = static_cast<uint16_t>(event.kind);
    }
  }
}

// The decoded template packet, NUL-terminated with zero bytes of room after it, cut at
// kMaxTemplateBytes; null when it cannot be read.
uint8_t* ReadTemplateText(CPDFParser* parser, const CPDFObj* packet) {
  CPDFObj held;
  const CPDFObj* value = CPDFParser::Resolve(parser, packet, held);
  if (!value || value->tag != PDFOBJ_STREAM || !parser) return nullptr;
  CPDFStream* stage = parser->OpenStream(value->stream);
  if (!stage) return nullptr;
  int64_t length = 0;
  uint8_t* text = CPDFStream::ReadAll(stage, kMaxTemplateBytes, &length);
  delete stage;
  if (!text) return nullptr;
  // ReadAll leaves room for 4 bytes after the data; TinyXML may step that far past a lead byte.
  std::memset(text + (length < kMaxTemplateBytes ? length : kMaxTemplateBytes), 0, 4);
  return text;
}

// Parses the template text and collects the bindings of the subforms under its root element;
// nothing on a parse error or for text the parser cannot be given safely.
void ReadTemplate(const char* text, CPDFXFAEventList* list) {
  if (!KLXmlFitsParser(text, kl_limits::kMaxTreeDepth)) return;
  try {
    TiXmlDocument document;
    document.Parse(text);
    const TiXmlElement* root = document.RootElement();
    if (document.Error() || !root) return;
    char path[CPDFXFAEventList::kPathCapacity] = {0};
    for (const TiXmlElement* subform = root->FirstChildElement("subform"); subform;
         subform = subform->NextSiblingElement("subform")) {
      list->ReadSubform(subform, path, 0);
    }
  } catch (const std::exception&) {  // TinyXML's strings may fail to allocate
    list->Clear();
  }
}

// How many bytes the multi-byte sequence TinyXML reads from `lead` spans: 1 for a plain byte.
int SequenceLength(uint8_t lead) {
  const int n = TiXmlBase::utf8ByteTable[lead];
  return n > 1 ? n : 1;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool StartsWithNoCase(const char* p, const char* prefix) {
  for (; *prefix; ++p, ++prefix) {
    const char c = *p >= 'A' && *p <= 'Z' ? static_cast<char>(*p + 32) : *p;
    if (c != *prefix) return false;
  }
  return true;
}

// Text TinyXML could read with other boundaries than a byte scan: a multi-byte lead byte whose
// sequence takes in an ASCII byte (as the UTF-8 reader skips it whole), or a byte-order mark or
// the noncharacters U+FFFE, U+FFFF past the start (skipped as white space by that reader only).
bool ReadsAlike(const uint8_t* p) {
  for (const uint8_t* start = p; *p; ++p) {
    const int n = SequenceLength(*p);
    for (int i = 1; i < n; ++i) {
      if (p[i] < 0x80) return false;
    }
    if (p != start && p[0] == 0xEF && ((p[1] == 0xBB && p[2] == 0xBF) || (p[1] == 0xBF && p[2] >= 0xBE)))
      return false;
    p += n - 1;
  }
  return true;
}

const char* SkipSpace(const char* p) {
  while (IsXmlSpace(*p)) ++p;
  return p;
}

// Past the first `end` from p on; null when there is none.
const char* Past(const char* p, const char* end) {
  const char* at = std::strstr(p, end);
  return at ? at + std::strlen(end) : nullptr;
}

// Past an attribute value at p (after '='): quoted to its closing quote, else up to white
// space, '/' or '>'; null where TinyXML stops with an error.
const char* PastValue(const char* p) {
  if (*p == '"' || *p == '\'') {
    const char* close = std::strchr(p + 1, *p);
    return close ? close + 1 : nullptr;
  }
  for (; *p && !IsXmlSpace(*p) && *p != '/' && *p != '>'; ++p) {
    if (*p == '"' || *p == '\'') return nullptr;
  }
  return p;
}

// Past an XML declaration at p ("<?xml"): only its version, encoding and standalone values are
// read as attributes, so only their quotes may hide a '>'. Null where TinyXML stops.
const char* PastDeclaration(const char* p) {
  for (p += 5;;) {
    if (*p == '>') return p + 1;
    p = SkipSpace(p);
    if (!*p) return nullptr;
    if (StartsWithNoCase(p, "version") || StartsWithNoCase(p, "encoding") || StartsWithNoCase(p, "standalone")) {
      while (*p && (static_cast<uint8_t>(*p) >= 0x7F || std::isalnum(static_cast<unsigned char>(*p)) ||
                    std::strchr("_-.:", *p)))
        ++p;
      p = SkipSpace(p);
      if (*p != '=') return nullptr;
      p = PastValue(SkipSpace(p + 1));
      if (!p) return nullptr;
    } else {
      while (*p && *p != '>' && !IsXmlSpace(*p)) ++p;
    }
  }
}

// Past a start tag at p; *empty tells whether it ended with "/>", *attributes counts the '='
// outside quoted values (at least one per attribute), which may hold any character. Null when
// the tag does not end.
const char* PastStartTag(const char* p, bool* empty, int32_t* attributes) {
  bool slash = false;
  for (++p; *p; ++p) {
    if (*p == '>') {
      *empty = slash;
      return p + 1;
    }
    slash = *p == '/';
    if (*p == '=') ++*attributes;
    if (*p == '"' || *p == '\'') {
      p = std::strchr(p + 1, *p);
      if (!p) return nullptr;
    }
  }
  return nullptr;
}

}  // namespace

bool KLXmlFitsParser(const char* text, int maxDepth) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  if (!ReadsAlike(bytes)) return false;
  if (bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) text += 3;
  int depth = 0;
  for (const char* p = text; p && *p;) {
    if (*p != '<') {
      p = std::strchr(p, '<');
    } else if (p[1] == '/') {
      if (depth > 0) --depth;
      p = Past(p, ">");
    } else if (StartsWithNoCase(p, "<?xml")) {
      p = PastDeclaration(p);
    } else if (std::strncmp(p, "<!--", 4) == 0) {
      p = Past(p + 4, "-->");
    } else if (std::strncmp(p, "<![CDATA[", 9) == 0) {
      p = Past(p + 9, "]]>");
    } else if (std::isalpha(static_cast<unsigned char>(p[1])) || p[1] == '_' || static_cast<uint8_t>(p[1]) >= 0x7F) {
      // An element is one more level of the parser's recursion while it is read, even an
      // empty or unfinished one.
      if (depth + 1 > maxDepth) return false;
      bool empty = false;
      int32_t attributes = 0;
      p = PastStartTag(p, &empty, &attributes);
      if (attributes > kMaxXmlAttributes) return false;
      if (p && !empty) ++depth;
    } else {
      p = Past(p, ">");
    }
  }
  return true;
}

bool CPDFXFAEventList::Add(const char* path, const char* text, int32_t kind) {
  const size_t pathSize = std::strlen(path) + 1;
  const size_t textSize = std::strlen(text) + 1;
  if (bytes_ + static_cast<int64_t>(pathSize + textSize) > kMaxEventBytes) return false;
  auto* block = static_cast<char*>(KLAlloc(pathSize + textSize));
  if (!block) return false;
  std::memcpy(block, path, pathSize);
  std::memcpy(block + pathSize, text, textSize);
  if (!events.Append(CPDFXFAEvent{block, block + pathSize, kind})) {
    KLFree(block);
    return false;
  }
  bytes_ += static_cast<int64_t>(pathSize + textSize);
  return true;
}

void CPDFXFAEventList::Clear() {
  for (CPDFXFAEvent& event : events) KLFree(event.path);
  events.Clear();
  bytes_ = 0;
}

void CPDFXFAEventList::ReadSubform(const TiXmlElement* subform, char* path, int32_t length) {
  ReadSubformAt(subform, path, length, 0);
}

void CPDFXFAEventList::ReadSubformAt(const TiXmlElement* subform, char* path, int32_t length, int depth) {
  if (depth >= kMaxSubformNesting) return;
  const char* name = NonEmptyAttribute(subform, "name");
  if (name && !AppendName(path, &length, name)) return;
  for (const TiXmlElement* child = subform->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (HasTag(child, "subform"))
      ReadSubformAt(child, path, length, depth + 1);
    else if (HasTag(child, "field"))
      ReadField(child, path, length);
  }
}

// Only the field's first event counts, and in it only the first element.
void CPDFXFAEventList::ReadField(const TiXmlElement* field, char* path, int32_t length) {
  const char* name = NonEmptyAttribute(field, "name");
  if (!name || !AppendName(path, &length, name)) return;
  const TiXmlElement* event = field->FirstChildElement("event");
  const TiXmlElement* action = event ? event->FirstChildElement() : nullptr;
  if (!action) return;
  if (HasTag(action, "submit")) {
    const char* target = NonEmptyAttribute(action, "target");
    if (target) Add(path, target, CPDFField::kXFASubmit);
  } else if (HasTag(action, "script")) {
    const TiXmlNode* first = action->FirstChild();
    const TiXmlText* script = first ? first->ToText() : nullptr;
    if (script && std::strstr(script->Value(), "resetData")) Add(path, "", CPDFField::kXFAReset);
  }
}

CPDFField* CPDFField::FindByPath(const char* path) {
  int64_t visits = INT64_MAX;
  return FindWithin(this, path, &visits);
}

void CPDFAcroForm::LoadXFA(CPDFParser* parser, const CPDFObj* xfa) {
  CPDFObj held;
  const CPDFObj* value = CPDFParser::Resolve(parser, xfa, held);
  if (!value) return;
  if (value->tag == PDFOBJ_STREAM) {
    datasetsRef = xfa->tag == PDFOBJ_REF ? xfa->ref : CPDFRef{value->stream->objNum, value->stream->gen};
    return;
  }
  if (value->tag != PDFOBJ_ARRAY) return;
  const CPDFArray* items = value->array;
  // Pairs of packet name and packet; an odd last item is no pair.
  for (int32_t k = 0; k + 1 < items->count; k += 2) {
    CKLBytes name;
    CPDFParser::GetBytes(parser, name, items->At(k));
    const CPDFObj* packet = items->At(k + 1);
    if (name.length == 8 && std::memcmp(name.data, "datasets", 8) == 0) {
      if (packet->tag == PDFOBJ_REF) datasetsRef = packet->ref;
    } else if (name.length == 8 && std::memcmp(name.data, "template", 8) == 0) {
      uint8_t* text = ReadTemplateText(parser, packet);
      if (!text) continue;
      CPDFXFAEventList list;
      ReadTemplate(reinterpret_cast<const char*>(text), &list);
      KLFree(text);
      Bind(fields_, list.events);
    }
  }
}
