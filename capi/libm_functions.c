/* The few functions of the system's math library that the shared library calls (the writers'
 * rounding of measurements, the C++ runtime's floating-point conversions), defined here so that
 * the library does not load libm at all: loading it resolves some hundred processor-specific
 * variants of its functions, which touches a third of a megabyte of it at every start of a
 * short run. Built into the shared library only, for x86-64 with glibc, where the export map
 * keeps these definitions to the library itself. They give the system's results (the exception flags
 * aside, which nothing here reads). */
#include <limits.h>
#include <stdint.h>
#include <string.h>

int fegetround(void) {
    unsigned short control;
    __asm__("fnstcw %0" : "=m"(control));
    return control & 0xc00;
}

/* The x87 and the SSE units each keep a rounding mode; both are set. */
int fesetround(int mode) {
    if ((mode & ~0xc00) != 0) return 1;
    unsigned short control;
    __asm__("fnstcw %0" : "=m"(control));
    control = (unsigned short)((control & ~0xc00) | mode);
    __asm__("fldcw %0" : : "m"(control));
    unsigned int status;
    __asm__("stmxcsr %0" : "=m"(status));
    status = (status & ~0x6000u) | ((unsigned int)mode << 3);
    __asm__("ldmxcsr %0" : : "m"(status));
    return 0;
}

/* Halfway cases away from zero, whatever the rounding mode: on the bits. */
double round(double x) {
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    const int exponent = (int)((bits >> 52) & 0x7ff) - 0x3ff;
    if (exponent >= 52) return x; /* integral, infinite or not a number */
    if (exponent < 0) {
        bits &= UINT64_C(0x8000000000000000);                          /* zero of the same sign */
        if (exponent == -1) bits |= UINT64_C(0x3ff0000000000000);      /* one, from a half on */
    } else {
        const uint64_t fraction = UINT64_C(0x000fffffffffffff) >> exponent;
        if ((bits & fraction) == 0) return x;
        bits += UINT64_C(0x0008000000000000) >> exponent; /* a half; a carry raises the exponent */
        bits &= ~fraction;
    }
    memcpy(&x, &bits, sizeof x);
    return x;
}

/* Out of range and not a number give LLONG_MIN, as the processor's conversion does. */
long long llround(double x) {
    const double r = round(x);
    if (!(r >= -0x1p63 && r < 0x1p63)) return LLONG_MIN;
    return (long long)r;
}

/* The current rounding mode: adding and taking off 2^52 leaves no fraction to a smaller value. */
double nearbyint(double x) {
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    const int exponent = (int)((bits >> 52) & 0x7ff) - 0x3ff;
    if (exponent >= 52) return x;
    const int negative = (int)(bits >> 63);
    const double shift = 0x1p52;
    volatile double shifted = negative ? x - shift : x + shift;
    double y = negative ? shifted + shift : shifted - shift;
    if (y == 0) y = negative ? -0.0 : 0.0;
    return y;
}
