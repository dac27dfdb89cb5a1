// Where a failure was raised: its constructors are kept out of line, so that the return
// address they record is the code that raised it. The compiler's own means, in one place.
#pragma once

#if defined(_MSC_VER)
#include <intrin.h>
#define POPARSER_NOINLINE __declspec(noinline)
#define POPARSER_RAISE_SITE _ReturnAddress()
#else
#define POPARSER_NOINLINE __attribute__((noinline))
#define POPARSER_RAISE_SITE __builtin_return_address(0)
#endif
