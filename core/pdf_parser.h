// The object store of one open document: cross-reference entries of every object number, objects
// fetched from the file (with their positions corrected on the way) or held in memory, replaced
// stream data, the trailer values, the security handler and the per-document caches of fonts and
// character maps. It takes no lock: every caller holds the document lock.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/fixed.h"
#include "core/int_set.h"
#include "core/matrix.h"
#include "core/obj_num_set.h"
#include "core/obj_parser.h"
#include "core/pdf_obj.h"
#include "core/xref_entry.h"

class CKLBufReader;
class CKLStream;
class CKLStreamMemFix;
class CKLBytes;
class CKLFontFace;
class CPDFCMap;
class CPDFEncrypt;
class CPDFUMap;
class CPDFFont;
class CPDFResEnv;
class CPDFResourceCache;
class CPDFFormContentCache;
class CPDFDecodedImages;
class CPDFSecHand;
class CPDFStream;
struct CPDFPageList;
struct CPDFObjNumSet;
struct CPDFUsageMap;

// One object created or replaced in memory.
struct CPDFNewObj {
  int32_t number = 0;
  int32_t generation = 0;
  CPDFObj value;
  // Made for a number the file did not define: written only when something written reaches it.
  bool added = false;
  // Changed since the last save wrote it (every hand-out of the slot counts as a change).
  bool unsaved = true;
  // Changed since then outside a CPDFAnnotateScope: a change the annotate right does not allow.
  bool otherChange = false;
};

// One decoded object stream, kept compact: its decoded bytes from First on and where each
// value begins in them. A value is parsed from its bytes whenever it is fetched, so the cache
// holds the stream's bytes rather than its parsed values.
struct CPDFObjStm {
  int64_t position;  // of the object stream's own object header
  int32_t first;
  int32_t count;        // value slots: N, bounded by the data
  uint8_t* data;        // owned (KLAlloc); null while decoding or without data
  int64_t length;       // bytes of data
  int64_t* starts;      // owned (KLAlloc), count offsets into data; -1 for a value not found
  int32_t* numbers;     // owned (KLAlloc), count object numbers from the header; -1 unreadable
  int32_t* byNumber;    // owned (KLAlloc), the slots ordered by their numbers; null without numbers
  int64_t lastUse;      // the store's clock at the last fetch, for the cache's bound

  // Parses the value of slot `index` into out; null for a slot outside 0 .. count - 1 or
  // without a value. `notes` as CPDFObj::Parse takes them.
  void Value(int32_t index, CPDFObj& out, CPDFParseNotes* notes = nullptr) const;
  // The slot that holds object `number`: `index` when the header gives that slot this number,
  // or cannot tell; else the slot the header lists the number at, when it does.
  int32_t SlotOf(int32_t number, int32_t index) const;
  // Frees data and starts.
  void Release();
};

// The entry of a number kept beside the dense array: one far beyond what the source's size lets
// the array cover (FileEntryLimit), which a file may still use.
struct CPDFSparseEntry {
  int32_t number;
  CPDFXRefEntry entry;
};

// New contents of a stream, kept until the document is saved.
struct CPDFStreamData {
  int32_t number;
  int32_t generation;
  CKLStreamMemFix* stream;  // owned, over data
  uint8_t* data;            // owned
};

// A stream object stored plain, to be compressed before it is written: its number and the
// memory stream its data was stored over (from streamData).
struct CPDFHeldStream {
  CPDFRef ref;
  const CKLStreamMemFix* source;
};

// One entry of a name cache (font faces, CMaps, Unicode maps).
template <class T>
struct CPDFNameCacheEntry {
  char* name;  // owned copy
  T* object;
};

// A cache of objects by name, sorted by the unsigned byte order of the names.
template <class T>
struct CPDFNameCache {
  CPDFResEnv* env = nullptr;
  CKLArray<CPDFNameCacheEntry<T>> entries;
};

// One entry of the font cache. An entry of no uses keeps its font (owned then) for the next page
// that names it.
struct CPDFFontRef {
  int32_t number;
  int32_t uses;
  CPDFFont* font;  // not owned while used
  int64_t lastUse = 0;
};

// One font that writes its embedded data into the file before a save, and the font file it was
// made from (null when not made from one), which also serves its text operations.
struct CPDFEmbeddedFont {
  CPDFRef ref;
  char* name;      // owned
  CPDFFont* font;  // owned
  char* path;      // owned; ANSI code page
  int32_t faceIndex;
};

class CPDFParser;

// Changes made to the store while one lives need no more than the annotate right: edits of
// annotations and form fields with their appearances, and what a load or a save does of itself
// (a value moved into an object of its own, the modification date, positions made whole).
// Without a store it does nothing.
class CPDFAnnotateScope {
 public:
  explicit CPDFAnnotateScope(CPDFParser* store);
  ~CPDFAnnotateScope();
  CPDFAnnotateScope(const CPDFAnnotateScope&) = delete;
  CPDFAnnotateScope& operator=(const CPDFAnnotateScope&) = delete;

 private:
  CPDFParser* store_;
};

class CPDFParser {
 public:
  CPDFParser();
  ~CPDFParser();
  CPDFParser(const CPDFParser&) = delete;
  CPDFParser& operator=(const CPDFParser&) = delete;

  // Frees everything the document loaded; the store can be filled again afterwards.
  void Clear();
  // Frees the entries and forgets the pending sections and the trailer values: what a repair
  // scan that failed leaves. The caches, the resource environment, the security handler and the
  // objects in memory stay, as a scan may fail while a page of the document is loading.
  void ClearEntries();

  // --- Entries ---
  // The entry of a number, loading pending sections until it is covered and set. Null when the
  // number is not covered after every pending section was tried. Valid until the next call that
  // can load a section or grow the entries.
  CPDFXRefEntry* GetXRefEntry(uint32_t number);
  // The entry a number has now, in the dense array or the sparse map; no section is read. Null
  // when it has none.
  CPDFXRefEntry* FindEntry(int64_t number) {
    if (number >= 0 && number < entryCount) return &entries[number];
    return sparse.Empty() ? nullptr : FindSparseEntry(number);
  }
  // The entry of a number, made unset when it has none: in the dense array while FileEntryLimit
  // allows (grown by doubling, not past upTo), else in the sparse map, which holds only numbers
  // that rows, headers or objects actually name. Null for a number outside 0 ..
  // kMaxObjectNumber or when the memory cannot be had. Valid as GetXRefEntry's result is.
  CPDFXRefEntry* MakeEntry(int64_t number, int64_t upTo);
  // The lowest number above `after` that has an entry, dense or sparse; -1 after the last.
  int64_t NextEntry(int64_t after);
  // True when some number has an entry.
  bool HasEntries() const { return entryCount > 0 || !sparse.Empty(); }
  // No more objects than this can the entries hold, dense and sparse together.
  int64_t EntryBound() const { return int64_t{entryCount} + sparse.Count(); }
  // Makes every entry unset and forgets the sparse ones.
  void ResetEntries();
  // Grows the entries to n (never shrinks). False when n passes the object number limit or the
  // memory cannot be had (then the entries are freed and the count is 0).
  bool ResizeXRef(int64_t n);
  // As ResizeXRef; when it grows the entries the next object number becomes n.
  bool SetXRefSize(int64_t n);
  // The most entries the dense array may hold for this file (kl_limits::kMinXRefEntries).
  int64_t FileEntryLimit() const;
  // Grows the entries for numbers below n that the file names, by doubling but not past upTo;
  // false when n passes FileEntryLimit or the memory cannot be had.
  bool CoverFileEntries(int64_t n, int64_t upTo);
  // A Size (or an object number + 1) read from the file: new objects are numbered from it on,
  // within FileEntryLimit. Nothing is allocated for it. A Size past the object number limit
  // names no object anyone could hold and is not noted: new objects are numbered above the
  // objects the file holds, and an update follows as after any other Size.
  void NoteFileSize(int64_t size);
  // A number the file defines or names, or what a parse of object `number` noticed: new objects
  // are numbered above, and a cut object is remembered.
  void NoteNumber(int64_t number) {
    if (number > largestNumber) largestNumber = number;
  }
  void NoteParsed(int64_t number, const CPDFParseNotes& notes);
  // A number past the limit that the file defines or declares in use (an object header, a row of
  // a section, a Size): the store cannot hold that object, so no update may follow the file's
  // sections, which it would have to list. The first one is kept.
  void NoteBeyondLimit(int64_t number) {
    if (beyondLimit == 0) beyondLimit = number;
  }
  // Records why a save cannot be written; always false, for the writer to return.
  bool FailSave(int32_t problem, int64_t object) {
    saveProblem = problem;
    saveProblemObject = object;
    return false;
  }
  void PushXRefOffset(int64_t position);
  // Records the position of a header found by scanning or correction.
  void SetScannedOffset(int64_t number, int64_t position);
  // Reads pending sections until the stack is empty or a section fails.
  void LoadPendingSections();
  // True when no entry holds the number and no reference read names it.
  bool IsFreeNumber(int64_t number);
  // Reads one cross-reference section and pushes the sections it names; 1 when read.
  int32_t LoadXRefSection(int64_t position);
  // The position after the last "startxref" near the end of the source; 0 when there is none.
  int64_t FindStartXRef();
  // One classic table and its trailer, the reader standing on "xref"; 1 when read.
  int32_t ReadXRefTable(CKLBufReader& reader, int64_t* prev, int64_t* xrefStm);
  // The rows and trailer values of a cross-reference stream whose data the decoder delivers.
  int32_t ReadXRefStream(const CPDFObj& value, int64_t position, CPDFStream* decoder,
                         int64_t* prev);
  // Copies Root, ID and Encrypt from the trailer where they are still null; Info only from the
  // first trailer taken, the newest, whose Info is the document's (an update whose trailer names
  // none has dropped it).
  void TakeTrailer(const CPDFDict* trailer);
  // Rebuilds the entries by scanning the whole source; 1 when they can be used.
  int32_t RebuildXRef(int32_t scanOnly);

  // --- Objects ---
  // Clears out and fills it with a copy of the object's value, following reference chains; out
  // stays null when the object cannot be had or the chain loops.
  void FetchObject(CPDFObj& out, const CPDFRef& ref);
  // A number for a new object, after every pending section is read: above every number the file
  // defines or names (largestNumber), else, past the limit, the lowest one that nothing holds or
  // names. kMaxObjectNumber + 1 when there is none (numbersExhausted is set).
  uint32_t NewObjNum();
  // The in-memory slot of a number, created when the entry is not one yet, and marked unsaved:
  // the caller changes it. Null when the number passes the limit or no slot can be had.
  CPDFNewObj* GetNewObj(int64_t number, int32_t generation);
  void SetObj(int32_t number, int32_t generation, const CPDFObj& value);
  void SetDictObj(int32_t number, int32_t generation, const CPDFDict* dict);
  void SetStreamObj(int32_t number, int32_t generation, const CPDFStreamObj* stream);
  void CreateInfo();
  // Keeps data (from KLAlloc, taken over) as the new contents of the stream with that number
  // and returns a memory stream over it; null when the record cannot be had (data is freed).
  // Data set before stays readable until the store is cleared.
  CKLStreamMemFix* SetStreamData(const CPDFRef& ref, uint8_t* data, int32_t length);
  // Makes the entries of `dict` (taken over) and data (from KLAlloc, taken over) the in-memory
  // stream object of ref: our own bytes, never decrypted, encrypted by the writer like any new
  // stream. False when it could not be stored; data kept by then stays unreferenced.
  bool SetOwnStreamObj(const CPDFRef& ref, CPDFDict* dict, uint8_t* data, int32_t length);
  // Like SetOwnStreamObj with a copy of the bytes, but the data stays plain (no Filter, Length
  // its size) until DeflateHeldStreams compresses it: drawing reads it without a compression it
  // does not need.
  bool SetStreamObjToDeflate(const CPDFRef& ref, CPDFDict* dict, const uint8_t* bytes, int32_t length);
  // Compresses the streams SetStreamObjToDeflate holds plain that were not replaced since, as
  // SetOwnStreamObj would have stored them with Filter FlateDecode. One that cannot be
  // compressed stays plain.
  void DeflateHeldStreams();
  // The decoded object stream of that number whose header lies at position; null when it cannot
  // be had.
  CPDFObjStm* GetObjectStream(int64_t position, int32_t number);
  void ClearObjStmCache();
  // The stream registered earlier with an equal dictionary and the same encoded bytes under
  // another number, to be referenced instead of this one; null when there is none. A stream whose
  // dictionary was not met before is registered (as a copy).
  CPDFStreamObj* FindSharedStream(const CPDFStreamObj* stream);
  void ClearSharedStreams();
  // Forgets the registered copies of that object number (its data is being replaced).
  void DropSharedStream(int32_t number);

  // --- Raw stream data and security ---
  // The raw bytes of a stream followed by a 0 byte (from KLAlloc, the caller frees), or null.
  uint8_t* ReadRawStream(const CPDFStreamObj* stream, int32_t* length);
  // True when a stream's data may read on to the end of its source: its Length is missing, below
  // 1 or ends past the source's last byte. Its data is then what ReadRawStream reads, never
  // copied by its Length.
  bool MayRunToEnd(const CPDFStreamObj& stream);
  // The same bytes decrypted when the document is encrypted and the stream is not plain, with the
  // crypt filter the stream names or the method of its kind; null when they cannot be read or
  // decrypted, or the memory cannot be had.
  uint8_t* ReadPlainStream(const CPDFStreamObj* stream, int32_t* length);
  // True when a stream dictionary's first filter is Crypt; name becomes the crypt filter its
  // parameters name (Identity when they name none).
  bool FindCryptFilter(const CPDFDict& dict, CPDFObj& name);
  // The bytes from the source's position up to "endstream", without the end-of-line before it.
  // Without the keyword, all but the source's last 8 bytes, and *open (when given) becomes true.
  static uint8_t* ReadToEndstream(CKLStream* source, int32_t* length, bool* open = nullptr);
  // Results of SetupSecurity.
  enum : int32_t {
    kSecurityRefused = 0,   // no handler, or the password was refused
    kSecurityReadable = 1,  // not encrypted, or the handler accepted
    kSecurityUnknown = 2,   // an encryption that cannot be read here, whatever the password
  };
  int32_t SetupSecurity(CPDFSecHand* handler);
  // The decoded data of a stream: the last stage of its filter chain, read on demand (the caller
  // deletes it); null when the stream has no data or a stage cannot be made or read.
  CPDFStream* OpenStream(const CPDFStreamObj* stream);
  // One decoder stage for a filter name over input (from KLAlloc, taken over; freed when no
  // stage is made).
  CPDFStream* CreateFilter(uint8_t* input, int64_t length, const char* name,
                           const CPDFDict* params);
  bool IsEncrypted() const { return encryptFilter[0] != 0; }

  // --- Resolving accessors (store may be null: references are then not followed) ---
  static void CopyResolved(CPDFParser* store, CPDFObj& out, const CPDFObj* value);
  // The value itself when it is no reference (or no store is given), else what the reference
  // names, fetched into holder: resolving without copying what is direct. Null for no value.
  static const CPDFObj* Resolve(CPDFParser* store, const CPDFObj* value, CPDFObj& holder);
  static int32_t GetInt(CPDFParser* store, const CPDFObj* value, int32_t def);
  static int32_t GetBool(CPDFParser* store, const CPDFObj* value, int32_t def);
  // True when the value is, or refers to, an integer or a real.
  static bool IsNumber(CPDFParser* store, const CPDFObj* value);
  static CKLFixed& GetNumber(CPDFParser* store, CKLFixed& out, const CPDFObj* value);
  static void GetRect(CPDFParser* store, CKLRect& out, const CPDFObj* value);
  static void GetBytes(CPDFParser* store, CKLBytes& out, const CPDFObj* value);
  // The array a value is or refers to, read in place when direct and resolved into `held`
  // otherwise; null for anything else.
  static const CPDFArray* GetArray(CPDFParser* store, const CPDFObj* value, CPDFObj& held);
  // The six numbers of a Matrix array (references followed); no value, not an array or fewer
  // than six entries give the identity; a, b, c and d all 0 become a translation.
  static void GetMatrix(CPDFParser* store, CKLMatrix& out, const CPDFObj* value);

  // --- Object graph walks (object_marks.cpp) ---
  // Marks the object visited (and, unless it is a stream or the map forbids it, storable in an
  // object stream) and walks everything it refers to. Numbers outside the map, excluded ones and
  // those marked already are left alone, so reference cycles end.
  void MarkObject(CPDFUsageMap* map, const CPDFRef& ref);
  // The references found in a direct dictionary or array, walked as MarkObject walks.
  void MarkDict(CPDFUsageMap* map, const CPDFDict* dict);
  void MarkArray(CPDFUsageMap* map, const CPDFArray* array);
  // Marks the object (and, for a compressed one, its object stream) and everything reachable from
  // it; numbers without an entry, and those whose entry leads to no object of that number (a
  // position beyond the source or without its header), are left out. Returns the first number
  // past kMaxObjectNumber that a reference met names (no entry holds one), else 0.
  int64_t MarkReachable(CPDFObjNumSet* set, const CPDFRef& ref);
  // The same for everything a direct dictionary refers to.
  int64_t MarkReachableDict(CPDFObjNumSet* set, const CPDFDict* dict);
  void MarkReachableArray(CPDFObjNumSet* set, const CPDFArray* array);
  // Marks the added objects (CPDFNewObj::added) that the trailer's Root, Info and Encrypt or a
  // changed object of the file reach, through added objects only. False when the set could not
  // hold them all.
  bool MarkAddedInUse(CPDFObjNumSet* set);
  // True when an update would hold nothing but changes made inside a CPDFAnnotateScope (added
  // objects that nothing written reaches are not written).
  bool OnlyAnnotateChanges();
  // Drops every reference to a number outside `kept` from value, streams' dictionaries included:
  // an array item becomes null (an item of a Contents array, which holds streams only, goes), a
  // dictionary entry goes. A reference to no object means null.
  static void DropReferencesOutside(CPDFObj& value, const CPDFObjNumSet& kept);

  // --- Resolved copies (object_copy.cpp; store may be null: references are then left out) ---
  // Copies entries or items with every reference replaced by the value it names. Booleans,
  // numbers, strings, names, arrays and dictionaries are copied; nulls, streams, keywords and
  // references that lead back into what is being copied are left out.
  static void CopyDictResolved(CPDFParser* store, CPDFDict* target, const CPDFDict* source);
  static void CopyArrayResolved(CPDFParser* store, CPDFArray* target, const CPDFArray* source);
  // Fills target with the annotation's dictionary made self-contained: the keys that tie it to
  // this document removed, rich text kept in a stream made a string. 1 when the annotation is a
  // dictionary, 0 otherwise.
  int32_t ExportAnnotDict(CPDFDict* target, const CPDFRef& ref);

  // --- Save support (store_save.cpp) ---
  // The catalog dictionary: fetched into `fetched` when Root is a reference, else Root's own
  // dictionary (changed in place). Null when it is no dictionary.
  CPDFDict* CatalogForChange(CPDFObj& fetched);
  // Before an incremental save: reads every pending section, lets the fonts registered for
  // embedding write themselves, stamps ModDate, when newId is set gives the file identifier its
  // new form, and readies a document bound for PDF/A output.
  void PrepareSave(int32_t newId);
  // Stamps the Info dictionary's ModDate (creating Info when there is none), and brings the
  // modify and metadata dates of an existing XMP packet to the same time; 1 when stamped, 0 when
  // Info is not a dictionary.
  int32_t SetModDate();
  // A document read only through cross-reference streams and declaring a version below 1.5 is
  // raised to 1.5: in `version` (the document's), in the store's copy and through the catalog's
  // Version, which the update writes. The file's own bytes are never touched.
  void UpgradeHeader(char* version);
  // Copies object `number` from its position in the source into output, framed as an indirect
  // object with its own generation, decrypted and encrypted again with `encrypt` (or written
  // plain). entry's offset becomes the object's position in the output less base, its
  // generation 0 when it was a scanned one. With `kept`, references to numbers outside it are
  // dropped (DropReferencesOutside). 1 when written completely, 0 otherwise.
  int32_t CopyObjectToOutput(CKLStream* output, int64_t base, int32_t number, CPDFXRefEntry* entry,
                             CPDFEncrypt* encrypt, const CPDFObjNumSet* kept = nullptr);
  // Writes value framed as object {number, gen}. Stream data still encrypted in the source is
  // decrypted first, so it ends up encrypted once, with this object's key (or plain without
  // `encrypt`). 1 when written completely, 0 otherwise.
  int32_t WriteIndirect(CKLStream* output, CPDFObj& value, int32_t number, int32_t gen,
                        CPDFEncrypt* encrypt);
  // The generation in the header of object `number` found from `position` on; 0 when there is
  // no header.
  int32_t HeaderGenerationAt(int32_t number, int64_t position);
  // A new form XObject (writer/form_xobject.cpp): the content (not empty) as its data, held plain
  // like SetStreamObjToDeflate's until a save compresses it, bbox as its BBox and, when
  // resources names an object (number not 0), that as its Resources. out becomes {its number,
  // 0}, or {0, 0} when it could not be made (nothing refers to a partly made object then);
  // returns out.
  CPDFRef& NewFormXObject(CPDFRef& out, const CKLRect& bbox, const uint8_t* content,
                          int32_t length, const CPDFRef& resources);
  // A TrueType face as a new composite font of the document (writer/font_embed.cpp): a Type0
  // font over a CIDFontType2 with the face file embedded, made once per name and registered, so
  // that it writes its final objects before each save. `faceName` is an installed face's name,
  // or a font file given as an absolute path, optionally followed by ",N" for face N of a
  // collection (fonts/font_path.h); the font is served by that file. The caller holds one
  // reference to the result; null when the face is not installed or cannot be read, and then
  // nothing is added.
  CPDFFont* AddFontFromFile(const char* faceName);

  // --- Incremental updates (writer/incremental_save.cpp) ---
  // Append to the source, from its size at open, every object created or changed since the
  // document was opened, a section listing them (a classic table, or a compressed
  // cross-reference stream), a trailer naming the newest section read before as Prev, and the
  // end block. Nothing below the size at open is written. 1 when everything was written (or
  // there was nothing to write), 0 when a write, seek, flush or the compression failed.
  int32_t SaveIncremental(CPDFEncrypt* encrypt);
  int32_t SaveXRefStream(CPDFEncrypt* encrypt);
  // When many positions proved wrong while fetching, fetches every object once, so that a save
  // lists all the corrected positions.
  void RecordCorrectedOffsets();

  // --- Complete rewrite (writer/rewrite.cpp) ---
  // Writes into output's source, from its current position, a new file of everything Root and
  // Info reach: a fixed header, the objects (decrypted, and encrypted again only with `encrypt`)
  // and one cross-reference stream; then reads that section into `output`, and for PDF/A output
  // appends the output intent and metadata as an update. 1 when the whole file was written and
  // flushed, 0 otherwise.
  int32_t SaveRewrite(CPDFParser* output, CPDFEncrypt* encrypt);

  // --- File identifier (writer/file_id.cpp) ---
  // Gives the trailer an ID of two 16-byte strings when it has none (or a value that is no array
  // of strings); an existing ID is kept as it is.
  void MakeFileID();
  // As MakeFileID, for the calendar time `seconds` (since 1970).
  void MakeFileIDAt(int64_t seconds);

  // --- XMP metadata (writer/xmp_packet.cpp, writer/metadata_stream.cpp) ---
  // Stores a copy of the packet as the catalog's Metadata stream (unfiltered, Type /Metadata,
  // Subtype /XML): under the number Metadata refers to, else under a new one, and sets Metadata
  // to refer to it. Storing the catalog is the caller's task. 1 when stored, 0 otherwise.
  int32_t WriteMetadataStream(CPDFDict* catalog, const uint8_t* packet, int32_t length);
  // Brings the catalog's metadata up to date for PDF/A output: an existing packet keeps every
  // property and gets the recorded identification (never lowered), the dates, the creator tool
  // and the producer of Info; without one that reads as XMP a new packet is built (useDefault as
  // BuildXmpPacket takes it, unless a part and conformance are recorded). 1 when stored.
  int32_t RefreshPDFAMetadata(CPDFDict* catalog, int32_t useDefault);
  // Brings the xmp:ModifyDate and xmp:MetadataDate of the catalog's existing packet to Info's
  // ModDate, in place, storing the stream only when it changed. 1 when stored, 0 otherwise.
  int32_t RefreshMetadataDates();

  // --- Document caches ---
  CKLFontFace* GetFontFace(const char* name);
  CPDFCMap* GetCMap(const char* name);
  CPDFUMap* GetUMap(const char* name);
  CPDFFont* FindFont(int32_t number);
  void CacheFont(CPDFFont* font);
  // Keeps the font of entry `index`, whose last use was just given back, for later pages; the
  // least recently used of the kept fonts go once they exceed the cache's budget.
  void KeepUnusedFont(int64_t index);
  // Registers the font under `name` with the font file it was made from (`path` may be null);
  // its index in the list, or -1 when memory runs out.
  int32_t AddEmbeddedFont(const char* name, CPDFFont* font, const char* path = nullptr,
                          int32_t faceIndex = -1);
  // The registered font of that object number; null when there is none.
  const CPDFEmbeddedFont* FindEmbeddedFont(int32_t number) const;
  void FlushEmbeddedFonts();
  void ClearEmbeddedFonts();
  void ReleaseFontFaces();
  void ReleaseCMaps();
  void ReleaseUMaps();
  void SetResEnv(const CPDFResEnv* processEnv);

  // --- Linearized files (linearized.cpp) ---
  // The position of the primary hint stream when the file is used as linearized: the list is
  // sized from the linearization dictionary and the first-page section was read. 0 otherwise.
  int64_t LoadLinearized(CPDFPageList* list);
  // Fills the list's object numbers (and, unless pageSizes, its sizes) from the page offset hint
  // table and gives each page's first object a provisional position. 1 when filled (or nothing
  // to fill), 0 when the hints cannot be used.
  int32_t LoadHintTables(int64_t position, CPDFPageList* list, int32_t pageSizes);
  // The steps of LoadHintTables after the stream was decoded (hint_table.cpp).
  int32_t ApplyHintTable(const uint8_t* data, int32_t length, CPDFPageList* list,
                         int32_t pageSizes);

  // --- Optional content (optional_content.cpp) ---
  // Takes the groups and the default configuration from the catalog's OCProperties (or null).
  void LoadOCProperties(const CPDFDict* properties);
  // 1 when content marked with the OC value is shown, 0 when hidden.
  int32_t IsOCVisible(const CPDFObj* value);

  // --- Output intents and PDF/A identification (output_intents.cpp) ---
  // Sets the output-intent colour flags from the profiles of the catalog's OutputIntents.
  void LoadOutputIntents(const CPDFArray* intents);
  // ORs the PDF/A part and conformance that the catalog's XMP metadata declares into the flags.
  void LoadPDFAId(const CPDFDict* catalog);
  // True when the document asks for PDF/A output once its pre-check passes: it declares part 1
  // and has a gray, RGB or CMYK output intent.
  bool IsPDFAOutputCandidate() const;

  // --- PDF/A output (writer/pdfa_output.cpp) ---
  // Readies the catalog for PDF/A output when force is set or the document declares a PDF/A
  // part: a GTS_PDFA1 output intent is added unless one is there (other intents are kept), with
  // the profile another intent carries (intents with a different one keep their entries without
  // it, so that one profile remains) or else with an embedded RGB profile; the XMP metadata is
  // refreshed without lowering the declared part and conformance, and the catalog is stored for
  // the next save.
  void AddPDFAOutputIntent(int32_t force);
  // The pre-check of an opened file for PDF/A output: 0 when it passes, else the first of the
  // kPDFA... answers that applies.
  int32_t CheckPDFA();

  static constexpr int32_t kPDFANoSource = 1;
  static constexpr int32_t kPDFAPart1NotClassic = 5;  // PDF/A-1 read through a stream section
  static constexpr int32_t kPDFABadHeader = 0x60102000;
  static constexpr int32_t kPDFATrailer = 0x60103000;  // no ID, or encrypted
  static constexpr int32_t kPDFANeedsRendering = 0x60402000;
  static constexpr int32_t kPDFAActions = 0x60502000;
  static constexpr int32_t kPDFANoMetadata = 0x60602040;
  static constexpr int32_t kPDFANoOutputIntent = 0x60203000;

  // Save problems (saveProblem).
  static constexpr int32_t kSaveFine = 0;
  static constexpr int32_t kSaveUnreadable = 1;    // the object's data cannot be read or decrypted
  static constexpr int32_t kSaveCut = 2;           // a bound on input cut the object's value
  static constexpr int32_t kSaveBeyondLimit = 3;   // the file names a number past the limit
  static constexpr int32_t kSaveNoNumbers = 4;     // no number is left above largestNumber
  static constexpr int32_t kSaveNoMemory = 5;      // the update could not be held in memory

  // Flags word bits.
  static constexpr int32_t kFlagPDFAIntent = 0x1;
  static constexpr int32_t kFlagFirstTable = 0x2;
  static constexpr int32_t kFlagFirstStream = 0x4;
  static constexpr int32_t kFlagTableRead = 0x8;
  static constexpr int32_t kFlagStreamRead = 0x10;
  static constexpr int32_t kFlagExtensions = 0x20;
  static constexpr int32_t kFlagPDFAPart = 0xF00;         // part number << 8
  static constexpr int32_t kFlagPDFAConformance = 0x3000;  // 0x1000 A, 0x2000 B, 0x3000 U

  // Output-intent colour flags.
  static constexpr int32_t kIntentGray = 0x1;
  static constexpr int32_t kIntentRGB = 0x2;
  static constexpr int32_t kIntentCMYK = 0x4;
  static constexpr int32_t kIntentOther = 0x8;

  int32_t outputIntentColors = 0;
  CKLArray<CPDFObjStm> objStms;  // sorted by position
  int64_t objStmBytes = 0;       // data held by objStms
  int64_t objStmClock = 0;
  CPDFNameCache<CKLFontFace> faceCache;
  CKLArray<CPDFEmbeddedFont> embeddedFonts;
  CPDFNameCache<CPDFCMap> cmapCache;
  CPDFNameCache<CPDFUMap> umapCache;
  CKLArray<CPDFFontRef> fontCache;  // sorted by object number
  int64_t fontClock = 0;
  // Resources of forms, patterns and Type3 fonts shared per document (content/); null until used.
  CPDFResourceCache* resourceCache = nullptr;
  // Parsed content of annotation appearances shared per document (content/); null until used.
  CPDFFormContentCache* formContentCache = nullptr;
  // Image decodings shared by the records of one image (content/); null until used.
  CPDFDecodedImages* decodedImages = nullptr;
  CKLStream* source = nullptr;  // not owned
  char version[4] = {};
  int32_t flags = 0;
  int64_t fileSize = 0;
  int64_t firstSectionPos = 0;
  int32_t linearLength = 0;
  CPDFResEnv* resEnv = nullptr;  // owned
  CPDFXRefEntry* entries = nullptr;  // dense, indexed by number
  int32_t entryCount = 0;
  // Entries of numbers from entryCount on. An item whose number the dense array has grown over
  // since is stale: the dense entry holds its value.
  CKLArray<CPDFSparseEntry> sparse;
  CKLIntSet sparseIndex;           // number -> index into sparse
  CKLArray<int32_t> sparseOrder;   // the numbers of sparse in ascending order, once asked for
  bool sparseOrdered = true;
  int32_t repairedCount = 0;
  CPDFObj root;
  CPDFObj info;
  // A trailer was taken since the entries were last cleared: older ones give no Info.
  bool trailerTaken = false;
  CPDFObj id;
  CPDFObj encrypt;
  int32_t nextObjNum = 0;
  CKLArray<CPDFNewObj*> newObjs;  // slots, each owned
  // Above 0 while a CPDFAnnotateScope lives.
  int32_t annotateScopes = 0;
  CKLArray<CPDFStreamData> streamData;
  CKLArray<CPDFHeldStream> heldStreams;  // plain until a save compresses them
  CKLArray<CPDFStreamObj*> sharedStreams;  // owned
  CKLArray<int64_t> pending;  // positions of sections still to read, the next one last
  char encryptFilter[32] = {};
  CPDFSecHand* secHand = nullptr;  // not owned
  int32_t ocBaseStateOff = 0;
  CPDFRef* ocExceptions = nullptr;
  int32_t ocExceptionCount = 0;
  CPDFRef* ocGroups = nullptr;
  int32_t ocGroupCount = 0;
  // Positions of the sections read so far: a section is never pushed twice.
  CKLIntSet readSections;
  // Numbers whose recorded position led to no header up to the end of the source: the search is
  // made once, not at every fetch.
  CKLIntSet missingHeaders;
  // Rows of cross-reference streams and objects of object-stream headers read so far: entries
  // that decoded data vouches for beyond the source's own bytes (FileEntryLimit).
  int64_t decodedEntries = 0;
  // Object streams being decoded inside one another (through an indirect Length).
  int32_t objStmNesting = 0;
  // The largest object number the file defines or refers to in what was read so far (rows,
  // object headers, a Size within the limit, the references parsed): new objects are numbered
  // above it, so that none answers a reference that named nothing before.
  int64_t largestNumber = 0;
  // The numbers within the limit that the references parsed so far name: a new object never takes
  // one, also where it cannot be numbered above largestNumber.
  CPDFObjNumSet referenced;
  // The largest Size a section declares within the limit: an update's Size is never below it.
  int64_t declaredSize = 0;
  // The first number past the limit that the file defines or declares in use; 0 when none.
  int64_t beyondLimit = 0;
  // The lowest number NewObjNum may still hand out below the others, once none is left above.
  int64_t lowFree = 1;
  // NewObjNum found no number: something made since may lack its object.
  bool numbersExhausted = false;
  // Objects whose value a bound on input (or a failed allocation) cut while it was parsed: a save
  // refuses rather than write them short.
  CKLIntSet cutObjects;
  // Objects whose reading ran on to the end of the source (a value or stream data left open
  // there): bytes appended to the file would read as part of them, so an update writes them anew.
  CKLIntSet openEnded;
  // Why the last save could not be written when it was not a failed write: one of kSave... and
  // the object it concerns.
  int32_t saveProblem = 0;
  int64_t saveProblemObject = 0;

 private:
  CPDFXRefEntry* FindSparseEntry(int64_t number);
  // Steps of FetchObject without following a reference chain.
  void FetchDirect(CPDFObj& out, uint32_t number, int32_t generation);
  bool PopAndLoadSection();
  void ParseAt(CPDFObj& out, CKLBufReader& reader, uint32_t number, int32_t generation);
  void ReleaseCaches();
  // Deletes the fonts that the font cache keeps with no uses (count: how many at most, -1 all),
  // least recently used first.
  void DropUnusedFonts(int64_t count);
  void DestroyResEnv();
};

// Moves the reader to the next header of object `number` (digits, optional generation, "obj")
// that begins a run of digits; null when there is none before the end of the data. The reader's
// cursor stands on the header's first digit.
const uint8_t* KLFindObjHeader(CKLBufReader& reader, uint32_t number);
