# The one change we carry to JUCE: JUCE 7.0.5's VST3 wrapper trusts the size field near the end of a
# stored state (JuceVST3Component::setStateInformation) and reads far outside the state when that
# field is damaged. The wrapper module is copied into the build tree, the patch in this folder is
# applied to the copy, and the VST3 wrapper target compiles the copy. The installed JUCE stays
# untouched.
set(gravelox_juce_patch "${CMAKE_CURRENT_LIST_DIR}/juce-vst3-state-trailer.patch")
get_target_property(gravelox_juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(gravelox_patched_modules "${PROJECT_BINARY_DIR}/juce-patched")
set(gravelox_patched_client "${gravelox_patched_modules}/juce_audio_plugin_client")

file(SHA256 "${gravelox_juce_patch}" gravelox_juce_patch_hash)
set(gravelox_patch_stamp "${gravelox_patched_modules}/applied-${gravelox_juce_patch_hash}")
if(NOT EXISTS "${gravelox_patch_stamp}")
  find_program(GRAVELOX_PATCH_PROGRAM patch REQUIRED)
  file(REMOVE_RECURSE "${gravelox_patched_modules}")
  file(COPY "${gravelox_juce_modules}/juce_audio_plugin_client" DESTINATION "${gravelox_patched_modules}")
  execute_process(
    COMMAND "${GRAVELOX_PATCH_PROGRAM}" -p1 --forward --batch -i "${gravelox_juce_patch}"
    WORKING_DIRECTORY "${gravelox_patched_client}"
    RESULT_VARIABLE gravelox_patch_result
    OUTPUT_VARIABLE gravelox_patch_output
    ERROR_VARIABLE gravelox_patch_output)
  if(NOT gravelox_patch_result EQUAL 0)
    message(FATAL_ERROR "The JUCE VST3 wrapper patch does not apply to ${gravelox_juce_modules}:\n${gravelox_patch_output}")
  endif()
  file(TOUCH "${gravelox_patch_stamp}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${gravelox_juce_patch}")

get_target_property(gravelox_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(TRANSFORM gravelox_vst3_sources REPLACE "^${gravelox_juce_modules}/juce_audio_plugin_client/"
     "${gravelox_patched_client}/")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${gravelox_vst3_sources}")
