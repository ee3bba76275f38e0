# The VST3 client of Debian's JUCE 7.0.5 tells the host to re-read every parameter value from
# inside the host's own state call (IEditController::setComponentState). Ardour 7.3, the version
# Debian 12 ships, holds a lock across that call which its restartComponent takes again, so
# loading a host preset hangs it for good. The plug-in cannot avoid the call: the client makes it
# on every state load. So the VST3 wrapper compiles a copy of the client's source, made here at
# configure time with vst3-client-deferred-restart.patch applied, which sends restarts asked for
# inside a state call from the message loop after the call returned.
#
# Only the copy in the build tree changes; the framework's files stay as installed. A JUCE whose
# client no longer matches the patch stops the configure step with the reason.

set(GRUMBOLT_VST3_CLIENT_PATCH ${CMAKE_CURRENT_LIST_DIR}/vst3-client-deferred-restart.patch)
get_target_property(GRUMBOLT_JUCE_MODULES_DIR juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(GRUMBOLT_VST3_CLIENT_DIR ${GRUMBOLT_JUCE_MODULES_DIR}/juce_audio_plugin_client)
set(GRUMBOLT_PATCHED_CLIENT_DIR ${CMAKE_BINARY_DIR}/patched-vst3-client)
set(GRUMBOLT_PATCHED_WRAPPER ${GRUMBOLT_PATCHED_CLIENT_DIR}/VST3/juce_VST3_Wrapper.cpp)

# Redone whenever the patch or the framework's file changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${GRUMBOLT_VST3_CLIENT_PATCH} ${GRUMBOLT_VST3_CLIENT_DIR}/VST3/juce_VST3_Wrapper.cpp)

find_program(GRUMBOLT_PATCH_PROGRAM patch REQUIRED)
file(REMOVE_RECURSE ${GRUMBOLT_PATCHED_CLIENT_DIR})
# The framework's file has CR LF line ends; the patch is kept with plain ones.
file(READ ${GRUMBOLT_VST3_CLIENT_DIR}/VST3/juce_VST3_Wrapper.cpp GRUMBOLT_WRAPPER_TEXT)
string(REPLACE "\r\n" "\n" GRUMBOLT_WRAPPER_TEXT "${GRUMBOLT_WRAPPER_TEXT}")
file(WRITE ${GRUMBOLT_PATCHED_WRAPPER} "${GRUMBOLT_WRAPPER_TEXT}")
execute_process(
    COMMAND ${GRUMBOLT_PATCH_PROGRAM} --batch --forward --silent -p1 -i ${GRUMBOLT_VST3_CLIENT_PATCH}
    WORKING_DIRECTORY ${GRUMBOLT_PATCHED_CLIENT_DIR}
    RESULT_VARIABLE GRUMBOLT_PATCH_RESULT
    OUTPUT_VARIABLE GRUMBOLT_PATCH_OUTPUT
    ERROR_VARIABLE GRUMBOLT_PATCH_OUTPUT)
if(NOT GRUMBOLT_PATCH_RESULT EQUAL 0)
    message(FATAL_ERROR "${GRUMBOLT_VST3_CLIENT_PATCH} does not apply to ${GRUMBOLT_VST3_CLIENT_DIR}/VST3/"
        "juce_VST3_Wrapper.cpp (a JUCE other than 7.0.5?):\n${GRUMBOLT_PATCH_OUTPUT}")
endif()

# The unit the wrapper target compiles instead of the framework's own, which only includes the
# wrapper. The wrapper's includes of its module's other files ("../utility/...") resolve through
# the framework's VST3 folder.
set(GRUMBOLT_PATCHED_CLIENT_UNIT ${GRUMBOLT_PATCHED_CLIENT_DIR}/juce_audio_plugin_client_VST3.cpp)
file(WRITE ${GRUMBOLT_PATCHED_CLIENT_UNIT} "#include \"VST3/juce_VST3_Wrapper.cpp\"\n")
set_source_files_properties(${GRUMBOLT_PATCHED_CLIENT_UNIT} PROPERTIES
    INCLUDE_DIRECTORIES ${GRUMBOLT_VST3_CLIENT_DIR}/VST3)

get_target_property(GRUMBOLT_VST3_CLIENT_SOURCES juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(FILTER GRUMBOLT_VST3_CLIENT_SOURCES EXCLUDE REGEX "/juce_audio_plugin_client_VST3\\.cpp$")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES
    ${GRUMBOLT_VST3_CLIENT_SOURCES} ${GRUMBOLT_PATCHED_CLIENT_UNIT})
