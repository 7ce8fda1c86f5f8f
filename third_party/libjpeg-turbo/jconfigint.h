/* jconfigint.h: written by hand for this build in place of the one CMake
 * makes from jconfigint.h.in (GCC or Clang on x86-64 Linux). */

#define BUILD  "gravelox"

#undef inline

#define INLINE  __inline__ __attribute__((always_inline))

#define THREAD_LOCAL  __thread

#define PACKAGE_NAME  "libjpeg-turbo"

#define VERSION  "2.1.5"

#define SIZEOF_SIZE_T  8

#define HAVE_BUILTIN_CTZL

#if defined(__has_attribute)
#if __has_attribute(fallthrough)
#define FALLTHROUGH  __attribute__((fallthrough));
#else
#define FALLTHROUGH
#endif
#else
#define FALLTHROUGH
#endif
