/* jconfig.h: written by hand for this build in place of the one CMake makes
 * from jconfig.h.in (libjpeg-turbo 2.1.5, libjpeg 6b API/ABI, no SIMD). */

#define JPEG_LIB_VERSION  62

#define LIBJPEG_TURBO_VERSION  2.1.5

#define LIBJPEG_TURBO_VERSION_NUMBER  2001005

#define C_ARITH_CODING_SUPPORTED 1

#define D_ARITH_CODING_SUPPORTED 1

#define MEM_SRCDST_SUPPORTED 1

/* Portable C code only: WITH_SIMD stays undefined. */

#define BITS_IN_JSAMPLE  8      /* use 8 or 12 */

/* #undef RIGHT_SHIFT_IS_UNSIGNED */
