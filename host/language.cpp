#include "host/language.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern const char sylvo_builtin_language_text[];
const char* SylvoBuiltinLanguageText() { return sylvo_builtin_language_text; }

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// What may follow a name or an unquoted value.
bool IsTerminator(char c) { return c == 0 || c == ';' || IsBlank(c); }

void SkipSpaces(const char*& p) {
  while (IsBlank(*p)) ++p;
}

// Copies a run of letters, digits and underscores into out (at most cap-1
// characters kept) and advances p over the whole run.
size_t ReadIdent(const char*& p, char* out, size_t cap) {
  size_t n = 0;
  while (IsIdentChar(*p)) {
    if (n + 1 < cap) out[n++] = *p;
    ++p;
  }
  out[n] = 0;
  return n;
}

// Resolves the escapes of a quoted value: \n and \r give LF and CR, a
// backslash before any other character gives that character, and a
// backslash at the very end gives nothing.
void Unescape(const char* begin, const char* end, char* out) {
  char* o = out;
  for (const char* p = begin; p < end; ++p) {
    if (*p != '\\') {
      *o++ = *p;
      continue;
    }
    if (++p >= end) break;
    if (*p == 'n' || *p == 'N') *o++ = '\n';
    else if (*p == 'r' || *p == 'R') *o++ = '\r';
    else *o++ = *p;
  }
  *o = 0;
}

// Digits with exactly one point: 1.5, 1. or .5.
bool ParseReal(const char* s, double& value) {
  int points = 0, digits = 0;
  for (const char* p = s; *p; ++p) {
    if (*p == '.') ++points;
    else if (IsDigit(*p)) ++digits;
    else return false;
  }
  if (points != 1 || digits == 0) return false;
  value = std::strtod(s, nullptr);
  return true;
}

// "0x" or "0X" and hexadecimal digits, shifted in four bits at a time (only
// the last eight digits count; the prefix alone is 0).
bool ParseHex(const char* s, int32_t& value) {
  if (s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
  uint32_t v = 0;
  for (const char* p = s + 2; *p; ++p) {
    uint32_t d;
    if (IsDigit(*p)) d = static_cast<uint32_t>(*p - '0');
    else if (*p >= 'a' && *p <= 'f') d = static_cast<uint32_t>(*p - 'a' + 10);
    else if (*p >= 'A' && *p <= 'F') d = static_cast<uint32_t>(*p - 'A' + 10);
    else return false;
    v = (v << 4) | d;
  }
  value = static_cast<int32_t>(v);
  return true;
}

// Decimal digits as a 32-bit signed integer; longer numbers wrap modulo 2^32.
bool ParseInt(const char* s, int32_t& value) {
  if (!*s) return false;
  uint32_t v = 0;
  for (const char* p = s; *p; ++p) {
    if (!IsDigit(*p)) return false;
    v = v * 10u + static_cast<uint32_t>(*p - '0');
  }
  value = static_cast<int32_t>(v);
  return true;
}

// Appends a new object named name: a columns node for exactly "Columns".
SylvoMultiObj* AppendObject(SylvoMultiObj* parent, const char* name) {
  SylvoMultiObj* obj = std::strcmp(name, "Columns") == 0 ? new SylvoMultiColumns : new SylvoMultiObj;
  obj->Name.Assign(name);
  parent->Children.Add(obj);
  return obj;
}

// The object child called name (created when missing), or null when a plain
// property already has that name.
SylvoMultiObj* FindOrCreateObject(SylvoMultiObj* parent, const char* name) {
  SylvoMultiProperty* found = parent->FindChild(name);
  if (!found) return AppendObject(parent, name);
  return found->IsObject ? static_cast<SylvoMultiObj*>(found) : nullptr;
}

// Parses the value after "=" into prop; false on a syntax error.
bool ParseValue(const char* p, SylvoMultiProperty* prop, char* token, size_t cap) {
  SylvoMultiValue& v = prop->Value;
  if (*p == '\'' || *p == '"') {
    const char quote = *p;
    const char* begin = p + 1;
    const char* end = begin;
    // A quote right after a backslash never closes the text.
    while (*end && !(*end == quote && end[-1] != '\\')) ++end;
    if (!*end) return false;
    Unescape(begin, end, token);
    v.kind = SylvoMultiValue::Text;
    v.text.Assign(token);
    return true;
  }
  if (*p == 0 || *p == ';') {
    v.kind = SylvoMultiValue::Integer;
    v.integer = 0;
    return true;
  }
  // A run, and a point with a second run for reals.
  size_t n = ReadIdent(p, token, cap);
  if (*p == '.') {
    if (n + 1 < cap) token[n++] = '.';
    ++p;
    ReadIdent(p, token + n, cap - n);
  }
  if (!IsTerminator(*p) || token[0] == 0) return false;
  double real;
  int32_t integer;
  if (std::strchr(token, '.')) {
    if (!ParseReal(token, real)) return false;
    v.kind = SylvoMultiValue::Real;
    v.real = real;
  } else if (ParseHex(token, integer) || ParseInt(token, integer)) {
    v.kind = SylvoMultiValue::Integer;
    v.integer = integer;
  } else {
    return false;
  }
  v.text.Release();
  return true;
}

}  // namespace

SylvoMultiObj::~SylvoMultiObj() { ClearChildren(); }

void SylvoMultiObj::ClearChildren() {
  for (int32_t i = 0; i < Children.count; ++i) delete Children.items[i];
  Children.Clear();
}

SylvoMultiProperty* SylvoMultiObj::FindChild(const char* name) const {
  for (int32_t i = 0; i < Children.count; ++i) {
    SylvoMultiProperty* child = Children.items[i];
    if (child->Name.data && std::strcmp(child->Name.data, name) == 0) return child;
  }
  return nullptr;
}

void SylvoMultiLanguage::Clear() {
  Strings = nullptr;
  ClearChildren();
}

bool SylvoMultiLanguage::ParseLine(const char* line, _Array<SylvoMultiObj*>& stack) {
  SylvoMultiObj* current = stack.count > 0 ? stack.items[0] : this;
  LastError = ErrorSyntax;
  char token[kMaxLine + 1];
  const char* p = line;
  SkipSpaces(p);

  if (*p == 0 || *p == ';') {
    // comment or empty line
  } else if (*p == ':') {
    ++p;
    if (*p == '+') {
      ++p;
      SkipSpaces(p);
      if (ReadIdent(p, token, sizeof token) == 0 || !IsTerminator(*p)) return false;
      SylvoMultiObj* obj = FindOrCreateObject(current, token);
      if (!obj) return false;
      stack.Insert(obj, 0);
    } else if (*p == '-') {
      if (stack.count == 0) return false;
      stack.Delete(0);
    } else {
      return false;
    }
  } else if (IsIdentChar(*p)) {
    SylvoMultiObj* obj = current;
    if (ReadIdent(p, token, sizeof token) == 0) return false;
    while (*p == '.') {
      obj = FindOrCreateObject(obj, token);
      if (!obj) return false;
      ++p;
      if (ReadIdent(p, token, sizeof token) == 0) return false;
    }
    SylvoMultiProperty* prop = obj->FindChild(token);
    if (prop && prop->IsObject) return false;
    if (!prop) {
      prop = new SylvoMultiProperty;
      prop->Name.Assign(token);
      obj->Children.Add(prop);
    }
    SkipSpaces(p);
    if (*p != '=') return false;
    ++p;
    SkipSpaces(p);
    if (!ParseValue(p, prop, token, sizeof token)) return false;
  } else {
    return false;
  }
  LastError = ErrorNone;
  return true;
}

bool SylvoMultiLanguage::Load(char* text) {
  _Array<SylvoMultiObj*> stack(512);
  Clear();
  LineNumber = 1;
  LastError = ErrorNone;
  bool ok = true;
  char* pos = text;
  // Once no CR is left it stays so: later lines need not look for one again.
  bool cr_left = true;
  for (;;) {
    // A line ends at the next CR; only when no CR is left does LF end it.
    char* end = cr_left ? std::strchr(pos, '\r') : nullptr;
    if (!end) {
      cr_left = false;
      end = std::strchr(pos, '\n');
    }
    const bool found_end = end != nullptr;
    if (found_end) *end = 0;
    if (std::strlen(pos) > static_cast<size_t>(kMaxLine)) {
      LastError = ErrorLineTooLong;
      ok = false;
      break;
    }
    const char* line = pos;
    if (found_end) {
      pos = end + 1;
      while (*pos == '\n') ++pos;
    }
    if (!ParseLine(line, stack)) {
      ok = false;
      break;
    }
    if (!found_end) break;
    ++LineNumber;
  }
  if (ok) {
    SylvoMultiProperty* strings = FindChild("Strings");
    Strings = strings && strings->IsObject ? static_cast<SylvoMultiObj*>(strings) : nullptr;
  } else {
    Clear();
  }
  return ok;
}

_bufferPtr<char> SylvoMultiLanguage::GetString(const char* id, const char* fallback) const {
  _bufferPtr<char> result(1);
  result.data[0] = 0;
  const SylvoMultiProperty* prop = Strings && id ? Strings->FindChild(id) : nullptr;
  if (!prop) {
    result.Assign(fallback ? fallback : "");
    return result;
  }
  char number[64];
  switch (prop->Value.kind) {
    case SylvoMultiValue::Text: result.Assign(prop->Value.text.data ? prop->Value.text.data : ""); break;
    case SylvoMultiValue::Integer:
      std::snprintf(number, sizeof number, "%d", prop->Value.integer);
      result.Assign(number);
      break;
    case SylvoMultiValue::Real:
      std::snprintf(number, sizeof number, "%.15g", prop->Value.real);
      result.Assign(number);
      break;
    case SylvoMultiValue::Empty: break;
  }
  return result;
}

bool SylvoLoadBuiltinLanguage(SylvoMultiLanguage& language) {
  // The parser writes into its text, so it gets a private copy.
  const char* builtin = SylvoBuiltinLanguageText();
  _bufferPtr<char> copy(static_cast<int32_t>(std::strlen(builtin)) + 1);
  std::memcpy(copy.data, builtin, static_cast<size_t>(copy.size));
  return language.Load(copy.data);
}
