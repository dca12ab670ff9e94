// Declarations of every forwarding function into TEST_SUPPORT_PROTOCOL,
// built from the rows of slots.def, and the macros that turn a row into a
// parameter list. The slots the module calls are declared again, by hand,
// in support.h; the compiler rejects the pair if a row and its hand-written
// declaration ever disagree.
#pragma once
#include "test_module.h"

// ---- Row to C: result type --------------------------------------------------
#define TS_RESULT_STATUS EFI_STATUS
#define TS_RESULT_NONE VOID
#define TS_RESULT_VALUE(Type) Type
// Result is pasted, not expanded: VALUE(CHAR8 *) becomes TS_RESULT_VALUE(CHAR8 *).
#define TS_RESULT(Result) TS_RESULT_##Result

// ---- Row to C: parameters A1..An from the type list ---------------------------
#define TS_PARAMS_0() VOID
#define TS_PARAMS_1(T1) T1 A1
#define TS_PARAMS_2(T1, T2) T1 A1, T2 A2
#define TS_PARAMS_3(T1, T2, T3) T1 A1, T2 A2, T3 A3
#define TS_PARAMS_4(T1, T2, T3, T4) T1 A1, T2 A2, T3 A3, T4 A4
#define TS_PARAMS_5(T1, T2, T3, T4, T5) T1 A1, T2 A2, T3 A3, T4 A4, T5 A5
#define TS_PARAMS_6(T1, T2, T3, T4, T5, T6) T1 A1, T2 A2, T3 A3, T4 A4, T5 A5, T6 A6

// The variadic part of a parameter list, by the row's Call column.
#define TS_TAIL_FIXED
#define TS_TAIL_VARARGS , ...
#define TS_TAIL_FORMAT , ...

// The calling convention of a row's forwarder, by the Call column: a
// variadic one is EFIAPI, since on X64 only an EFIAPI function can start an
// argument list of the firmware's kind; the others keep the default.
#define TS_CONVENTION_FIXED
#define TS_CONVENTION_VARARGS EFIAPI
#define TS_CONVENTION_FORMAT EFIAPI

// The full prototype of a row's forwarder.
#define TS_PROTOTYPE(Name, Result, Call, Arity, Types) \
  TS_RESULT(Result) TS_CONVENTION_##Call Name(TS_PARAMS_##Arity Types TS_TAIL_##Call)

EFI_BEGIN_DECLS

#define TS_SLOT(Slot, Name, Result, Call, Words, Arity, Types) \
  TS_PROTOTYPE(Name, Result, Call, Arity, Types);
#include "slots.def"
#undef TS_SLOT

EFI_END_DECLS
