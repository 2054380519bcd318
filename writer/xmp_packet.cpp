// XMP packets for PDF/A output. A new packet is written from the Info dictionary; an existing one
// is scanned with a small non-recursive XML reader and only the values it must change are
// replaced, so that every other property, the layout and the packet wrapper stay as they were.
#include "writer/xmp_packet.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "core/array.h"
#include "core/bytes.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/str_buf.h"
#include "core/string_util.h"
#include "core/text_convert.h"

namespace {

constexpr char kRdfNs[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr char kPdfaIdNs[] = "http://www.aiim.org/pdfa/ns/id/";
constexpr char kXmpNs[] = "http://ns.adobe.com/xap/1.0/";
constexpr char kDcNs[] = "http://purl.org/dc/elements/1.1/";
constexpr char kPdfNs[] = "http://ns.adobe.com/pdf/1.3/";
constexpr char kXmpMMNs[] = "http://ns.adobe.com/xap/1.0/mm/";
constexpr char kExtensionNs[] = "http://www.aiim.org/pdfa/ns/extension/";
constexpr char kSchemaNs[] = "http://www.aiim.org/pdfa/ns/schema#";
constexpr char kPropertyNs[] = "http://www.aiim.org/pdfa/ns/property#";

// --- Info values ---

enum Field { kTitle, kAuthor, kSubject, kKeywords, kCreator, kProducer, kCreationDate, kModDate, kFieldCount };
constexpr const char* kFieldKeys[kFieldCount] = {"Title",    "Author",   "Subject",      "Keywords",
                                                 "Creator",  "Producer", "CreationDate", "ModDate"};

// A value is converted one byte past the bound, to see whether it must be cut; the converter
// stops after the character that reaches that, which may add up to 8 bytes, and a NUL.
constexpr int32_t kConvertStop = kl_xmp::kFieldMax + 1;
constexpr int32_t kConvertedSize = kConvertStop + 8;

// The Info values as XML-escaped UTF-8, dates in their XMP form; null where Info has none.
struct InfoFields {
  char text[kFieldCount][kConvertedSize];
  bool present[kFieldCount] = {};

  const char* Value(Field f) const { return present[f] ? text[f] : nullptr; }
};

// Bytes of the whole character (a UTF-8 sequence or an escape) that begins at text[i].
int32_t PieceLength(const char* text, int32_t i, int32_t length) {
  const uint8_t c = static_cast<uint8_t>(text[i]);
  if (c == '&') {
    const void* semicolon = std::memchr(text + i, ';', static_cast<size_t>(length - i));
    return semicolon ? static_cast<int32_t>(static_cast<const char*>(semicolon) - (text + i)) + 1 : 1;
  }
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// Cuts converted text longer than the field bound after its last whole character.
int32_t CutToField(char* text, int32_t length) {
  if (length <= kl_xmp::kFieldMax) return length;
  int32_t kept = 0;
  for (int32_t next; kept < length && (next = kept + PieceLength(text, kept, length)) <= kl_xmp::kFieldMax;)
    kept = next;
  text[kept] = 0;
  return kept;
}

// One Info value as a PDF text string, converted; false when Info has no such string.
bool ConvertField(CPDFParser* store, const CPDFDict* info, const char* key, char* out) {
  const CPDFObj* value = info->Find(key);
  if (!value) return false;
  CKLBytes bytes;
  CPDFParser::GetBytes(store, bytes, value);
  if (!bytes.data) return false;
  // Every unit gives at least one byte, so one unit past the bound shows that the text is longer.
  WCHAR units[kConvertStop + 1];
  PDFTextToUTF16(&bytes, units, kConvertStop + 1);
  CutToField(out, KLUTF16ToXML(units, out, kConvertStop));
  return true;
}

void ReadInfo(CPDFParser* store, const CPDFObj* info, InfoFields& fields) {
  CPDFObj resolved;
  CPDFParser::CopyResolved(store, resolved, info);
  if (resolved.tag != PDFOBJ_DICT) return;
  for (int32_t f = 0; f < kFieldCount; ++f)
    fields.present[f] = ConvertField(store, resolved.dict, kFieldKeys[f], fields.text[f]);
  for (Field f : {kCreationDate, kModDate}) {
    if (!fields.present[f]) continue;
    char date[kl_xmp::kDateSize];
    PdfDateToXmpDate(date, fields.text[f]);
    std::memcpy(fields.text[f], date, sizeof date);
  }
}

// --- PDF/A identification ---

struct Identification {
  int32_t part = 0;  // 0: none recorded
  char conformance = 0;
};

Identification RecordedIdentification(const CPDFParser* store) {
  Identification id;
  if (!store) return id;
  id.part = (store->flags & CPDFParser::kFlagPDFAPart) >> 8;
  constexpr char kLetters[] = {0, 'A', 'B', 'U'};
  id.conformance = kLetters[(store->flags & CPDFParser::kFlagPDFAConformance) >> 12];
  return id;
}

// --- Building a new packet ---

class PacketWriter {
 public:
  void Put(const char* text) { ok_ &= buf_.Append(text); }
  void Put(std::string_view bytes) { ok_ &= buf_.Append(bytes.data(), static_cast<int32_t>(bytes.size())); }
  void Put(std::initializer_list<const char*> pieces) {
    for (const char* p : pieces) Put(p);
  }
  void Indent(int32_t spaces) {
    for (int32_t i = 0; i < spaces; ++i) Put(" ");
  }
  // A line holding one leaf element.
  void Leaf(int32_t indent, const char* name, const char* text) {
    Indent(indent);
    Put({"<", name, ">", text, "</", name, ">\n"});
  }
  void Line(int32_t indent, const char* text) {
    Indent(indent);
    Put({text, "\n"});
  }
  // The text (from KLAlloc) with its length, null when any append failed.
  uint8_t* Take(int32_t* length) {
    if (!ok_ || !buf_.data) return nullptr;
    *length = buf_.length;
    uint8_t* text = reinterpret_cast<uint8_t*>(buf_.data);
    buf_.data = nullptr;
    buf_.length = buf_.capacity = 0;
    return text;
  }

 private:
  CKLStrBuf buf_;
  bool ok_ = buf_.data != nullptr;
};

struct SchemaProperty {
  const char* name;
  const char* valueType;
};
struct ExtensionSchema {
  const char* namespaceURI;
  const char* prefix;
  const char* schema;
  SchemaProperty properties[3];
};
constexpr ExtensionSchema kExtensionSchemas[] = {
    {kXmpMMNs, "xmpMM", "XMP Media Management Schema", {{"InstanceID", "URI"}, {"OriginalDocumentID", "URI"}}},
    {kPdfaIdNs, "pdfaid", "PDF/A ID Schema", {{"part", "Integer"}, {"amd", "Text"}, {"conformance", "Text"}}},
    {kPdfNs, "pdf", "Adobe PDF Schema", {{"Trapped", "Text"}}},
};

void PutExtensionSchemas(PacketWriter& w) {
  w.Indent(4);
  w.Put({"<rdf:Description rdf:about=\"\" xmlns:pdfaExtension=\"", kExtensionNs, "\" xmlns:pdfaSchema=\"",
         kSchemaNs, "\" xmlns:pdfaProperty=\"", kPropertyNs, "\">\n"});
  w.Line(6, "<pdfaExtension:schemas>");
  w.Line(8, "<rdf:Bag>");
  for (const ExtensionSchema& s : kExtensionSchemas) {
    w.Line(10, "<rdf:li rdf:parseType=\"Resource\">");
    w.Leaf(12, "pdfaSchema:namespaceURI", s.namespaceURI);
    w.Leaf(12, "pdfaSchema:prefix", s.prefix);
    w.Leaf(12, "pdfaSchema:schema", s.schema);
    w.Line(12, "<pdfaSchema:property>");
    w.Line(14, "<rdf:Seq>");
    for (const SchemaProperty& p : s.properties) {
      if (!p.name) break;
      w.Line(16, "<rdf:li rdf:parseType=\"Resource\">");
      w.Leaf(18, "pdfaProperty:category", "internal");
      w.Leaf(18, "pdfaProperty:description", "");
      w.Leaf(18, "pdfaProperty:name", p.name);
      w.Leaf(18, "pdfaProperty:valueType", p.valueType);
      w.Line(16, "</rdf:li>");
    }
    w.Line(14, "</rdf:Seq>");
    w.Line(12, "</pdfaSchema:property>");
    w.Line(10, "</rdf:li>");
  }
  w.Line(8, "</rdf:Bag>");
  w.Line(6, "</pdfaExtension:schemas>");
  w.Line(4, "</rdf:Description>");
}

void PutDescriptionStart(PacketWriter& w, const char* prefix, const char* uri) {
  w.Put({"    <rdf:Description rdf:about=\"\" xmlns:", prefix, "=\"", uri, "\">\n"});
}

void PutProperty(PacketWriter& w, const char* start, const char* value, const char* end) {
  if (value) w.Put({start, value, end});
}

}  // namespace

uint8_t* BuildXmpPacket(int32_t useDefault, CPDFParser* store, const CPDFObj* info, int32_t* length) {
  if (!length) return nullptr;
  InfoFields fields;
  ReadInfo(store, info, fields);
  char part[12] = "1";
  char conformance[2] = "B";
  const Identification recorded = RecordedIdentification(store);
  if (useDefault == 0 && recorded.part && recorded.conformance) {
    KLIntToStr(part, recorded.part);
    conformance[0] = recorded.conformance;
  }

  PacketWriter w;
  w.Put({"<?xpacket begin=\"", "\xEF\xBB\xBF", "\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"});
  w.Put("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Tavrel XMP Gen 0.1\">\n");
  w.Put({"  <rdf:RDF xmlns:rdf=\"", kRdfNs, "\">"});
  PutDescriptionStart(w, "pdfaid", kPdfaIdNs);
  w.Put({"      <pdfaid:part>", part, "</pdfaid:part>\n      <pdfaid:conformance>", conformance,
         "</pdfaid:conformance>\n    </rdf:Description>\n"});
  if (fields.present[kCreator] || fields.present[kCreationDate] || fields.present[kModDate]) {
    PutDescriptionStart(w, "xmp", kXmpNs);
    PutProperty(w, "      <xmp:CreatorTool>", fields.Value(kCreator), "</xmp:CreatorTool>\n");
    PutProperty(w, "      <xmp:ModifyDate>", fields.Value(kModDate), "</xmp:ModifyDate>\n");
    PutProperty(w, "      <xmp:CreateDate>", fields.Value(kCreationDate), "</xmp:CreateDate>\n");
    w.Put("    </rdf:Description>\n");
  }
  if (fields.present[kTitle] || fields.present[kAuthor] || fields.present[kSubject]) {
    PutDescriptionStart(w, "dc", kDcNs);
    PutProperty(w, "      <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">", fields.Value(kTitle),
                "</rdf:li></rdf:Alt></dc:title>\n");
    PutProperty(w, "      <dc:creator><rdf:Seq><rdf:li>", fields.Value(kAuthor),
                "</rdf:li></rdf:Seq></dc:creator>\n");
    PutProperty(w, "      <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">", fields.Value(kSubject),
                "</rdf:li></rdf:Alt></dc:description>\n");
    w.Put("    </rdf:Description>\n");
  }
  if (fields.present[kProducer] || fields.present[kKeywords]) {
    PutDescriptionStart(w, "pdf", kPdfNs);
    PutProperty(w, "      <pdf:Producer>", fields.Value(kProducer), "</pdf:Producer>\n");
    PutProperty(w, "      <pdf:Keywords>", fields.Value(kKeywords), "</pdf:Keywords>\n");
    w.Put("    </rdf:Description>\n");
  }
  PutExtensionSchemas(w);
  w.Put({"  </rdf:RDF>\n", "</x:xmpmeta>\n ", " \n<?xpacket end=\"w\"?>\n"});
  return w.Take(length);
}

// --- Dates ---

namespace {

// Copies n digits from *text to out and moves past them. When the digits are missing (the text
// holds no digit there), out gets the default and the text stays; when they stop short, the
// text is unreliable from there on: out gets the default and *text is set to null.
void DateField(const char** text, int32_t n, const char* fallback, char* out) {
  const char* p = *text;
  int32_t digits = 0;
  while (p && digits < n && p[digits] >= '0' && p[digits] <= '9') ++digits;
  if (digits == n) {
    std::memcpy(out, p, static_cast<size_t>(n));
    *text = p + n;
    return;
  }
  std::memcpy(out, fallback, static_cast<size_t>(n));
  if (digits > 0) *text = nullptr;
}

}  // namespace

void PdfDateToXmpDate(char out[kl_xmp::kDateSize], const char* escaped) {
  const char* p = escaped ? escaped : "";
  if (p[0] == 'D' && p[1] == ':') p += 2;
  char* o = out;
  DateField(&p, 4, "1900", o);
  o[4] = '-';
  DateField(&p, 2, "01", o + 5);
  o[7] = '-';
  DateField(&p, 2, "01", o + 8);
  o[10] = 'T';
  DateField(&p, 2, "00", o + 11);
  o[13] = ':';
  DateField(&p, 2, "00", o + 14);
  o[16] = ':';
  DateField(&p, 2, "00", o + 17);
  o += 19;
  if (p && *p == 'Z') {
    std::memcpy(o, "+00:00", 6);
    o += 6;
  } else if (p && (*p == '+' || *p == '-')) {
    *o++ = *p++;
    DateField(&p, 2, "00", o);
    o[2] = ':';
    if (p && std::strncmp(p, "&apos;", 6) == 0) p += 6;
    DateField(&p, 2, "00", o + 3);
    o += 5;
  }
  *o = 0;
}

// --- Updating an existing packet ---

namespace {

// Deepest element nesting of a packet the reader follows, and the most attributes of one element
// and namespace declarations in scope: names are looked up among them, so they bound the work.
constexpr int32_t kMaxXmlDepth = 256;
constexpr int32_t kMaxAttributes = 256;
constexpr int32_t kMaxNsDecls = 1024;
constexpr char kXmlNs[] = "http://www.w3.org/XML/1998/namespace";

// Prefixes that packets use without declaring them, for the namespace they always stand for:
// their properties are read (and brought up to date) where they are written.
struct ConventionalPrefix {
  const char* prefix;
  const char* uri;
};
constexpr ConventionalPrefix kConventional[] = {
    {"x", "adobe:ns:meta/"}, {"rdf", kRdfNs}, {"xmp", kXmpNs}, {"pdf", kPdfNs},
    {"pdfaid", kPdfaIdNs},   {"dc", kDcNs},   {"xmpMM", kXmpMMNs},
};

struct Span {
  int32_t start = 0;
  int32_t end = 0;
};

// The properties an update sets, as namespace and local name.
enum Tracked {
  kPart,
  kConformance,
  kCreatorTool,
  kModifyDate,
  kCreateDate,
  kProducerProp,
  kMetadataDate,
  kTrackedCount
};
struct TrackedName {
  const char* ns;
  const char* prefix;
  const char* local;
};
constexpr TrackedName kTracked[kTrackedCount] = {
    {kPdfaIdNs, "pdfaid", "part"},     {kPdfaIdNs, "pdfaid", "conformance"}, {kXmpNs, "xmp", "CreatorTool"},
    {kXmpNs, "xmp", "ModifyDate"},     {kXmpNs, "xmp", "CreateDate"},         {kPdfNs, "pdf", "Producer"},
    {kXmpNs, "xmp", "MetadataDate"},
};

// Where a tracked property's value lies: the bytes to replace, and for an empty element the
// qualified name that its new end tag repeats.
struct Occurrence {
  int32_t property;
  Span replaced;
  Span emptyName;  // empty unless the element was written as <name/>
};

struct NsDecl {
  Span prefix;  // empty for the default namespace
  Span uri;
};

enum ElementKind { kOther, kRdf, kDescription, kProperty };

struct OpenElement {
  Span name;
  int32_t nsCount;  // declarations in scope before this element's own
  int32_t kind;
  int32_t property;
  int32_t contentStart;
};

struct Attribute {
  Span name;
  Span value;  // inside the quotes
  char quote;
};

bool IsNameStart(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}
bool IsNameChar(uint8_t c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A well-formedness reader of one XMP packet that notes the RDF element, the first description's
// about value and where the tracked properties lie. It keeps its own stacks, so nesting costs no
// recursion.
class XmpScan {
 public:
  explicit XmpScan(std::string_view text) : t_(text) {}

  bool Run();

  CKLArray<Occurrence> occurrences;
  bool found[kTrackedCount] = {};
  bool haveRdf = false;
  Span rdfEnd;           // the RDF element's end tag, or the "/>" of an empty one
  Span rdfEmptyName;     // the RDF element's name when it was empty
  Span about;            // the first description's rdf:about value
  char aboutQuote = 0;   // 0: no description had one

 private:
  std::string_view Text(Span s) const { return t_.substr(s.start, s.end - s.start); }
  bool At(size_t pos, std::string_view what) const {
    return pos <= t_.size() && t_.size() - pos >= what.size() && t_.compare(pos, what.size(), what) == 0;
  }
  bool Name(size_t* pos, Span* out) const;
  bool Skip(size_t* pos, std::string_view terminator) const;
  bool CheckText(Span s) const;
  bool StartTag(size_t* pos);
  bool EndTag(size_t* pos);
  bool ReadAttributes(size_t* pos, bool* empty);
  // The namespace URI bound to the prefix of a qualified name (elements take the default one);
  // false when the prefix is not declared.
  bool Resolve(Span qname, bool element, std::string_view* uri, std::string_view* local) const;
  // xmlns or xmlns:prefix.
  bool IsDeclaration(Span name) const {
    const std::string_view n = Text(name);
    return n == "xmlns" || (n.size() > 6 && n.substr(0, 6) == "xmlns:");
  }
  bool Is(Span qname, bool element, const char* ns, const char* local) const;
  int32_t TrackedOf(Span qname, bool element) const;
  bool Note(int32_t property, Span replaced, Span emptyName);

  std::string_view t_;
  CKLArray<OpenElement> open_;
  CKLArray<NsDecl> ns_;
  CKLArray<Attribute> attributes_;
  bool rootSeen_ = false;
};

bool XmpScan::Name(size_t* pos, Span* out) const {
  size_t p = *pos;
  if (p >= t_.size() || !IsNameStart(static_cast<uint8_t>(t_[p]))) return false;
  while (p < t_.size() && IsNameChar(static_cast<uint8_t>(t_[p]))) ++p;
  *out = Span{static_cast<int32_t>(*pos), static_cast<int32_t>(p)};
  *pos = p;
  return true;
}

bool XmpScan::Skip(size_t* pos, std::string_view terminator) const {
  const size_t at = t_.find(terminator, *pos);
  if (at == std::string_view::npos) return false;
  *pos = at + terminator.size();
  return true;
}

// Character data: no markup and no NUL, and every reference one of the predefined entities or a
// character number.
bool XmpScan::CheckText(Span s) const {
  for (int32_t i = s.start; i < s.end; ++i) {
    const char c = t_[i];
    if (c == '<' || c == 0) return false;
    if (c != '&') continue;
    int32_t j = i + 1;
    if (j < s.end && t_[j] == '#') {
      ++j;
      const bool hex = j < s.end && t_[j] == 'x';
      if (hex) ++j;
      const int32_t first = j;
      while (j < s.end && j - first < 8 &&
             ((t_[j] >= '0' && t_[j] <= '9') ||
              (hex && ((t_[j] >= 'a' && t_[j] <= 'f') || (t_[j] >= 'A' && t_[j] <= 'F')))))
        ++j;
      if (j == first) return false;
    } else {
      bool known = false;
      for (std::string_view entity : {"amp", "lt", "gt", "quot", "apos"}) {
        if (At(j, entity)) {
          j += static_cast<int32_t>(entity.size());
          known = true;
          break;
        }
      }
      if (!known) return false;
    }
    if (j >= s.end || t_[j] != ';') return false;
    i = j;
  }
  return true;
}

bool XmpScan::Resolve(Span qname, bool element, std::string_view* uri, std::string_view* local) const {
  const std::string_view name = Text(qname);
  const size_t colon = name.find(':');
  std::string_view prefix;
  *local = name;
  if (colon != std::string_view::npos) {
    prefix = name.substr(0, colon);
    *local = name.substr(colon + 1);
  } else if (!element) {
    *uri = {};
    return true;
  }
  if (prefix == "xml") {
    *uri = kXmlNs;
    return true;
  }
  for (int64_t i = ns_.Count() - 1; i >= 0; --i) {
    if (Text(ns_[i].prefix) != prefix) continue;
    *uri = Text(ns_[i].uri);
    return true;
  }
  for (const ConventionalPrefix& c : kConventional) {
    if (prefix != c.prefix) continue;
    *uri = c.uri;
    return true;
  }
  *uri = {};
  return prefix.empty();
}

bool XmpScan::Is(Span qname, bool element, const char* ns, const char* local) const {
  std::string_view uri, name;
  return Resolve(qname, element, &uri, &name) && uri == ns && name == local;
}

int32_t XmpScan::TrackedOf(Span qname, bool element) const {
  for (int32_t i = 0; i < kTrackedCount; ++i)
    if (Is(qname, element, kTracked[i].ns, kTracked[i].local)) return i;
  return -1;
}

bool XmpScan::Note(int32_t property, Span replaced, Span emptyName) {
  found[property] = true;
  return occurrences.Append(Occurrence{property, replaced, emptyName});
}

bool XmpScan::ReadAttributes(size_t* pos, bool* empty) {
  attributes_.Reset();
  size_t p = *pos;
  for (;;) {
    const size_t before = p;
    while (p < t_.size() && IsSpace(t_[p])) ++p;
    if (p >= t_.size()) return false;
    if (t_[p] == '>' || At(p, "/>")) {
      *empty = t_[p] == '/';
      *pos = p + (*empty ? 2 : 1);
      return true;
    }
    Attribute a;
    if (p == before || !Name(&p, &a.name)) return false;
    while (p < t_.size() && IsSpace(t_[p])) ++p;
    if (p >= t_.size() || t_[p] != '=') return false;
    ++p;
    while (p < t_.size() && IsSpace(t_[p])) ++p;
    if (p >= t_.size() || (t_[p] != '"' && t_[p] != '\'')) return false;
    a.quote = t_[p];
    const size_t close = t_.find(a.quote, p + 1);
    if (close == std::string_view::npos) return false;
    a.value = Span{static_cast<int32_t>(p + 1), static_cast<int32_t>(close)};
    if (!CheckText(a.value)) return false;
    if (attributes_.Count() >= kMaxAttributes) return false;
    for (const Attribute& other : attributes_)
      if (Text(other.name) == Text(a.name)) return false;
    if (!attributes_.Append(a)) return false;
    p = close + 1;
  }
}

bool XmpScan::StartTag(size_t* pos) {
  size_t p = *pos + 1;
  OpenElement e{};
  bool empty = false;
  if (!Name(&p, &e.name) || !ReadAttributes(&p, &empty)) return false;
  if (open_.Empty()) {
    if (rootSeen_) return false;
    rootSeen_ = true;
  }
  e.nsCount = static_cast<int32_t>(ns_.Count());
  for (const Attribute& a : attributes_) {
    if (!IsDeclaration(a.name)) continue;
    const int32_t prefixStart = a.name.end - a.name.start > 5 ? a.name.start + 6 : a.name.end;
    if (ns_.Count() >= kMaxNsDecls || !ns_.Append(NsDecl{Span{prefixStart, a.name.end}, a.value})) return false;
  }
  std::string_view uri, local;
  if (!Resolve(e.name, true, &uri, &local)) return false;
  const int32_t parent = open_.Empty() ? kOther : open_[open_.Count() - 1].kind;
  e.kind = kOther;
  e.property = -1;
  if (!haveRdf && uri == kRdfNs && local == "RDF") {
    e.kind = kRdf;
    haveRdf = true;
  } else if (parent == kRdf && uri == kRdfNs && local == "Description") {
    e.kind = kDescription;
  } else if (parent == kDescription) {
    e.property = TrackedOf(e.name, true);
    if (e.property >= 0) e.kind = kProperty;
  }
  for (const Attribute& a : attributes_) {
    std::string_view aUri, aLocal;
    if (IsDeclaration(a.name)) continue;
    if (!Resolve(a.name, false, &aUri, &aLocal)) return false;
    if (e.kind != kDescription) continue;
    if (aUri == kRdfNs && aLocal == "about" && !aboutQuote) {
      about = a.value;
      aboutQuote = a.quote;
    }
    const int32_t property = TrackedOf(a.name, false);
    if (property >= 0 && !Note(property, a.value, Span{})) return false;
  }
  *pos = p;
  if (empty) {
    const Span slash{static_cast<int32_t>(p - 2), static_cast<int32_t>(p)};
    if (e.kind == kProperty && !Note(e.property, slash, e.name)) return false;
    if (e.kind == kRdf) {
      rdfEnd = slash;
      rdfEmptyName = e.name;
    }
    ns_.Resize(e.nsCount);
    return true;
  }
  if (open_.Count() >= kMaxXmlDepth) return false;
  e.contentStart = static_cast<int32_t>(p);
  return open_.Append(e);
}

bool XmpScan::EndTag(size_t* pos) {
  size_t p = *pos + 2;
  Span name;
  if (open_.Empty() || !Name(&p, &name)) return false;
  const OpenElement e = open_[open_.Count() - 1];
  if (Text(name) != Text(e.name)) return false;
  while (p < t_.size() && IsSpace(t_[p])) ++p;
  if (p >= t_.size() || t_[p] != '>') return false;
  const Span tag{static_cast<int32_t>(*pos), static_cast<int32_t>(p + 1)};
  if (e.kind == kProperty && !Note(e.property, Span{e.contentStart, tag.start}, Span{})) return false;
  if (e.kind == kRdf) rdfEnd = Span{tag.start, tag.start};
  open_.RemoveLast();
  ns_.Resize(e.nsCount);
  *pos = p + 1;
  return true;
}

bool XmpScan::Run() {
  size_t pos = At(0, "\xEF\xBB\xBF") ? 3 : 0;
  while (pos < t_.size()) {
    if (t_[pos] != '<') {
      const size_t next = std::min(t_.find('<', pos), t_.size());
      const Span text{static_cast<int32_t>(pos), static_cast<int32_t>(next)};
      if (!CheckText(text)) return false;
      // Outside the root only white space may stand.
      if (open_.Empty()) {
        for (char c : Text(text))
          if (!IsSpace(c)) return false;
      }
      pos = next;
    } else if (At(pos, "<?")) {
      if (!Skip(&pos, "?>")) return false;
    } else if (At(pos, "<!--")) {
      if (!Skip(&pos, "-->")) return false;
    } else if (At(pos, "<![CDATA[")) {
      if (open_.Empty() || !Skip(&pos, "]]>")) return false;
    } else if (At(pos, "</")) {
      if (!EndTag(&pos)) return false;
    } else if (!StartTag(&pos)) {
      // Declarations (<!DOCTYPE) have no place in a packet either.
      return false;
    }
  }
  return rootSeen_ && open_.Empty() && haveRdf;
}

// The values an update writes for each tracked property (null where it leaves the packet alone),
// and which of them it adds where the packet lacks them.
struct NewValues {
  const char* value[kTrackedCount] = {};
  bool add[kTrackedCount] = {};
  char part[12] = {};
  char conformance[2] = {};
};

void ChooseValues(const CPDFParser* store, const InfoFields& fields, const XmpScan& scan, KLXmpUpdate what,
                  NewValues& v) {
  // The metadata changes with the document: both dates take the new modification date.
  v.value[kModifyDate] = fields.Value(kModDate);
  v.value[kMetadataDate] = fields.Value(kModDate);
  if (what == KLXmpUpdate::kDates) return;
  const Identification recorded = RecordedIdentification(store);
  const bool declared = scan.found[kPart] || scan.found[kConformance];
  if (recorded.part) {
    KLIntToStr(v.part, recorded.part);
    v.value[kPart] = v.part;
  } else if (!declared) {
    v.value[kPart] = "1";
  }
  if (recorded.conformance) {
    v.conformance[0] = recorded.conformance;
    v.value[kConformance] = v.conformance;
  } else if (!declared) {
    v.value[kConformance] = "B";
  }
  v.value[kCreatorTool] = fields.Value(kCreator);
  v.value[kCreateDate] = fields.Value(kCreationDate);
  v.value[kProducerProp] = fields.Value(kProducer);
  // PDF/A asks the packet to hold what Info holds; the metadata date is optional.
  for (int32_t i = 0; i < kTrackedCount; ++i) v.add[i] = i != kMetadataDate;
}

// A description, declaring its own prefixes, for the properties the packet lacks; empty when it
// lacks none.
void PutMissing(PacketWriter& w, std::string_view text, const XmpScan& scan, const NewValues& v) {
  auto missing = [&](int32_t i) { return v.value[i] && v.add[i] && !scan.found[i]; };
  bool any = false;
  for (int32_t i = 0; i < kTrackedCount; ++i) any |= missing(i);
  if (!any) return;
  w.Put({"<rdf:Description xmlns:rdf=\"", kRdfNs, "\" rdf:about="});
  const char quote[2] = {scan.aboutQuote ? scan.aboutQuote : '"', 0};
  w.Put(quote);
  if (scan.aboutQuote) w.Put(text.substr(scan.about.start, scan.about.end - scan.about.start));
  w.Put(quote);
  const char* declaredNs = nullptr;
  for (int32_t i = 0; i < kTrackedCount; ++i) {
    if (!missing(i) || kTracked[i].ns == declaredNs) continue;
    w.Put({" xmlns:", kTracked[i].prefix, "=\"", kTracked[i].ns, "\""});
    declaredNs = kTracked[i].ns;
  }
  w.Put(">\n");
  for (int32_t i = 0; i < kTrackedCount; ++i) {
    if (!missing(i)) continue;
    w.Put({"      <", kTracked[i].prefix, ":", kTracked[i].local, ">", v.value[i], "</", kTracked[i].prefix,
           ":", kTracked[i].local, ">\n"});
  }
  w.Put("    </rdf:Description>\n");
  // The RDF end tag that follows keeps its indentation.
  const int32_t end = scan.rdfEnd.start;
  int32_t lineStart = end;
  while (lineStart > 0 && (text[lineStart - 1] == ' ' || text[lineStart - 1] == '\t')) --lineStart;
  if (lineStart > 0 && text[lineStart - 1] == '\n') w.Put(text.substr(lineStart, end - lineStart));
}

}  // namespace

uint8_t* UpdateXmpPacket(CPDFParser* store, const CPDFObj* info, const uint8_t* text, int32_t length,
                         int32_t* outLength, KLXmpUpdate what) {
  if (!text || length <= 0 || !outLength) return nullptr;
  const std::string_view t(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
  XmpScan scan(t);
  if (!scan.Run()) return nullptr;
  InfoFields fields;
  ReadInfo(store, info, fields);
  NewValues values;
  ChooseValues(store, fields, scan, what, values);

  PacketWriter w;
  auto text_of = [&](Span s) { return t.substr(s.start, s.end - s.start); };
  int32_t cursor = 0;
  for (const Occurrence& o : scan.occurrences) {
    const char* value = values.value[o.property];
    if (!value) continue;
    if (o.replaced.start < cursor) return nullptr;
    w.Put(text_of(Span{cursor, o.replaced.start}));
    if (o.emptyName.end > o.emptyName.start) {
      w.Put({">", value, "</"});
      w.Put(text_of(o.emptyName));
      w.Put(">");
    } else {
      w.Put(value);
    }
    cursor = o.replaced.end;
  }
  if (scan.rdfEnd.start < cursor) return nullptr;
  w.Put(text_of(Span{cursor, scan.rdfEnd.start}));
  const bool emptyRdf = scan.rdfEmptyName.end > scan.rdfEmptyName.start;
  if (emptyRdf) w.Put(">");
  PutMissing(w, t, scan, values);
  if (emptyRdf) {
    w.Put("</");
    w.Put(text_of(scan.rdfEmptyName));
    w.Put(">");
  }
  w.Put(text_of(Span{scan.rdfEnd.end, length}));
  return w.Take(outLength);
}
