# The changes we carry to JUCE 7.0.5's VST3 wrapper, applied in this order:
# - juce-vst3-state-trailer.patch: JuceVST3Component::setStateInformation trusted the size field near
#   the end of a stored state and read far outside the state when that field was damaged;
# - juce-vst3-host-buffers.patch: where the host's buffers did not match the buses it activated, the
#   wrapper handed the processor silence or cleared the host's outputs; the processor now runs on what the
#   host passed, with silence for the rest, and every output channel the host passed is written.
# The wrapper module is copied into the build tree, the patches are applied to the copy, and the VST3
# wrapper target compiles the copy. The installed JUCE stays untouched.
set(gravelox_juce_patches
  "${CMAKE_CURRENT_LIST_DIR}/juce-vst3-state-trailer.patch"
  "${CMAKE_CURRENT_LIST_DIR}/juce-vst3-host-buffers.patch")
get_target_property(gravelox_juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(gravelox_patched_modules "${PROJECT_BINARY_DIR}/juce-patched")
set(gravelox_patched_client "${gravelox_patched_modules}/juce_audio_plugin_client")

set(gravelox_juce_patch_hashes "")
foreach(patch_file IN LISTS gravelox_juce_patches)
  file(SHA256 "${patch_file}" patch_hash)
  string(APPEND gravelox_juce_patch_hashes "${patch_hash}")
endforeach()
string(SHA256 gravelox_juce_patch_hash "${gravelox_juce_patch_hashes}")
set(gravelox_patch_stamp "${gravelox_patched_modules}/applied-${gravelox_juce_patch_hash}")
if(NOT EXISTS "${gravelox_patch_stamp}")
  find_program(GRAVELOX_PATCH_PROGRAM patch REQUIRED)
  file(REMOVE_RECURSE "${gravelox_patched_modules}")
  file(COPY "${gravelox_juce_modules}/juce_audio_plugin_client" DESTINATION "${gravelox_patched_modules}")
  foreach(patch_file IN LISTS gravelox_juce_patches)
    execute_process(
      COMMAND "${GRAVELOX_PATCH_PROGRAM}" -p1 --forward --batch -i "${patch_file}"
      WORKING_DIRECTORY "${gravelox_patched_client}"
      RESULT_VARIABLE gravelox_patch_result
      OUTPUT_VARIABLE gravelox_patch_output
      ERROR_VARIABLE gravelox_patch_output)
    if(NOT gravelox_patch_result EQUAL 0)
      message(FATAL_ERROR "${patch_file} does not apply to ${gravelox_juce_modules}:\n${gravelox_patch_output}")
    endif()
  endforeach()
  file(TOUCH "${gravelox_patch_stamp}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${gravelox_juce_patches})

# Every source of the wrapper target below the installed module now comes from the copy. Paths are compared
# as text, not as regular expressions: a JUCE path may hold "+" or parentheses.
set(gravelox_wrapper_marks "")
foreach(patch_file IN LISTS gravelox_juce_patches)
  get_filename_component(patch_name "${patch_file}" NAME_WE)
  string(REGEX REPLACE "^juce-vst3-" "" patch_name "${patch_name}")
  list(APPEND gravelox_wrapper_marks "${patch_name}")
  file(STRINGS "${gravelox_patched_client}/VST3/juce_VST3_Wrapper.cpp" patch_mark
       REGEX "gravelox-wrapper-patch:${patch_name}\"")
  if(NOT patch_mark)
    message(FATAL_ERROR "${patch_file} is not applied in ${gravelox_patched_client}: "
                        "remove ${gravelox_patched_modules} and configure again")
  endif()
endforeach()
set(gravelox_original_client "${gravelox_juce_modules}/juce_audio_plugin_client/")
string(LENGTH "${gravelox_original_client}" gravelox_original_length)
get_target_property(gravelox_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
set(gravelox_patched_vst3_sources "")
foreach(source IN LISTS gravelox_vst3_sources)
  string(FIND "${source}" "${gravelox_original_client}" at)
  if(at EQUAL 0)
    string(SUBSTRING "${source}" ${gravelox_original_length} -1 below)
    set(source "${gravelox_patched_client}/${below}")
  endif()
  list(APPEND gravelox_patched_vst3_sources "${source}")
endforeach()
if(NOT "${gravelox_patched_client}/juce_audio_plugin_client_VST3.cpp" IN_LIST gravelox_patched_vst3_sources)
  message(FATAL_ERROR "The VST3 wrapper target does not compile the patched wrapper: its sources are "
                      "${gravelox_vst3_sources}")
endif()
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${gravelox_patched_vst3_sources}")

# After each link, the module must carry the mark of every patch (plugin/CMakeLists.txt runs this).
function(gravelox_check_patched_wrapper target)
  string(REPLACE ";" "," marks "${gravelox_wrapper_marks}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DMODULE=$<TARGET_FILE:${target}>" "-DMARKS=${marks}"
      -P "${PROJECT_SOURCE_DIR}/cmake/GraveloxCheckPatchedModule.cmake"
    VERBATIM)
endfunction()
