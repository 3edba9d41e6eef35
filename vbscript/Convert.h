#pragma once
// The language's conversion, arithmetic and comparison rules over Value.
#include "vbscript/Value.h"

namespace tn::vbs {

// An object's default property value (error 438 without one, 91 for Nothing); other values as they are.
Value deref(const Value& v);

bool toBool(const Value& v);     // CBool; error 13 for texts that are no number or True/False
double toDouble(const Value& v); // CDbl; Empty is 0, Null error 94, texts parsed (error 13)
int64_t toInt64(const Value& v); // rounded half to even; error 6 beyond 64 bits
int32_t toLong(const Value& v);  // CLng; error 6 beyond 32 bits
int16_t toInteger(const Value& v);
uint8_t toByte(const Value& v);
int64_t toCurrencyUnits(const Value& v);
double toDateSerial(const Value& v);   // CDate; error 13 for a text that is no date
QString toText(const Value& v);        // CStr; Null gives error 94
QString toTextOrEmpty(const Value& v); // as & does: Null gives ""
// A condition of If, While, Do: Null counts as False.
bool isTrue(const Value& v);
// Empty, Boolean, texts and dates made a plain number for arithmetic; Null stays Null.
Value toNumber(const Value& v);

// Binary operators. `litA`/`litB` say whether that operand is a numeric or text literal in the source, which
// changes how a number and a text compare.
Value opAdd(const Value& a, const Value& b);
Value opSub(const Value& a, const Value& b);
Value opMul(const Value& a, const Value& b);
Value opDiv(const Value& a, const Value& b);
Value opIntDiv(const Value& a, const Value& b);
Value opMod(const Value& a, const Value& b);
Value opPow(const Value& a, const Value& b);
Value opConcat(const Value& a, const Value& b);
Value opNeg(const Value& a);
Value opNot(const Value& a);
Value opAnd(const Value& a, const Value& b);
Value opOr(const Value& a, const Value& b);
Value opXor(const Value& a, const Value& b);
Value opEqv(const Value& a, const Value& b);
Value opImp(const Value& a, const Value& b);
Value opIs(const Value& a, const Value& b);

enum class CompareOp { Eq, Ne, Lt, Gt, Le, Ge };
Value opCompare(CompareOp op, const Value& a, const Value& b, bool litA = false, bool litB = false);
// -1, 0 or 1; 2 when either side is Null. Texts compare by code unit, or without case when textCompare.
int compareValues(const Value& a, const Value& b, bool textCompare, bool litA = false, bool litB = false);

// The name TypeName gives for a value.
QString typeName(const Value& v);

} // namespace tn::vbs
