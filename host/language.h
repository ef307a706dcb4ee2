// The language text: nested named objects and values parsed from a small
// line-oriented text; the engine's numbered messages live in "Strings".
#pragma once
#include <cstdint>

#include "common/array.h"
#include "common/bufferptr.h"

// A property value: empty, text, 32-bit integer or double.
struct SylvoMultiValue {
  enum Kind : int32_t { Empty, Text, Integer, Real } kind = Empty;
  _bufferPtr<char> text;
  int32_t integer = 0;
  double real = 0.0;
};

// A named value (and the base of every node).
class SylvoMultiProperty {
 public:
  SylvoMultiProperty() = default;
  SylvoMultiProperty(const SylvoMultiProperty&) = delete;
  SylvoMultiProperty& operator=(const SylvoMultiProperty&) = delete;
  virtual ~SylvoMultiProperty() = default;

  _bufferPtr<char> Name;  // zero-terminated; empty for the root
  SylvoMultiValue Value;
  int32_t IsObject = 0;  // 1 for every object node
};

// An object node: children in the order they first appeared.
class SylvoMultiObj : public SylvoMultiProperty {
 public:
  SylvoMultiObj() : Children(512) { IsObject = 1; }
  ~SylvoMultiObj() override;
  // First child with exactly this name, or null.
  SylvoMultiProperty* FindChild(const char* name) const;
  // Destroys every child.
  void ClearChildren();

  _Array<SylvoMultiProperty*> Children;
};

// An object made for the name "Columns" (children named by column index).
class SylvoMultiColumns : public SylvoMultiObj {};

// The root: parses a whole text and answers lookups in "Strings".
class SylvoMultiLanguage : public SylvoMultiObj {
 public:
  enum : int32_t { ErrorNone = 0, ErrorLineTooLong = 1, ErrorSyntax = 2 };
  static constexpr int kMaxLine = 4096;

  // Replaces the tree with the one text describes (text is written into).
  bool Load(char* text);
  // Value of Strings.<id> as text; the default (or "") when missing.
  _bufferPtr<char> GetString(const char* id, const char* fallback) const;
  // Empties the tree.
  void Clear();
  // Parses one line into the tree; stack top is element 0.
  bool ParseLine(const char* line, _Array<SylvoMultiObj*>& stack);

  SylvoMultiObj* Strings = nullptr;
  int32_t LastError = ErrorNone;
  int32_t LineNumber = 0;
};

// The built-in language text compiled into the program (CR LF lines).
const char* SylvoBuiltinLanguageText();
// Loads the built-in text into language; false (and an empty tree) when it
// does not parse.
bool SylvoLoadBuiltinLanguage(SylvoMultiLanguage& language);
