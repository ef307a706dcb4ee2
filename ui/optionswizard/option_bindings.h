// The table that binds the options wizard's value controls to the fields and
// named codec options of an encoder option record. One row says which
// controls a value has (a check box, a value control or both), where the
// value goes, how the entered value is converted, what an unchecked box
// stores and which values are refused with which message. The wizard's
// handlers store through a row and ShowOptions reads the same row backwards,
// so what a control shows is what its handler would store back.
// Plain code without widgets, tested on records alone.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "encoder/options.h"

enum class _BIND_KIND : int32_t {
  Flag,        // a check box: 1 checked, 0 not
  Value,       // a spin edit alone
  Paired,      // a check box switching a spin edit; unchecked stores Off
  NumberText,  // an edit-style combo box read as a leading decimal number
  CodecFlag,   // a check box adding or removing a codec option without value
  CodecValue,  // a check box and a spin edit giving a codec option its value
};

enum class _BIND_CONV : int32_t {
  Trunc,      // value truncated toward zero
  Float,      // value as a float
  Times1000,  // kbit/s entered, bit/s stored
  Times1024,  // buffer size entered in units of 1024
  Times118,   // quantiser scale entered, Lagrange multiplier stored
};

struct _OPTION_BINDING {
  const char* Check;    // check box name; null for none
  const char* Control;  // value control name; null for none
  _BIND_KIND Kind;
  _BIND_CONV Conv = _BIND_CONV::Trunc;
  int32_t _ENC_OPTIONS::*IntField = nullptr;  // the field, when it holds an integer
  float _ENC_OPTIONS::*FloatField = nullptr;  // the field, when it holds a float
  const char* CodecOption = nullptr;          // codec option name (CodecFlag, CodecValue)
  double Off = 0;                             // stored while the check box is unchecked
  bool Limited = false;                       // Low..High bound the checked value
  double Low = 0, High = 0;                   // limits of the converted value
  const char* Message = nullptr;              // refusal text (may hold one %d)
  int32_t MessageArg = 0;                     // the number filled into Message
  bool SpinFloat = false;                     // the spin edit holds floats (3 decimals)
};

// The rows, in the order ShowOptions fills them.
const std::vector<_OPTION_BINDING>& OptionBindings();
// The row whose check box or value control has that name; null when none.
const _OPTION_BINDING* FindBinding(const char* control_name);

// Leading decimal number of a text as the C library's atol reads it (blanks,
// optional sign, digits; 0 when there is none), saturated far beyond 32 bits
// so that no later product overflows.
int64_t BindLeadingNumber(const char* text);

// Stores a control's value through the row: checked is the check box state
// (true for rows without a box), value the spin edit's value or the text's
// leading number. Returns false, with the refusal text in *message, when the
// value breaks the row's limits; the record is then left unchanged.
bool BindStore(const _OPTION_BINDING& row, _ENC_OPTIONS* opt, bool checked, double value, std::string* message);

// What the row's controls show for a record: the check box state and the
// value control's value, in the units the handler reads.
struct _BIND_SHOWN {
  bool Checked;
  double Value;
};
_BIND_SHOWN BindShow(const _OPTION_BINDING& row, const _ENC_OPTIONS& opt);
