# cmake -DMODULE=<built VST3 module> -DMARKS=<patch names, comma-separated> -P GraveloxCheckPatchedModule.cmake
# Fails the build when the module was not compiled from the patched VST3 wrapper: each patch leaves a
# mark in the module's ".gravelox_wrapper" section.
cmake_minimum_required(VERSION 3.22)
string(REPLACE "," ";" marks "${MARKS}")
file(STRINGS "${MODULE}" found REGEX "^gravelox-wrapper-patch:")
foreach(mark IN LISTS marks)
  if(NOT "gravelox-wrapper-patch:${mark}" IN_LIST found)
    message(FATAL_ERROR "${MODULE} was built from JUCE's VST3 wrapper without the patch "
                        "juce-vst3-${mark}.patch (cmake/GraveloxJucePatch.cmake)")
  endif()
endforeach()
