# JPEG and PNG codecs compiled into the plug-in and the desktop installer. Debian's JUCE leaves its own
# codec copies out and links the system's libjpeg and libpng, which not every distribution has in the
# same version; these are Debian's sources of the two libraries (third_party/), built position-independent
# with hidden symbols, so the binaries need neither library and a host's own copies never meet ours.
find_package(ZLIB REQUIRED)

get_filename_component(gravelox_codec_root "${CMAKE_CURRENT_LIST_DIR}/../third_party" ABSOLUTE)

add_library(gravelox_libpng STATIC
  png.c pngerror.c pngget.c pngmem.c pngpread.c pngread.c pngrio.c pngrtran.c pngrutil.c pngset.c
  pngtrans.c pngwio.c pngwrite.c pngwtran.c pngwutil.c)

add_library(gravelox_libjpeg STATIC
  jcapimin.c jcapistd.c jccoefct.c jccolor.c jcdctmgr.c jchuff.c jcicc.c jcinit.c jcmainct.c jcmarker.c
  jcmaster.c jcomapi.c jcparam.c jcphuff.c jcprepct.c jcsample.c jctrans.c jdapimin.c jdapistd.c
  jdatadst.c jdatasrc.c jdcoefct.c jdcolor.c jddctmgr.c jdhuff.c jdicc.c jdinput.c jdmainct.c jdmarker.c
  jdmaster.c jdmerge.c jdphuff.c jdpostct.c jdsample.c jdtrans.c jerror.c jfdctflt.c jfdctfst.c
  jfdctint.c jidctflt.c jidctfst.c jidctint.c jidctred.c jquant1.c jquant2.c jutils.c jmemmgr.c
  jmemnobs.c jaricom.c jcarith.c jdarith.c jsimd_none.c)

foreach(codec libpng libjpeg)
  if(codec STREQUAL "libjpeg")
    set(folder "${gravelox_codec_root}/libjpeg-turbo")
  else()
    set(folder "${gravelox_codec_root}/${codec}")
  endif()
  get_target_property(sources gravelox_${codec} SOURCES)
  list(TRANSFORM sources PREPEND "${folder}/")
  set_target_properties(gravelox_${codec} PROPERTIES
    SOURCES "${sources}"
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # Not our code: its warnings stay out of our build log.
  target_compile_options(gravelox_${codec} PRIVATE -w)
  target_include_directories(gravelox_${codec} PUBLIC "${folder}")
endforeach()
target_compile_definitions(gravelox_libpng PRIVATE PNG_ARM_NEON_OPT=0 PNG_INTEL_SSE_OPT=0)
target_link_libraries(gravelox_libpng PUBLIC ZLIB::ZLIB)

# JUCE links every GUI target to this interface target (made by find_package(JUCE) from pkg-config's
# libpng and libjpeg); pointed at the copies above, JUCE's loaders compile against their headers and link
# them.
set_target_properties(pkgconfig_JUCE_IMG_LINUX_DEPS PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ""
  INTERFACE_COMPILE_OPTIONS ""
  INTERFACE_LINK_OPTIONS ""
  INTERFACE_LINK_LIBRARIES "gravelox_libpng;gravelox_libjpeg")
