#pragma once
// The preprocessor's half of the method table: taking an entry of
// wire/Methods.def apart. WIRE_PARAMS(args...) is a method's C++ parameter
// list, WIRE_NAMES(args...) its arguments passed on by name, WIRE_TYPES the
// types alone, WIRE_RESULT_<Reply> what it returns; WIRE_ARG_SPEC(i, arg)
// an argument's row of the table (wire::ArgSpec):
//
//   #define SERVER_METHOD(Name, Reply, Effect, ...) WIRE_RESULT_##Reply Name(WIRE_PARAMS(__VA_ARGS__)) override
//       { return target.Name(WIRE_NAMES(__VA_ARGS__)); }
//   #include "wire/Methods.def"
//   #undef SERVER_METHOD
//
// WIRE_EACH(F, args...) is F(0, arg), F(1, arg), ..., comma-separated; a
// method has eight arguments at most.

#include <string>

#define WIRE_EACH(F, ...)                                                                                     \
    WIRE_EACH_PICK(__VA_ARGS__, WIRE_EACH_8, WIRE_EACH_7, WIRE_EACH_6, WIRE_EACH_5, WIRE_EACH_4, WIRE_EACH_3, \
                   WIRE_EACH_2, WIRE_EACH_1)(F, __VA_ARGS__)
#define WIRE_EACH_PICK(a1, a2, a3, a4, a5, a6, a7, a8, N, ...) N
#define WIRE_EACH_1(F, a) F(0, a)
#define WIRE_EACH_2(F, a, b) WIRE_EACH_1(F, a), F(1, b)
#define WIRE_EACH_3(F, a, b, c) WIRE_EACH_2(F, a, b), F(2, c)
#define WIRE_EACH_4(F, a, b, c, d) WIRE_EACH_3(F, a, b, c), F(3, d)
#define WIRE_EACH_5(F, a, b, c, d, e) WIRE_EACH_4(F, a, b, c, d), F(4, e)
#define WIRE_EACH_6(F, a, b, c, d, e, f) WIRE_EACH_5(F, a, b, c, d, e), F(5, f)
#define WIRE_EACH_7(F, a, b, c, d, e, f, g) WIRE_EACH_6(F, a, b, c, d, e, f), F(6, g)
#define WIRE_EACH_8(F, a, b, c, d, e, f, g, h) WIRE_EACH_7(F, a, b, c, d, e, f, g), F(7, h)

// The C++ type of each kind of argument.
#define WIRE_TYPE_Text const std::string&
#define WIRE_TYPE_TextRef std::string&
#define WIRE_TYPE_Date ::wire::TDateTime
#define WIRE_TYPE_Integer int
#define WIRE_TYPE_Changes const ::wire::Delta&

// What each kind of reply returns.
#define WIRE_RESULT_Packet ::wire::ServerResult
#define WIRE_RESULT_Status ::wire::ServerResult
#define WIRE_RESULT_Text std::string

#define WIRE_PARAM(i, arg) WIRE_PARAM_ arg
#define WIRE_PARAM_(kind, name, label, width, presence) WIRE_TYPE_##kind name
#define WIRE_TYPE(i, arg) WIRE_TYPE_ arg
#define WIRE_TYPE_(kind, name, label, width, presence) WIRE_TYPE_##kind
#define WIRE_NAME(i, arg) WIRE_NAME_ arg
#define WIRE_NAME_(kind, name, label, width, presence) name

// An argument's row of the method table (wire::ArgSpec), at position i.
#define WIRE_ARG_SPEC(i, arg) WIRE_ARG_SPEC_(i, WIRE_UNPACK arg)
#define WIRE_UNPACK(...) __VA_ARGS__
#define WIRE_ARG_SPEC_(i, ...) WIRE_ARG_SPEC__(i, __VA_ARGS__)
#define WIRE_ARG_SPEC__(i, kind, name, label, width, presence) \
    ::wire::ArgSpec::Of(::wire::ArgSpec::Kind::kind, i, label, width, ::wire::ArgSpec::Presence::presence)
#define WIRE_NAMED_ARG_SPEC(i, arg) WIRE_NAME(i, arg) = WIRE_ARG_SPEC(i, arg)

#define WIRE_PARAMS(...) WIRE_EACH(WIRE_PARAM, __VA_ARGS__)
#define WIRE_TYPES(...) WIRE_EACH(WIRE_TYPE, __VA_ARGS__)
#define WIRE_NAMES(...) WIRE_EACH(WIRE_NAME, __VA_ARGS__)
