// CPDFAction: a parsed PDF action dictionary, or a bare destination standing where an action is
// expected, with the chain of its Next actions. Link, Widget and Screen annotations and outline
// items own one. Actions are only held: the library runs none of them; the target queries hand
// page indexes, URIs and file names to the host.
#pragma once

#include <cstdint>

#include "core/action_target.h"
#include "core/bytes.h"
#include "core/dest.h"
#include "core/file_reference.h"
#include "core/pdf_obj.h"

class CKLIntSet;
class CPDFParser;
struct CPDFActionLoad;

class CPDFAction {
 public:
  // Type codes. SetOCGState shares 14 with JavaScript; Rendition is 15.
  enum : int32_t {
    kGoto = 1,
    kGotoR = 2,
    kGotoE = 3,
    kLaunch = 4,
    kThread = 5,
    kURI = 6,
    kSound = 7,
    kMovie = 8,
    kHide = 9,
    kNamed = 10,
    kSubmitForm = 11,
    kResetForm = 12,
    kImportData = 13,
    kJavaScript = 14,
    kSetOCG = 14,
    kRendition = 15,
    kTrans = 16,
    k3DView = 17,
  };

  // A new, loaded action chain, or null (no value, a null value, a dictionary whose S is no name
  // or not a known type). References are followed only when `store` is given. An object is read
  // once per chain, so a Next that leads back to an action, or names one twice, adds nothing; a
  // chain nests at most kl_limits::kMaxActionNesting actions deep, holds at most
  // kl_limits::kMaxChainActions and gets no further action once its actions hold
  // kl_limits::kMaxActionChainBytes.
  static CPDFAction* Create(CPDFParser* store, const CPDFObj* value);
  // The same, with the byte bound shared by many chains (the actions of one outline, or of one
  // page's annotations): `heldBytes` starts at what the chains before hold and grows by what
  // this one holds.
  static CPDFAction* Create(CPDFParser* store, const CPDFObj* value, int64_t& heldBytes);

  // Destroys the rest of the chain too.
  virtual ~CPDFAction();
  CPDFAction(const CPDFAction&) = delete;
  CPDFAction& operator=(const CPDFAction&) = delete;

  int32_t type;
  CPDFAction* next = nullptr;  // owned

 protected:
  explicit CPDFAction(int32_t typeCode) : type(typeCode) {}
  // Reads the subclass's keys, then the Next entry of the action dictionary.
  virtual void Load(CPDFActionLoad& load, const CPDFDict* dict);
  // Bytes the action holds beyond its record (names, strings, scripts, copied values), counted
  // against the chain's bound.
  virtual int64_t HeldBytes() const { return 0; }
  friend struct CPDFActionLoad;
};

class CPDFActionGoto final : public CPDFAction {
 public:
  CPDFActionGoto() : CPDFAction(kGoto) {}
  CPDFDest dest;

 protected:
  void Load(CPDFActionLoad& load, const CPDFDict* dict) override;
  int64_t HeldBytes() const override;
  friend class CPDFAction;
};

class CPDFActionGotoR final : public CPDFAction {
 public:
  CPDFActionGotoR() : CPDFAction(kGotoR) {}
  CPDFDest dest;
  CPDFFileSpec file;
  int32_t newWindow = 0;

 protected:
  void Load(CPDFActionLoad& load, const CPDFDict* dict) override;
  int64_t HeldBytes() const override;
};

class CPDFActionGotoE final : public CPDFAction {
 public:
  CPDFActionGotoE() : CPDFAction(kGotoE) {}
  CPDFDest dest;
  CPDFFileSpec file;
  int32_t newWindow = 0;
  CPDFActionTarget target;

 protected:
  void Load(CPDFActionLoad& load, const CPDFDict* dict) override;
  int64_t HeldBytes() const override;
};

// The Windows launch parameters of a Launch action (its Win dictionary).
struct CPDFLaunchWin {
  CPDFLaunchWin() = default;
  ~CPDFLaunchWin() { Clear(); }
  CPDFLaunchWin(const CPDFLaunchWin&) = delete;
  CPDFLaunchWin& operator=(const CPDFLaunchWin&) = delete;
  void Load(CPDFParser* store, const CPDFObj* value);
  void Clear();

  CKLBytes fileName;    // F
  CKLBytes directory;   // D
  CKLBytes operation;   // O
  CKLBytes parameters;  // P
};

class CPDFActionLaunch final : public CPDFAction {
 public:
  CPDFActionLaunch() : CPDFAction(kLaunch) {}
  CPDFFileSpec file;
  int32_t newWindow = 0;
  CPDFLaunchWin win;

 protected:
  void Load(CPDFActionLoad& load, const CPDFDict* dict) override;
  int64_t HeldBytes() const override;
};

class CPDFActionThread final : public CPDFAction {
 public:
  CPDFActionThread() : CPDFAction(kThread) {}
  CPDFFileSpec file;

 protected:
  void Load(CPDFActionLoad& load, const CPDFDict* dict) override;
  int64_t HeldBytes() const override;
};

class CPDFActionURI final : public CPDFAction {
 public:
  CPDFActionURI() : CPDFAction(kURI) {}
  CKLBytes uri;
  int32_t isMap = 0;

 protected:
  void Load(CPDFActionLoad& load, const CPDFDict* dict) override;
  int64_t HeldBytes() const override;
};

class CPDFActionHide final : public CPDFAction {
 public:
  CPDFActionHide() : CPDFAction(kHide) {}
  CPDFActionTarget target;
  int32_t hide = 1;

 protected:
  void Load(CPDFActionLoad& load, const CPDFDict* dict) override;
  int64_t HeldBytes() const override;
};

class CPDFActionNamed final : public CPDFAction {
 public:
  enum : int32_t { kOther = 0, kNextPage = 1, kPrevPage = 2, kFirstPage = 3, kLastPage = 4 };
  CPDFActionNamed() : CPDFAction(kNamed) {}
  int32_t namedCode = kOther;

 protected:
  void Load(CPDFActionLoad& load, const CPDFDict* dict) override;
};

class CPDFActionSubmitForm final : public CPDFAction {
 public:
  CPDFActionSubmitForm() : CPDFAction(kSubmitForm) {}
  CPDFFileSpec file;
  int32_t flags = 0;
  CPDFArray fields;

 protected:
  void Load(CPDFActionLoad& load, const CPDFDict* dict) override;
  int64_t HeldBytes() const override;
};

class CPDFActionResetForm final : public CPDFAction {
 public:
  CPDFActionResetForm() : CPDFAction(kResetForm) {}
  int32_t flags = 0;
  CPDFArray fields;

 protected:
  void Load(CPDFActionLoad& load, const CPDFDict* dict) override;
  int64_t HeldBytes() const override;
};

class CPDFActionJAVAScript final : public CPDFAction {
 public:
  CPDFActionJAVAScript() : CPDFAction(kJavaScript) {}
  CKLBytes script;  // raw bytes, decoded from a stream at most 20 MiB
 protected:
  void Load(CPDFActionLoad& load, const CPDFDict* dict) override;
  int64_t HeldBytes() const override;
};

class CPDFActionRendition final : public CPDFAction {
 public:
  CPDFActionRendition() : CPDFAction(kRendition) {}
  CPDFFileSpec file;  // the media clip's data
  CKLBytes renditionName;

 protected:
  void Load(CPDFActionLoad& load, const CPDFDict* dict) override;
  int64_t HeldBytes() const override;

 private:
  // Reads a rendition dictionary; `path` holds the renditions being read around it, `depth`
  // how many.
  void LoadRendition(CPDFParser* store, const CPDFDict* rendition, CKLIntSet& path, int depth);
};

// The types that keep nothing but their Next chain.
class CPDFActionSound final : public CPDFAction {
 public:
  CPDFActionSound() : CPDFAction(kSound) {}
};

class CPDFActionMovie final : public CPDFAction {
 public:
  CPDFActionMovie() : CPDFAction(kMovie) {}
};

class CPDFActionImportData final : public CPDFAction {
 public:
  CPDFActionImportData() : CPDFAction(kImportData) {}
};

class CPDFActionSetOCG final : public CPDFAction {
 public:
  CPDFActionSetOCG() : CPDFAction(kSetOCG) {}
};

class CPDFActionTrans final : public CPDFAction {
 public:
  CPDFActionTrans() : CPDFAction(kTrans) {}
};

class CPDFAction3DView final : public CPDFAction {
 public:
  CPDFAction3DView() : CPDFAction(k3DView) {}
};
