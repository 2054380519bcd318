// One registry hive in memory: a tree of keys holding named values, and its text form on disk.
// Names compare as Windows compares them: case-insensitively, keeping the spelling they were
// created with.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

// Longest key name and value name, in UTF-16 units.
inline constexpr size_t kKLRegMaxKeyName = 255;
inline constexpr size_t kKLRegMaxValueName = 16383;

struct KLRegValue {
  std::u16string name;  // empty: the key's default value
  DWORD type = 0;
  std::vector<BYTE> data;
};

class KLRegKey {
 public:
  std::u16string name;
  // By folded name: sorted enumeration, found by a view without making a string.
  std::map<std::u16string, std::unique_ptr<KLRegKey>, std::less<>> subkeys;
  std::vector<KLRegValue> values;                               // in the order first set

  KLRegKey* Child(std::u16string_view n) const;
  KLRegKey* AddChild(std::u16string_view n);  // the existing one, or a new one spelt `n`
  const KLRegValue* FindValue(std::u16string_view n) const;
  void SetValue(std::u16string_view n, DWORD type, const BYTE* data, DWORD size);
  void SetValue(std::u16string_view n, DWORD type, std::vector<BYTE>&& data);
  bool EraseValue(std::u16string_view n);
};

using KLRegPath = std::vector<std::u16string>;

// The name as keys are filed under: upper-cased.
std::u16string KLRegFold(std::u16string_view s);
// Whether two key or value names are the same name.
bool KLRegSameName(std::u16string_view a, std::u16string_view b);

// The key at `path` below `root`, or null.
KLRegKey* KLRegFind(KLRegKey& root, const KLRegPath& path);

// The key at `path` below `root`, created with its missing parents.
KLRegKey* KLRegEnsure(KLRegKey& root, const KLRegPath& path);

// Fills `root` from a hive file's text; false when the text is damaged in any way (then `root`
// holds whatever was read before the damage and should be discarded). With `only`, just the keys
// on that path and the values of the key at its end are made, but the whole text is checked;
// with `sound` as well (the text was found sound by an earlier parse), the values of other keys
// are not looked at.
bool KLRegParseHive(std::string_view text, KLRegKey& root, const KLRegPath* only = nullptr, bool sound = false);

std::string KLRegSerializeHive(const KLRegKey& root);
