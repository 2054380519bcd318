/*
 * Runs a registry script that creates or removes keys and values. Lexer cuts the text into tokens
 * and fills in %NAME% replacements, Parser builds a tree of root blocks and items from them, and
 * Register or Unregister walks that tree. The whole script is parsed before the first registry
 * call, so a syntax error changes nothing. The first registry error ends the run, and what was
 * done up to then stays.
 */
#include "platform/registrar.h"

#include <string_view>

#include "platform/registry.h"
#include "platform/registry_limits.h"

namespace {

using Replacements = std::vector<std::pair<std::u16string, std::u16string>>;

// Folds ASCII letters only; other characters must match exactly.
bool SameWord(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 0x20);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 0x20);
    if (x != y) return false;
  }
  return true;
}

// Error 5 becomes 0x80070005; zero and negative values pass through unchanged, the latter being
// HRESULT failures already.
HRESULT FromWin32(LONG rc) {
  return rc <= 0 ? static_cast<HRESULT>(rc)
                 : static_cast<HRESULT>((static_cast<uint32_t>(rc) & 0xFFFFu) | 0x80070000u);
}

struct Token {
  enum Kind { kWord, kQuoted, kOpen, kClose, kEquals, kEnd } kind = kEnd;
  std::u16string text;
};

// Splits a script into tokens. Words end at white space, '=' or a quote; "{" and "}" standing alone
// open and close a block, so a braced GUID is a word. %NAME% is replaced inside each token, after
// quoting is undone, so a replacement's text is never read as script.
class Lexer {
 public:
  // Both arguments are referred to, not copied, and must outlive the lexer.
  Lexer(std::u16string_view text, const Replacements& repl) : text_(text), repl_(repl) {}

  // Returns false for an unclosed quote or a bad %NAME%. The end of the text is a success that
  // gives kEnd, and gives it again on each further call.
  bool Next(Token& t) {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    t.text.clear();
    if (pos_ >= text_.size()) {
      t.kind = Token::kEnd;
      return true;
    }
    std::u16string raw;
    if (text_[pos_] == u'=') {
      ++pos_;
      t.kind = Token::kEquals;
      return true;
    }
    if (text_[pos_] == u'\'') {
      ++pos_;
      while (true) {
        if (pos_ >= text_.size()) return false;
        char16_t c = text_[pos_++];
        if (c == u'\'') {
          // A doubled quote stands for one: 'it''s' reads as it's.
          if (pos_ < text_.size() && text_[pos_] == u'\'') {
            raw += u'\'';
            ++pos_;
            continue;
          }
          break;
        }
        raw += c;
      }
      t.kind = Token::kQuoted;
      return Replace(raw, t.text);
    }
    // At least one character is taken, since blanks, '=' and a quote were dealt with above, so the
    // lexer always moves on.
    while (pos_ < text_.size() && !IsSpace(text_[pos_]) && text_[pos_] != u'=' && text_[pos_] != u'\'') {
      raw += text_[pos_++];
    }
    if (raw == u"{" || raw == u"}") {
      t.kind = raw == u"{" ? Token::kOpen : Token::kClose;
      return true;
    }
    t.kind = Token::kWord;
    return Replace(raw, t.text);
  }

 private:
  static bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

  // With X set to 12, a%X%b becomes a12b, and %% becomes a single %. A lone % or an unknown name
  // fails the script. Names match without regard to ASCII case, and the first of duplicate names
  // wins.
  bool Replace(std::u16string_view raw, std::u16string& out) const {
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != u'%') {
        out += raw[i];
        continue;
      }
      size_t end = raw.find(u'%', i + 1);
      if (end == std::u16string_view::npos) return false;
      std::u16string_view name = raw.substr(i + 1, end - i - 1);
      if (name.empty()) {
        out += u'%';
      } else {
        const std::u16string* value = nullptr;
        for (const auto& [key, val] : repl_) {
          if (SameWord(key, name)) {
            value = &val;
            break;
          }
        }
        if (!value) return false;
        out += *value;
      }
      i = end;
    }
    return true;
  }

  std::u16string_view text_;
  const Replacements& repl_;
  size_t pos_ = 0;
};

// A key or a named value, as one node of the tree. For a named value children stays empty and flag
// stays kPlain.
struct Item {
  enum Flag { kPlain, kNoRemove, kForceRemove } flag = kPlain;
  bool isNamedValue = false;  // `val name = ...` rather than a key
  std::u16string name;
  bool hasValue = false;
  DWORD type = REG_SZ;
  std::u16string text;  // REG_SZ data
  DWORD number = 0;     // REG_DWORD data
  std::vector<Item> children;
};

struct RootBlock {
  HKEY root;
  bool classes;  // HKCR: redirected in per-user mode
  std::vector<Item> items;
};

// Recursive descent with one token of lookahead in tok_: ParseBlock, ParseItem and ParseValue
// start on their first token and, on success, leave tok_ just past their last.
class Parser {
 public:
  Parser(std::u16string_view text, const Replacements& repl) : lex_(text, repl) {}

  bool ParseScript(std::vector<RootBlock>& out) {
    if (!Advance()) return false;
    while (tok_.kind != Token::kEnd) {
      if (tok_.kind != Token::kWord) return false;
      RootBlock block{};
      if (SameWord(tok_.text, u"HKCR") || SameWord(tok_.text, u"HKEY_CLASSES_ROOT")) {
        block.root = HKEY_CLASSES_ROOT;
        block.classes = true;
      } else if (SameWord(tok_.text, u"HKCU") || SameWord(tok_.text, u"HKEY_CURRENT_USER")) {
        block.root = HKEY_CURRENT_USER;
      } else if (SameWord(tok_.text, u"HKLM") || SameWord(tok_.text, u"HKEY_LOCAL_MACHINE")) {
        block.root = HKEY_LOCAL_MACHINE;
      } else {
        return false;
      }
      if (!Advance()) return false;
      // A root with no block is accepted and has no items.
      if (tok_.kind == Token::kOpen && !ParseBlock(block.items, 1)) return false;
      out.push_back(std::move(block));
    }
    return true;
  }

 private:
  bool Advance() { return lex_.Next(tok_); }

  // Refuses an empty name, such as '' or a replacement with empty text, so the registry walk never
  // gets one.
  bool IsName() const {
    return (tok_.kind == Token::kWord || tok_.kind == Token::kQuoted) && !tok_.text.empty();
  }

  // At '{': reads items up to the matching '}' and steps past it.
  bool ParseBlock(std::vector<Item>& items, int depth) {
    // The depth limit also bounds the recursion of Register and Unregister, which follow the same
    // tree.
    if (depth > kKLRegMaxDepth || !Advance()) return false;
    // When the text ends before '}', ParseItem refuses kEnd, so the loop stops with a failure.
    while (tok_.kind != Token::kClose) {
      Item item;
      if (!ParseItem(item, depth)) return false;
      items.push_back(std::move(item));
    }
    return Advance();
  }

  bool ParseItem(Item& item, int depth) {
    if (!IsName()) return false;
    // Only an unquoted word can be a keyword; 'val' in quotes names a key.
    if (tok_.kind == Token::kWord) {
      if (SameWord(tok_.text, u"val")) {
        item.isNamedValue = true;
        if (!Advance() || !IsName()) return false;
        item.name = tok_.text;
        return Advance() && tok_.kind == Token::kEquals && ParseValue(item);
      }
      if (SameWord(tok_.text, u"NoRemove") || SameWord(tok_.text, u"ForceRemove")) {
        item.flag = SameWord(tok_.text, u"NoRemove") ? Item::kNoRemove : Item::kForceRemove;
        if (!Advance() || !IsName()) return false;
      }
    }
    item.name = tok_.text;
    if (!Advance()) return false;
    // A key can have both: Name = s 'text' { ... } gives it a default value and then children.
    if (tok_.kind == Token::kEquals && !ParseValue(item)) return false;
    if (tok_.kind == Token::kOpen) return ParseBlock(item.children, depth + 1);
    return true;
  }

  // At '=': reads the type letter and the data, and steps past them.
  bool ParseValue(Item& item) {
    if (!Advance() || tok_.kind != Token::kWord) return false;
    bool isString = SameWord(tok_.text, u"s");
    if (!isString && !SameWord(tok_.text, u"d")) return false;
    // IsName is not used here because empty string data, as in s '', is allowed.
    if (!Advance() || (tok_.kind != Token::kWord && tok_.kind != Token::kQuoted)) return false;
    item.hasValue = true;
    if (isString) {
      item.type = REG_SZ;
      item.text = tok_.text;
    } else {
      item.type = REG_DWORD;
      if (!ParseNumber(tok_.text, item.number)) return false;
    }
    return Advance();
  }

  // Decimal, or hexadecimal after 0x.
  static bool ParseNumber(std::u16string_view s, DWORD& out) {
    uint64_t base = 10;
    if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
      base = 16;
      s.remove_prefix(2);
    }
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char16_t c : s) {
      uint64_t d;
      if (c >= u'0' && c <= u'9') {
        d = c - u'0';
      } else if (base == 16 && c >= u'a' && c <= u'f') {
        d = c - u'a' + 10;
      } else if (base == 16 && c >= u'A' && c <= u'F') {
        d = c - u'A' + 10;
      } else {
        return false;
      }
      v = v * base + d;
      // Checked after each digit, so v is below 2^32 before each multiplication and cannot wrap in
      // 64 bits. 4294967295 passes and 4294967296 fails.
      if (v > 0xFFFFFFFFu) return false;
    }
    out = static_cast<DWORD>(v);
    return true;
  }

  Lexer lex_;
  Token tok_;
};

LONG SetValue(HKEY key, const char16_t* name, const Item& item) {
  if (item.type == REG_DWORD) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&item.number),
                          sizeof item.number);
  }
  // The size is in bytes and counts the terminator: two characters give 6.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(item.text.c_str()),
                        static_cast<DWORD>((item.text.size() + 1) * sizeof(char16_t)));
}

constexpr REGSAM kAccess = KEY_READ | KEY_WRITE | DELETE;

LONG Register(HKEY parent, const std::vector<Item>& items) {
  for (const Item& item : items) {
    if (item.isNamedValue) {
      LONG rc = SetValue(parent, item.name.c_str(), item);
      if (rc != ERROR_SUCCESS) return rc;
      continue;
    }
    if (item.flag == Item::kForceRemove) {
      // Clears what an earlier registration left; on a first one the key is not there, which is
      // fine.
      LONG rc = RegDeleteTreeW(parent, item.name.c_str());
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
    }
    HKEY key;
    LONG rc = RegCreateKeyExW(parent, item.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kAccess,
                              nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    if (item.hasValue) rc = SetValue(key, nullptr, item);
    if (rc == ERROR_SUCCESS) rc = Register(key, item.children);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

// Goes depth first, because RegDeleteKeyW does not delete a key that still has subkeys. Things
// already missing count as removed, so a partly removed tree can be finished.
LONG Unregister(HKEY parent, const std::vector<Item>& items) {
  for (const Item& item : items) {
    if (item.isNamedValue) {
      LONG rc = RegDeleteValueW(parent, item.name.c_str());
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
      continue;
    }
    HKEY key;
    LONG rc = RegOpenKeyExW(parent, item.name.c_str(), 0, kAccess, &key);
    if (rc == ERROR_FILE_NOT_FOUND) continue;
    if (rc != ERROR_SUCCESS) return rc;
    rc = Unregister(key, item.children);
    DWORD subkeys = 0;
    if (rc == ERROR_SUCCESS) {
      // Counted after the children are handled, so what is left is NoRemove keys, plain keys that
      // were kept, or keys the script does not name.
      rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr);
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return rc;
    // The children were still handled above; only the key itself stays.
    if (item.flag == Item::kNoRemove) continue;
    // A ForceRemove key was wholly ours; a plain key stays while something else lives below it.
    if (item.flag == Item::kForceRemove) {
      rc = RegDeleteTreeW(parent, item.name.c_str());
    } else if (subkeys == 0) {
      rc = RegDeleteKeyW(parent, item.name.c_str());
    }
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
  }
  return ERROR_SUCCESS;
}

}  // namespace

HRESULT KLRegistrarRun(const char16_t* script, bool registering, bool perUser,
                       const std::vector<std::pair<std::u16string, std::u16string>>& replacements) {
  if (!script) return E_POINTER;
  std::u16string_view text(script);
  if (!text.empty() && text[0] == 0xFEFF) text.remove_prefix(1);  // a script resource may keep its mark
  std::vector<RootBlock> blocks;
  if (!Parser(text, replacements).ParseScript(blocks)) return E_FAIL;
  for (const RootBlock& block : blocks) {
    // Replaced only in per-user mode, by a handle that must be closed; opened records that, since
    // the predefined roots are not closed here.
    HKEY root = block.root;
    LONG rc = ERROR_SUCCESS;
    bool opened = false;
    if (block.classes && perUser) {
      // Registering may create the per-user classes key; unregistering only opens it, and when it
      // is missing there is nothing to remove.
      rc = registering ? RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, nullptr,
                                         REG_OPTION_NON_VOLATILE, kAccess, nullptr, &root, nullptr)
                       : RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, kAccess, &root);
      if (!registering && rc == ERROR_FILE_NOT_FOUND) continue;
      opened = rc == ERROR_SUCCESS;
    }
    if (rc == ERROR_SUCCESS) rc = registering ? Register(root, block.items) : Unregister(root, block.items);
    if (opened) RegCloseKey(root);
    if (rc != ERROR_SUCCESS) return FromWin32(rc);
  }
  return S_OK;
}
