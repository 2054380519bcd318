// The catalog's metadata stream: stored under its own number, and refreshed for PDF/A output with
// an existing packet updated in place rather than replaced.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "tests/core/mem_store_util.h"
#include "tests/writer/xmp_test_util.h"
#include "writer/xmp_packet.h"

namespace {

using kltest::XmlProblems;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A document whose catalog is object 1 and Info object 3; `metadata` (when not empty) is the
// packet of stream 15, which the catalog names.
struct MetaDoc {
  MetaDoc(const std::string& packet, const std::string& info,
          const std::string& catalog = "<< /Type /Catalog /Metadata 15 0 R >>") {
    mem.Add(1, catalog);
    mem.Add(3, info);
    if (!packet.empty()) mem.AddStream(15, "/Type /Metadata /Subtype /XML", packet);
    CPDFParser& store = mem.Open();
    store.root.SetRef(1, 0);
    store.info.SetRef(3, 0);
    store.FetchObject(this->catalog, CPDFRef{1, 0});
    // The identification is recorded at load.
    if (this->catalog.tag == PDFOBJ_DICT) store.LoadPDFAId(this->catalog.dict);
  }
  CPDFParser& Store() { return mem.store; }
  // The data of the stream the catalog's Metadata names; "<none>" when it names none.
  std::string Stored() {
    const CPDFObj* ref = catalog.dict->Find("Metadata");
    if (!ref || ref->tag != PDFOBJ_REF) return "<none>";
    CPDFObj stream;
    Store().FetchObject(stream, ref->ref);
    if (stream.tag != PDFOBJ_STREAM) return "<no stream>";
    EXPECT_TRUE(stream.stream->dict.Find("Type")->IsName("Metadata"));
    EXPECT_TRUE(stream.stream->dict.Find("Subtype")->IsName("XML"));
    EXPECT_EQ(stream.stream->dict.Find("Filter"), nullptr);
    int32_t length = 0;
    uint8_t* data = Store().ReadRawStream(stream.stream, &length);
    EXPECT_EQ(stream.stream->dict.Find("Length")->Int32(), length);
    return kltest::TakePacket(data, length);
  }
  int32_t Refresh(int32_t useDefault = 1) { return Store().RefreshPDFAMetadata(catalog.dict, useDefault); }

  kltest::MemStore mem;
  CPDFObj catalog;
};

// The identification a store would record on loading the packet.
std::string Reloaded(const std::string& packet) {
  MetaDoc doc(packet, "<< >>");
  const int32_t flags = doc.Store().flags;
  const char letters[] = "-ABU";
  return std::to_string((flags & CPDFParser::kFlagPDFAPart) >> 8) + letters[(flags & CPDFParser::kFlagPDFAConformance) >> 12];
}

constexpr char kPacketHead[] = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
constexpr char kPacketEnd[] = "\n<?xpacket end=\"w\"?>";

// A packet as another writer makes it: a custom property, PDF/A-2B, an old modification date.
const std::string kOldPacket = std::string(kPacketHead) +
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"uuid:1\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
    "      xmlns:my=\"http://example.com/my/\">\n"
    "   <xmp:ModifyDate>2001-01-01T00:00:00Z</xmp:ModifyDate>\n"
    "   <xmp:CreatorTool>Old tool</xmp:CreatorTool>\n"
    "   <my:Reviewer>Kim &amp; Lee</my:Reviewer>\n"
    "   <!-- kept -->\n"
    "  </rdf:Description>\n"
    "  <rdf:Description rdf:about=\"uuid:1\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
    "   <pdfaid:part>2</pdfaid:part>\n"
    "   <pdfaid:conformance>B</pdfaid:conformance>\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "                                                  " +
    kPacketEnd;

TEST(XmpMetadata, AnExistingPacketIsUpdatedInPlace) {
  MetaDoc doc(kOldPacket, "<< /ModDate (D:20240102030405+01'00') /Producer (New & press) /Title (T) >>");
  ASSERT_EQ(Reloaded(kOldPacket), "2B");
  ASSERT_EQ(doc.Refresh(1), 1);
  const std::string packet = doc.Stored();
  EXPECT_EQ(XmlProblems(packet), "");
  EXPECT_EQ(packet.substr(0, sizeof kPacketHead - 1), kPacketHead);
  EXPECT_EQ(packet.substr(packet.size() - (sizeof kPacketEnd - 1)), kPacketEnd);
  EXPECT_EQ(Reloaded(packet), "2B");
  EXPECT_TRUE(Has(packet, "   <xmp:ModifyDate>2024-01-02T03:04:05+01:00</xmp:ModifyDate>\n"));
  EXPECT_FALSE(Has(packet, "2001-01-01"));
  // What Info does not give is kept, and so is everything else.
  EXPECT_TRUE(Has(packet, "   <xmp:CreatorTool>Old tool</xmp:CreatorTool>\n"
                          "   <my:Reviewer>Kim &amp; Lee</my:Reviewer>\n"
                          "   <!-- kept -->\n"));
  EXPECT_EQ(Count(packet, "<pdfaid:part>"), 1u);
  // The missing producer joins in a description of its own, about the same resource.
  EXPECT_TRUE(Has(packet, "rdf:about=\"uuid:1\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
                          "      <pdf:Producer>New &amp; press</pdf:Producer>\n"));
  // The update does not rebuild: no title, no extension schema.
  EXPECT_FALSE(Has(packet, "dc:title"));
  EXPECT_FALSE(Has(packet, "pdfaExtension"));
  // Stored under the number the catalog gave.
  EXPECT_EQ(doc.catalog.dict->Find("Metadata")->ref.num, 15);
}

TEST(XmpMetadata, PropertiesAsAttributesAndEmptyElements) {
  const std::string old = std::string(kPacketHead) +
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' pdfaid:part='1'"
      " pdfaid:conformance='A' xmlns:x2='http://ns.adobe.com/xap/1.0/' x2:CreateDate='1999'>"
      "<x2:CreatorTool/><x2:ModifyDate /></rdf:Description>"
      "</rdf:RDF></x:xmpmeta>" + kPacketEnd;
  ASSERT_EQ(Reloaded(old), "1A");
  MetaDoc doc(old, "<< /Creator (Tool 'q') /CreationDate (D:2020) /ModDate (D:2021) >>");
  ASSERT_EQ(doc.Refresh(1), 1);
  const std::string packet = doc.Stored();
  EXPECT_EQ(XmlProblems(packet), "");
  // A 1A document stays 1A, though the caller asks for the default identification.
  EXPECT_EQ(Reloaded(packet), "1A");
  EXPECT_TRUE(Has(packet, "pdfaid:part='1' pdfaid:conformance='A'"));
  EXPECT_TRUE(Has(packet, "x2:CreateDate='2020-01-01T00:00:00'"));
  EXPECT_TRUE(Has(packet, "<x2:CreatorTool>Tool &apos;q&apos;</x2:CreatorTool>"));
  EXPECT_TRUE(Has(packet, "<x2:ModifyDate >2021-01-01T00:00:00</x2:ModifyDate>"));
  // Nothing was missing, so nothing was added.
  EXPECT_EQ(Count(packet, "rdf:Description "), 1u);
}

// Both updates take the metadata date to the modification date where the packet has one and
// never add it; the update of the dates alone leaves everything else, missing or not, alone.
TEST(XmpMetadata, TheMetadataDateFollowsAndTheDatesAloneChangeNothingElse) {
  const std::string withDate = std::string(kPacketHead) +
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' pdfaid:part='1'"
      " xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:MetadataDate='1999'>"
      "<xmp:CreatorTool>Old</xmp:CreatorTool><xmp:ModifyDate>1998</xmp:ModifyDate></rdf:Description>"
      "</rdf:RDF></x:xmpmeta>" + kPacketEnd;
  const std::string info = "<< /Creator (New) /Producer (P) /ModDate (D:20210304) >>";
  auto update = [&](const std::string& old, KLXmpUpdate what) {
    MetaDoc doc(old, info);
    CPDFObj infoRef;
    infoRef.SetRef(3, 0);
    int32_t length = 0;
    uint8_t* packet = UpdateXmpPacket(&doc.Store(), &infoRef, reinterpret_cast<const uint8_t*>(old.data()),
                                      static_cast<int32_t>(old.size()), &length, what);
    return kltest::TakePacket(packet, length);
  };

  const std::string dates = update(withDate, KLXmpUpdate::kDates);
  EXPECT_EQ(XmlProblems(dates), "");
  std::string expected = withDate;
  expected.replace(expected.find("'1999'"), 6, "'2021-03-04T00:00:00'");
  expected.replace(expected.find(">1998<"), 6, ">2021-03-04T00:00:00<");
  EXPECT_EQ(dates, expected);

  const std::string pdfa = update(withDate, KLXmpUpdate::kPDFA);
  EXPECT_EQ(XmlProblems(pdfa), "");
  EXPECT_TRUE(Has(pdfa, "xmp:MetadataDate='2021-03-04T00:00:00'"));
  EXPECT_TRUE(Has(pdfa, "<xmp:CreatorTool>New</xmp:CreatorTool>"));
  EXPECT_TRUE(Has(pdfa, "<pdf:Producer>P</pdf:Producer>"));

  std::string without = withDate;
  without.erase(without.find(" xmp:MetadataDate='1999'"), 24);
  EXPECT_FALSE(Has(update(without, KLXmpUpdate::kPDFA), "MetadataDate"));
  EXPECT_FALSE(Has(update(without, KLXmpUpdate::kDates), "MetadataDate"));
}

// A packet that uses its xmp prefix without declaring it gets its dates where they are written,
// and none added beside them.
TEST(XmpMetadata, DatesUnderAnUndeclaredPrefixAreUpdatedWhereTheyStand) {
  const std::string old = std::string(kPacketHead) +
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' pdfaid:part='1'>"
      "<xmp:ModifyDate>1998</xmp:ModifyDate><xmp:MetadataDate>1997</xmp:MetadataDate></rdf:Description>"
      "</rdf:RDF></x:xmpmeta>" + kPacketEnd;
  MetaDoc doc(old, "<< /ModDate (D:20210304) >>");
  CPDFObj infoRef;
  infoRef.SetRef(3, 0);
  for (const KLXmpUpdate what : {KLXmpUpdate::kDates, KLXmpUpdate::kPDFA}) {
    int32_t length = 0;
    uint8_t* packet = UpdateXmpPacket(&doc.Store(), &infoRef, reinterpret_cast<const uint8_t*>(old.data()),
                                      static_cast<int32_t>(old.size()), &length, what);
    const std::string updated = kltest::TakePacket(packet, length);
    EXPECT_TRUE(Has(updated, "<xmp:ModifyDate>2021-03-04T00:00:00</xmp:ModifyDate>")) << updated;
    EXPECT_TRUE(Has(updated, "<xmp:MetadataDate>2021-03-04T00:00:00</xmp:MetadataDate>")) << updated;
    EXPECT_EQ(Count(updated, "ModifyDate>"), 2u) << updated;
  }
}

TEST(XmpMetadata, MissingIdentificationAndPropertiesAreAdded) {
  struct Case {
    const char* rdf;  // the RDF element
    const char* want;
  } cases[] = {
      {"<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'></rdf:RDF>", "1B"},
      {"<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/>", "1B"},
      // The prefix xmp bound to another namespace is not the XMP basic schema.
      {"<r:RDF xmlns:r='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><r:Description r:about=''"
       " xmlns:xmp='urn:other'><xmp:ModifyDate>x</xmp:ModifyDate></r:Description></r:RDF>",
       "1B"},
      // A part without a conformance level stays without one.
      {"<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description"
       " xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/'><pdfaid:part>4</pdfaid:part></rdf:Description></rdf:RDF>",
       "4-"},
      // A part declared under another prefix, which the load does not record, is left alone too:
      // no second identification is added.
      {"<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description"
       " xmlns:id='http://www.aiim.org/pdfa/ns/id/'><id:part>2</id:part></rdf:Description></rdf:RDF>",
       "0-"},
  };
  for (const Case& c : cases) {
    const std::string old = std::string(kPacketHead) + "<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + c.rdf +
                            "</x:xmpmeta>" + kPacketEnd;
    MetaDoc doc(old, "<< /ModDate (D:2021) >>");
    ASSERT_EQ(doc.Refresh(1), 1);
    const std::string packet = doc.Stored();
    EXPECT_EQ(XmlProblems(packet), "") << c.rdf;
    EXPECT_FALSE(Has(packet, "Tavrel")) << c.rdf;
    EXPECT_TRUE(Has(packet, "<xmp:ModifyDate>2021-01-01T00:00:00</xmp:ModifyDate>")) << packet;
    EXPECT_EQ(Reloaded(packet), c.want) << c.rdf;
  }
}

TEST(XmpMetadata, WhatDoesNotReadAsXmpIsBuiltAnew) {
  std::string nested;
  for (int i = 0; i < 300; ++i) nested += "<a>";
  for (int i = 0; i < 300; ++i) nested += "</a>";
  const std::string rdf = "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>";
  const std::string bad[] = {
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + rdf + "</x:xmpmeta>",   // unclosed
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>",               // no RDF
      rdf + "<rdf:Description rdf:about=''>&nbsp;</rdf:Description></rdf:RDF>",  // unknown entity
      rdf + "<rdf:Description rdf:about='' a='1' a='2'/></rdf:RDF>",     // repeated attribute
      rdf + "<undeclared:x/></rdf:RDF>",                                  // unbound prefix
      rdf + "</rdf:RDF><second/>",                                        // two roots
      rdf + "<rdf:Description rdf:about='<'/></rdf:RDF>",
      "<!DOCTYPE x [<!ENTITY e 'v'>]>" + rdf + "</rdf:RDF>",
      "<r>" + nested + rdf + "</rdf:RDF></r>",                            // nesting too deep
      std::string("\xFF\xFE<\0x\0", 6),                                   // UTF-16
      rdf + "</rdf:RDF",
  };
  for (const std::string& packet : bad) {
    int32_t length = 0;
    EXPECT_EQ(UpdateXmpPacket(nullptr, nullptr, reinterpret_cast<const uint8_t*>(packet.data()),
                              static_cast<int32_t>(packet.size()), &length),
              nullptr)
        << packet.substr(0, 80);
  }
  // Nesting just within the bound is read.
  std::string within;
  for (int i = 0; i < 250; ++i) within += "<a>";
  for (int i = 0; i < 250; ++i) within += "</a>";
  const std::string ok = "<r>" + within + rdf + "</rdf:RDF></r>";
  int32_t length = 0;
  uint8_t* read = UpdateXmpPacket(nullptr, nullptr, reinterpret_cast<const uint8_t*>(ok.data()),
                                  static_cast<int32_t>(ok.size()), &length);
  const std::string updated = kltest::TakePacket(read, length);
  EXPECT_EQ(XmlProblems(updated), "");

  // Through the refresh: the store's recorded 1A survives a packet that must be rebuilt.
  MetaDoc doc(bad[0] + "<pdfaid:part>1</pdfaid:part><pdfaid:conformance>A</pdfaid:conformance>",
              "<< /Producer (P) >>");
  EXPECT_EQ(doc.Store().flags & (CPDFParser::kFlagPDFAPart | CPDFParser::kFlagPDFAConformance), 0x1100);
  ASSERT_EQ(doc.Refresh(1), 1);
  const std::string packet = doc.Stored();
  EXPECT_TRUE(Has(packet, "Tavrel"));
  EXPECT_TRUE(Has(packet, "<pdfaid:part>1</pdfaid:part>\n      <pdfaid:conformance>A</pdfaid:conformance>"));
  EXPECT_TRUE(Has(packet, "<pdf:Producer>P</pdf:Producer>"));
  EXPECT_EQ(XmlProblems(packet), "");
}

TEST(XmpMetadata, WithoutMetadataAFreshPacketUnderANewNumber) {
  MetaDoc doc("", "<< /Title (T) >>", "<< /Type /Catalog >>");
  ASSERT_EQ(doc.Refresh(1), 1);
  const CPDFObj* ref = doc.catalog.dict->Find("Metadata");
  ASSERT_TRUE(ref && ref->tag == PDFOBJ_REF);
  EXPECT_TRUE(ref->ref.num != 1 && ref->ref.num != 3) << ref->ref.num;
  EXPECT_EQ(ref->ref.gen, 0);
  const std::string packet = doc.Stored();
  EXPECT_TRUE(Has(packet, "Tavrel"));
  EXPECT_EQ(Reloaded(packet), "1B");
  EXPECT_EQ(XmlProblems(packet), "");
}

TEST(XmpMetadata, WriteKeepsTheNumberAndReplacesTheStream) {
  struct Case {
    const char* catalog;
    int32_t number;  // 0: a new one
    int32_t generation;
  } cases[] = {
      {"<< /Metadata 15 0 R >>", 15, 0},
      {"<< /Metadata 9 2 R >>", 9, 2},
      {"<< /Metadata << /Direct true >> >>", 0, 0},
      {"<< /Metadata 0 0 R >>", 0, 0},
      {"<< /Metadata 99999999 0 R >>", 0, 0},
      {"<< >>", 0, 0},
  };
  for (const Case& c : cases) {
    MetaDoc doc("old packet", "<< >>", c.catalog);
    const std::string packet = "<x>new</x>";
    ASSERT_EQ(doc.Store().WriteMetadataStream(doc.catalog.dict, reinterpret_cast<const uint8_t*>(packet.data()),
                                              static_cast<int32_t>(packet.size())),
              1);
    const CPDFObj* ref = doc.catalog.dict->Find("Metadata");
    ASSERT_TRUE(ref && ref->tag == PDFOBJ_REF) << c.catalog;
    if (c.number) EXPECT_EQ(ref->ref.num, c.number) << c.catalog;
    else EXPECT_TRUE(ref->ref.num != 1 && ref->ref.num != 3 && ref->ref.num != 15) << ref->ref.num;
    EXPECT_EQ(ref->ref.gen, c.generation);
    EXPECT_EQ(doc.Stored(), packet) << c.catalog;
    // The record is in memory, its data held by the store until the save.
    ASSERT_TRUE(doc.Store().entries[ref->ref.num].IsInMemory());
    EXPECT_EQ(doc.Store().streamData.Count(), 1);
    EXPECT_EQ(doc.Store().streamData[0].number, ref->ref.num);
  }
  // A second write replaces the first under the same number.
  MetaDoc doc("old packet", "<< >>");
  for (const char* text : {"<a/>", "<bb/>"}) {
    ASSERT_EQ(doc.Store().WriteMetadataStream(doc.catalog.dict, reinterpret_cast<const uint8_t*>(text), 
                                              static_cast<int32_t>(std::strlen(text))), 1);
  }
  EXPECT_EQ(doc.Stored(), "<bb/>");
}

}  // namespace

namespace {

// The refreshed stream reaches the file: an incremental save writes it under its old number, and
// a fresh reader of the saved bytes finds the new packet through the catalog.
TEST(XmpMetadata, TheRefreshedStreamIsSavedUnderItsNumber) {
  kltest::MemStore mem;
  int64_t at[4] = {};
  at[1] = mem.Add(1, "<< /Type /Catalog /Metadata 2 0 R >>");
  at[2] = mem.AddStream(2, "/Type /Metadata /Subtype /XML", kOldPacket);
  at[3] = mem.Add(3, "<< /ModDate (D:20240102030405Z) >>");
  std::string original = mem.Text();
  const int64_t table = static_cast<int64_t>(original.size());
  original += "xref\n0 4\n0000000000 65535 f \n";
  char row[32];
  for (int32_t n = 1; n <= 3; ++n) {
    std::snprintf(row, sizeof row, "%010lld 00000 n \n", static_cast<long long>(at[n]));
    original += row;
  }
  original += "trailer\n<< /Size 4 /Root 1 0 R /Info 3 0 R >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
  CPDFParser& store = mem.Open(4);
  CKLStreamMem out;
  out.Write(&out, original.data(), static_cast<uint32_t>(original.size()));
  store.source = &out;
  store.fileSize = static_cast<int64_t>(original.size());
  store.firstSectionPos = table;
  store.root.SetRef(1, 0);
  store.info.SetRef(3, 0);
  store.nextObjNum = 4;

  CPDFObj catalog;
  store.FetchObject(catalog, CPDFRef{1, 0});
  ASSERT_EQ(catalog.tag, PDFOBJ_DICT);
  store.LoadPDFAId(catalog.dict);
  ASSERT_EQ(store.RefreshPDFAMetadata(catalog.dict, 1), 1);
  store.SetDictObj(1, 0, catalog.dict);
  ASSERT_EQ(store.SaveIncremental(nullptr), 1);

  std::string bytes(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
  CKLStreamMemFix in(bytes.data(), static_cast<int32_t>(bytes.size()));
  CPDFParser reader;
  reader.source = &in;
  reader.fileSize = static_cast<int64_t>(bytes.size());
  std::memcpy(reader.version, "1.7", 4);
  ASSERT_EQ(reader.LoadXRefSection(reader.FindStartXRef()), 1);
  reader.LoadPendingSections();
  CPDFObj saved;
  reader.FetchObject(saved, CPDFRef{1, 0});
  ASSERT_EQ(saved.tag, PDFOBJ_DICT);
  const CPDFObj* ref = saved.dict->Find("Metadata");
  ASSERT_TRUE(ref && ref->tag == PDFOBJ_REF);
  EXPECT_EQ(ref->ref.num, 2);
  CPDFObj stream;
  reader.FetchObject(stream, ref->ref);
  ASSERT_EQ(stream.tag, PDFOBJ_STREAM);
  int32_t length = 0;
  uint8_t* data = reader.ReadRawStream(stream.stream, &length);
  const std::string packet = kltest::TakePacket(data, length);
  EXPECT_TRUE(Has(packet, "<xmp:ModifyDate>2024-01-02T03:04:05+00:00</xmp:ModifyDate>")) << packet;
  EXPECT_TRUE(Has(packet, "<my:Reviewer>Kim &amp; Lee</my:Reviewer>"));
  EXPECT_EQ(XmlProblems(packet), "");
}

}  // namespace
